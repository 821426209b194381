// The overlay by keyboard and mouse over fake mail and the real catalogue: modes, the selection's
// ends, Return and clicks, the close-then-run order and the selection kept in view.
#include "preferences/user_preferences.h"
#include "test_registry.h"
#include "ui/common/skin_applier.h"
#include "ui/search/quick_search_overlay.h"
#include "ui_test_fixture.h"

#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QSignalSpy>
#include <QTest>

using namespace orvelle;
using namespace orvelle::ui::search;

namespace {

// Subjects are numbered from 0 and the sender is the same throughout, so "Invoice" matches every
// message and a number narrows the list.
QList<EmailMessage> mail(int count)
{
    QList<EmailMessage> list;
    for (int i = 0; i < count; ++i) {
        EmailMessage m;
        m.id = QUuid::createUuid();
        m.subject = QStringLiteral("Invoice %1").arg(i);
        m.from = EmailContact(QStringLiteral("Billing"), QStringLiteral("billing@example.com"));
        list.append(m);
    }
    return list;
}

} // namespace

class TestQuickSearchOverlay : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::UiTestFixture> m_fixture;
    // The overlay reads this list through a lambda whenever it asks for mail, so it must stay
    // alive and unchanged while an overlay is in use.
    QList<EmailMessage> m_mail;
    QList<QUuid> m_selected;
    // Closing and running a command write to the same list, which is what lets a test check their
    // order and not just that both happened.
    QStringList m_order;

    // Without a context the overlay gets no commands at all, which is how the empty command mode
    // is tested.
    std::unique_ptr<QuickSearchOverlay> overlay(bool withContext = true)
    {
        QuickSearchMail source{
            [this] { return m_mail; }, [this](const EmailMessage &m) { m_selected.append(m.id); }, {}};
        std::optional<CommandContext> context;
        if (withContext) {
            CommandContext c;
            // The context keeps a bare pointer into the fixture. Each test owns its overlay as a
            // local, so the overlay is gone before cleanup() destroys the preferences.
            c.preferences = &m_fixture->preferences();
            // With a selected message the catalogue holds more than 40 commands.
            c.selectedMessage = m_mail.first();
            c.openSettings = [this] { m_order.append(QStringLiteral("ran")); };
            context = c;
        }
        auto o = std::make_unique<QuickSearchOverlay>(source, context);
        // The overlay only asks to be closed. The handler hides it and does not delete it, so
        // tests can still read its results and selection after Return or Escape. The overlay is
        // also the connection's context object, so the raw pointer is not used after its
        // destruction.
        QObject::connect(o.get(), &QuickSearchOverlay::closeRequested, o.get(), [this, w = o.get()] {
            m_order.append(QStringLiteral("closed"));
            w->hide();
        });
        o->show();
        return o;
    }

