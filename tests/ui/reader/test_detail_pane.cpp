// The detail column offscreen: the flow layout's measure and place rules, the pane's elements in
// order 16 px apart, stability under unrelated publishes, and the unsubscribe links (a
// QDesktopServices URL-handler recorder: nothing without confirmation, no fraud control, no
// other schemes).
#include "main_thread_stall_meter.h"
#include "test_registry.h"
#include "ui_test_fixture.h"

#include "model/email_priority.h"
#include "model/localized_text.h"
#include "platform/clock.h"
#include "preferences/string_tables.h"
#include "preferences/user_preferences.h"
#include "store/email_store.h"
#include "ui/common/flow_layout.h"
#include "ui/common/skin_applier.h"
#include "ui/common/skin_colors.h"
#include "ui/common/text_style.h"
#include "ui/reader/detail_cards.h"
#include "ui/reader/email_body_web_view.h"
#include "ui/reader/email_detail_pane.h"
#include "ui/reader/email_privacy_card.h"
#include "viewmodel/email_view_model.h"
#include "viewmodel/three_column_layout.h"

#include <QDesktopServices>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyleOptionToolButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>

using namespace orvelle;
using namespace orvelle::ui;
using namespace orvelle::test;
using mainview::DetailElement;

namespace {
// Takes the place of the system's browser. QDesktopServices calls the handler by the name of its
// slot, which is why this needs Q_OBJECT and a real slot. The registration is process-wide and
// holds a pointer to a local object, so each test removes it before the recorder goes.
class Recorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl &url) { opened << url; }
};

// A child whose only property is its size hint, so what the flow layout measures follows from the
// numbers in the test and not from a font or style.
class Fixed : public QWidget
{
public:
    Fixed(int w, int h, QWidget *parent = nullptr) : QWidget(parent), m_size(w, h) {}
    QSize sizeHint() const override { return m_size; }

private:
    QSize m_size;
};

// The store and preferences are borrowed from the fixture, so each test declares the fixture
// before the view model and both before the pane.
std::unique_ptr<EmailViewModel> viewModel(UiTestFixture &f)
{
    EmailViewModel::Services s;
    s.store = &f.store();
    s.preferences = &f.preferences();
    s.testHost = true;
    return std::make_unique<EmailViewModel>(s);
}

// Each call has a new id, so two newsletters are two messages with the same content. Both the HTML
// and the plain text hold an unsubscribe link. Tests of the native text view reset htmlBody, since
// the plain text is shown only without it.
EmailMessage newsletter()
{
    EmailMessage m;
    m.id = QUuid::createUuid();
    m.subject = QStringLiteral("Weekly");
    m.from = EmailContact(QStringLiteral("News"), QStringLiteral("news@shop.example"));
    m.isRead = true;
    m.isBodyLoaded = true;
    m.htmlBody =
        QStringLiteral("<p>Big sale! Unsubscribe here: <a href=\"https://shop.example/unsub\">unsubscribe</a></p>");
    m.textBody = QStringLiteral("Big sale! 限时优惠 促销 unsubscribe https://shop.example/unsub");
    return m;
}
} // namespace

// The counters these tests read, such as insightRuns() and computations(), are static and keep
// running from test to test, so they are compared with a value read earlier and never with a fixed
// number. Tests that change the interface language or a URL handler put it back themselves.
class TestDetailPane : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void flowMeasure_data();
    void flowMeasure();
    void flowPlacesTheThirdChildBelow();
    void elementsInOrderSixteenApart();
    void unrelatedPublishesBuildNothing();
    void toolbarIsWholeAtOnce();
    void nextMessageKeepsNothingOfTheLast();
    void narrowColumnNeverScrollsSideways();
    void badgesWrapWholeInANarrowColumn();
    void dateFollowsTheInterfaceLanguage_data();
    void dateFollowsTheInterfaceLanguage();
    void privacyCardFollowsTheArrivingBody();
    void loadFailureBlockIsCentred();
    void unsubscribeNeedsConfirmation();
    void otherSchemesNeverLeave_data();
    void otherSchemesNeverLeave();
    void cardsWithNothingToShowTakeNoPlace();
    void aiNoticeLeadsToTheSettings();
    void aiNoticeNamesTheMigratedServiceInTheInterfaceLanguage_data();
    void aiNoticeNamesTheMigratedServiceInTheInterfaceLanguage();
    void aiNoticeWrapsAtEveryWidth_data();
    void aiNoticeWrapsAtEveryWidth();
    void translationStripReadsAsTheLinkItIs_data();
    void translationStripReadsAsTheLinkItIs();
    void bodyTextTakesItsSizeInPixels_data();
    void bodyTextTakesItsSizeInPixels();
    void flagChangeKeepsTheShownText();
    void attachmentNameUsesTheWidthItHas();
    void unsubscribeMenuKeepsRoomForItsArrow();
    void fiftyThousandCopiesShowTheirFirstAndACount();
    void chipsShownTogetherLayThePaneOutOnce();
    void longBodyIsPreparedOnAWorkerOnce();
    void tallCardLooksAsAShortOneAtItsEnds();
    void cardDrawnInBandsIsTheWholeCard_data();
    void cardDrawnInBandsIsTheWholeCard();
};

void TestDetailPane::flowMeasure_data()
{
    QTest::addColumn<QList<QSize>>("children");
    QTest::addColumn<int>("width");
    QTest::addColumn<QSize>("measured");
    // No children means no gaps either: the result is zero, not minus one gap.
    QTest::newRow("no children") << QList<QSize>{} << 100 << QSize(0, 0);
    // Two children and a gap take 40 + 6 + 40 = 86. A third would need 132, more than 100, so it
    // opens a second row: 20 + 6 + 20 = 46. The measured width is that of the widest row, not the
    // width on offer.
    QTest::newRow("three of 40") << QList<QSize>{{40, 20}, {40, 20}, {40, 20}} << 100 << QSize(86, 46);
    // 47 + 6 + 47 is exactly 100: a row breaks only when the next child would pass the edge, not
    // when it touches it.
    QTest::newRow("exact fit stays") << QList<QSize>{{47, 20}, {47, 20}} << 100 << QSize(100, 20);
    // A child wider than the row still gets a row of its own, and the measured width is held to
    // the 100 on offer.
    QTest::newRow("oversize child") << QList<QSize>{{150, 10}} << 100 << QSize(100, 10);
    // A width of -1 sets no limit, so everything stays in one row: 40 + 6 + 30 + 6 + 40 = 122, as
    // high as the tallest child.
    QTest::newRow("unspecified width") << QList<QSize>{{40, 20}, {30, 25}, {40, 10}} << -1 << QSize(122, 25);
}

void TestDetailPane::flowMeasure()
{
    QFETCH(QList<QSize>, children);
    QFETCH(int, width);
    QFETCH(QSize, measured);
    QWidget host;
    // The two sixes are the gaps between children and between rows. The host owns the layout and
    // the children, so nothing is deleted by hand.
    auto *flow = new FlowLayout(6, 6, &host);
    for (const QSize &s : children)
        flow->addWidget(new Fixed(s.width(), s.height(), &host));
    QCOMPARE(flow->measure(width), measured);
    QVERIFY(flow->hasHeightForWidth());
}

void TestDetailPane::flowPlacesTheThirdChildBelow()
{
    QWidget host;
    auto *flow = new FlowLayout(6, 6, &host);
    QList<Fixed *> kids;
    for (int i = 0; i < 3; ++i) {
        kids << new Fixed(40, 20, &host);
        flow->addWidget(kids.last());
    }
    // The geometry is set directly because the host is never shown and no layout pass would run.
    // The height of 46 is what measure() gives for these three. The second child then starts at 40
    // + 6 = 46, and the third at the left edge, 20 + 6 = 26 down.
    flow->setGeometry(QRect(0, 0, 100, 46));
    QCOMPARE(kids.at(1)->geometry().topLeft(), QPoint(46, 0));
    QCOMPARE(kids.at(2)->geometry().topLeft(), QPoint(0, 26));
}

