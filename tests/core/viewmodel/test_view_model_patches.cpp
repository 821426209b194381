// Changes of single loaded rows: after each change the derived lists and both item models equal
// what a full rebuild over the same state gives, and a change that moves no row is told to the
// models as dataChanged of its rows only.
#include "test_registry.h"
#include "view_model_fixture.h"

#include "platform/clock.h"
#include "viewmodel/email_message_list_model.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

namespace {
// Each value names one edit. The data rows pair it with a view (plain list, social tab or search
// results), because the same edit can touch several rows in one view and none in another.
enum class Change {
    star,
    readInThread,
    tags,
    readSeveral,
    date,
    thread,
    snooze,
    leaveCategory,
    enterCategory,
    noMatch,
    searchMessagesOnly,
    searchBoth,
    replaceWhole,
};

// The properties repeat with different periods, so neighbouring messages differ in several ways.
// Threads T0 to T3 hold three messages each, offsets run from 0 down in steps of 600, odd indices
// are unread, and 0, 4 and 8 are social. Message 4, the usual target, is thus read, social and the
// middle one of T1.
EmailViewModel::MessageList baseList(const QUuid &account)
{
    EmailViewModel::MessageList list;
    for (int i = 0; i < 12; ++i) {
        EmailMessage m =
            StoreFixture::message(account, std::nullopt, -600.0 * i, QStringLiteral("<p%1@example.org>").arg(i));
        m.threadId = QStringLiteral("T%1").arg(i / 3);
        m.isRead = i % 2 == 0;
        m.aiCategory = i % 4 == 0 ? EmailCategory::social : EmailCategory::primary;
        m.from = EmailContact(QStringLiteral("P%1").arg(i % 5), QStringLiteral("p%1@example.org").arg(i % 5));
        list << m;
    }
    return list;
}

// Groups are compared in order and field by field. The sizes must match first, because the loop
// reads b at a's positions. Messages are compared by their own equality, so a group holding an
// outdated copy fails even when its counters agree.
bool sameGroups(const QList<ConversationGroup> &a, const QList<ConversationGroup> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const ConversationGroup &x = a.at(i);
        const ConversationGroup &y = b.at(i);
        if (x.id != y.id || x.subject != y.subject || !(x.messages == y.messages) ||
            !(x.latestMessage == y.latestMessage) || x.participants != y.participants ||
            x.unreadCount != y.unreadCount || x.hasStarred != y.hasStarred || x.hasAttachments != y.hasAttachments)
            return false;
    }
    return true;
}
} // namespace

class TestViewModelPatches : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void patchEqualsRebuild_data();
    void patchEqualsRebuild();
};

void TestViewModelPatches::patchEqualsRebuild_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<bool>("category");   // the social tab is selected
    QTest::addColumn<bool>("searching");  // a search shows its results
    QTest::addColumn<int>("changedRows"); // rows told as dataChanged; -1: rows move, enter or leave

    QTest::newRow("star") << Change::star << false << false << 1;
    QTest::newRow("star in a tab") << Change::star << true << false << 1;
    QTest::newRow("read in a thread") << Change::readInThread << false << false << 1;
    QTest::newRow("tags") << Change::tags << false << false << 1;
    // Indices 1, 3, 5, 7, 9 and 11 are unread, so six rows change. The social tab in the next row
    // shows only 0, 4 and 8, which are read already, so the same edit changes nothing there.
    QTest::newRow("read several") << Change::readSeveral << false << false << 6;
    QTest::newRow("read several in a tab") << Change::readSeveral << true << false << 0;
    // The flat list is expected to keep its loaded order, so a new date counts as one changed row;
    // the message moves only inside its conversation.
    QTest::newRow("date moves it in its thread") << Change::date << false << false << 1;
    QTest::newRow("another thread") << Change::thread << false << false << 1;
    QTest::newRow("snoozed away") << Change::snooze << false << false << -1;
    QTest::newRow("leaves the tab") << Change::leaveCategory << true << false << -1;
    QTest::newRow("enters the tab") << Change::enterCategory << true << false << -1;
    QTest::newRow("no row matches") << Change::noMatch << false << false << 0;
    QTest::newRow("search: messages only") << Change::searchMessagesOnly << false << true << 0;
    QTest::newRow("search: both lists") << Change::searchBoth << false << true << 1;
    QTest::newRow("whole row replaced") << Change::replaceWhole << false << false << 1;
}

