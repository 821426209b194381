/*
 * Drives the follow-up side panels through their real widgets: the follow-up inbox, the notes
 * list, the sender profile, the tag cloud and the last-video banner. The tests that need mail
 * build a Panels, which seeds a database and store, and then create a view on top of it. A view's
 * first load starts when it is shown, so the tests attach a spy, show the view, wait for its
 * loaded signal and only then click, type and compare. Results are read back from the view, its
 * model, the store or the preferences. The view is declared after the data it works on, so it is
 * destroyed first.
 */
#include "followup/follow_up_presenters.h"
#include "model/localized_text.h"
#include "platform/clock.h"
#include "preferences/string_tables.h"
#include "preferences/user_preferences.h"
#include "side_panels_seed.h"
#include "store/email_store.h"
#include "test_await.h"
#include "test_registry.h"
#include "ui/common/text_style.h"
#include "ui/followup/follow_up_inbox_model.h"
#include "ui/followup/follow_up_inbox_view.h"
#include "ui/followup/inbox_panel_parts.h"
#include "ui/followup/last_video_banner_view.h"
#include "ui/followup/notes_inbox_view.h"
#include "ui/followup/sender_profile_view.h"
#include "ui/followup/tag_cloud_view.h"
#include "ui_test_fixture.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextLayout>
#include <QToolButton>
#include <cmath>

using namespace orvelle;
using namespace orvelle::test;
using Segment = FollowUpInboxSegment;

namespace {

// Holds the seeded mail and the marks for one test. The member order matters: seeded and seed are
// both initialised from fixture, so fixture has to come first, and it is destroyed last.
struct Panels {
    UiTestFixture fixture;
    MailSeedResult seeded = fixture.seed(20);
    SidePanelsSeed seed{fixture};

    // With marks, the reply-later, waiting, snooze and note data is added on top of the seeded
    // mail. Without them the mail is merely loaded, which gives a test the empty case.
    explicit Panels(bool marks = true)
    {
        if (marks) {
            // The returned object is kept in a variable so that it lives while qWaitFor runs the
            // event loop. The wait ends as soon as the seed reports done, or after 20 seconds.
            auto adding = seed.addMarks();
            QTest::qWaitFor([&] { return seed.done(); }, 20000);
        } else {
            // No marks are added on this path, so the store is filled by hand: accounts, then
            // folders, then the messages of the inbox alone.
            await(fixture.store().loadAccounts());
            await(fixture.store().loadFolders());
            await(fixture.store().loadMessages(seeded.inbox));
        }
    }
    // Returns a copy of what the store holds now, so a test must call it again to see a later
    // change. The result is dereferenced unchecked: the message has to be loaded already.
    EmailMessage message(int i) { return *fixture.store().message(SidePanelsSeed::message(i)); }
    // Builds the view without showing it. A test can therefore still change its size, or attach a
    // spy, before the first load.
    std::unique_ptr<ui::FollowUpInboxView> inbox()
    {
        auto view = std::make_unique<ui::FollowUpInboxView>(seed.followUp(), seed.snooze(), fixture.store(),
                                                            fixture.preferences(), seed.gate());
        view->resize(620, 640);
        return view;
    }
    // The counterpart of inbox() for the notes list, also returned unshown and at the same size.
    std::unique_ptr<ui::NotesInboxView> notes()
    {
        auto view = std::make_unique<ui::NotesInboxView>(seed.notes(), fixture.store(), seed.gate());
        view->resize(620, 640);
        return view;
    }
};

// Shows the view and waits for its first load.
template<typename View> void showLoaded(View &view)
{
    // The spy has to exist before show(): a signal sent during that call would otherwise be
    // missed, and the wait below would run out.
    QSignalSpy loaded(&view, &View::loaded);
    view.show();
    // A load whose reads are done at once ends inside show().
    if (loaded.isEmpty())
        QVERIFY(loaded.wait(10000));
}

// Keeps the order of the list, so comparing the result with a list of ids checks both the content
// and the sorting.
QList<QUuid> ids(const QList<EmailMessage> &list)
{
    QList<QUuid> out;
    for (const EmailMessage &m : list)
        out.append(m.id);
    return out;
}

} // namespace