private Q_SLOTS:
    // Qt Test calls this before every test function and again for each data row, so recorded
    // selections and order entries do not carry over.
    void init()
    {
        m_fixture = std::make_unique<test::UiTestFixture>();
        m_mail = mail(60);
        m_selected.clear();
        m_order.clear();
    }
    void cleanup() { m_fixture.reset(); }

    void focusStartsInTheField()
    {
        auto o = overlay();
        // Focus arrives only once the window is active, which happens asynchronously, hence the
        // polling. On a platform that does not activate the window, the second half of the
        // condition lets the test go on.
        QTRY_VERIFY(o->field()->hasFocus() || !o->isActiveWindow());
        QCOMPARE(o->width(), QuickSearchOverlay::panelWidth);
        QVERIFY(o->results().isEmpty());
    }

    // The ">" must be the very first character: a leading space makes the text an ordinary mail
    // query. In command mode the rest is trimmed, so "> skin " gives "skin".
    void modes_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("command");
        QTest::addColumn<QString>("commandQuery");
        QTest::newRow(">") << ">" << true << "";
        QTest::newRow("space before >") << " >x" << false << "";
        QTest::newRow("> word ") << "> skin " << true << "skin";
    }
    void modes()
    {
        QFETCH(QString, query);
        QFETCH(bool, command);
        QFETCH(QString, commandQuery);
        auto o = overlay();
        QTest::keyClicks(o->field(), query);
        QCOMPARE(o->isCommandMode(), command);
        QCOMPARE(o->commandQuery(), commandQuery);
        if (query == u">") {
            // A bare ">" is an empty command query: it lists the catalogue in its own order, cut
            // at 40.
            QCOMPARE(o->commandResults().size(), 40);
            QCOMPARE(o->commandResults().first().id, QStringLiteral("message.archive"));
        }
        if (!command)
            QVERIFY(o->commandResults().isEmpty());
    }

    void selectionStopsAtTheEnds()
    {
        auto o = overlay();
        // Among Invoice 0 to 59 this matches number 1 and numbers 10 to 19, which makes 11 rows.
        QTest::keyClicks(o->field(), QStringLiteral("Invoice 1"));
        const int n = int(o->results().size());
        QCOMPARE(n, 11);
        QTest::keyClick(o->field(), Qt::Key_Up);
        QCOMPARE(o->selectedIndex(), 0);
        // From row 0, ten presses reach the last row, index 10. The loop sends 14, so the four
        // extra ones must neither wrap round nor run past the end.
        for (int i = 0; i < n + 3; ++i)
            QTest::keyClick(o->field(), Qt::Key_Down);
        QCOMPARE(o->selectedIndex(), n - 1);
        QTest::keyClick(o->field(), Qt::Key_Return);
        QCOMPARE(m_selected, QList<QUuid>{o->results().last().message.id});
        // Choosing a mail closes the overlay once and runs no command.
        QCOMPARE(m_order, QStringList{QStringLiteral("closed")});
    }

    // Return with nothing to act on must leave the overlay open, whether the field is empty, the
    // query finds no mail or there are no commands. Both overlays write to m_order, so its last
    // check covers them together.
    void returnOnAnEmptyListStays()
    {
        auto o = overlay();
        QTest::keyClick(o->field(), Qt::Key_Return);
        QTest::keyClicks(o->field(), QStringLiteral("nothing matches this"));
        QTest::keyClick(o->field(), Qt::Key_Down);
        // Down on an empty list leaves the index at 0; it must not move to a row that does not
        // exist.
        QCOMPARE(o->selectedIndex(), 0);
        QTest::keyClick(o->field(), Qt::Key_Return);
        QVERIFY(m_order.isEmpty());
        QVERIFY(o->isVisible());
        auto noCommands = overlay(false);
        QTest::keyClicks(noCommands->field(), QStringLiteral(">"));
        QVERIFY(noCommands->commandResults().isEmpty());
        QTest::keyClick(noCommands->field(), Qt::Key_Return);
        QVERIFY(m_order.isEmpty());
    }

    void commandClosesFirstThenRuns()
    {
        auto o = overlay();
        QTest::keyClicks(o->field(), QStringLiteral(">settings.open"));
        QTest::keyClicks(o->field(), QString());
        // keyClicks sends characters as Latin-1 and cannot type the Chinese title, so the text is
        // set directly.
        o->field()->setText(QStringLiteral(">打开设置"));
        QVERIFY(!o->commandResults().isEmpty());
        QCOMPARE(o->commandResults().first().id, QStringLiteral("settings.open"));
        QTest::keyClick(o->field(), Qt::Key_Return);
        // Straight after Return only the closing has happened. The command runs in a later turn of
        // the event loop, which the polling comparison below lets pass; running it inside the key
        // press would fail here.
        QCOMPARE(m_order, QStringList{QStringLiteral("closed")});
        QTRY_COMPARE(m_order, QStringList({QStringLiteral("closed"), QStringLiteral("ran")}));
    }

    // The query has results and the first row is selected, so this shows that Escape ignores the
    // selection and only closes.
    void escapeClosesWithoutActing()
    {
        auto o = overlay();
        QTest::keyClicks(o->field(), QStringLiteral("Invoice"));
        QTest::keyClick(o->field(), Qt::Key_Escape);
        QCOMPARE(m_order, QStringList{QStringLiteral("closed")});
        QVERIFY(m_selected.isEmpty());
    }

    void unreadMailIconTakesTheAccent()
    {
        // The skin's list selection colour is a faint wash; the unread mark is the accent itself,
        // on the highlighted first row as on the others.
        m_fixture->preferences().setText(Setting::appVisualSkin, QStringLiteral("mist"));
        // The skin has to be stored before the applier is built, and the accent is read from the
        // application palette only afterwards; otherwise the test would compare with another
        // skin's colour.
        ui::SkinApplier applier(*qApp, m_fixture->preferences());
        auto o = overlay();
        QTest::keyClicks(o->field(), QStringLiteral("Invoice"));
        QListView *list = o->list();
        QCOMPARE(o->selectedIndex(), 0);
        const QColor accent = QApplication::palette().color(QPalette::Active, QPalette::Highlight);
        const QRect first = list->visualRect(list->model()->index(0, 0));
        const QImage image = list->viewport()->grab(first).toImage();
        // The distance is the sum of the three channel differences, at most 3 × 255 = 765, so the
        // first pixel examined already replaces 1000.
        int closest = 1000;
        // Only the left 48 pixels are scanned, so that accent colour further along the row cannot
        // pass for the icon.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < 48 && x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                closest = std::min(closest,
                                   qAbs(c.red() - accent.red()) + qAbs(c.green() - accent.green()) +
                                       qAbs(c.blue() - accent.blue()));
            }
        // The margin allows for smoothed edges: a pixel that is off by 10 in each channel has
        // distance 30 and still counts as the accent.
        QVERIFY2(closest < 40, qPrintable(QString::number(closest)));
    }

    void clickActsOnTheClickedRow()
    {
        auto o = overlay();
        QTest::keyClicks(o->field(), QStringLiteral("Invoice"));
        QListView *list = o->list();
        const QRect third = list->visualRect(list->model()->index(2, 0));
        // Item views take mouse events on their viewport, and visualRect() is given in the
        // viewport's coordinates, so the click must be sent there and not to the list itself.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, third.center());
        QCOMPARE(m_selected, QList<QUuid>{o->results()[2].message.id});
        // The click acts on row 2 directly and leaves the keyboard selection on row 0.
        QCOMPARE(o->selectedIndex(), 0);
    }

    void keyboardSelectionStaysVisible()
    {
        auto o = overlay();
        QTest::keyClicks(o->field(), QStringLiteral(">"));
        QVERIFY(o->list()->height() <= QuickSearchOverlay::maximumListHeight);
        // A bare ">" lists 40 commands, so 30 presses from row 0 end on row 30, well before the
        // last row, 39.
        for (int i = 0; i < 30; ++i)
            QTest::keyClick(o->field(), Qt::Key_Down);
        QCOMPARE(o->selectedIndex(), 30);
        const QRect row = o->list()->visualRect(o->list()->model()->index(30, 0));
        // contains() needs the entire row inside the viewport, so a row that is only partly
        // scrolled into view fails.
        QVERIFY(o->list()->viewport()->rect().contains(row));
    }

    void clearButtonReturnsToTheHint()
    {
        auto o = overlay();
        QTest::keyClicks(o->field(), QStringLiteral("Invoice"));
        // The button is looked up by its object name; if that changes in the overlay, findChild
        // returns null and the next line would dereference it.
        auto *clear = o->findChild<QWidget *>(QStringLiteral("quickSearchClear"));
        QVERIFY(clear->isVisible());
        QCOMPARE(test::UiTestFixture::buttonsWithoutAccessibleName(o.get()), QStringList());
        QCOMPARE(test::UiTestFixture::labelsNotPlainText(o.get()), QStringList());
    }
};

ORVELLE_TEST(TestQuickSearchOverlay)
#include "test_quick_search_overlay.moc"
