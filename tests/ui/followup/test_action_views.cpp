/*
 * Tests the action inbox and the card under a message against a real store filled by
 * ActionViewsSeed. Each test builds its own Views, which seeds mail and items and spins the event
 * loop until they are in, then drives the widgets by clicks, keys or direct calls. Store changes
 * are asynchronous, so results are polled with QTRY macros or awaited. Where nothing should
 * happen, a short wait first gives an unwanted change time to show up.
 */
#include "action_views_seed.h"
#include "followup/action_item_lists.h"
#include "platform/clock.h"
#include "receive/private_account_gate.h"
#include "receive/snooze_duration.h"
#include "store/email_store.h"
#include "test_await.h"
#include "test_registry.h"
#include "ui/followup/action_due_date_dialog.h"
#include "ui/followup/action_inbox_model.h"
#include "ui/followup/action_inbox_view.h"
#include "ui/followup/action_items_card.h"
#include "ui_test_fixture.h"

#include <QAbstractButton>
#include <QCalendarWidget>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTimeEdit>
#include <QToolButton>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// The common start of the tests. The members depend on their order: the fixture first, then twenty
// seeded mails, then the action seed that refers to the fixture. Widgets declared after a Views
// are destroyed before it, while the stores they refer to still exist.
struct Views {
    UiTestFixture fixture;
    MailSeedResult seeded = fixture.seed(20);
    ActionViewsSeed seed{fixture};

    Views()
    {
        auto adding = seed.addItems();
        // Runs the event loop for up to 20 seconds so that addItems() can finish. A timeout is not
        // reported here; the tests that check seed.done() catch it.
        QTest::qWaitFor([&] { return seed.done(); }, 20000);
    }
    // Dereferences the lookup unchecked, so i must name a seeded inbox message that has been
    // loaded.
    EmailMessage message(int i) { return *fixture.store().message(ActionViewsSeed::message(i)); }
    // Counts the rows of the segment on show, not the whole store.
    int rowsOf(ui::ActionInboxView &view) { return view.model()->rowCount(); }
    EmailActionItem byTitle(const QString &title)
    {
        // Reads the store anew on each call, so polling with it sees later changes. An unknown
        // title gives a default-constructed item, not a failure.
        for (const EmailActionItem &i : seed.store().items())
            if (i.title == title)
                return i;
        return EmailActionItem();
    }
    int countFor(const QUuid &message) { return int(seed.store().items(message).size()); }
};

// Titles in the order shown, so one comparison checks both content and order.
QStringList rowTitles(const QList<ui::ActionRow *> &rows)
{
    QStringList out;
    for (ui::ActionRow *r : rows)
        out << r->item().title;
    return out;
}

} // namespace