void TestDetailPane::elementsInOrderSixteenApart()
{
    UiTestFixture f;
    auto vm = viewModel(f);
    EmailDetailPane pane(*vm, f.preferences());
    pane.resize(700, 1200);
    EmailMessage m = newsletter();
    m.aiSummary = QStringLiteral("A summary");
    m.aiTags = {QStringLiteral("shop"), QStringLiteral("sale")};
    pane.setMessage(m);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    const QList<DetailElement> shown = pane.visibleElements();
    // Only the first three are fixed here; the body is asked for by itself below, so a card
    // between the two does not break the test.
    QCOMPARE(shown.mid(0, 3),
             (QList<DetailElement>{DetailElement::header, DetailElement::aiSummary, DetailElement::aiTags}));
    QVERIFY(shown.contains(DetailElement::body));
    for (int i = 1; i < shown.size(); ++i) {
        const QWidget *a = pane.element(shown.at(i - 1));
        const QWidget *b = pane.element(shown.at(i));
        // QRect::bottom() is the last row inside the rectangle, hence the extra 1: an element in
        // rows 0 to 99 followed by one at 116 gives 116 - 99 - 1 = 16.
        QCOMPARE(b->geometry().top() - a->geometry().bottom() - 1, 16);
    }
    QVERIFY(UiTestFixture::labelsNotPlainText(&pane).isEmpty());
}

void TestDetailPane::unrelatedPublishesBuildNothing()
{
    UiTestFixture f;
    auto vm = viewModel(f);
    EmailDetailColumn column(*vm, f.preferences());
    const EmailMessage m = newsletter();
    column.pane()->setMessage(m);
    // Read after the first setMessage(), so the work of showing the message once is not counted
    // against the repeats below.
    const int built = EmailDetailPane::elementWidgetsBuilt();
    const int analysed = EmailDetailPane::insightRuns();
    const quint64 bodyLoads = column.pane()->bodyView()->sequence();
    for (int i = 0; i < 20; ++i) {
        // The value alternates, so every pass is a real change and gets published; setting the
        // same value again might publish nothing and prove nothing.
        vm->setIsLoading(i % 2 == 0);
        column.pane()->setMessage(m);
    }
    QCOMPARE(EmailDetailPane::elementWidgetsBuilt(), built);
    QCOMPARE(EmailDetailPane::insightRuns(), analysed);
    QCOMPARE(column.pane()->bodyView()->sequence(), bodyLoads);
    // A new message analyses once.
    column.pane()->setMessage(newsletter());
    // The new message has the same words under another id and is analysed all the same. The count
    // is read at once, without waiting: for a body this short the analysis runs inside
    // setMessage().
    QCOMPARE(EmailDetailPane::insightRuns(), analysed + 1);
}

void TestDetailPane::toolbarIsWholeAtOnce()
{
    // The toolbar of a shown column, at the moment its message is set and before the event loop
    // runs again: every button is on the row (a row without them has no height, and the column
    // would be laid out and painted a second time when they come). A state change of the same
    // message moves no button; the next message's rules menu holds that message's sender.
    UiTestFixture f;
    auto vm = viewModel(f);
    EmailDetailPane pane(*vm, f.preferences());
    pane.resize(700, 1200);
    pane.setMessage(newsletter());
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    // Lets pending work of the first message finish, so the row height taken below is the settled
    // one.
    QCoreApplication::processEvents();
    QToolButton *reply = pane.toolbarButton(mainview::DetailControl::reply);
    QVERIFY(reply);
    // A button sits in a group and the group in the row, so the row is two parents up.
    QWidget *row = reply->parentWidget()->parentWidget();
    const int rowHeight = row->sizeHint().height();
    QVERIFY(rowHeight >= reply->height());

    EmailMessage second = newsletter();
    second.from = EmailContact(QStringLiteral("Other"), QStringLiteral("other@shop.example"));
    // No event loop runs between this call and the checks on visibility and height, so buttons
    // that are added or shown later would fail them.
    pane.setMessage(second);
    const QList<QToolButton *> buttons = row->findChildren<QToolButton *>();
    QVERIFY(!buttons.isEmpty());
    for (const QToolButton *b : buttons)
        QVERIFY2(b->isVisible(), qPrintable(b->objectName()));
    QCOMPARE(row->sizeHint().height(), rowHeight);

    QToolButton *star = pane.toolbarButton(mainview::DetailControl::star);
    QVERIFY(star);
    const QString starName = star->objectName();
    second.isStarred = true;
    pane.setMessage(second);
    // The same button object has to serve both states. The list comparison below extends that to
    // the whole row, in order, while the object name of the star does change with its state.
    QCOMPARE(pane.toolbarButton(mainview::DetailControl::star), star);
    QCOMPARE(row->findChildren<QToolButton *>(), buttons);
    QVERIFY(star->objectName() != starName);

    QSignalSpy rule(&pane, &EmailDetailPane::ruleRequested);
    QToolButton *rules = pane.toolbarButton(mainview::DetailControl::rules);
    QVERIFY(rules && rules->menu());
    rules->menu()->actions().constFirst()->trigger();
    QCOMPARE(rule.size(), 1);
    // The menu's action must use the sender of the message now shown; a menu kept from the first
    // message would send the old address.
    QCOMPARE(rule.constFirst().at(1).toString(), second.from.email);
}

namespace {
// What a pane shows of its message: the elements and every label's text, in order.
QStringList shownTexts(EmailDetailPane &pane)
{
    // isVisibleTo() asks whether a label would be seen if the pane were, so the result does not
    // depend on the window itself. The number of each element goes in before its labels: for the
    // privacy card that number is all there is, so its presence is still compared although its
    // texts are not.
    QStringList texts;
    for (const DetailElement e : pane.visibleElements()) {
        texts << QStringLiteral("element %1").arg(int(e));
        // The privacy report arrives from a worker, in its own time.
        if (e == DetailElement::privacyCard)
            continue;
        for (const QLabel *label : pane.element(e)->findChildren<QLabel *>())
            if (label->isVisibleTo(&pane) && !label->text().isEmpty())
                texts << label->text();
    }
    return texts;
}
} // namespace

void TestDetailPane::nextMessageKeepsNothingOfTheLast()
{
    // A report with a summary, tags, flags and an attachment, then a newsletter with none of them:
    // the pane that showed both shows what a fresh pane shows for the newsletter alone.
    UiTestFixture f;
    auto vm = viewModel(f);
    EmailMessage report = newsletter();
    report.subject = QStringLiteral("Quarterly report");
    report.aiSummary = QStringLiteral("The report is attached.");
    report.aiTags = {QStringLiteral("work"), QStringLiteral("report")};
    report.isStarred = true;
    report.isRead = false;
    report.aiPriority = EmailPriority::high;
    report.hasAttachments = true;
    EmailAttachment pdf;
    pdf.filename = QStringLiteral("Q4-report.pdf");
    pdf.mimeType = QStringLiteral("application/pdf");
    pdf.size = 4096;
    report.attachments = {pdf};
    // One message for both panes, with the same id, so a difference in what they show can only
    // come from what the first pane showed before.
    const EmailMessage next = newsletter();

    EmailDetailPane reused(*vm, f.preferences());
    reused.resize(700, 1200);
    reused.setMessage(report);
    reused.show();
    QVERIFY(QTest::qWaitForWindowExposed(&reused));
    QVERIFY(reused.visibleElements().contains(DetailElement::aiSummary));
    reused.setMessage(next);

    EmailDetailPane fresh(*vm, f.preferences());
    fresh.resize(700, 1200);
    fresh.setMessage(next);
    fresh.show();
    QVERIFY(QTest::qWaitForWindowExposed(&fresh));
    QCoreApplication::processEvents();
    const QStringList shown = shownTexts(reused);
    // These two checks come before the full comparison because they say plainly which part of the
    // old message stayed.
    QVERIFY(!shown.contains(report.aiSummary.value()));
    QVERIFY(!shown.contains(QStringLiteral("work")));
    QCOMPARE(shown, shownTexts(fresh));
}