// Covers the three segments of the follow-up inbox: reply later, waiting and snoozed. They share
// one view, one list and one model, and the segment buttons choose which messages the model shows.
class TestFollowUpInboxView : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Switching between empty segments must show the right texts straight away, from what the
    // first load brought.
    void emptySegmentsNeedNoLoad()
    {
        Panels p(false);
        // Clears the snooze time of every stored message before the view exists, so that the
        // snoozed segment is empty as well.
        p.fixture.database().write(
            [](SqliteConnection &c) { c.execute(QStringLiteral("UPDATE email_messages SET snoozed_until = NULL")); });
        auto view = p.inbox();
        // Before the first load: the reply-later empty state.
        QCOMPARE(view->shownState(), 1);
        QSignalSpy loaded(view.get(), &ui::FollowUpInboxView::loaded);
        view->show();
        QTRY_VERIFY_WITH_TIMEOUT(loaded.size() >= 1, 10000);
        // The checks follow the click with no wait between them, so the button has to switch
        // segment, page and texts before click() returns.
        for (Segment s : allFollowUpInboxSegments()) {
            view->segmentButton(s)->click();
            QCOMPARE(view->segment(), s);
            QCOMPARE(view->shownState(), 1);
            QCOMPARE(view->emptyTitle()->text(), followUpEmptyTitle(s));
            QCOMPARE(view->emptyHint()->text(), followUpEmptyHint(s));
        }
        // Still the one load from show(): the clicks on the segments added none.
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(view->countLabel()->text(), QStringLiteral("(0)"));
    }

    // Checks the membership and order of the segments, then the status text and overdue flag of
    // single rows, at two values of the waiting setting.
    void listsRowsAndStatusLines()
    {
        Panels p;
        // Fixes the limit at 5 days, so that of the two waiting messages the one of 6 days is over
        // it and the one of 2 days is not.
        p.fixture.preferences().set<Setting::followUpWaitingDays>(qint64(5));
        auto view = p.inbox();
        showLoaded(*view);
        QCOMPARE(ids(view->replyLaterMessages()),
                 (QList<QUuid>{SidePanelsSeed::message(0), SidePanelsSeed::message(1), SidePanelsSeed::message(2)}));
        // Message 2 carries both marks and so stands in this list and in the reply-later list
        // above.
        QCOMPARE(ids(view->waitingMessages()), (QList<QUuid>{SidePanelsSeed::message(2), SidePanelsSeed::message(3)}));
        // Tests for membership alone, so the result does not depend on what else is snoozed.
        QVERIFY(ids(view->snoozedMessages()).contains(SidePanelsSeed::message(4)));
        // The label is not the sum of the list sizes: 3 reply-later, 2 waiting and at least 1
        // snoozed would make 6 or more.
        QCOMPARE(view->countLabel()->text(), QStringLiteral("(5)"));
        // State 2 is the page with rows; state 1, seen in the empty case, is the page with the
        // title and hint.
        QCOMPARE(view->shownState(), 2);
        ui::FollowUpInboxModel *model = view->model();
        // Row 0 has reached its reminder time, which sets both the text and the overdue flag. Row
        // 1 is still to come, and just the fixed end of its text is compared, not what stands
        // before it.
        QCOMPARE(model->index(0).data(ui::FollowUpInboxModel::statusRole).toString(), QStringLiteral("已到时间"));
        QVERIFY(model->index(0).data(ui::FollowUpInboxModel::overdueRole).toBool());
        QVERIFY(!model->index(1).data(ui::FollowUpInboxModel::overdueRole).toBool());
        QVERIFY(
            model->index(1).data(ui::FollowUpInboxModel::statusRole).toString().endsWith(QStringLiteral(" 提醒回复")));
        const EmailMessage first = p.message(0);
        // A sender with a name reads as the name followed by the address in angle brackets;
        // without a name the bare address is shown.
        QCOMPARE(model->index(0).data(ui::FollowUpInboxModel::senderRole).toString(),
                 first.from.name ? *first.from.name + QStringLiteral(" <") + first.from.email + QLatin1Char('>')
                                 : first.from.email);

        // The model pointer taken earlier stays in use: a change of segment refills the same
        // model.
        view->segmentButton(Segment::waitingOn)->click();
        QCOMPARE(model->index(0).data(ui::FollowUpInboxModel::statusRole).toString(),
                 QStringLiteral("已等 6 天,超过设定"));
        QVERIFY(model->index(0).data(ui::FollowUpInboxModel::overdueRole).toBool());
        QCOMPARE(model->index(1).data(ui::FollowUpInboxModel::statusRole).toString(), QStringLiteral("已等 2 天"));
        // The rows follow the setting at once.
        p.fixture.preferences().set<Setting::followUpWaitingDays>(qint64(2));
        // Two days waited against a limit of two already counts as over, so the limit itself is
        // included.
        QCOMPARE(model->index(1).data(ui::FollowUpInboxModel::statusRole).toString(),
                 QStringLiteral("已等 2 天,超过设定"));
    }

    // Guards against sideways scrolling, which would appear if rows kept their full width after
    // the vertical bar had taken part of it.
    void longListsFitTheWidth()
    {
        Panels p;
        // Snoozes the ten messages 5 to 14 for a day. That is enough rows to overflow the list at
        // the panel's smallest size.
        for (int i = 5; i < 15; ++i)
            await(p.seed.snooze().snooze(p.message(i), clock::now().addDays(1)));
        auto view = p.inbox();
        // Replaces the size set by inbox(), before the view is shown, so the first layout already
        // happens at the minimum.
        view->resize(ui::FollowUpInboxView::minimumPanelSize);
        showLoaded(*view);
        view->segmentButton(Segment::snoozed)->click();
        QListView *list = view->list();
        QVERIFY(view->model()->rowCount() >= 10);
        // Once the rows need the vertical bar, they are narrowed to the room left beside it.
        QTRY_VERIFY(list->verticalScrollBar()->isVisible());
        // Gives layout passes that are still pending after the bar appeared time to run before the
        // geometry is read.
        QTest::qWait(50);
        QVERIFY(!list->horizontalScrollBar()->isVisible());
        // A maximum of 0 means there is nothing to scroll to, which a hidden bar alone would not
        // prove.
        QCOMPARE(list->horizontalScrollBar()->maximum(), 0);
        const QRect row = list->visualRect(view->model()->index(0));
        // QRect::right() is the last column inside the rectangle, so it must be strictly less than
        // the width: in a viewport 300 wide, 299 still fits.
        QVERIFY2(row.right() < list->viewport()->width(),
                 qPrintable(QStringLiteral("row right %1, viewport %2").arg(row.right()).arg(list->viewport()->width())));
    }

    // Unmarking removes the mark that belongs to the segment on show and leaves the message's
    // other marks alone.
    void unmarkingFollowsTheShownSegment()
    {
        Panels p;
        auto view = p.inbox();
        showLoaded(*view);
        // Marked both ways: removing reply-later leaves it waiting.
        QSignalSpy loaded(view.get(), &ui::FollowUpInboxView::loaded);
        await(view->unmark(p.message(2)));
        // By the time the awaited unmark returns, exactly one reload has finished, so the lists
        // below can be compared without a further wait.
        QCOMPARE(loaded.size(), 1);
        QVERIFY(!ids(view->replyLaterMessages()).contains(SidePanelsSeed::message(2)));
        QVERIFY(ids(view->waitingMessages()).contains(SidePanelsSeed::message(2)));
        view->segmentButton(Segment::snoozed)->click();
        // Each unmark takes the message out of the shown list: go through a copy.
        const QList<EmailMessage> snoozed = view->snoozedMessages();
        for (const EmailMessage &m : snoozed)
            await(view->unmark(m));
        QVERIFY(view->snoozedMessages().isEmpty());
        QCOMPARE(view->shownState(), 1);
        // The message is fetched afresh here: the snooze time must be gone from the store too, not
        // just from the view's list.
        QVERIFY(!p.message(4).snoozedUntil.has_value());
        // A load asked for by hand that finds nothing must also clear the loading flag and stay on
        // the empty page.
        await(view->load());
        QVERIFY(!view->isLoading());
        QCOMPARE(view->shownState(), 1);
    }

    // A click on a row hands out the message, and Escape asks the owner to close the panel.
    void choosingAndClosing()
    {
        Panels p;
        auto view = p.inbox();
        showLoaded(*view);
        QSignalSpy selected(view.get(), &ui::FollowUpInboxView::messageSelected);
        QSignalSpy dismissed(view.get(), &ui::FollowUpInboxView::dismissRequested);
        QListView *list = view->list();
        const QRect first = list->visualRect(view->model()->index(0));
        // The click goes to the viewport because item views take mouse events there and
        // visualRect() uses its coordinates. It lands a quarter of the row's width left of the
        // centre: for a row 600 wide, about 150 from its left edge.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, first.center() - QPoint(first.width() / 4, 0));
        QCOMPARE(selected.size(), 1);
        // The signal carries the whole message, whereas the notes list sends just an id.
        QCOMPARE(selected.first().first().value<EmailMessage>().id, SidePanelsSeed::message(0));
        QTest::keyClick(view.get(), Qt::Key_Escape);
        QCOMPARE(dismissed.size(), 1);
        // These helpers return the widgets that break the rule, so an empty list is a pass.
        QVERIFY(UiTestFixture::buttonsWithoutAccessibleName(view.get()).isEmpty());
        QVERIFY(UiTestFixture::labelsNotPlainText(view.get()).isEmpty());
    }

    void lockedRowsShowThePlaceholder()
    {
        Panels p;
        // This check answers true for any account, so all the mail counts as locked. It is
        // installed before the view is made, so the first load already runs under it.
        p.seed.gate().install([](const EmailAccount &) { return true; });
        auto view = p.inbox();
        showLoaded(*view);
        // Locked messages keep their rows, so the number stays at 3, but the text becomes a
        // placeholder and the sender is empty.
        QCOMPARE(view->model()->rowCount(), 3);
        QCOMPARE(view->model()->index(0).data().toString(), QStringLiteral("🔒 隐私邮箱已锁定"));
        QCOMPARE(view->model()->index(0).data(ui::FollowUpInboxModel::senderRole).toString(), QString());
    }
};