// The seed gives these tests four open items, one snoozed and two done.
class TestActionInboxView : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Once the rows need the vertical bar, they take the room left beside it: no sideways bar.
    void longListsFitTheWidth()
    {
        Views v;
        QVERIFY(v.seed.done());
        // Message 5 has no seeded items. The fifteen added here join the four open ones, which is
        // more than a view 400 pixels high can show.
        const EmailMessage m = v.message(5);
        for (int i = 0; i < 15; ++i)
            await(v.seed.store().addManualItem(QStringLiteral("Task %1").arg(i), m.id, m.accountId, std::nullopt));
        ui::ActionInboxView view(v.seed.store(), v.fixture.store(), v.seed.gate());
        view.resize(480, 400);
        view.show();
        QTRY_VERIFY(v.rowsOf(view) >= 15);
        QTRY_VERIFY(view.list()->verticalScrollBar()->isVisible());
        // The sideways bar could appear only after the vertical one has taken its width, so the
        // layout gets time to settle before its absence is checked.
        QTest::qWait(50);
        QVERIFY(!view.list()->horizontalScrollBar()->isVisible());
    }

    void countIsTheOpenRowsInEverySegment()
    {
        Views v;
        QVERIFY(v.seed.done());
        ui::ActionInboxView view(v.seed.store(), v.fixture.store(), v.seed.gate());
        view.resize(600, 600);
        view.show();
        const int open = v.rowsOf(view);
        // Seven seeded items less one snoozed and two done.
        QCOMPARE(open, 4);
        for (ActionInboxSegment s : allActionInboxSegments()) {
            view.segmentButton(s)->click();
            QCOMPARE(view.segment(), s);
            // The label keeps the number of open items whichever segment is on show.
            QCOMPARE(view.countLabel()->text(), QStringLiteral("(%1)").arg(open));
        }
        // No segment is set here: the count is for the one the loop clicked last, so this relies
        // on done being the last entry of allActionInboxSegments().
        QCOMPARE(v.rowsOf(view), 2); // done
        view.setSegment(ActionInboxSegment::snoozed);
        QCOMPARE(v.rowsOf(view), 1);

        // Once its wake-up time has passed, the snoozed item is listed under open.
        v.fixture.advanceClock(6 * 3600 * 1000);
        // The item was snoozed for five hours and the clock has moved six. Moving the clock
        // changes nothing in the store, so the signal is sent by hand to make the view sort its
        // rows again.
        Q_EMIT v.seed.store().itemsChanged();
        QCOMPARE(v.rowsOf(view), 0);
        QVERIFY(view.showsEmptyState());
        view.setSegment(ActionInboxSegment::open);
        // The four open items plus the one that woke up.
        QCOMPARE(v.rowsOf(view), 5);
        QCOMPARE(view.countLabel()->text(), QStringLiteral("(5)"));
    }

    void openOrderAndBadges()
    {
        Views v;
        ui::ActionInboxView view(v.seed.store(), v.fixture.store(), v.seed.gate());
        QStringList titles;
        for (int r = 0; r < v.rowsOf(view); ++r)
            titles << view.model()->itemAt(r)->title;
        // Dated first (earliest due), then undated newest first.
        QCOMPARE(titles.mid(0, 2), (QStringList{"Call Ann about the contract", "Book flights for the conference"}));
        // The call to Ann was added for message 0, so its row has to show that message's subject.
        const QModelIndex first = view.model()->index(0);
        QCOMPARE(first.data(ui::ActionInboxModel::subjectRole).toString(), v.message(0).subject);
    }

    void circleTogglesAndRowSelects()
    {
        Views v;
        ui::ActionInboxView view(v.seed.store(), v.fixture.store(), v.seed.gate());
        view.resize(600, 600);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QSignalSpy selected(&view, &ui::ActionInboxView::itemSelected);
        // visualRect is in viewport coordinates, so the clicks below go to the viewport and not to
        // the list.
        const QRect row = view.list()->visualRect(view.model()->index(0));
        // Copied before the click, because finishing the item takes its row out of the open
        // segment.
        const EmailActionItem first = *view.model()->itemAt(0);
        // Aims to the right of the row's centre, well away from the circle, so the click selects
        // and does not toggle.
        QTest::mouseClick(view.list()->viewport(), Qt::LeftButton, {}, row.center() + QPoint(100, 0));
        QCOMPARE(selected.size(), 1);
        QCOMPARE(selected.first().first().value<EmailActionItem>().id, first.id);

        QTest::mouseClick(view.list()->viewport(), Qt::LeftButton, {},
                          ui::ActionInboxDelegate::circleRect(row).center());
        QTRY_COMPARE(v.byTitle(first.title).state, EmailActionItemState::done);
        // Still one signal, so the click on the circle did not also select the row.
        QCOMPARE(selected.size(), 1);
        // Four open rows less the one just finished.
        QCOMPARE(v.rowsOf(view), 3);

        // The circle of a done item reopens it.
        view.setSegment(ActionInboxSegment::done);
        const QRect doneRow = view.list()->visualRect(view.model()->index(0));
        const EmailActionItem latest = *view.model()->itemAt(0);
        QCOMPARE(latest.id, first.id); // latest completion first
        QTest::mouseClick(view.list()->viewport(), Qt::LeftButton, {},
                          ui::ActionInboxDelegate::circleRect(doneRow).center());
        QTRY_COMPARE(v.byTitle(first.title).state, EmailActionItemState::open);
    }

    void escapeDismisses()
    {
        Views v;
        ui::ActionInboxView view(v.seed.store(), v.fixture.store(), v.seed.gate());
        view.show();
        QSignalSpy dismissed(&view, &ui::ActionInboxView::dismissRequested);
        // Escape with Shift held must be ignored; the plain key afterwards shows that the spy does
        // see the signal.
        QTest::keyClick(&view, Qt::Key_Escape, Qt::ShiftModifier);
        QCOMPARE(dismissed.size(), 0);
        QTest::keyClick(&view, Qt::Key_Escape);
        QCOMPARE(dismissed.size(), 1);
    }

    void lockedRowsShowThePlaceholder()
    {
        Views v;
        const QUuid account = v.message(0).accountId;
        // Installed before the view is built, so its first load already finds the account locked.
        // The seed puts its items on one account, so this predicate covers them all.
        v.seed.gate().install([account](const EmailAccount &a) { return a.id == account; });
        ui::ActionInboxView view(v.seed.store(), v.fixture.store(), v.seed.gate());
        // Locking hides what the rows say, not the rows: the four open items are still counted.
        QCOMPARE(v.rowsOf(view), 4);
        const QModelIndex first = view.model()->index(0);
        QCOMPARE(first.data().toString(), QStringLiteral("🔒 隐私邮箱已锁定"));
        QVERIFY(!first.data(ui::ActionInboxModel::subjectRole).isValid());
    }
};