void TestDetailPane::fiftyThousandCopiesShowTheirFirstAndACount()
{
    // A header of a megabyte: 50 000 Cc addresses. The pane shows the first ones as chips and
    // counts the rest, opened in the window under the stall meter.
    UiTestFixture f;
    auto vm = viewModel(f);
    EmailMessage m = newsletter();
    for (int i = 0; i < 50000; ++i)
        m.cc.append(EmailContact(std::nullopt, QStringLiteral("copy%1@many.example").arg(i)));
    EmailDetailPane pane(*vm, f.preferences());
    pane.resize(700, 1200);
    // The message before it, so that the engine's start is not what is measured.
    pane.setMessage(newsletter());
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    // Gives the web engine and the first layout time to settle before measuring.
    QTest::qWait(500);
    MainThreadStallMeter meter;
    meter.start();
    // The meter runs for a moment over an idle loop first, so the stall of setMessage() falls
    // between two of its readings. The wait after the call takes in the work that the pane puts
    // off to later turns.
    QTest::qWait(30);
    pane.setMessage(m);
    QTest::qWait(300);
    meter.stop();
    qInfo("longest main-thread stall: %.1f ms (longest gap %.1f ms)", meter.worstStallMs(), meter.worstGapMs());
    int chips = 0;
    // The class is asked for by name, so its header is not needed here. Chips that exist but are
    // hidden are not counted.
    for (const QWidget *w : pane.findChildren<QWidget *>())
        if (w->inherits("orvelle::ui::ContactChip") && w->isVisibleTo(&pane))
            ++chips;
    QVERIFY2(chips <= EmailDetailPane::shownAddressLimit + 1, qPrintable(QString::number(chips)));
    const QStringList shown = shownTexts(pane);
    // The rest is looked for as a bare number in any of the labels, so the wording around it is
    // free to change with the language.
    const QString count = QString::number(50000 - EmailDetailPane::shownAddressLimit);
    QVERIFY2(std::any_of(shown.begin(), shown.end(), [&](const QString &t) { return t.contains(count); }),
             qPrintable(shown.join(QLatin1Char('|'))));
    // The bound is on the longest single stall, not on the total: the work may take longer as long
    // as it is split over several turns.
    QVERIFY2(meter.worstStallMs() < 100, qPrintable(QString::number(meter.worstStallMs())));
}

void TestDetailPane::chipsShownTogetherLayThePaneOutOnce()
{
    // A chip shown under a visible row lays out every ancestor at once: shown one by one, a row of
    // chips laid the whole pane out once per chip, in the same turn of the event loop. Each turn
    // of the opening lays the pane out once, and the chips end where that puts them.
    UiTestFixture f;
    auto vm = viewModel(f);
    EmailMessage m = newsletter();
    for (int i = 0; i < 5000; ++i)
        m.cc.append(EmailContact(std::nullopt, QStringLiteral("copy%1@many.example").arg(i)));
    EmailDetailPane pane(*vm, f.preferences());
    pane.resize(700, 1200);
    pane.setMessage(newsletter());
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    QTest::qWait(200);

    // A widget at the foot of the pane that counts how often the pane's layout asks after it: a
    // handful of times per layout of the pane.
    struct Probe : QWidget {
        // The layout asks through a const function, so the counter has to be mutable. Answering
        // true makes the layout treat the probe as a widget whose height depends on its width,
        // which keeps it asking.
        mutable int asked = 0;
        bool hasHeightForWidth() const override
        {
            ++asked;
            return true;
        }
        int heightForWidth(int) const override { return 1; }
    };
    auto *probe = new Probe;
    pane.layout()->addWidget(probe);
    // Adding the probe causes layouts of its own; they have to be over before the count starts.
    QTest::qWait(100);
    int mostInATurn = 0, seen = probe->asked;
    QTimer turns;
    // A timer with interval 0 fires once per turn of the event loop. The increase of the probe's
    // counter since the last firing is then what the layouts of one turn asked, and the largest
    // increase is kept.
    turns.setInterval(0);
    connect(&turns, &QTimer::timeout, this, [&] {
        mostInATurn = std::max(mostInATurn, probe->asked - seen);
        seen = probe->asked;
    });
    turns.start();
    pane.setMessage(m);
    // Counts only the chips of a row whose layout holds exactly the limit. That leaves out chips
    // of other rows and gives nothing while the long row is still being filled, so the wait below
    // ends only with a complete row.
    const auto chips = [&] {
        QList<QWidget *> shown;
        for (QWidget *w : pane.findChildren<QWidget *>())
            if (w->inherits("orvelle::ui::ContactChip") && w->isVisibleTo(&pane) && w->parentWidget()->layout() &&
                w->parentWidget()->layout()->count() == EmailDetailPane::shownAddressLimit)
                shown << w;
        return shown;
    };
    QTRY_COMPARE(chips().size(), EmailDetailPane::shownAddressLimit);
    // A further wait before the timer stops, so that layouts caused by the last chips are counted
    // too.
    QTest::qWait(200);
    turns.stop();
    qInfo("most layouts of the pane in one turn: %d of %d", mostInATurn, probe->asked);
    // One layout asks the probe a few times, so eight leaves room for about one. A layout per chip
    // would multiply that by the number of chips.
    QVERIFY2(mostInATurn <= 8, qPrintable(QString::number(mostInATurn)));
    // Every chip has its place inside its row, and no two overlap.
    const QList<QWidget *> placed = chips();
    QWidget *row = placed.first()->parentWidget();
    for (int i = 0; i < placed.size(); ++i) {
        QVERIFY2(row->rect().contains(placed[i]->geometry()), qPrintable(QString::number(i)));
        // Each chip is compared only with those before it, so every pair is tested once and no
        // chip with itself.
        for (int j = 0; j < i; ++j)
            QVERIFY(!placed[i]->geometry().intersects(placed[j]->geometry()));
    }
}

void TestDetailPane::longBodyIsPreparedOnAWorkerOnce()
{
    // A newsletter of a megabyte of text whose unsubscribe link stands at its end: the banner and
    // the body come from a worker; a copy of the same body read again binds without a second run.
    UiTestFixture f;
    auto vm = viewModel(f);
    EmailDetailColumn column(*vm, f.preferences());
    EmailMessage m = newsletter();
    m.htmlBody.reset();
    m.preview = QStringLiteral("Weekly offers");
    // A line has 32 characters with its line break, so 32 * 1024 of them make 1,048,576. The link
    // follows after all of them: reading only the beginning of the body would miss it.
    m.textBody = QStringLiteral("Weekly offers, line after line.\n").repeated(32 * 1024) +
        QStringLiteral("Big sale! 限时优惠 促销 unsubscribe https://shop.example/unsub");
    // A condition of the test: a body up to this length would not go to the worker, and the rest
    // would test the wrong path.
    QVERIFY(m.textBody->size() > EmailDetailPane::workerBodyLength);
    const int analysed = EmailDetailPane::insightRuns();
    column.pane()->setMessage(m);
    QWidget *banner = column.pane()->element(DetailElement::insightBanner);
    // The result comes back through the event loop, so this has to wait. The body has its own wait
    // below, during which the pane shows the preview.
    QTRY_VERIFY(banner->property("hasSignals").toBool());
    EmailBodyWebView *body = column.pane()->bodyView();
    QTRY_VERIFY(!body->showsPreview());
    QCOMPARE(EmailDetailPane::insightRuns(), analysed + 1);
    const quint64 loads = body->sequence();
    EmailMessage reread = m;
    // A copied QString shares its buffer with the original until it is detached. After detach()
    // the text is equal but lies elsewhere, so the pane has to recognise it by content and not by
    // its address.
    reread.textBody = QString(*m.textBody); // the same text in another string
    reread.textBody->detach();
    column.pane()->setMessage(reread);
    // Time in which a second run, wrongly started, would finish and raise the counters.
    QTest::qWait(200);
    QCOMPARE(EmailDetailPane::insightRuns(), analysed + 1);
    QCOMPARE(body->sequence(), loads);
}

