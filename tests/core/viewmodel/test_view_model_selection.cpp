// Switching, the delayed mark-as-read (manual clock, and \Seen on the rig), and the start-up
// subscriptions' debounce.
#include "database/email_account_row.h"
#include "rig_mail.h"
#include "test_env.h"
#include "test_registry.h"
#include "view_model_fixture.h"

#include "platform/uuid.h"

#include <QSignalSpy>
#include <QTest>
#include <sqlite3.h>

using namespace orvelle;
using namespace orvelle::test;

namespace {
// Exercises the view model's selection handling against a local store: the delayed read mark,
// switching from cache, and the way store changes reach the list and the selected message. The
// helper publishes an account with two folders, seeds the database and then loads the inbox into
// the store, so a test finds the same mail in both places. Most tests then step the fixture's
// manual clock and turn the event loop as well, because deferred work needs both. Results are read
// from database rows, from the view model's lists and from counted log lines, so the exact log
// texts are part of what is checked.
struct Local {
    EmailAccount account;
    EmailFolder inbox;
    EmailFolder other;
    QList<EmailMessage> mail;
};

// The same count is used for seeding and for loading, so the store's list covers every seeded row.
// The second folder gets no mail here, which the empty-cache switch relies on.
Local localMail(ViewModelFixture &f, int count = 3)
{
    Local s;
    s.account = f.addAccount();
    s.inbox = f.addFolder(s.account.id, QStringLiteral("INBOX"), EmailFolderType::inbox);
    s.other = f.addFolder(s.account.id, QStringLiteral("Other"), EmailFolderType::custom);
    f.publishFolders();
    s.mail = f.seedMessages(s.account.id, s.inbox.id, count, QStringLiteral("m"), 0);
    f.loadFolderIntoStore(s.inbox.id, count);
    return s;
}

// Asks the database and not the view model, so true means that the flag was written and not merely
// shown.
bool storedRead(ViewModelFixture &f, const QUuid &id)
{
    return f.data().scalar(QStringLiteral("SELECT is_read FROM email_messages WHERE id = ?"), {uuid::toText(id)}) == 1;
}
} // namespace

class TestViewModelSelection : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void markAsReadDelays_data();
    void markAsReadDelays();
    void onlyTheLastSelectionIsMarked();
    void busyDatabaseGivesTheLocalFailure();
    void seenReachesTheServer();
    void cacheFirstSwitch();
    void storeChangesAreDebounced();
    void selectedMessageFollowsTheStoreAtOnce();
    void idleListStaysQuiet();
    void folderReadRebuildsOnlyTheShownFolder_data();
    void folderReadRebuildsOnlyTheShownFolder();
};

// Both times count from the selection, and advanceMs is the total to reach, not an extra step:
// 2900 and 5000 mean 2900 ms, a folder switch, then 2100 ms more.
void TestViewModelSelection::markAsReadDelays_data()
{
    QTest::addColumn<int>("delay");
    QTest::addColumn<int>("leaveAtMs"); // -1: stay
    QTest::addColumn<int>("advanceMs");
    QTest::addColumn<bool>("read");
    QTest::newRow("delay 3, leaving at 2.9 s") << 3 << 2900 << 5000 << false;
    QTest::newRow("delay 3, staying 3 s") << 3 << -1 << 3000 << true;
    QTest::newRow("delay 3, at 2.9 s") << 3 << -1 << 2900 << false;
    QTest::newRow("delay 0, next turn") << 0 << -1 << 0 << true;
    QTest::newRow("delay -1, never") << -1 << -1 << 60000 << false;
}

