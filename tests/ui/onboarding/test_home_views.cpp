// The home view and the dashboard offscreen over a fixed clock and sample messages.
#include "home_samples.h"
#include "test_registry.h"
#include "ui_test_fixture.h"

#include "preferences/user_preferences.h"
#include "ui/common/skin_applier.h"
#include "ui/onboarding/dashboard_cards.h"
#include "ui/onboarding/email_dashboard_view.h"
#include "ui/onboarding/email_home_view.h"

#include <QLabel>
#include <QSet>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;
using namespace orvelle::ui;

class TestHomeViews : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void homeShowsTwentyCardsInDayGroups();
    void homeTagsAndClicks();
    void homeEmptyState();
    void homeBackdropShowsThroughTheScrolledContent();
    void homeBadgeShowsItsSymbol();
    void homeCardKeepsItsInsetBelowTheTags_data();
    void homeCardKeepsItsInsetBelowTheTags();
    void cardPictureFollowsSelection();
    void cardHeightFollowsWidthAndFont();
    void dashboardImportantAndTiles();
    void dashboardEmpty();
    void audits();
};

void TestHomeViews::homeShowsTwentyCardsInDayGroups()
{
    HomeDashboardModel model(homeEnvironment());
    QList<EmailMessage> messages;
    messages.append(homeMessage(1, false));
    for (int i = 0; i < 30; ++i)
        messages.append(homeMessage(i * 200));
    model.setMessages(messages);
    EmailHomeView view(model);
    view.resize(700, 900);
    view.show();
    QCOMPARE(view.cards().size(), 20);
    QVERIFY(!view.showsEmptyState());
    QCOMPARE(view.groupLabels().first(), QStringLiteral("今天"));
    QVERIFY(view.groupLabels().contains(QStringLiteral("昨天")));
}

void TestHomeViews::homeTagsAndClicks()
{
    HomeDashboardModel model(homeEnvironment());
    QList<EmailMessage> messages{homeMessage(5, true, false, 7), homeMessage(60 * 24 + 30)};
    model.setMessages(messages);
    EmailHomeView view(model);
    view.show();
    const QList<HomeCard *> cards = view.cards();
    QCOMPARE(cards.size(), 2);
    QCOMPARE(cards.first()->shownTags().size(), 5);
    QCOMPARE(cards.last()->dateText(), QStringLiteral("昨天"));
    cards.last()->click();
    QCOMPARE(model.selectedMessageId(), std::optional(messages.last().id));
    QTRY_COMPARE(view.cards().size(), 2); // reloaded after the selection
}

// Cards that look alike share the drawing behind their content: a card's picture still follows
// its own selection, both ways.
void TestHomeViews::cardPictureFollowsSelection()
{
    const EmailMessage message = homeMessage(5, true, false, 3);
    HomeCard plain(message, QStringLiteral("今天"), {});
    HomeCard chosen(message, QStringLiteral("今天"), {});
    for (HomeCard *card : {&plain, &chosen})
        card->resize(600, card->heightForWidth(600));
    chosen.setSelected(true);
    const QImage unselected = plain.grab().toImage();
    const QImage selected = chosen.grab().toImage();
    QVERIFY(unselected != selected);
    plain.setSelected(true);
    QVERIFY(!plain.isPrepared());
    QCOMPARE(plain.grab().toImage(), selected);
    plain.setSelected(false);
    QCOMPARE(plain.grab().toImage(), unselected);
    // Another card of the same size keeps its own content over the shared backdrop.
    HomeCard other(homeMessage(7, true, false, 3), QStringLiteral("昨天"), {});
    other.resize(plain.size());
    QVERIFY(other.grab().toImage() != unselected);
}

void TestHomeViews::homeEmptyState()
{
    HomeDashboardModel model(homeEnvironment());
    model.setMessages({homeMessage(3, false)});
    EmailHomeView view(model);
    view.show();
    QVERIFY(view.showsEmptyState());
    QVERIFY(view.cards().isEmpty());
}

// The scroll area fills the background of the widget it is given; the view's own gradient and its
// two soft circles must still be what one sees around the cards.
void TestHomeViews::homeBackdropShowsThroughTheScrolledContent()
{
    HomeDashboardModel model(homeEnvironment());
    model.setMessages({homeMessage(3, false)});
    EmailHomeView view(model);
    view.resize(1000, 800);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const QImage image = view.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // Along the left edge (outside the 24-point content margin) the backdrop changes from top to
    // bottom: a flat fill would give one colour.
    QSet<QRgb> colours;
    for (int y = 40; y < image.height() - 40; y += 40)
        colours.insert(image.pixel(int(8 * image.devicePixelRatio()), int(y * image.devicePixelRatio())));
    QVERIFY2(colours.size() > 3, qPrintable(QStringLiteral("%1 colours").arg(colours.size())));
}

void TestHomeViews::homeBadgeShowsItsSymbol()
{
    // The header badge: a 64-point disc with its symbol at 28 points in blue to purple, not a
    // theme icon a fraction of that size in the text colour.
    HomeDashboardModel model(homeEnvironment());
    model.setMessages({homeMessage(3, false)});
    EmailHomeView view(model);
    view.resize(700, 600);
    view.show();
    QWidget *badge = view.findChild<QWidget *>(QStringLiteral("homeBadge"));
    QVERIFY(badge);
    const QImage image = badge->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const qreal dpr = image.devicePixelRatio();
    // Ink of the symbol: strongly coloured pixels (the disc behind is a pale wash).
    QRect ink;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.hsvSaturationF() > 0.45 && c.valueF() > 0.35 && c.hueF() > 0.55 && c.hueF() < 0.85)
                ink |= QRect(x, y, 1, 1);
        }
    QVERIFY2(ink.width() >= 20 * dpr && ink.height() >= 20 * dpr,
             qPrintable(QStringLiteral("symbol drawn %1 x %2").arg(ink.width()).arg(ink.height())));
    QVERIFY(ink.width() <= 30 * dpr && ink.height() <= 30 * dpr);
}