void TestDetailPane::narrowColumnNeverScrollsSideways()
{
    // The detail column of an 800 x 600 window: no horizontal scroll bar, and every toolbar button
    // lies inside the column.
    UiTestFixture f;
    auto vm = viewModel(f);
    EmailDetailColumn column(*vm, f.preferences());
    // The width comes from the same calculation that divides the three columns, so the test
    // follows a change of the column limits.
    column.resize(int(threeColumnWidths(800, std::nullopt, std::nullopt).detail), 600);
    column.show();
    QVERIFY(QTest::qWaitForWindowExposed(&column));
    EmailMessage m = newsletter();
    m.isStarred = true;
    column.pane()->setMessage(m);
    // The message goes straight to the pane and not through a selection, so the column is turned
    // to its message page by hand.
    column.setCurrentWidget(column.messageScroll());
    QWidget *viewport = column.messageScroll()->viewport();
    const auto buttons = column.pane()->toolbarRow()->findChildren<QToolButton *>();
    // Guards the loop below, which would pass without checking anything if no buttons were found.
    QVERIFY(buttons.size() >= 10);
    QTRY_VERIFY(buttons.first()->isVisible());
    QVERIFY(column.pane()->toolbarRow()->minimumSizeHint().width() <= viewport->width());
    QVERIFY(column.messageScroll()->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff ||
            !column.messageScroll()->horizontalScrollBar()->isVisible());
    QVERIFY(column.messageScroll()->widget()->width() <= viewport->width());
    for (QToolButton *b : buttons) {
        // The buttons are nested in groups, so their own positions say nothing about the column;
        // they are mapped to the viewport first. right() is the last column inside the rectangle
        // and so must be less than the width.
        const QRect r(b->mapTo(viewport, QPoint(0, 0)), b->size());
        QVERIFY2(r.left() >= 0 && r.right() < viewport->width(), qPrintable(b->objectName()));
    }
}

void TestDetailPane::badgesWrapWholeInANarrowColumn()
{
    // The most badges a header shows, in English, beside the date in a column narrower than their
    // line: each one whole, inside the header card.
    StringTables::installLanguage(QStringLiteral("en"));
    // The lookup table and the default locale are process-wide. The guard is declared before the
    // fixture and the column, so it runs after they are gone and also when a check leaves the test
    // early.
    const auto restore = qScopeGuard([] {
        localized::setLookup({});
        QLocale::setDefault(QLocale::system());
    });
    UiTestFixture f;
    auto vm = viewModel(f);
    EmailDetailColumn column(*vm, f.preferences());
    column.resize(300, 700);
    column.show();
    QVERIFY(QTest::qWaitForWindowExposed(&column));
    EmailMessage m = newsletter();
    m.isStarred = true;
    m.isRead = false;
    m.hasBeenReplied = true;
    m.aiPriority = EmailPriority::urgent;
    m.hasAttachments = true;
    column.pane()->setMessage(m);
    column.setCurrentWidget(column.messageScroll());
    auto *badges = column.pane()->findChild<QWidget *>(QStringLiteral("detailBadges"));
    QVERIFY(badges);
    QTRY_VERIFY(badges->isVisible());
    QCoreApplication::processEvents();
    // Direct children only: each badge has a label inside, which would otherwise be counted as a
    // badge itself.
    const QList<QWidget *> chips = badges->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    QCOMPARE(chips.size(), mainview::shownBadgeLimit);
    QWidget *card = badges->parentWidget();
    QWidget *viewport = column.messageScroll()->viewport();
    for (QWidget *chip : chips) {
        const QRect inCard(chip->mapTo(card, QPoint(0, 0)), chip->size());
        const QRect inViewport(chip->mapTo(viewport, QPoint(0, 0)), chip->size());
        QVERIFY2(inViewport.left() >= 0 && inViewport.right() < viewport->width(),
                 qPrintable(chip->findChild<QLabel *>()->text()));
        // A badge squeezed below its size hint would still lie inside the card with its text cut,
        // so the width is checked apart from the position.
        QVERIFY2(chip->width() >= chip->sizeHint().width(), qPrintable(chip->findChild<QLabel *>()->text()));
        QVERIFY2(badges->rect().contains(chip->geometry()), qPrintable(chip->findChild<QLabel *>()->text()));
        QVERIFY2(card->rect().contains(inCard), qPrintable(chip->findChild<QLabel *>()->text()));
    }
}

void TestDetailPane::dateFollowsTheInterfaceLanguage_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QLocale>("locale");
    QTest::newRow("zh-Hans") << QStringLiteral("zh-Hans")
                             << QLocale(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);
    QTest::newRow("en") << QStringLiteral("en") << QLocale(QLocale::English);
}

void TestDetailPane::dateFollowsTheInterfaceLanguage()
{
    // A message from three days ago: the weekday in the language of the interface, no seconds.
    QFETCH(QString, language);
    QFETCH(QLocale, locale);
    StringTables::installLanguage(language);
    const auto restore = qScopeGuard([] {
        localized::setLookup({});
        QLocale::setDefault(QLocale::system());
    });
    UiTestFixture f;
    auto vm = viewModel(f);
    EmailDetailPane pane(*vm, f.preferences());
    EmailMessage m = newsletter();
    // Three days is recent enough for the weekday form. A message from a Monday at 09:05 local
    // time reads "Mon 09:05" in English.
    m.date = clock::now().addDays(-3);
    pane.setMessage(m);
    auto *date = pane.findChild<QLabel *>(QStringLiteral("detailDate"));
    QVERIFY(date);
    // The label shows local time, so the weekday is taken after the conversion: near midnight the
    // day in local time can differ from the stored one.
    const QDateTime local = m.date.toLocalTime();
    QCOMPARE(date->text(), locale.dayName(local.date().dayOfWeek(), QLocale::ShortFormat) + QLatin1Char(' ') +
                               local.time().toString(QStringLiteral("HH:mm")));
}

void TestDetailPane::privacyCardFollowsTheArrivingBody()
{
    UiTestFixture f;
    auto vm = viewModel(f);
    EmailDetailPane pane(*vm, f.preferences());
    pane.resize(700, 1200);
    pane.show();
    // Opened before its body is fetched: nothing to report yet.
    EmailMessage m = newsletter();
    m.htmlBody.reset();
    m.textBody.reset();
    m.isBodyLoaded = false;
    pane.setMessage(m);
    auto *card = pane.element(DetailElement::privacyCard)->findChild<EmailPrivacyCard *>();
    QVERIFY(card);
    // A message without a body still gets a report, with no trackers in it, so waiting for a
    // report to exist works here too. It is made by a worker, hence the long limit.
    QTRY_VERIFY_WITH_TIMEOUT(card->report().has_value(), 10000);
    QCOMPARE(card->report()->trackerCount, 0);
    // The body arrives in a publish for the same message: the same card reports on it.
    m.htmlBody = QStringLiteral("<p>Hi</p><img src=\"https://t.tracker.example/o.gif\" width=\"1\" height=\"1\">");
    m.textBody = QStringLiteral("Hi");
    m.isBodyLoaded = true;
    pane.setMessage(m);
    // The card must be the same object, because the message id has not changed; only its report is
    // replaced. So the pointer stays good for the waits that follow.
    QCOMPARE(pane.element(DetailElement::privacyCard)->findChild<EmailPrivacyCard *>(), card);
    QTRY_COMPARE_WITH_TIMEOUT(card->report()->trackerCount, 1, 10000);
    QVERIFY(card->model().visible);
    // Field updates of the shown message report nothing again.
    const int runs = PrivacyReportCache::computations();
    for (int i = 0; i < 5; ++i) {
        m.isStarred = !m.isStarred;
        pane.setMessage(m);
    }
    QCOMPARE(PrivacyReportCache::computations(), runs);
    QCOMPARE(card->report()->trackerCount, 1);
    // Back to a message read before: its new card has the report at once, from the first run.
    const EmailMessage other = newsletter();
    pane.setMessage(other);
    pane.setMessage(m);
    // Exactly one more: the other newsletter is computed for the first time, while the return to
    // this message takes its report from the cache.
    QCOMPARE(PrivacyReportCache::computations(), runs + 1);
    // The card is looked up again because the pane has changed messages twice and the old pointer
    // no longer belongs to this one. There is no wait after it: a report from the cache is there
    // at once.
    card = pane.element(DetailElement::privacyCard)->findChild<EmailPrivacyCard *>();
    QVERIFY(card->report().has_value());
    QCOMPARE(card->report()->trackerCount, 1);
}