// A line box of the inbox rows holds Chinese, Japanese and Korean text whole, in every size the
// rows use: their fallback font is taller than the Latin one.
class TestInboxRowLines : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Three styles times three texts give nine rows. The style is passed as an int and cast back
    // to the enum in the test.
    void lineBoxesHoldCjkText_data()
    {
        QTest::addColumn<int>("style");
        QTest::addColumn<QString>("text");
        for (const auto &[name, style] :
             {std::pair{"subheadline", ui::TextStyle::subheadline}, std::pair{"caption", ui::TextStyle::caption},
              std::pair{"caption2", ui::TextStyle::caption2}}) {
            QTest::addRow("%s subject", name) << int(style) << QStringLiteral("季度报告草稿");
            QTest::addRow("%s sender", name) << int(style) << QStringLiteral("林晓 <sender0@example.com>");
            QTest::addRow("%s kana and hangul", name) << int(style) << QStringLiteral("会議のメモ 회의");
        }
    }
    // Lays the text out for real and compares the height of that line with the box the rows
    // reserve for the same font.
    void lineBoxesHoldCjkText()
    {
        QFETCH(int, style);
        QFETCH(QString, text);
        const QFont font = ui::textStyleFont(ui::TextStyle(style));
        QTextLayout layout(text, font);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        // A text line has no layout until its width is set. The width is far larger than these
        // texts need, so each stays whole on one line.
        line.setLineWidth(100000);
        layout.endLayout();
        // The measured height can be a fraction, so it is rounded up before the comparison: 16.2
        // would need a box of 17.
        QVERIFY2(std::ceil(line.height()) <= ui::inboxLineHeight(font),
                 qPrintable(QStringLiteral("%1 > %2").arg(line.height()).arg(ui::inboxLineHeight(font))));
    }
};