void TestHomeViews::homeCardKeepsItsInsetBelowTheTags_data()
{
    QTest::addColumn<int>("width");
    QTest::newRow("narrow") << 420; // the summary wraps to more lines
    QTest::newRow("wide") << 760;
}

void TestHomeViews::homeCardKeepsItsInsetBelowTheTags()
{
    // The card body keeps its 20-point inset at the bottom too: the tag chips, last in the body,
    // stand clear of the card's lower edge at every width.
    QFETCH(int, width);
    HomeDashboardModel model(homeEnvironment());
    model.setMessages({homeMessage(5, true, false, 3)});
    EmailHomeView view(model);
    view.resize(width, 700);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QCOMPARE(view.cards().size(), 1);
    HomeCard *card = view.cards().first();
    QImage image(card->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    card->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    image = image.convertToFormat(QImage::Format_ARGB32);
    // The card's lower edge: the last row of the middle column that is card, not shadow.
    int edge = image.height() - 1;
    while (edge > 0 && image.pixelColor(image.width() / 2, edge).alpha() < 128)
        --edge;
    // The lowest ink of the tag texts: strongly coloured blue to purple.
    int ink = -1;
    for (int y = 0; y < edge; ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() > 200 && c.hsvSaturationF() > 0.35 && c.hueF() > 0.55 && c.hueF() < 0.85)
                ink = y;
        }
    QVERIFY(ink > 0);
    QVERIFY2(edge - ink >= 20, qPrintable(QStringLiteral("tags end %1 px above the card's edge").arg(edge - ink)));
}

void TestHomeViews::cardHeightFollowsWidthAndFont()
{
    // The height is kept per width; a new interface text size lays the card out again.
    UiTestFixture fixture;
    SkinApplier applier(*qApp, fixture.preferences());
    const EmailMessage message = homeMessage(5, true, false, 3);
    HomeCard card(message, QStringLiteral("今天"), {});
    const int wide = card.heightForWidth(600);
    QVERIFY(card.heightForWidth(300) > wide);
    QCOMPARE(card.heightForWidth(600), wide);
    fixture.preferences().setText(Setting::appInterfaceFontScale, QStringLiteral("large"));
    const int grown = card.heightForWidth(600);
    HomeCard fresh(message, QStringLiteral("今天"), {});
    const int freshHeight = fresh.heightForWidth(600);
    fixture.preferences().setText(Setting::appInterfaceFontScale, QStringLiteral("standard"));
    QVERIFY(grown > wide);
    QCOMPARE(grown, freshHeight);
    QCOMPARE(card.heightForWidth(600), wide);
}

void TestHomeViews::dashboardImportantAndTiles()
{
    HomeDashboardModel model(homeEnvironment());
    QList<EmailMessage> messages;
    for (int i = 0; i < 12; ++i)
        messages.append(homeMessage(10 + i, true, false));
    model.setMessages(messages);
    EmailDashboardView view(model);
    view.resize(900, 800);
    view.show();
    QStringList values;
    for (auto *tile : view.statCards())
        values << tile->value();
    QCOMPARE(values, (QStringList{"12", "12", "12", "10"}));
    QWidget *important = view.section(QStringLiteral("dashboardImportant"));
    QVERIFY(important);
    const auto cards = important->findChildren<dashboard::SummaryCard *>();
    QCOMPARE(cards.size(), 5);
    QCOMPARE(cards.first()->message().id, messages.first().id); // the newest
    QCOMPARE(important->findChild<QLabel *>(QStringLiteral("sectionCount"))->text(), QStringLiteral("10 封"));
    QCOMPARE(view.section(QStringLiteral("dashboardWeek"))->findChildren<dashboard::SummaryCard *>().size(), 10);
    QVERIFY(!view.section(QStringLiteral("dashboardWeek"))
                 ->findChildren<dashboard::SummaryCard *>()
                 .first()
                 ->showFullSummary());
    QVERIFY(!view.emptyState()->isVisible());
    cards.at(2)->click();
    QCOMPARE(model.selectedMessageId(), std::optional(cards.at(2)->message().id));
}

void TestHomeViews::dashboardEmpty()
{
    HomeDashboardModel model(homeEnvironment());
    model.setMessages({homeMessage(1, false)});
    EmailDashboardView view(model);
    view.show();
    for (auto *tile : view.statCards())
        QCOMPARE(tile->value(), QStringLiteral("0"));
    QVERIFY(view.emptyState()->isVisible());
    QVERIFY(!view.section(QStringLiteral("dashboardToday")));
}

void TestHomeViews::audits()
{
    HomeDashboardModel model(homeEnvironment());
    model.setMessages(homeSamples());
    EmailHomeView home(model);
    EmailDashboardView dash(model);
    for (QWidget *w : std::initializer_list<QWidget *>{&home, &dash}) {
        w->show();
        QVERIFY(UiTestFixture::labelsNotPlainText(w).isEmpty());
        QVERIFY(UiTestFixture::buttonsWithoutAccessibleName(w).isEmpty());
    }
}

ORVELLE_TEST(TestHomeViews)
#include "test_home_views.moc"