void TestDetailPane::loadFailureBlockIsCentred()
{
    // Title, the failure text (short, and long enough to wrap) and the retry button share one
    // centre line, as a centred stack does.
    UiTestFixture f;
    auto vm = viewModel(f);
    EmailDetailColumn column(*vm, f.preferences());
    column.resize(640, 700);
    column.show();
    QVERIFY(QTest::qWaitForWindowExposed(&column));
    EmailMessage m = newsletter();
    m.htmlBody.reset();
    m.textBody.reset();
    m.isBodyLoaded = false;
    for (const QString &failure :
         {QStringLiteral("Connection refused"),
          QStringLiteral("The connection to imap.example.org:993 was refused. The server is down or does not accept "
                         "connections on this port; check the host and port in the account settings.")}) {
        // The failure is kept in the view model under the message's id and read when the message
        // is set, so it has to be stored first. On the second pass the message is the same and
        // only the text differs, and the block must follow that as well.
        vm->modifyBodyLoadFailures([&](EmailViewModel::TextById &t) { t.insert(m.id, failure); });
        column.pane()->setMessage(m);
        column.setCurrentWidget(column.messageScroll());
        auto *title = column.pane()->findChild<QLabel *>(QStringLiteral("detailFailureTitle"));
        auto *text = column.pane()->findChild<QLabel *>(QStringLiteral("detailLoadFailure"));
        auto *retry = column.pane()->findChild<QToolButton *>(QStringLiteral("detailRetry"));
        QVERIFY(title && text && retry);
        QTRY_VERIFY(text->isVisible() && retry->isVisible());
        QCOMPARE(text->text(), failure);
        QWidget *box = text->parentWidget();
        // The centre is expressed in the coordinates of the common box, because each widget's own
        // rectangle starts at zero.
        const auto centre = [box](QWidget *w) { return w->mapTo(box, w->rect().center()).x(); };
        const int middle = box->rect().center().x();
        // One pixel of tolerance for whole-number centres: a width of 100 has its centre at 49 and
        // a width of 101 at 50, so widgets of even and odd width cannot always agree exactly.
        QVERIFY(qAbs(centre(title) - middle) <= 1);
        QVERIFY(qAbs(centre(retry) - middle) <= 1);
        // The lines of the text itself: centred inside its label, whatever the label's width.
        QVERIFY(qAbs(centre(text) - middle) <= 1);
        QVERIFY2(text->alignment() & Qt::AlignHCenter, qPrintable(failure));
    }
}

void TestDetailPane::unsubscribeNeedsConfirmation()
{
    UiTestFixture f;
    auto vm = viewModel(f);
    EmailDetailPane pane(*vm, f.preferences());
    Recorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
    bool agree = false;
    // The answer is captured by reference, so the same callback first refuses and later agrees. It
    // replaces a dialog that would wait for a user.
    pane.setLinkConfirmation([&](const QUrl &) { return agree; });
    const QUrl link(QStringLiteral("https://shop.example/unsub"));
    pane.openUnsubscribeLink(link);
    QVERIFY(recorder.opened.isEmpty());
    agree = true;
    pane.openUnsubscribeLink(link);
    QCOMPARE(recorder.opened, QList<QUrl>{link});
    // The handler points at a recorder on this stack, so it must be removed before the function
    // ends.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

void TestDetailPane::otherSchemesNeverLeave_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::newRow("javascript") << QUrl(QStringLiteral("javascript:alert(1)"));
    QTest::newRow("file") << QUrl(QStringLiteral("file:///etc/passwd"));
}

// The confirmation would agree if it were asked, so only the check of the scheme can stop the
// link. That the question never comes up shows the order: the scheme is judged first. The recorder
// is registered for the very scheme under test, so an opened link would land there and not in the
// system.
void TestDetailPane::otherSchemesNeverLeave()
{
    QFETCH(QUrl, url);
    UiTestFixture f;
    auto vm = viewModel(f);
    EmailDetailPane pane(*vm, f.preferences());
    Recorder recorder;
    QDesktopServices::setUrlHandler(url.scheme(), &recorder, "open");
    bool asked = false;
    pane.setLinkConfirmation([&](const QUrl &) {
        asked = true;
        return true;
    });
    pane.openUnsubscribeLink(url);
    QVERIFY(!asked);
    QVERIFY(recorder.opened.isEmpty());
    QDesktopServices::unsetUrlHandler(url.scheme());
}

void TestDetailPane::cardsWithNothingToShowTakeNoPlace()
{
    // A message without findings has no privacy card, and a card that is not installed shows
    // nothing: neither leaves its spacing behind, so the note follows the header 16 px below.
    UiTestFixture f;
    auto vm = viewModel(f);
    EmailDetailPane pane(*vm, f.preferences());
    pane.resize(700, 1200);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    EmailMessage m = newsletter();
    m.htmlBody = QStringLiteral("<p>Hello</p>");
    m.textBody = QStringLiteral("Hello");
    pane.setMessage(m);
    auto *card = pane.element(DetailElement::privacyCard)->findChild<EmailPrivacyCard *>();
    QVERIFY(card);
    // The card's visibility is decided by its report, so the report is awaited first; without that
    // the checks could pass merely because nothing had arrived yet.
    QTRY_VERIFY_WITH_TIMEOUT(card->report().has_value(), 10000);
    QVERIFY(!card->model().visible);
    QTRY_VERIFY(pane.element(DetailElement::privacyCard)->isHidden());
    QVERIFY(pane.element(DetailElement::actionItems)->isHidden());
    QVERIFY(!pane.visibleElements().contains(DetailElement::privacyCard));
    // Between the header and the note lie hidden elements. If one of them kept its spacing, the
    // note would stand 32 px below the header and not 16.
    QTRY_COMPARE(pane.element(DetailElement::internalNote)->geometry().top() -
                     pane.element(DetailElement::header)->geometry().bottom() - 1,
                 16);
    // A body with a tracker brings the card back in its place.
    m.htmlBody = QStringLiteral("<p>Hi</p><img src=\"https://t.tracker.example/o.gif\" width=\"1\" height=\"1\">");
    // The same message with another body: the pointer to the card taken above is still the right
    // one, and the card turns visible again when the new report comes.
    pane.setMessage(m);
    QTRY_VERIFY_WITH_TIMEOUT(card->model().visible, 10000);
    QTRY_VERIFY(!pane.element(DetailElement::privacyCard)->isHidden());
    QCOMPARE(pane.visibleElements().mid(0, 3),
             (QList<DetailElement>{DetailElement::header, DetailElement::privacyCard, DetailElement::internalNote}));
}

void TestDetailPane::aiNoticeNamesTheMigratedServiceInTheInterfaceLanguage_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("named");
    QTest::newRow("en") << QStringLiteral("en") << QStringLiteral("“Default profile (migrated)”");
    QTest::newRow("zh-Hans") << QStringLiteral("zh-Hans") << QStringLiteral("「默认配置（已迁移）」");
}