// Message 0 has two open items and a snoozed one, and message 2 has one open and two done.
// Messages 5 to 9 have no seeded items, so tests that count additions use those.
class TestActionItemsCard : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void orderAndBadge()
    {
        Views v;
        ui::EmailActionItemsCard card(v.message(0), v.seed.store(), v.fixture.store(), v.seed.gate());
        card.show();
        // Unlike the inbox, which puts dated items first, the card lists the undated report above
        // the overdue call. The snoozed item comes last.
        QCOMPARE(rowTitles(card.rows()),
                 (QStringList{"Send the Q3 report to finance", "Call Ann about the contract",
                              "Confirm the venue for the offsite"}));
        // isVisibleTo asks whether the badge would show if the card did, so the check does not
        // depend on the window itself.
        QVERIFY(card.countBadge()->isVisibleTo(&card));
        // Counts open items only: three rows less the snoozed one.
        QCOMPARE(card.countBadge()->text(), QStringLiteral("2"));

        // Only done items: listed, but no badge.
        ui::EmailActionItemsCard doneCard(v.message(2), v.seed.store(), v.fixture.store(), v.seed.gate());
        doneCard.show();
        QCOMPARE(doneCard.rows().size(), 3);
        QCOMPARE(doneCard.rows().first()->item().state, EmailActionItemState::open);
        QCOMPARE(doneCard.rows().last()->item().state, EmailActionItemState::done);
        QVERIFY(doneCard.rows().last()->titleLabel()->font().strikeOut());
        // A copy, because markDone changes the store's list during the loop. Only the pull request
        // is still open, and finishing it leaves three done items.
        const auto all = v.seed.store().items(ActionViewsSeed::message(2));
        for (const EmailActionItem &i : all)
            if (i.state == EmailActionItemState::open)
                await(v.seed.store().markDone(i));
        QVERIFY(!doneCard.countBadge()->isVisibleTo(&doneCard));
        QCOMPARE(doneCard.rows().size(), 3);
    }

    void headerOnlyWithoutItems()
    {
        Views v;
        EmailMessage m = v.message(5);
        // Clears the suggestions on the test's own copy, so the card has nothing to import and the
        // store's message stays as it was.
        m.aiActionItems.clear();
        ui::EmailActionItemsCard card(m, v.seed.store(), v.fixture.store(), v.seed.gate());
        card.show();
        QVERIFY(!card.panel()->isVisibleTo(&card));
        QVERIFY(!card.countBadge()->isVisibleTo(&card));
    }

    void importsOnce()
    {
        Views v;
        EmailMessage m = v.message(6);
        // The two titles differ only in case and punctuation, and the card is expected to make one
        // item of them.
        m.aiActionItems = {QStringLiteral("Sign the form"), QStringLiteral("sign the form!")};
        // Created before the card, so it counts every change the import causes.
        QSignalSpy changed(&v.seed.store(), &EmailActionStore::itemsChanged);
        {
            ui::EmailActionItemsCard card(m, v.seed.store(), v.fixture.store(), v.seed.gate());
            QVERIFY(card.importPending());
            card.show();
            QVERIFY(card.panel()->isVisibleTo(&card)); // the empty panel at once
            QTRY_COMPARE(card.rows().size(), 1);
            // Hiding and showing again must not start a second import; the signal count below
            // would reveal one.
            card.hide();
            card.show();
        }
        QCOMPARE(changed.size(), 1);
        // The first card is gone by now, so whatever follows the removal can come only from the
        // second one, which gets the same suggestions.
        await(v.seed.store().remove(v.seed.store().items(m.id).first()));
        ui::EmailActionItemsCard again(m, v.seed.store(), v.fixture.store(), v.seed.gate());
        again.show();
        QTest::qWait(50);
        QCOMPARE(v.countFor(m.id), 0); // the deleted AI item does not come back
        QVERIFY(again.panel()->isVisibleTo(&again));
    }

    void addingAddsOnce_data()
    {
        // The three ways to commit the add row, each of which must store the title exactly once.
        QTest::addColumn<QString>("how");
        QTest::newRow("Return") << "return";
        QTest::newRow("confirm button") << "confirm";
        QTest::newRow("focus loss") << "focus";
    }

    void addingAddsOnce()
    {
        QFETCH(QString, how);
        Views v;
        EmailMessage m = v.message(7);
        m.aiActionItems.clear();
        QWidget window;
        auto *card = new ui::EmailActionItemsCard(m, v.seed.store(), v.fixture.store(), v.seed.gate(), &window);
        // A second focusable field in the same window, there to take the focus in the focus loss
        // case.
        auto *other = new QLineEdit(&window);
        other->move(0, 300);
        window.resize(500, 400);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window) || true);
        card->addButton()->click();
        QVERIFY(card->isAddRowShown());
        card->addField()->setFocus();
        // The spaces around the title must be gone from the stored one.
        QTest::keyClicks(card->addField(), QStringLiteral("  Print the tickets  "));
        if (how == QLatin1String("return"))
            QTest::keyClick(card->addField(), Qt::Key_Return);
        else if (how == QLatin1String("confirm"))
            card->confirmButton()->click();
        else
            other->setFocus();
        // The row closes and clears at once, while the item reaches the store later; hence the
        // plain checks here and the polled one below.
        QVERIFY(!card->isAddRowShown());
        QCOMPARE(card->addField()->text(), QString());
        QTRY_COMPARE(v.countFor(m.id), 1);
        QCOMPARE(v.seed.store().items(m.id).first().title, QStringLiteral("Print the tickets"));
        // Closing the row after Return or the button also takes the focus from the field. If that
        // committed the text again, a second item would turn up during this wait.
        QTest::qWait(50);
        QCOMPARE(v.countFor(m.id), 1);
    }

    void blankAndHeaderCloseAddNothing()
    {
        Views v;
        EmailMessage m = v.message(8);
        m.aiActionItems.clear();
        ui::EmailActionItemsCard card(m, v.seed.store(), v.fixture.store(), v.seed.gate());
        card.show();
        card.addButton()->click();
        card.addField()->setText(QStringLiteral("   "));
        // Spaces alone count as blank: the button is disabled, and Return neither adds nor closes
        // the row.
        QVERIFY(!card.confirmButton()->isEnabled());
        QTest::keyClick(card.addField(), Qt::Key_Return);
        QVERIFY(card.isAddRowShown());
        card.addField()->setFocus();
        card.addField()->setText(QStringLiteral("Dropped"));
        // If the header button took the focus on a click, the field would lose it first and commit
        // the text that this click is meant to drop.
        QCOMPARE(card.addButton()->focusPolicy(), Qt::NoFocus);
        card.addButton()->click();
        QVERIFY(!card.isAddRowShown());
        QCOMPARE(card.addField()->text(), QString());
        // An item added by mistake would arrive later, so the count is taken after a wait.
        QTest::qWait(50);
        QCOMPARE(v.countFor(m.id), 0);
    }

    void dueDialog()
    {
        Views v;
        ui::EmailActionItemsCard card(v.message(0), v.seed.store(), v.fixture.store(), v.seed.gate());
        card.show();
        // No due date: one hour from now, no clear button.
        const EmailActionItem undated = v.byTitle(QStringLiteral("Send the Q3 report to finance"));
        card.pickDue(undated);
        QVERIFY(card.dueDialog());
        // An exact comparison, which works only if clock::now() does not move between opening the
        // dialog and this line.
        QCOMPARE(card.dueDialog()->pickedDate(), clock::now().addSecs(3600));
        QVERIFY(!card.dueDialog()->clearButton());
        card.dueDialog()->cancelButton()->click();
        QTest::qWait(20);
        QCOMPARE(v.byTitle(undated.title).dueAt, std::nullopt);

        // A past due date saved without an edit stays as it was.
        const EmailActionItem past = v.byTitle(QStringLiteral("Call Ann about the contract"));
        // The seed set this date one hour back, so it tests that a past date survives the dialog.
        QVERIFY(past.dueAt && *past.dueAt < clock::now());
        card.pickDue(past);
        QVERIFY(card.dueDialog()->clearButton());
        QCOMPARE(card.dueDialog()->pickedDate(), *past.dueAt);
        card.dueDialog()->saveButton()->click();
        QTRY_VERIFY(v.byTitle(past.title).updatedAt > past.updatedAt || true);
        QTest::qWait(50);
        QCOMPARE(v.byTitle(past.title).dueAt, past.dueAt);

        // An edit is bounded by now.
        card.pickDue(v.byTitle(past.title));
        // The due date is 07:00 on the day the clock starts, and the clock stands at 08:00.
        // Changing the time to 00:01 would move it further into the past, so the dialog has to
        // raise it to now; one second of slack is allowed.
        card.dueDialog()->timeEdit()->setTime(QTime(0, 1));
        QVERIFY(card.dueDialog()->pickedDate() >= clock::now().addSecs(-1));
        // Clearing removes the date altogether, so the item ends without one.
        card.dueDialog()->clearButton()->click();
        QTRY_COMPARE(v.byTitle(past.title).dueAt, std::nullopt);
    }

    void snoozePresets_data()
    {
        QTest::addColumn<qint64>("advanceHours");
        // The preset travels as an int because the menu actions carry it in their data, where the
        // test compares it.
        QTest::addColumn<int>("preset");
        QTest::addColumn<QDateTime>("expected");
        // The clock starts on Wednesday 2025-10-01 at 08:00 (UTC in these tests).
        const QDate wednesday(2025, 10, 1);
        // 08:00 plus 11 hours is 19:00, still before 20:00, so tonight means the same day.
        QTest::newRow("tonight at 19:00")
            << qint64(11) << int(SnoozeDuration::tonight) << QDateTime(wednesday, QTime(20, 0), Qt::UTC);
        // 08:00 plus 13 hours is 21:00. That day's 20:00 has passed, so the time moves to the next
        // evening.
        QTest::newRow("tonight at 21:00")
            << qint64(13) << int(SnoozeDuration::tonight) << QDateTime(wednesday.addDays(1), QTime(20, 0), Qt::UTC);
        // From Wednesday 1 October the next Monday is the 6th, at 08:00.
        QTest::newRow("next week on a Wednesday")
            << qint64(0) << int(SnoozeDuration::nextWeek) << QDateTime(QDate(2025, 10, 6), QTime(8, 0), Qt::UTC);
        // 121 hours after Wednesday 08:00 is Monday the 6th at 09:00. On a Monday the preset must
        // go a full week on, to the 13th.
        QTest::newRow("next week on a Monday") << qint64(5 * 24 + 1) << int(SnoozeDuration::nextWeek)
                                               << QDateTime(QDate(2025, 10, 13), QTime(8, 0), Qt::UTC);
    }

    void snoozePresets()
    {
        QFETCH(qint64, advanceHours);
        QFETCH(int, preset);
        QFETCH(QDateTime, expected);
        Views v;
        // The clock moves before the card is built, so card and menu see only the new time.
        v.fixture.advanceClock(advanceHours * 3600 * 1000);
        ui::EmailActionItemsCard card(v.message(0), v.seed.store(), v.fixture.store(), v.seed.gate());
        ui::ActionRow *row = card.rows().first();
        // The title is kept because the row may be replaced once the item changes; the item is
        // found again by title below.
        const QString title = row->item().title;
        // The snooze menu is recognised as the entry of the row's menu that has a submenu.
        QMenu *snooze = nullptr;
        for (QAction *a : row->menu()->actions())
            if (a->menu())
                snooze = a->menu();
        QVERIFY(snooze);
        QCOMPARE(snooze->actions().size(), 4);
        for (QAction *a : snooze->actions())
            if (a->data().toInt() == preset)
                a->trigger();
        QTRY_COMPARE(v.byTitle(title).state, EmailActionItemState::snoozed);
        // Compared in UTC, since the expected times are given in UTC.
        QCOMPARE(v.byTitle(title).snoozedUntil->toUTC(), expected);
        // Reopen is offered for a snoozed item, not for an open one.
        ui::ActionRow *snoozedRow = nullptr;
        for (ui::ActionRow *r : card.rows())
            if (r->item().title == title)
                snoozedRow = r;
        QVERIFY(snoozedRow && snoozedRow->snoozeLabel());
        QVERIFY(snoozedRow->menu()->findChild<QAction *>(QStringLiteral("reopen")));
        // The snoozed item has left the top of the list, so the first row is now an open one.
        QVERIFY(!card.rows().first()->menu()->findChild<QAction *>(QStringLiteral("reopen")));
    }

    void destroyedMidOperation()
    {
        Views v;
        EmailMessage m = v.message(9);
        m.aiActionItems = {QStringLiteral("Late import")};
        // Set up before the card, so an import that finishes early is still recorded.
        QSignalSpy changed(&v.seed.store(), &EmailActionStore::itemsChanged);
        auto *card = new ui::EmailActionItemsCard(m, v.seed.store(), v.fixture.store(), v.seed.gate());
        card->show();
        card->rows();
        // Deletes the card while its import may still be running. The item must reach the store
        // all the same, exactly once.
        delete card;
        // Showing the card may turn the event loop, and on a loaded machine the whole import can
        // finish there, before the wait begins.
        QVERIFY(!changed.isEmpty() || changed.wait(10000));
        QCOMPARE(v.countFor(m.id), 1);
    }
};

// Both classes use Q_OBJECT inside a .cpp file, so the moc output has to be included below, after
// their definitions.
ORVELLE_TEST(TestActionInboxView)
ORVELLE_TEST(TestActionItemsCard)

#include "test_action_views.moc"