// Covers the notes list: row heights, search, clearing, changes from outside the view, and locked
// accounts.
class TestNotesInboxView : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void rowsAreAsTallAsTheirLines()
    {
        // One note of two lines, two of one line: the rows of one-line notes are alike and one
        // caption line shorter than the other, so every row shows the same gap below its date.
        Panels p;
        auto view = p.notes();
        showLoaded(*view);
        QListView *list = view->list();
        QCOMPARE(view->model()->rowCount(), 3);
        QMap<int, QList<int>> heightsByLines;
        for (int row = 0; row < 3; ++row) {
            const QModelIndex index = view->model()->index(row);
            // The number of lines is one more than the number of line breaks. Anything above two
            // is filed under 2, so the map has at most the keys 1 and 2.
            const int lines = int(index.data(ui::NotesInboxModel::noteRole).toString().split(u'\n').size());
            heightsByLines[std::min(lines, 2)] << list->visualRect(index).height();
        }
        QCOMPARE(heightsByLines.value(1).size(), 2);
        QCOMPARE(heightsByLines.value(1).at(0), heightsByLines.value(1).at(1));
        QCOMPARE(heightsByLines.value(2).size(), 1);
        const int caption = ui::inboxLineHeight(ui::textStyleFont(ui::TextStyle::caption));
        // The taller row is larger by one caption line plus 4: with a caption line of 16, the
        // difference has to be 20.
        QCOMPARE(heightsByLines.value(2).at(0) - heightsByLines.value(1).at(0), caption + 4);
    }

    // The search narrows the rows, while the count and the summaries go on standing for all notes.
    void listSearchAndCount()
    {
        Panels p;
        auto view = p.notes();
        showLoaded(*view);
        QCOMPARE(view->summaries().size(), 3);
        QCOMPARE(view->countLabel()->text(), QStringLiteral("(3)"));
        QCOMPARE(view->model()->rowCount(), 3);
        // isVisibleTo() asks whether the button would show if the view were shown, so the answer
        // does not depend on the state of the window.
        QVERIFY(!view->clearSearchButton()->isVisibleTo(view.get()));
        // The text is typed key by key and the rows are counted at once, so the filter has to be
        // applied before the key handling returns.
        QTest::keyClicks(view->searchField(), QStringLiteral("MONDAY"));
        QCOMPARE(view->model()->rowCount(), 1);
        QVERIFY(view->clearSearchButton()->isVisibleTo(view.get()));
        QCOMPARE(view->model()->index(0).data(ui::NotesInboxModel::noteRole).toString().left(12),
                 QStringLiteral("Call back on"));
        // A search without a hit brings up the empty page, yet the label stays at 3 because it
        // counts the notes, not the hits.
        view->searchField()->setText(QStringLiteral("zebra"));
        QCOMPARE(view->shownState(), 1);
        QCOMPARE(view->countLabel()->text(), QStringLiteral("(3)"));
        view->clearSearchButton()->click();
        QCOMPARE(view->model()->rowCount(), 3);
        QSignalSpy dismissed(view.get(), &ui::NotesInboxView::dismissRequested);
        QTest::keyClick(view.get(), Qt::Key_Escape);
        QCOMPARE(dismissed.size(), 1);
    }

    // Clears a note whose message the store has not loaded, then a second one, and checks that a
    // row click still names the right message.
    void clearingNotes()
    {
        Panels p;
        // A noted message whose folder is not loaded.
        EmailMessage archived({.accountId = p.seeded.account,
                               .folderId = p.seeded.archive,
                               .messageId = QStringLiteral("<archived@example.com>"),
                               .subject = QStringLiteral("Archived"),
                               .from = EmailContact(std::nullopt, QStringLiteral("old@example.com")),
                               .date = clock::now().addDays(-40)});
        // The message is 40 days old but updated a day ahead of now. The test relies on it being
        // the first summary, which the check against the store confirms further down.
        archived.internalNote = QStringLiteral("archived note");
        archived.updatedAt = clock::now().addDays(1);
        // Written straight to the database, so the store does not learn of the message.
        p.fixture.database().write([&](SqliteConnection &c) { EmailMessageRows::saveMessage(archived, false, c); });
        auto view = p.notes();
        showLoaded(*view);
        QCOMPARE(view->summaries().size(), 4);
        // Taken as a copy, because clearing the note removes the entry from the view's list.
        const NotedMessageSummary unloaded = view->summaries().first();
        QVERIFY(!p.fixture.store().message(unloaded.messageId));
        await(view->clearNote(unloaded));
        QCOMPARE(view->summaries().size(), 3);
        await(view->clearNote(view->summaries().first()));
        QCOMPARE(view->summaries().size(), 2);
        QSignalSpy selected(view.get(), &ui::NotesInboxView::messageSelected);
        const QRect first = view->list()->visualRect(view->model()->index(0));
        QTest::mouseClick(view->list()->viewport(), Qt::LeftButton, {}, first.center() - QPoint(first.width() / 4, 0));
        QCOMPARE(selected.size(), 1);
        // Row 0 of the unfiltered model and the first summary must be the same message.
        QCOMPARE(selected.first().first().toUuid(), view->summaries().first().messageId);
    }

    // A note stored meanwhile by another writer shows once the store announces a change.
    void notesWrittenElsewhereShowWhileOpen()
    {
        Panels p;
        auto view = p.notes();
        showLoaded(*view);
        QCOMPARE(view->summaries().size(), 3);
        EmailMessage other({.accountId = p.seeded.account,
                            .folderId = p.seeded.archive,
                            .messageId = QStringLiteral("<elsewhere@example.com>"),
                            .subject = QStringLiteral("Noted elsewhere"),
                            .from = EmailContact(std::nullopt, QStringLiteral("agent@example.com")),
                            .date = clock::now().addDays(-2)});
        other.internalNote = QStringLiteral("written by the agent");
        // This write goes past the store, as a second writer's would, so the open view hears of it
        // through the notification that follows.
        p.fixture.database().write([&](SqliteConnection &c) { EmailMessageRows::saveMessage(other, false, c); });
        p.fixture.store().notifyChangeOnMain();
        // The view reloads in its own time after the notification, so the fourth note is waited
        // for, up to 10 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(view->summaries().size(), 4, 10000);
    }

    // A hit would reveal that a hidden note holds the word, so locked rows must drop out of any
    // search while they still appear, as placeholders, when there is none.
    void lockedRowsAreNotSearched()
    {
        Panels p;
        p.seed.gate().install([](const EmailAccount &) { return true; });
        auto view = p.notes();
        showLoaded(*view);
        QCOMPARE(view->model()->rowCount(), 3);
        QCOMPARE(view->model()->index(0).data().toString(), QStringLiteral("🔒 隐私邮箱已锁定"));
        QCOMPARE(view->model()->index(0).data(ui::NotesInboxModel::noteRole).toString(), QString());
        view->searchField()->setText(QStringLiteral("audit"));
        QCOMPARE(view->model()->rowCount(), 0);
    }
};