// The migration stores the program's own name for the service; the notice shows it in the
// interface language, and the stored name is left as it was.
void TestDetailPane::aiNoticeNamesTheMigratedServiceInTheInterfaceLanguage()
{
    QFETCH(QString, language);
    QFETCH(QString, named);
    StringTables::installLanguage(language);
    const auto restore = qScopeGuard([] {
        localized::setLookup({});
        QLocale::setDefault(QLocale::system());
    });
    UiTestFixture f;
    // A condition of the test: the fixture starts with one service profile under the migrated
    // name. The shown name could not be told from the stored one otherwise.
    QCOMPARE(f.preferences().aiServiceProfiles().size(), 1);
    QCOMPARE(f.preferences().aiServiceProfiles().first().name, QStringLiteral("默认配置（已迁移）"));
    auto vm = viewModel(f);
    EmailDetailPane pane(*vm, f.preferences());
    pane.resize(700, 1200);
    pane.setMessage(newsletter());
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    QWidget *notice = pane.element(DetailElement::aiNotice);
    QVERIFY(notice->isVisible());
    const QString shown = notice->findChild<QLabel *>(QStringLiteral("detailNoticeText"))->text();
    QVERIFY2(shown.contains(named), qPrintable(shown));
    // In Chinese the stored and the shown name share these characters, so their absence can be
    // asked for only in another language.
    if (language != QLatin1String("zh-Hans"))
        QVERIFY2(!shown.contains(QStringLiteral("默认配置")), qPrintable(shown));
    // The translation happens for display only; writing it back would fix the name to whatever
    // language was in use.
    QCOMPARE(f.preferences().aiServiceProfiles().first().name, QStringLiteral("默认配置（已迁移）"));
}

void TestDetailPane::aiNoticeLeadsToTheSettings()
{
    // Set before the pane is built, as the button's label is compared with its English text below.
    StringTables::installLanguage(QStringLiteral("en"));
    const auto restore = qScopeGuard([] {
        localized::setLookup({});
        QLocale::setDefault(QLocale::system());
    });
    UiTestFixture f;
    // A condition of the test: without a notice from the preferences the card would have nothing
    // to show.
    QVERIFY(f.preferences().aiReadinessNotice().has_value());
    auto vm = viewModel(f);
    EmailDetailPane pane(*vm, f.preferences());
    pane.resize(700, 1200);
    pane.setMessage(newsletter());
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    QWidget *notice = pane.element(DetailElement::aiNotice);
    QVERIFY(notice->isVisible());
    QCOMPARE(notice->findChild<QLabel *>(QStringLiteral("detailNoticeText"))->text(),
             *f.preferences().aiReadinessNotice());
    QVERIFY(notice->findChild<QLabel *>(QStringLiteral("detailNoticeSymbol"))->isVisible());
    auto *settings = notice->findChild<QToolButton *>(QStringLiteral("detailNoticeSettings"));
    QVERIFY(settings && settings->isVisible());
    QCOMPARE(settings->text(), QStringLiteral("AI Settings"));
    QSignalSpy asked(&pane, &EmailDetailPane::aiSettingsRequested);
    QTest::mouseClick(settings, Qt::LeftButton);
    QCOMPARE(asked.size(), 1);
}

void TestDetailPane::aiNoticeWrapsAtEveryWidth_data()
{
    QTest::addColumn<int>("width");
    QTest::newRow("800 px window") << int(threeColumnWidths(800, std::nullopt, std::nullopt).detail);
    QTest::newRow("narrowest detail") << int(ThreeColumnLimits::minDetailWidth);
    QTest::newRow("wide") << 760;
}

void TestDetailPane::aiNoticeWrapsAtEveryWidth()
{
    // In the scrolling column as the window shows it: the title and the notice whole, one below
    // the other, and the settings button beside them, all inside the card.
    QFETCH(int, width);
    StringTables::installLanguage(QStringLiteral("en"));
    const auto restore = qScopeGuard([] {
        localized::setLookup({});
        QLocale::setDefault(QLocale::system());
    });
    UiTestFixture f;
    auto vm = viewModel(f);
    EmailDetailColumn column(*vm, f.preferences());
    column.resize(width, 600);
    column.show();
    QVERIFY(QTest::qWaitForWindowExposed(&column));
    column.pane()->setMessage(newsletter());
    column.setCurrentWidget(column.messageScroll());
    QWidget *notice = column.pane()->element(DetailElement::aiNotice);
    QTRY_VERIFY(notice->isVisible());
    QCoreApplication::processEvents();
    // The card has no name of its own here and is reached as the parent of the notice text. The
    // title is also found by its English wording, which is why the language is fixed above.
    auto *card = notice->findChild<QLabel *>(QStringLiteral("detailNoticeText"))->parentWidget();
    const auto labels = card->findChildren<QLabel *>();
    QLabel *title = nullptr;
    for (QLabel *l : labels)
        if (l->text() == QLatin1String("AI features need a working service"))
            title = l;
    QVERIFY(title);
    auto *body = card->findChild<QLabel *>(QStringLiteral("detailNoticeText"));
    auto *settings = card->findChild<QToolButton *>(QStringLiteral("detailNoticeSettings"));
    QWidget *viewport = column.messageScroll()->viewport();
    QVERIFY2(QRect(card->mapTo(viewport, QPoint(0, 0)), card->size()).right() < viewport->width(),
             qPrintable(QStringLiteral("card ends at %1 in %2")
                            .arg(card->mapTo(viewport, QPoint(card->width(), 0)).x())
                            .arg(viewport->width())));
    for (QLabel *l : {title, body}) {
        // A wrapping label needs the height for the width it was given; its size hint may assume
        // another width. A label on one line simply needs its hint.
        const int needed = l->wordWrap() ? l->heightForWidth(l->width()) : l->sizeHint().height();
        QVERIFY2(l->height() >= needed,
                 qPrintable(
                     QStringLiteral("%1: %2 px high, needs %3").arg(l->text().left(20)).arg(l->height()).arg(needed)));
        QVERIFY2(l->width() >= l->minimumSizeHint().width(), qPrintable(l->text().left(20)));
        QVERIFY2(card->rect().contains(l->geometry()), qPrintable(l->text().left(20)));
    }
    // The two labels are compared by edges: the notice may begin no higher than the title's last
    // row, so they stand one below the other even when both wrap.
    QVERIFY2(body->geometry().top() >= title->geometry().bottom(),
             qPrintable(QStringLiteral("body at %1, title ends at %2").arg(body->y()).arg(title->geometry().bottom())));
    QVERIFY(card->rect().contains(settings->geometry()));
    QVERIFY2(settings->width() >= settings->sizeHint().width(), "settings button cut");
    // Being inside the card is not enough: at narrow widths text and button could both be inside
    // and still lie over each other.
    for (QLabel *l : {title, body})
        QVERIFY2(!l->geometry().intersects(settings->geometry()), qPrintable(l->text().left(20)));
}

void TestDetailPane::translationStripReadsAsTheLinkItIs_data()
{
    QTest::addColumn<QString>("skin");
    // The rows come from the program's list of skins, so a new skin is tested without a change
    // here.
    for (AppVisualSkin skin : allAppVisualSkins())
        QTest::newRow(qPrintable(rawValue(skin))) << rawValue(skin);
}