void TestViewModelPatches::patchEqualsRebuild()
{
    QFETCH(Change, change);
    QFETCH(bool, category);
    QFETCH(bool, searching);
    QFETCH(int, changedRows);
    ViewModelFixture f(QStringLiteral("vm-patches"));
    auto vm = f.makeViewModel();
    const QUuid account = QUuid::createUuid();
    const EmailViewModel::MessageList list = baseList(account);
    EmailMessageListModel messages(vm.get());
    ConversationListModel groups(vm.get());
    // The testers check the model contract on every signal the view model causes, and in this mode
    // a breach fails the test.
    QAbstractItemModelTester messageTester(&messages, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QAbstractItemModelTester groupTester(&groups, QAbstractItemModelTester::FailureReportingMode::QtTest);
    vm->setMessages(list);
    if (category)
        vm->setSelectedCategory(EmailCategory::social);
    if (searching) {
        vm->setSearchText(QStringLiteral("p"));
        // The results are messages 2 to 7, so the target, message 4, is displayed row 2.
        vm->setSearchResults(list.mid(2, 6));
    }
    QCOMPARE(messages.rowCount(), vm->displayedMessages().size());

    // The spies start after the set-up, so they count only what the patch itself causes.
    QSignalSpy changed(&messages, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(&messages, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&messages, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(&messages, &QAbstractItemModel::modelReset);
    const QUuid target = list.at(4).id;
    auto one = [&target](const EmailMessage &m) { return m.id == target; };
    using Scope = EmailViewModel::PatchScope;
    switch (change) {
    case Change::star:
        vm->patchLoadedMessages(one, [](EmailMessage &m) { m.isStarred = !m.isStarred; });
        break;
    case Change::readInThread:
        vm->patchLoadedMessages(one, [](EmailMessage &m) { m.isRead = !m.isRead; });
        break;
    case Change::tags:
        vm->patchLoadedMessages(one, [](EmailMessage &m) { m.aiTags = {QStringLiteral("work")}; });
        break;
    case Change::readSeveral:
        vm->patchLoadedMessages([](const EmailMessage &m) { return !m.isRead && m.date.isValid(); },
                                [](EmailMessage &m) { m.isRead = true; });
        break;
    // Message 4 goes from offset -2400 to -3900 and so falls behind message 5 at -3000, becoming
    // the oldest of its thread.
    case Change::date:
        vm->patchLoadedMessages(one, [](EmailMessage &m) { m.date = m.date.addSecs(-1500); });
        break;
    case Change::thread:
        vm->patchLoadedMessages(one, [](EmailMessage &m) { m.threadId = QStringLiteral("T0"); });
        break;
    case Change::snooze:
        vm->patchLoadedMessages(one, [](EmailMessage &m) { m.snoozedUntil = clock::now().addDays(1); });
        break;
    case Change::leaveCategory:
        vm->patchLoadedMessages(one, [](EmailMessage &m) { m.aiCategory = EmailCategory::updates; });
        break;
    // Message 5 is primary (5 % 4 is 1), so it is not in the social tab until this edit puts it
    // there.
    case Change::enterCategory:
        vm->patchLoadedMessages([&list](const EmailMessage &m) { return m.id == list.at(5).id; },
                                [](EmailMessage &m) { m.aiCategory = EmailCategory::social; });
        break;
    case Change::noMatch:
        vm->patchLoadedMessages([](const EmailMessage &) { return false; }, [](EmailMessage &) {});
        break;
    case Change::searchMessagesOnly:
        vm->patchLoadedMessages(one, [](EmailMessage &m) { m.isStarred = true; });
        break;
    case Change::searchBoth:
        vm->patchLoadedMessages(
            one, [](EmailMessage &m) { m.isStarred = true; }, Scope::messagesAndSearchResults);
        break;
    // The copy keeps the id of message 4, so it is expected to take that row's place without
    // adding one.
    case Change::replaceWhole: {
        EmailMessage replacement = list.at(4);
        replacement.subject = QStringLiteral("Another subject");
        replacement.isStarred = true;
        vm->replaceMessageInList(replacement);
        break;
    }
    }

    // What a full rebuild over the same state gives.
    const QDateTime now = clock::now();
    QCOMPARE(vm->displayedMessages(), vm->computeDisplayedMessages(now));
    QVERIFY(sameGroups(vm->conversationGroups(), vm->buildConversationGroups(now)));
    QCOMPARE(messages.rowCount(), vm->displayedMessages().size());
    for (int r = 0; r < messages.rowCount(); ++r)
        QCOMPARE(*messages.messageAt(r), vm->displayedMessages().at(r));
    QCOMPARE(groups.rowCount(), vm->conversationGroups().size());
    for (int r = 0; r < groups.rowCount(); ++r)
        QVERIFY(sameGroups({*groups.groupAt(r)}, {vm->conversationGroups().at(r)}));
    // Without the wider scope the star reaches the loaded list but not the copy among the search
    // results.
    if (change == Change::searchMessagesOnly)
        QVERIFY(vm->messages().at(4).isStarred && !vm->displayedMessages().at(2).isStarred);
    // Which structural signal the model picks is left open; the comparisons above have already
    // proved that the resulting rows are right.
    if (changedRows < 0) {
        QVERIFY(inserted.count() + removed.count() + reset.count() > 0);
        return;
    }
    QCOMPARE(inserted.count() + removed.count() + reset.count(), 0);
    // This counts signals, not rows in a range: the six rows of the several-read case are not
    // adjacent and are expected as six separate signals.
    QCOMPARE(changed.count(), changedRows);
}

ORVELLE_TEST(TestViewModelPatches)
#include "test_view_model_patches.moc"