// Covers the sender profile. Changing the category reloads the profile, so those steps wait for
// one more profileLoaded; the VIP switch and the note write at once and are checked without a
// wait.
class TestSenderProfileView : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void headerTilesAndSections()
    {
        Panels p;
        const EmailMessage m = p.message(0);
        // The contact is built without a name, which makes the header fall back to the part of the
        // address before the at sign.
        ui::SenderProfileView view(
            {p.seed.profiles(), p.seed.contacts(), p.fixture.preferences(), p.fixture.store(), p.seed.gate()},
            EmailContact(std::nullopt, m.from.email), std::nullopt);
        QSignalSpy loaded(&view, &ui::SenderProfileView::profileLoaded);
        view.show();
        QTRY_VERIFY_WITH_TIMEOUT(loaded.size() >= 1, 10000);
        QCOMPARE(view.nameLabel()->text(), m.from.email.section(QLatin1Char('@'), 0, 0));
        QCOMPARE(view.emailLabel()->text(), m.from.email);
        QVERIFY(view.profile()->totalReceived >= 1);
        // The tile for the rank is there only when the profile has one, so three or four values
        // are expected, with the total received first.
        QCOMPARE(view.statValues().size(), view.profile()->frequencyRank ? 4 : 3);
        QCOMPARE(view.statValues().first()->text(), QString::number(view.profile()->totalReceived));
        QVERIFY(view.sectionTitles().contains(QStringLiteral("最近往来")));
        QSignalSpy selected(&view, &ui::SenderProfileView::messageSelected);
        QTest::mouseClick(view.recentRows().first(), Qt::LeftButton);
        QCOMPARE(selected.size(), 1);
        QCOMPARE(selected.first().first().toUuid(), view.profile()->recentMessages.first().id);
        QSignalSpy dismissed(&view, &ui::SenderProfileView::dismissRequested);
        // The close button, Escape and the OK button each ask for dismissal once, which makes
        // three.
        view.closeButton()->click();
        QTest::keyClick(&view, Qt::Key_Escape);
        view.okButton()->click();
        QCOMPARE(dismissed.size(), 3);
        QSignalSpy compose(&view, &ui::SenderProfileView::writeToAddressRequested);
        view.composeButton()->click();
        QCOMPARE(compose.first().first().value<EmailContact>().email, m.from.email);
    }

    // The trained category and the VIP list are stored separately: a change to one must not alter
    // the other, though both feed the line about consequences.
    void trainingAndVIPStayApart()
    {
        Panels p;
        const EmailMessage m = p.message(0);
        // Stored in capitals on purpose: the switch must still come up checked, so addresses are
        // matched without regard to case.
        p.fixture.preferences().set<Setting::emailVIPSenders>(QStringList{m.from.email.toUpper()});
        ui::SenderProfileView view(
            {p.seed.profiles(), p.seed.contacts(), p.fixture.preferences(), p.fixture.store(), p.seed.gate()}, m.from,
            std::nullopt);
        QSignalSpy loaded(&view, &ui::SenderProfileView::profileLoaded);
        view.show();
        QTRY_VERIFY_WITH_TIMEOUT(loaded.size() >= 1, 10000);
        QVERIFY(view.vipSwitch()->isChecked());
        QCOMPARE(view.consequencesLabel()->text(), QStringLiteral("VIP-only 通知模式下也会推送"));
        QVERIFY(!view.clearCategoryButton()->isVisibleTo(&view));
        // Choosing a chip stores the category and loads the profile again, hence the wait for a
        // second signal before the profile is read.
        view.categoryChip(SenderCategory::vip)->click();
        QTRY_VERIFY_WITH_TIMEOUT(loaded.size() >= 2, 10000);
        QCOMPARE(view.profile()->category, std::optional<SenderCategory>(SenderCategory::vip));
        // Both effects now apply, so the sentence for the category stands in front of the one for
        // VIP.
        QCOMPARE(view.consequencesLabel()->text(),
                 QStringLiteral("今后该发件人的邮件会被标记为重要。VIP-only 通知模式下也会推送"));
        QVERIFY(view.clearCategoryButton()->isVisibleTo(&view));
        // The switch leaves the category; turning it on again adds nothing in another case.
        view.vipSwitch()->click();
        // The entry in capitals is gone, so removal ignores case too. Switching on again below
        // stores the address in lower case, as a single entry.
        QVERIFY(p.fixture.preferences().get<Setting::emailVIPSenders>().isEmpty());
        QCOMPARE(view.profile()->category, std::optional<SenderCategory>(SenderCategory::vip));
        view.vipSwitch()->click();
        QCOMPARE(p.fixture.preferences().get<Setting::emailVIPSenders>(), QStringList{m.from.email.toLower()});
        // Clicking the selected chip clears it, as the clear button does.
        view.categoryChip(SenderCategory::vip)->click();
        QTRY_VERIFY_WITH_TIMEOUT(loaded.size() >= 3, 10000);
        QVERIFY(!view.profile()->category);
        // Edits made elsewhere show at once.
        p.fixture.preferences().set<Setting::emailVIPSenders>(QStringList{});
        QVERIFY(!view.vipSwitch()->isChecked());
        // With neither a category nor a VIP entry left there is nothing to announce, so the line
        // is hidden.
        QVERIFY(!view.consequencesLabel()->isVisibleTo(&view));
    }

    // The labels differ in width between languages, so the wrapping is checked in both.
    void chipsWrapInsideThePanel_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << QStringLiteral("en");
        QTest::newRow("zh-Hans") << QStringLiteral("zh-Hans");
    }

    void chipsWrapInsideThePanel()
    {
        // The widest row there is: every chip and the clear button (a category is set), in the
        // panel's fixed width. The chips take more lines; nothing scrolls sideways.
        QFETCH(QString, language);
        // Installed before any widget is made, so that the labels are created in this language.
        StringTables::installLanguage(language);
        // The language is global state. The guard resets it even when a failed check returns
        // early, as later tests would otherwise run in it. Being declared before the panels and
        // the view, it runs after they are destroyed.
        const auto restore = qScopeGuard([] {
            localized::setLookup({});
            QLocale::setDefault(QLocale::system());
        });
        Panels p;
        const EmailMessage m = p.message(0);
        ui::SenderProfileView view(
            {p.seed.profiles(), p.seed.contacts(), p.fixture.preferences(), p.fixture.store(), p.seed.gate()}, m.from,
            std::nullopt);
        QSignalSpy loaded(&view, &ui::SenderProfileView::profileLoaded);
        view.show();
        // The checks below read visibility and positions, which need a window that is really on
        // screen.
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QTRY_VERIFY_WITH_TIMEOUT(loaded.size() >= 1, 10000);
        view.categoryChip(SenderCategory::paperTrail)->click();
        QTRY_VERIFY_WITH_TIMEOUT(loaded.size() >= 2, 10000);
        QTRY_VERIFY(view.clearCategoryButton()->isVisible());
        // Lets layout changes caused by the new button take effect before the geometry is
        // measured.
        QCoreApplication::processEvents();
        // The note editor is no QScrollArea, though it scrolls as well, so this search by type
        // does not pick it up.
        auto *scroll = view.findChild<QScrollArea *>();
        QVERIFY(scroll);
        QWidget *viewport = scroll->viewport();
        QVERIFY(!scroll->horizontalScrollBar()->isVisible());
        // Compares the widths too, because content could be cut off without a bar being visible.
        QVERIFY(scroll->widget()->width() <= viewport->width());
        QList<QAbstractButton *> buttons;
        for (SenderCategory c : allSenderCategories())
            buttons << view.categoryChip(c);
        buttons << view.clearCategoryButton();
        for (QAbstractButton *b : buttons) {
            // Positions are mapped into the viewport, so a button is inside when its left edge is
            // at least 0 and its last column is below the width.
            const QRect r(b->mapTo(viewport, QPoint(0, 0)), b->size());
            QVERIFY2(r.left() >= 0 && r.right() < viewport->width(), qPrintable(b->text()));
            // A button squeezed below its size hint would cut its text, so wrapping must not be
            // replaced by shrinking.
            QVERIFY2(b->width() >= b->sizeHint().width(), qPrintable(b->text()));
        }
        // What follows the chips starts below the last line of them.
        const int chipsBottom =
            view.clearCategoryButton()->mapTo(viewport, QPoint(0, 0)).y() + view.clearCategoryButton()->height();
        QVERIFY(view.vipSwitch()->mapTo(viewport, QPoint(0, 0)).y() >= chipsBottom);
    }

    // There is no save step: typing alone must bring the note to the stored contact.
    void noteIsStoredAtEveryChange()
    {
        Panels p;
        const EmailMessage m = p.message(1);
        ui::SenderProfileView view(
            {p.seed.profiles(), p.seed.contacts(), p.fixture.preferences(), p.fixture.store(), p.seed.gate()}, m.from,
            std::nullopt);
        QSignalSpy loaded(&view, &ui::SenderProfileView::profileLoaded);
        view.show();
        QTRY_VERIFY_WITH_TIMEOUT(loaded.size() >= 1, 10000);
        view.noteEditor()->setFocus();
        QTest::keyClicks(view.noteEditor(), QStringLiteral("VIP"));
        QCOMPARE(p.seed.contacts().contactForEmail(m.from.email)->note, std::optional<QString>(QStringLiteral("VIP")));
        view.noteEditor()->clear();
        // An emptied editor removes the note instead of storing an empty text, and the contact
        // itself remains.
        QVERIFY(!p.seed.contacts().contactForEmail(m.from.email)->note);
    }
};