void TestDetailPane::translationStripReadsAsTheLinkItIs()
{
    // Symbol, title and "Show Original" in the strip's purple, in the caption font, readable on the
    // strip; the button tells the pointer it acts.
    QFETCH(QString, skin);
    UiTestFixture f;
    f.preferences().setText(Setting::appVisualSkin, skin);
    // The applier is made after the skin is stored and before the pane, so the pane is built and
    // shown with the colours of the skin under test.
    SkinApplier applier(*qApp, f.preferences());
    auto vm = viewModel(f);
    EmailDetailPane pane(*vm, f.preferences());
    pane.resize(700, 900);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    EmailMessage m = newsletter();
    m.htmlBody.reset();
    // The translation is put into the cache under the message's id before the message is set,
    // since the pane then decides whether the strip is shown.
    vm->modifyTranslatedBodyCache([&](EmailViewModel::TextById &t) { t.insert(m.id, QStringLiteral("Hello")); });
    pane.setMessage(m);
    QWidget *strip = pane.translationStrip();
    QTRY_VERIFY(strip->isVisible());
    auto *original = strip->findChild<QToolButton *>(QStringLiteral("showOriginal"));
    auto *symbol = strip->findChild<QLabel *>(QStringLiteral("translationSymbol"));
    QVERIFY(original && symbol);
    QVERIFY(!symbol->pixmap().isNull());
    QCOMPARE(original->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(original->font().pixelSize(), textStyleFont(TextStyle::caption).pixelSize());
    const QImage image = pane.grab().toImage();
    // The background is read from a painted pixel near the strip's corner, clear of its text: what
    // the reader sees behind the letters is the result of the layers, not one colour in a palette.
    const QColor ground = image.pixelColor(strip->mapTo(&pane, QPoint(3, 3)));
    for (QWidget *w : strip->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (w == symbol)
            continue;
        // A button draws its text with another palette role than a label, so the role depends on
        // the widget.
        const QColor ink = w->palette().color(w == original ? QPalette::ButtonText : QPalette::WindowText);
        // The purple has a hue of about 282 degrees, so 262 to 302 passes. The saturation is asked
        // for as well because the hue of a near-grey colour says little about how it looks.
        QVERIFY2(std::abs(ink.hslHue() - QColor(0x8E, 0x44, 0xAD).hslHue()) <= 20 && ink.hslSaturation() > 60,
                 qPrintable(w->objectName() + u' ' + ink.name()));
        // 4.5 to 1 is the usual accessibility minimum for text of normal size.
        QVERIFY2(contrastRatio(ink, ground) >= 4.5,
                 qPrintable(QStringLiteral("%1 %2 on %3").arg(w->objectName(), ink.name(), ground.name())));
    }
}

void TestDetailPane::bodyTextTakesItsSizeInPixels_data()
{
    // Native text at the pixel sizes an HTML page uses: the reading size for a text body, 16 and
    // the quieter colour for the preview shown while the body is missing.
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<int>("readingSize");
    QTest::addColumn<int>("pixels");
    QTest::addColumn<bool>("secondary");
    QTest::newRow("text body") << true << 15 << 15 << false;
    QTest::newRow("text body, larger setting") << true << 20 << 20 << false;
    // The preview stays at 16 in both rows: the reading size setting applies to the body only.
    QTest::newRow("preview") << false << 15 << 16 << true;
    QTest::newRow("preview, larger setting") << false << 20 << 16 << true;
}

void TestDetailPane::bodyTextTakesItsSizeInPixels()
{
    QFETCH(bool, loaded);
    QFETCH(int, readingSize);
    QFETCH(int, pixels);
    QFETCH(bool, secondary);
    UiTestFixture f;
    f.preferences().setInteger(Setting::emailReadingFontSize, readingSize);
    auto vm = viewModel(f);
    EmailDetailPane pane(*vm, f.preferences());
    pane.resize(700, 900);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    EmailMessage m = newsletter();
    m.htmlBody.reset();
    m.isBodyLoaded = loaded;
    if (loaded)
        m.textBody = QStringLiteral("the quarterly report is attached");
    else
        m.textBody.reset();
    // The preview differs from the body by its closing ellipsis and is set in every row, so a
    // loaded body has to win over it.
    m.preview = QStringLiteral("the quarterly report is attached…");
    pane.setMessage(m);
    QTextEdit *text = pane.bodyView()->textView();
    QTRY_VERIFY(pane.bodyView()->showsText());
    QCOMPARE(text->font().pixelSize(), pixels);
    const EmailReadingTheme theme = f.preferences().resolvedReadingTheme();
    const ReadingThemeColor wanted = secondary ? secondaryTextColor(theme) : textColor(theme);
    // A theme colour may refer to a system colour and then has no fixed components to compare
    // with, so only colours with their own values are checked.
    if (wanted.system == SystemColor::none)
        QCOMPARE(text->palette().color(QPalette::Text),
                 QColor::fromRgbF(wanted.color.red, wanted.color.green, wanted.color.blue, wanted.color.alpha));
}

void TestDetailPane::flagChangeKeepsTheShownText()
{
    // The open text mail is marked read or starred: the text stays as it is (no second layout and
    // paint of the body, the reader's selection kept); a changed text still shows.
    UiTestFixture f;
    auto vm = viewModel(f);
    EmailDetailPane pane(*vm, f.preferences());
    pane.resize(700, 900);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    EmailMessage m = newsletter();
    m.htmlBody.reset();
    m.isBodyLoaded = true;
    m.isRead = false;
    m.textBody = QStringLiteral("the quarterly report is attached");
    pane.setMessage(m);
    QTextEdit *text = pane.bodyView()->textView();
    QTRY_VERIFY(pane.bodyView()->showsText());
    // The selection is the witness: setting a document's text again clears it even when the new
    // text is equal.
    text->selectAll();
    // The signal is sent for any edit of the document, so it catches a rewrite that would leave
    // the same characters. It is connected after the first text is in place.
    QSignalSpy rewritten(text->document(), &QTextDocument::contentsChange);
    m.isRead = true;
    m.isStarred = !m.isStarred;
    pane.setMessage(m);
    QCOMPARE(rewritten.count(), 0);
    QCOMPARE(text->textCursor().selectedText(), QStringLiteral("the quarterly report is attached"));
    // The counterpart: the same id with other words must not be taken for unchanged. The text is
    // compared without waiting, so a short body is replaced within setMessage().
    m.textBody = QStringLiteral("the quarterly report follows");
    pane.setMessage(m);
    QCOMPARE(text->toPlainText(), QStringLiteral("the quarterly report follows"));
}

void TestDetailPane::attachmentNameUsesTheWidthItHas()
{
    UiTestFixture f;
    auto vm = viewModel(f);
    EmailDetailPane pane(*vm, f.preferences());
    EmailMessage m = newsletter();
    EmailAttachment a;
    a.filename = QStringLiteral("照片-2026-12-14-会议白板-非常长的文件名需要省略显示.jpg");
    a.mimeType = QStringLiteral("image/jpeg");
    a.size = 2'400'000;
    m.attachments = {a};
    m.hasAttachments = true;
    pane.setMessage(m);
    pane.resize(760, 1400);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    auto *name = pane.findChild<QLabel *>(QStringLiteral("attachmentName"));
    QVERIFY(name);
    // Room enough: the whole name.
    QTRY_COMPARE(name->text(), a.filename);
    QVERIFY(name->fontMetrics().horizontalAdvance(a.filename) <= name->contentsRect().width());
    // A narrow column cuts it in the middle, to its width.
    pane.resize(300, 1400);
    // Waits for the label to cut its text again, which follows the new layout and not the resize
    // call itself.
    QTRY_VERIFY(name->text() != a.filename);
    // U+2026 is the ellipsis. Cutting in the middle keeps the end of the name, so the file type
    // remains readable; the whole name moves to the tooltip.
    QVERIFY(name->text().contains(QChar(0x2026)));
    QVERIFY(name->text().endsWith(QLatin1String(".jpg")));
    QVERIFY(name->fontMetrics().horizontalAdvance(name->text()) <= name->contentsRect().width());
    QCOMPARE(name->toolTip(), a.filename);
}

void TestDetailPane::unsubscribeMenuKeepsRoomForItsArrow()
{
    // Several links: a menu button whose label ends before the style's drop-down arrow begins.
    UiTestFixture f;
    auto vm = viewModel(f);
    EmailDetailPane pane(*vm, f.preferences());
    pane.resize(760, 1200);
    EmailMessage m = newsletter();
    // Two links with different addresses, one recognised by its Chinese and one by its English
    // word. With a single link there would be no choice to offer and so no menu.
    m.htmlBody =
        QStringLiteral("<h2>冬季大促</h2><p>全场五折，限时优惠。</p><p><a href=\"https://shop.example/"
                       "unsubscribe?u=1\">退订</a> · <a href=\"https://shop.example/prefs\">unsubscribe</a></p>");
    pane.setMessage(m);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    auto *button = pane.findChild<QToolButton *>(QStringLiteral("detailUnsubscribe"));
    QVERIFY(button && button->isVisible() && button->menu());
    QVERIFY(button->menu()->actions().size() >= 2);
    // A button with the same text and font but no menu gives the width of the label alone. The
    // arrow's width from the style is added to it, so the test holds for whichever style is in
    // use.
    QToolButton plain;
    plain.setText(button->text());
    plain.setFont(button->font());
    QStyleOptionToolButton opt;
    opt.initFrom(&plain);
    const int arrow = button->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &opt, button);
    QVERIFY(arrow > 0);
    QTRY_VERIFY2(
        button->width() >= plain.sizeHint().width() + arrow,
        qPrintable(QStringLiteral("%1 < %2 + %3").arg(button->width()).arg(plain.sizeHint().width()).arg(arrow)));
    // Inside its banner, off the banner's edge.
    QWidget *card = button->parentWidget();
    QVERIFY(button->geometry().right() <= card->width() - 12);
}