void TestViewModelSelection::markAsReadDelays()
{
    QFETCH(int, delay);
    QFETCH(int, leaveAtMs);
    QFETCH(int, advanceMs);
    QFETCH(bool, read);
    ViewModelFixture f(QStringLiteral("vm-mark"));
    const Local s = localMail(f);
    // Stored before the view model is made, so the delay is in force whenever it is read.
    f.preferences().set<Setting::emailMarkAsReadDelaySeconds>(qint64(delay));
    auto vm = f.makeViewModel();
    vm->setSelectedAccountId(s.account.id);
    vm->setSelectedFolderId(s.inbox.id);
    vm->setMessages(s.mail);
    const EmailMessage target = s.mail.constFirst();
    vm->selectMessage(target);
    QCoreApplication::processEvents(); // the selection's follow-up runs on the next turn
    // Leaving the folder within the delay must drop the pending mark. The clock still runs past
    // the 3 s point afterwards, so a mark left pending would show.
    if (leaveAtMs >= 0) {
        f.clock()->advance(std::chrono::milliseconds(leaveAtMs));
        vm->selectFolder(s.other);
    }
    // Both max calls turn -1 into zero: staying for 3000 advances by 3000 - 0, leaving at 2900 of
    // 5000 advances by the remaining 2100.
    f.clock()->advance(std::chrono::milliseconds(std::max(0, advanceMs - std::max(0, leaveAtMs))));
    if (read) {
        // Polled, because the row and the list entry are updated asynchronously and need not
        // change in the same turn.
        QVERIFY(spinUntil([&] { return storedRead(f, target.id) && vm->messages().constFirst().isRead; }));
    } else {
        // Gives whatever the clock step released a turn of the event loop before the row is
        // checked.
        QCoreApplication::processEvents();
        QVERIFY(!storedRead(f, target.id));
    }
}

// Runs on the default delay. The first message is selected for 2 s and the second for 3 s, so the
// clock ends at 5 s, past the first message's own 3 s: only a cancelled wait keeps it unread.
// Waiting for the second row first gives a stray mark time to land.
void TestViewModelSelection::onlyTheLastSelectionIsMarked()
{
    ViewModelFixture f(QStringLiteral("vm-mark-ab"));
    const Local s = localMail(f);
    auto vm = f.makeViewModel();
    vm->setSelectedAccountId(s.account.id);
    vm->setSelectedFolderId(s.inbox.id);
    vm->setMessages(s.mail);
    vm->selectMessage(s.mail.at(0));
    QCoreApplication::processEvents();
    f.clock()->advance(std::chrono::seconds(2));
    vm->selectMessage(s.mail.at(1));
    QCoreApplication::processEvents();
    f.clock()->advance(std::chrono::seconds(3));
    QVERIFY(spinUntil([&] { return storedRead(f, s.mail.at(1).id); }));
    QVERIFY(!storedRead(f, s.mail.at(0).id));
}