// Covers the tag cloud, which gets its data and its search through two callbacks and so needs no
// seeded mail.
class TestTagCloudView : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void chipsSizesFilterAndKeyboard()
    {
        UiTestFixture fixture;
        // The callbacks below capture stats and search by reference, so both are declared before
        // the view and outlive it.
        QList<TagStatistic> stats{
            {QStringLiteral("work"), 10}, {QStringLiteral("Travel"), 5}, {QStringLiteral("misc"), 1}};
        QString search;
        ui::TagCloudView view({[&] { return stats; }, [&](const QString &s) { search = s; }}, fixture.preferences());
        view.resize(620, 500);
        view.show();
        view.activateWindow();
        // Keyboard focus works in an active window, and the Tab and Return steps further down
        // depend on it.
        QVERIFY(QTest::qWaitForWindowActive(&view));
        QVERIFY(!view.showsEmptyState());
        // The search text keeps clear of the field's frame.
        QVERIFY2(
            view.searchField()->inputMethodQuery(Qt::ImCursorRectangle).toRect().left() >= 6,
            qPrintable(QString::number(view.searchField()->inputMethodQuery(Qt::ImCursorRectangle).toRect().left())));
        ui::TagCloudCanvas *canvas = view.canvas();
        QCOMPARE(canvas->chips().size(), 3);
        // The sizes grow with the count relative to the largest one shown. They fit 11 + 8 * count
        // / largest: 10 of 10 gives 19, 5 of 10 gives 15 and 1 of 10 gives 11.8.
        QCOMPARE(canvas->chips().at(0).fontSize, 19.0);
        QCOMPARE(canvas->chips().at(1).fontSize, 15.0);
        QCOMPARE(canvas->chips().at(2).fontSize, 11.8);
        QVERIFY(canvas->chips().at(0).semibold);
        QVERIFY(!canvas->chips().at(1).semibold);
        // The second chip is clicked at its centre; the search text keeps the tag's own capital
        // letter.
        QTest::mouseClick(canvas, Qt::LeftButton, {}, canvas->chipRect(1).center().toPoint());
        QCOMPARE(search, QStringLiteral("tag:Travel"));
        // Narrowed to the tags of count 5 and 1, the first becomes the reference.
        view.searchField()->setText(QStringLiteral("AV"));
        QCOMPARE(canvas->chips().size(), 1);
        // Of the three tags only misc contains this letter. Alone on show it is its own largest
        // count, so 1 of 1 gives it the full 19.
        view.searchField()->setText(QStringLiteral("i"));
        QCOMPARE(canvas->chips().size(), 1);
        QCOMPARE(canvas->chips().first().fontSize, 19.0);
        view.searchField()->setText(QStringLiteral("zzz"));
        QVERIFY(view.showsEmptyState());
        view.searchField()->clear();
        // Tab moves over the chips; Return filters by the focused one.
        canvas->setFocus(Qt::TabFocusReason);
        QCOMPARE(canvas->focusedChip(), 0);
        QTest::keyClick(canvas, Qt::Key_Tab);
        QCOMPARE(canvas->focusedChip(), 1);
        // Moves the focus from chip 1 to chip 2, the last one, so Return has to search for misc.
        QTest::keyClick(canvas, Qt::Key_Tab);
        QTest::keyClick(canvas, Qt::Key_Return);
        QCOMPARE(search, QStringLiteral("tag:misc"));
        // Each chip is an accessible child.
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(canvas);
        QVERIFY(accessible);
        QCOMPARE(accessible->childCount(), 3);
        QCOMPARE(accessible->child(1)->text(QAccessible::Name), QStringLiteral("Travel"));
        QCOMPARE(accessible->child(1)->text(QAccessible::Description), QStringLiteral("5 封邮件"));
        QCOMPARE(accessible->child(1)->role(), QAccessible::Button);
    }

    // Without statistics the view starts on its empty page. The search callback is left empty too,
    // as nothing here is clicked.
    void emptyAndOpenWidth()
    {
        UiTestFixture fixture;
        ui::TagCloudView view({[] { return QList<TagStatistic>(); }, {}}, fixture.preferences());
        QVERIFY(view.showsEmptyState());
        ui::TagCloudCanvas canvas;
        // A canvas that has been given no chips still asks for a width: 300 for the content plus
        // the padding on both sides.
        QCOMPARE(canvas.sizeHint().width(), 300 + 2 * ui::TagCloudCanvas::padding);
    }
};