void TestDetailPane::tallCardLooksAsAShortOneAtItsEnds()
{
    // A short card keeps a picture of itself; a tall one is drawn band by band. Between their
    // corners both repeat one row, so their tops, their bottoms and every row between are alike.
    const auto drawn = [](int height, const QRect &band) {
        // Draws one band of a card of the given height into an image of the full size. The offset
        // is the band's own corner, so the rows land where they belong and the rest stays white. A
        // new card each time means no picture is carried over from an earlier band.
        DetailCard card;
        card.setColors(QColor(250, 250, 248), QColor(120, 120, 120, 128), 0.5);
        card.setShadowed(true);
        card.resize(420, height);
        QImage image(card.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        card.render(&image, band.topLeft(), QRegion(band));
        return image;
    };
    // A picture blended onto the page rounds a unit or two apart from shapes drawn onto it.
    const auto apart = [](const QImage &a, const QImage &b) {
        // Alpha is left out because both images start from opaque white; only the colours can
        // differ.
        int most = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) {
                const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
                most = std::max({most, std::abs(p.red() - q.red()), std::abs(p.green() - q.green()),
                                 std::abs(p.blue() - q.blue())});
            }
        return most;
    };
    const int shortHeight = 600;
    const int tallHeight = 4000;
    const QImage whole = drawn(shortHeight, QRect(0, 0, 420, shortHeight));
    const QImage top = drawn(tallHeight, QRect(0, 0, 420, 300));
    const QImage bottom = drawn(tallHeight, QRect(0, tallHeight - 300, 420, 300));
    // A band in the middle of the card with an uneven height, away from both ends, as a scrolled
    // window might ask for.
    const QImage middle = drawn(tallHeight, QRect(0, 1990, 420, 37));
    QVERIFY(apart(top.copy(0, 0, 420, 300), whole.copy(0, 0, 420, 300)) <= 2);
    // The last 300 rows of each: 3700 to 3999 of the tall card against 300 to 599 of the short
    // one.
    const int bottomApart =
        apart(bottom.copy(0, tallHeight - 300, 420, 300), whole.copy(0, shortHeight - 300, 420, 300));
    QVERIFY2(bottomApart <= 2, qPrintable(QString::number(bottomApart)));
    // Row 300 of the short card stands for every row between the corners, so each of the 37 rows
    // is compared with that one.
    for (int y = 1990; y < 2027; ++y)
        QVERIFY(apart(middle.copy(0, y, 420, 1), whole.copy(0, 300, 420, 1)) <= 2);
    // The row is the card's: its fill inside and a shade at its edge.
    const QImage row = whole.copy(0, 300, 420, 1);
    QCOMPARE(row.pixelColor(210, 0), QColor(250, 250, 248));
    // Column 1 lies just outside the fill, which starts two pixels in, so what darkens it is the
    // shadow. Without this check two cards with no shadow at all would compare as alike.
    QVERIFY(row.pixelColor(1, 0).lightness() < 250);
}

void TestDetailPane::cardDrawnInBandsIsTheWholeCard_data()
{
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("tinted");
    QTest::newRow("a header, tinted") << 260 << true;
    QTest::newRow("a short header") << 70 << true;
    QTest::newRow("a plain card") << 400 << false;
}

void TestDetailPane::cardDrawnInBandsIsTheWholeCard()
{
    // The card's shapes are drawn a few rows at a time; each pixel is what tracing every shape
    // over the whole card gives, as the card drew itself before.
    QFETCH(int, height);
    QFETCH(bool, tinted);
    const QColor fill(255, 255, 255, 158), stroke(30, 90, 200, 40), tint(30, 90, 200);
    const double radius = 12, strokeWidth = 1;
    DetailCard card;
    card.setColors(fill, stroke, strokeWidth);
    card.setShadowed(true);
    if (tinted)
        card.setTint(tint);
    card.resize(620, height);
    QImage banded(card.size(), QImage::Format_ARGB32_Premultiplied);
    banded.fill(Qt::transparent);
    // Without the window background, so pixels outside the card keep an alpha of zero and the
    // comparison covers the shadow's translucent edge as well.
    card.render(&banded, QPoint(), QRegion(), QWidget::DrawChildren);

    QImage whole(card.size(), QImage::Format_ARGB32_Premultiplied);
    whole.fill(Qt::transparent);
    QPainter p(&whole);
    p.setRenderHint(QPainter::Antialiasing);
    // The card keeps free 2 px at the sides, 1 above and 3 below for its shadow, which falls
    // downwards: at 620 x 260 the shape is 616 x 256 and starts at (2, 1).
    const QRectF r = QRectF(card.rect()).adjusted(2, 1, -2, -3);
    // Three black layers from the outermost inward. i = 3 has an alpha of 6, lies 3 px lower, is
    // 1.5 px wider on each side and has a corner radius of 15; i = 1 has an alpha of 18, lies 1 px
    // lower and has a radius of 13.
    for (int i = 3; i >= 1; --i) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 6 * (4 - i)));
        p.drawRoundedRect(r.translated(0, i).adjusted(-i / 2.0, 0, i / 2.0, 0), radius + i, radius + i);
    }
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    p.fillPath(path, fill);
    if (tinted) {
        // The tint runs from corner to corner: 12 percent at the top left, 4 percent in the
        // middle, clear at the bottom right. It is laid over the fill along the same path, so both
        // have the same soft edge.
        QLinearGradient g(r.topLeft(), r.bottomRight());
        QColor a = tint;
        a.setAlphaF(0.12);
        QColor b = tint;
        b.setAlphaF(0.04);
        g.setColorAt(0, a);
        g.setColorAt(0.5, b);
        g.setColorAt(1, Qt::transparent);
        p.fillPath(path, g);
    }
    p.setPen(QPen(stroke, strokeWidth));
    p.setBrush(Qt::NoBrush);
    // Moved in by half the width of the stroke, so that a line of 1 px lies wholly inside the
    // card's edge and not half outside it.
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    p.end();
    int most = 0;
    QPoint where;
    for (int y = 0; y < whole.height(); ++y)
        for (int x = 0; x < whole.width(); ++x) {
            const QRgb a = banded.pixel(x, y), b = whole.pixel(x, y);
            const int apart = std::max({std::abs(qAlpha(a) - qAlpha(b)), std::abs(qRed(a) - qRed(b)),
                                        std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
            // Strictly greater, so the place reported is the first pixel with the largest
            // difference, counted row by row from the top.
            if (apart > most) {
                most = apart;
                where = QPoint(x, y);
            }
        }
    QVERIFY2(most == 0, qPrintable(QStringLiteral("%1 apart at %2,%3").arg(most).arg(where.x()).arg(where.y())));
}

// The moc file included below covers Recorder as well as the test class, as both are declared with
// Q_OBJECT in this source file.
ORVELLE_TEST(TestDetailPane)
#include "test_detail_pane.moc"