// A refused local write must end the operation before its server step: the user gets the local
// error text, the list entry stays unread, and neither of the later steps leaves its log line.
void TestViewModelSelection::busyDatabaseGivesTheLocalFailure()
{
    ViewModelFixture f(QStringLiteral("vm-mark-busy"));
    const Local s = localMail(f);
    auto vm = f.makeViewModel();
    vm->setSelectedAccountId(s.account.id);
    vm->setMessages(s.mail);
    // Another process holds the write lock past the busy timeout.
    sqlite3 *other = nullptr;
    // Opening the same file gives a separate connection, whose lock conflicts with the store's
    // connections just as another process's would.
    const QString path = f.data().db().path();
    QCOMPARE(sqlite3_open(path.toUtf8().constData(), &other), SQLITE_OK);
    // EXCLUSIVE takes the lock at once, where a plain BEGIN would wait until a statement needs it.
    QCOMPARE(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    StoreLogCapture logs;
    await(vm->markAsRead(s.mail.constFirst()));
    // Released before the checks, since a failing QVERIFY returns from the method and would leave
    // the other connection open with its lock held.
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    QVERIFY(vm->errorMessage());
    QVERIFY2(vm->errorMessage()->startsWith(QStringLiteral("本地标记已读失败: ")), qPrintable(*vm->errorMessage()));
    QVERIFY(!vm->messages().constFirst().isRead);
    QCOMPARE(logs.count(QStringLiteral("服务端同步失败")), 0); // the server was not asked
    QCOMPARE(logs.count(QStringLiteral("无法获取邮件所在文件夹")), 0);
}

// Takes the delay through to a real IMAP server: one message is appended, synced into the store,
// selected and marked, and the flag is then read back from the server.
void TestViewModelSelection::seenReachesTheServer()
{
    if (!rigAvailable())
        QSKIP("needs the loopback mail rig (scripts/test-env)");
    const RigUser user = newRigUser(QStringLiteral("vmseen"));
    QVERIFY(!user.address.isEmpty());
    QVERIFY(appendDated(user, QStringLiteral("INBOX"), {QDateTime::currentDateTimeUtc().addSecs(-60)}));
    ViewModelFixture f(QStringLiteral("vm-seen"), true, rigMailOptions(user.password));
    EmailAccount account = rigAccount(user);
    account.isDefault = true;
    // The row goes straight into the database, so the store learns of the account only through
    // loadAccounts.
    f.data().db().write([&](SqliteConnection &c) { EmailAccountRow::upsert(c, account); });
    await(f.store().loadAccounts());
    const EmailFolder inbox(QUuid::createUuid(), account.id, QStringLiteral("INBOX"), EmailFolderType::inbox,
                            QStringLiteral("INBOX"), 0, 0);
    // From here on the folder returned by the store is used, not the candidate with its freshly
    // made id.
    const auto merged = await(f.store().findOrMergeFolder(inbox));
    QVERIFY(merged);
    const auto synced = await(f.store().syncFolder(account, *merged, 200, &f.mail()));
    QVERIFY(synced);
    QCOMPARE(synced->saved.size(), 1);
    auto vm = f.makeViewModel();
    vm->setSelectedAccountId(account.id);
    vm->setSelectedFolderId(merged->id);
    const EmailMessage message = synced->saved.constFirst();
    vm->setMessages({message});
    vm->selectMessage(message);
    QCoreApplication::processEvents();
    // Stops 100 ms short of the 3 s delay and then steps onto it, which pins both sides of the
    // boundary.
    f.clock()->advance(std::chrono::milliseconds(2900));
    QVERIFY(!storedRead(f, message.id));
    f.clock()->advance(std::chrono::milliseconds(100));
    QVERIFY(spinUntil([&] { return storedRead(f, message.id); }));
    // A second IMAP session sees \Seen.
    QVERIFY(spinUntil([&] {
        // Lists through the mail service and not the store, so isRead reflects the server's flag.
        // It is polled because the local row can be set before the server has been told.
        const auto listed = await(f.mail().syncMessages(account, *merged, std::nullopt, 10));
        return listed && listed->size() == 1 && listed->constFirst().isRead;
    }));
}

// Seeds 250 messages and expects one page of 200 straight from the cache: no event loop turn lies
// between selectFolder and the checks.
void TestViewModelSelection::cacheFirstSwitch()
{
    ViewModelFixture f(QStringLiteral("vm-switch"));
    const Local s = localMail(f, 250);
    auto vm = f.makeViewModel();
    vm->setSelectedAccountId(s.account.id);
    // Read after the account is set, so the expected step of one belongs to the folder switch
    // alone.
    const quint64 generation = vm->loadGeneration();
    StoreLogCapture logs;
    vm->selectFolder(s.inbox);
    QCOMPARE(vm->loadGeneration(), generation + 1);
    QCOMPARE(vm->messages().size(), 200);
    QVERIFY(!vm->isLoading());
    QVERIFY(vm->messages().first().date > vm->messages().last().date);
    QCOMPARE(logs.count(QStringLiteral("立即显示缓存（已去重）: 200 封邮件")), 1);
    // An empty cache keeps the list on screen with the spinner until the database load ends
    // (held here, so that it has not ended when the switch returns).
    {
        DatabaseHold held(f.data().db());
        vm->selectFolder(s.other);
        QCOMPARE(vm->messages().size(), 200);
        QVERIFY(vm->isLoading());
    }
    // The hold ended with the block above, so the load can finish. The folder has no mail, and
    // only now does the empty list replace the old one.
    QVERIFY(spinUntil([&] { return !vm->isLoading(); }));
    QVERIFY(vm->messages().isEmpty());
}

// Changes at 0, 200 and 400 ms each restart a 500 ms wait, so the single rebuild is due at 900 ms:
// 499 ms after the last change nothing has run, and one more millisecond starts it.
void TestViewModelSelection::storeChangesAreDebounced()
{
    ViewModelFixture f(QStringLiteral("vm-debounce"));
    auto vm = f.makeViewModel({}, true);
    QCoreApplication::processEvents();
    StoreLogCapture logs;
    for (int i = 0; i < 3; ++i) {
        if (i > 0)
            f.clock()->advance(std::chrono::milliseconds(200));
        Q_EMIT f.store().changed();
        // Turns the loop after each change so that follow-up work queued for the next turn is in
        // place before the clock moves.
        QCoreApplication::processEvents();
    }
    f.clock()->advance(std::chrono::milliseconds(499));
    QCOMPARE(logs.count(QStringLiteral("执行防抖后的邮件列表更新")), 0);
    f.clock()->advance(std::chrono::milliseconds(1));
    QCOMPARE(logs.count(QStringLiteral("执行防抖后的邮件列表更新")), 1);
    // Three changes cancel two pending waits, the first and the second, and each cancellation logs
    // one such line.
    QCOMPARE(logs.count(QStringLiteral("🚫")), 2);
    // A mode change rebuilds without waiting.
    QSignalSpy rebuilt(vm.get(), &EmailViewModel::messagesChanged);
    vm->setSortMode(EmailViewModel::EmailSortMode::dateAsc);
    QVERIFY(spinUntil([&] { return rebuilt.count() > 0; }));
    // Still 1: the mode change rebuilt the list by a path that does not go through the debounced
    // update.
    QCOMPARE(logs.count(QStringLiteral("执行防抖后的邮件列表更新")), 1);
}

// A body the store took for the selected message is told at once; the list still waits for its
// debounced rebuild, and a change in another folder tells nothing.
void TestViewModelSelection::selectedMessageFollowsTheStoreAtOnce()
{
    ViewModelFixture f(QStringLiteral("vm-selected-follows"));
    const Local s = localMail(f);
    f.seedMessages(s.account.id, s.other.id, 1, QStringLiteral("o"), 0);
    f.loadFolderIntoStore(s.other.id, 1);
    auto vm = f.makeViewModel({}, true);
    vm->setSelectedAccountId(s.account.id);
    vm->setSelectedFolderId(s.inbox.id);
    QCoreApplication::processEvents();
    // Lets the rebuild caused by the set-up run out before the spy and the log capture begin, so
    // that neither counts it.
    f.clock()->advance(std::chrono::milliseconds(500));
    QTest::qWait(20);
    QSignalSpy told(vm.get(), &EmailViewModel::selectedMessageChanged);
    StoreLogCapture logs;

    // Nothing selected: a store change tells nothing.
    EmailMessage first = *f.store().message(s.mail.at(0).id);
    first.isStarred = true;
    QVERIFY(await(f.store().updateMessage(first, EmailStore::UserStateChange::apply)));
    QCoreApplication::processEvents();
    QCOMPARE(told.count(), 0);

    vm->setSelectedMessageId(s.mail.at(1).id);
    EmailMessage loaded = *f.store().message(s.mail.at(1).id);
    loaded.textBody = QStringLiteral("The body that arrived.");
    loaded.isBodyLoaded = true;
    QVERIFY(await(f.store().updateMessage(loaded, EmailStore::UserStateChange::keep)));
    QVERIFY(spinUntil([&] { return told.count() > 0; }));
    QCOMPARE(vm->selectedMessage()->textBody, QStringLiteral("The body that arrived."));
    // The clock has not moved since the update, so the debounced rebuild is still pending and the
    // new body arrived without it.
    QCOMPARE(logs.count(QStringLiteral("执行防抖后的邮件列表更新")), 0);

    // Another folder's change leaves the selected message alone.
    told.clear();
    EmailMessage elsewhere = f.store().messages().value(s.other.id).constFirst();
    elsewhere.isStarred = true;
    QVERIFY(await(f.store().updateMessage(elsewhere, EmailStore::UserStateChange::apply)));
    QCoreApplication::processEvents();
    QCOMPARE(told.count(), 0);
}

// One store change rebuilds the list once; the recount that follows every rebuild changes
// nothing, so nothing runs again until something changes.
void TestViewModelSelection::idleListStaysQuiet()
{
    // Passing false leaves the manual clock out: this test waits in real time.
    ViewModelFixture f(QStringLiteral("vm-idle"), false);
    const EmailAccount account = f.addAccount();
    const EmailFolder inbox = f.addFolder(account.id, QStringLiteral("INBOX"), EmailFolderType::inbox);
    f.publishFolders();
    f.seedMessages(account.id, inbox.id, 40);
    auto vm = f.makeViewModel({}, true);
    vm->setSelectedAccountId(account.id);
    StoreLogCapture logs;
    vm->selectFolder(inbox);
    QVERIFY(spinUntil([&] { return vm->messages().size() == 40 && !vm->isLoading(); }));
    // Six debounce intervals with nothing happening: at most the rebuild after the folder's load.
    const QString rebuilt = QStringLiteral("执行防抖后的邮件列表更新");
    // The rebuild after the load may fall before or after this reading, so the difference may be 0
    // or 1. A cycle of rebuild and recount would add about six in 3000 ms.
    const int settled = logs.count(rebuilt);
    QTest::qWait(3000);
    QVERIFY2(logs.count(rebuilt) - settled <= 1, qPrintable(logs.lines().join(u'\n')));
    QCOMPARE(vm->messages().size(), 40);
}

// The store reading a folder's first page (as the start-up's preload does) writes nothing: All
// Mail, read from the database, is not read again; a shown folder is built from that list.
void TestViewModelSelection::folderReadRebuildsOnlyTheShownFolder_data()
{
    QTest::addColumn<bool>("showFolder");
    QTest::newRow("All Mail shown") << false;
    QTest::newRow("the folder shown") << true;
}

void TestViewModelSelection::folderReadRebuildsOnlyTheShownFolder()
{
    QFETCH(bool, showFolder);
    ViewModelFixture f(QStringLiteral("vm-folder-read"));
    const EmailAccount account = f.addAccount();
    const EmailFolder inbox = f.addFolder(account.id, QStringLiteral("INBOX"), EmailFolderType::inbox);
    f.publishFolders();
    f.seedMessages(account.id, inbox.id, 150);
    // The counts as the start-up's recount left them.
    f.data().cache().setCount(150, inbox.id);
    auto vm = f.makeViewModel({}, true);
    vm->setSelectedAccountId(account.id);
    if (showFolder)
        vm->setSelectedFolderId(inbox.id);
    await(vm->processMessagesInBackground(false));
    // All Mail comes from the database and is complete at once. A shown folder is built from the
    // store, which has not read it yet, so it starts empty.
    QCOMPARE(vm->messages().size(), showFolder ? 0 : 150);
    // Whatever the set-up announced has been rebuilt.
    QCoreApplication::processEvents();
    f.clock()->advance(std::chrono::milliseconds(500));
    QTest::qWait(20);
    StoreLogCapture logs;
    await(f.store().loadMessages(inbox.id));
    QVERIFY(spinUntil([&] { return f.store().messages().value(inbox.id).size() == 150; }));
    QCoreApplication::processEvents();
    f.clock()->advance(std::chrono::milliseconds(500));
    const QString rebuilt = QStringLiteral("执行防抖后的邮件列表更新");
    if (showFolder) {
        QVERIFY(spinUntil([&] { return vm->messages().size() == 150; }));
        QCOMPARE(logs.count(rebuilt), 1);
    } else {
        // Absence needs time to show: an unwanted rebuild gets 20 ms to log itself before the
        // count is taken.
        QTest::qWait(20);
        QCOMPARE(logs.count(rebuilt), 0);
    }
    // The capture began after the first build, so zero means that reading the folder started no
    // further database aggregation in either row.
    QCOMPARE(logs.count(QStringLiteral("开始 DB 直查聚合")), 0);
}

// The Q_OBJECT class is declared in a .cpp file, so its generated moc code has to be included at
// the end for the class to link.
ORVELLE_TEST(TestViewModelSelection)
#include "test_view_model_selection.moc"