// Covers the banner's two buttons, which follow the same course: send the request, count as gone
// at once, then hide.
class TestLastVideoBannerView : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void buttons_data()
    {
        QTest::addColumn<bool>("open");
        QTest::newRow("open") << true;
        QTest::newRow("close") << false;
    }
    void buttons()
    {
        QFETCH(bool, open);
        UiTestFixture fixture;
        const QString name = QStringLiteral("a-very-long-recording-name-that-does-not-fit-the-banner-at-all.mkv");
        ui::LastVideoBannerView banner(QUrl::fromLocalFile(QStringLiteral("/home/u/Videos/") + name));
        banner.resize(420, 80);
        banner.show();
        // The label must hold the full name although it cannot fit in 420 pixels, and it must not
        // wrap onto a second line.
        QCOMPARE(banner.fileNameLabel()->text(), name);
        QVERIFY(!banner.fileNameLabel()->wordWrap());
        // Starts as false, so the later check fails both when no signal arrives and when it
        // arrives after the banner has given up its visible state.
        bool visibleWhenTold = false;
        const auto record = [&] { visibleWhenTold = banner.isBannerVisible(); };
        QObject::connect(&banner, &ui::LastVideoBannerView::openRequested, &banner, record);
        QObject::connect(&banner, &ui::LastVideoBannerView::dismissRequested, &banner, record);
        if (open)
            banner.openButton()->click();
        else
            banner.closeButton()->click();
        QVERIFY(visibleWhenTold);
        // The banner's own state changes within the click, while the widget may take a little
        // longer to disappear, which is why the last check waits.
        QVERIFY(!banner.isBannerVisible());
        QTRY_VERIFY(!banner.isVisible());
    }
};

// A new test class needs its own line here. The moc output is included below because classes with
// Q_OBJECT are defined in a source file, not in a header.
ORVELLE_TEST(TestFollowUpInboxView)
ORVELLE_TEST(TestNotesInboxView)
ORVELLE_TEST(TestInboxRowLines)
ORVELLE_TEST(TestSenderProfileView)
ORVELLE_TEST(TestTagCloudView)
ORVELLE_TEST(TestLastVideoBannerView)

#include "test_side_panels.moc"
