// Accounts and folders: the folder wait on the manual clock, folders from the rig's server, the
// default folder, deleting folders, the account count and the draft test.
#include "database/email_account_row.h"
#include "rig_mail.h"
#include "test_env.h"
#include "test_registry.h"
#include "view_model_fixture.h"

#include <QSignalSpy>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

// Runs EmailViewModel's account and folder operations against a fixture store, and in one test
// against a mail server. Waits inside the view model follow the fixture's manual clock, so a load
// is started, left suspended and stepped forward with advance, while spinUntil covers work that
// finishes on its own time. Operations that need no clock step are simply awaited. Results are
// then read from the view model's folders, error message and count, and from the store, to show
// that both agree.
class TestViewModelAccounts : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void foldersArrivingInTheSecondWaitShowAfterTheThirdRead();
    void lockedAccountLoadsNothing();
    void testHostOnlyCopiesAndLists();
    void foldersFromTheServerAfterSixEmptyReads();
    void deleteFolderRefusals_data();
    void deleteFolderRefusals();
    void deletingTheSelectedFolderShowsAllMail();
    void countIsWrittenOnlyForTheSelectedAccount();
    void recountsOfAChangingStoreWaitFourHundredTimesTheirCost();
    void draftAndFolderLookups();
};

// The load reads the folders at 0, 50 and 100 ms of the manual clock. The two folders are added
// between the second and third reads, so they may show at 100 ms and not before.
void TestViewModelAccounts::foldersArrivingInTheSecondWaitShowAfterTheThirdRead()
{
    ViewModelFixture f(QStringLiteral("vm-folder-wait"));
    const EmailAccount account = f.addAccount();
    auto vm = f.makeViewModel();
    vm->setSelectedAccountId(account.id);
    bool done = false;
    // The coroutine uses the lambda's captures after it has been suspended, so the lambda is kept
    // in a named variable that lives as long as the test body. A temporary closure would leave
    // those captures dangling.
    auto loadJob = [&]() -> QCoro::Task<> {
        auto loading = vm->loadAccounts();
        co_await std::move(loading);
        done = true;
    };
    // A QCoro task starts running at once, so on return the first read is done and the load is
    // parked on the clock.
    auto load = loadJob();
    // The idle connection is asked for before any folder is known, and for the selected account
    // alone.
    QCOMPARE(f.idle().started, QList<QUuid>{account.id});
    QVERIFY(vm->folders().isEmpty());
    f.clock()->advance(std::chrono::milliseconds(50)); // second read: still none
    QVERIFY(vm->folders().isEmpty());
    f.addFolder(account.id, QStringLiteral("INBOX"), EmailFolderType::inbox);
    f.addFolder(account.id, QStringLiteral("Archive"), EmailFolderType::archive);
    f.publishFolders();
    // Publishing in the store does not reach the view model by itself; the list stays empty until
    // the clock releases the next read.
    QVERIFY(vm->folders().isEmpty());
    f.clock()->advance(std::chrono::milliseconds(50)); // third read
    QCOMPARE(vm->folders().size(), 2);
    // The folders can be listed before the whole load has ended, so its end is waited for
    // separately.
    QVERIFY(spinUntil([&] { return done; }));
    QVERIFY(!vm->isLoadingFolders());
}

void TestViewModelAccounts::lockedAccountLoadsNothing()
{
    ViewModelFixture f(QStringLiteral("vm-locked"));
    const EmailAccount account = f.addAccount([](EmailAccount &a) { a.requiresBiometricUnlock = true; });
    auto vm = f.makeViewModel();
    vm->setSelectedAccountId(account.id);
    // Messages, an open message and the loading flag are planted first, so the checks below prove
    // that the load clears them and not merely that they were never set.
    vm->setMessages({StoreFixture::message(account.id, std::nullopt, 1)});
    vm->setSelectedMessageId(vm->messages().constFirst().id);
    vm->setIsLoading(true);
    QVERIFY(vm->isSelectedAccountLocked());
    await(vm->loadAccounts());
    QVERIFY(vm->messages().isEmpty());
    QVERIFY(!vm->selectedMessageId());
    QVERIFY(!vm->isLoading());
    QVERIFY(f.idle().started.isEmpty());
}

void TestViewModelAccounts::testHostOnlyCopiesAndLists()
{
    ViewModelFixture f(QStringLiteral("vm-testhost"));
    const EmailAccount account = f.addAccount();
    auto vm = f.makeViewModel([](EmailViewModel::Services &s) { s.testHost = true; });
    vm->setSelectedAccountId(account.id);
    QSignalSpy folders(vm.get(), &EmailViewModel::foldersChanged);
    await(vm->loadAccounts()); // returns without any wait on the manual clock
    // The signal comes exactly once, although this account has no folders to list.
    QCOMPARE(folders.count(), 1);
    QVERIFY(f.idle().started.isEmpty());
}

// The first read happens when the load starts and each 50 ms step brings one more, so five steps
// make six reads. Only after the sixth comes back empty does the view model turn to the server.
void TestViewModelAccounts::foldersFromTheServerAfterSixEmptyReads()
{
    if (!rigAvailable())
        QSKIP("needs the loopback mail rig (scripts/test-env)");
    const RigUser user = newRigUser(QStringLiteral("vmfolders"));
    QVERIFY(!user.address.isEmpty());
    ViewModelFixture f(QStringLiteral("vm-folders-rig"), true, rigMailOptions(user.password));
    EmailAccount account = rigAccount(user);
    account.isDefault = true;
    // The account row goes straight into the database, and the reload then makes the store aware
    // of it.
    f.data().db().write([&](SqliteConnection &c) { EmailAccountRow::upsert(c, account); });
    await(f.store().loadAccounts());
    auto vm = f.makeViewModel();
    vm->setSelectedAccountId(account.id);
    bool done = false;
    auto loadJob = [&]() -> QCoro::Task<> {
        auto loading = vm->loadAccounts();
        co_await std::move(loading);
        done = true;
    };
    auto load = loadJob();
    // Four steps cover reads two to five; during these the folder loading flag must stay off.
    for (int wait = 1; wait < 5; ++wait) {
        f.clock()->advance(std::chrono::milliseconds(50));
        QVERIFY(!vm->isLoadingFolders());
    }
    f.clock()->advance(std::chrono::milliseconds(50)); // the sixth read is empty too
    QVERIFY(vm->isLoadingFolders());
    // From here the load depends on the network and not on the clock, so it is polled without
    // further steps.
    QVERIFY(spinUntil([&] { return done; }));
    QVERIFY(!vm->isLoadingFolders());
    QVERIFY(!vm->errorMessage());
    QStringList paths;
    for (const EmailFolder &folder : vm->folders())
        paths << folder.path;
    QVERIFY2(paths.contains(QStringLiteral("INBOX")), qPrintable(paths.join(u',')));
    // The local sent folder must be listed beside the folders fetched from the server.
    QVERIFY(paths.contains(EmailStore::localSentFolderPath));
}

// One row for each ground of refusal: the folder's type, its path although it is typed custom, and
// the mail it still holds.
void TestViewModelAccounts::deleteFolderRefusals_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("withMessage");
    QTest::addColumn<QString>("error");
    QTest::newRow("inbox") << int(EmailFolderType::inbox) << "INBOX" << false << "系统文件夹不能删除";
    QTest::newRow("local sent") << int(EmailFolderType::custom) << "__LocalSent__" << false << "系统文件夹不能删除";
    QTest::newRow("custom with mail") << int(EmailFolderType::custom) << "Projects" << true << "无法删除非空文件夹";
}

void TestViewModelAccounts::deleteFolderRefusals()
{
    QFETCH(int, type);
    QFETCH(QString, path);
    QFETCH(bool, withMessage);
    QFETCH(QString, error);
    ViewModelFixture f(QStringLiteral("vm-delete-refused"));
    const EmailAccount account = f.addAccount();
    const EmailFolder folder = f.addFolder(account.id, path, EmailFolderType(type));
    if (withMessage)
        f.data().save(StoreFixture::message(account.id, folder.id, 1));
    f.publishFolders();
    auto vm = f.makeViewModel();
    await(vm->deleteFolder(folder));
    QCOMPARE(vm->errorMessage(), error);
    // A refusal must leave the folder in the store as well as set the error.
    QCOMPARE(f.store().folders(account.id).size(), 1);
}

void TestViewModelAccounts::deletingTheSelectedFolderShowsAllMail()
{
    ViewModelFixture f(QStringLiteral("vm-delete"));
    const EmailAccount account = f.addAccount();
    const EmailFolder folder = f.addFolder(account.id, QStringLiteral("Old"), EmailFolderType::custom);
    f.publishFolders();
    auto vm = f.makeViewModel();
    vm->setSelectedAccountId(account.id);
    vm->setSelectedFolderId(folder.id);
    // An older error is planted to show that a successful deletion neither clears nor replaces it.
    vm->setErrorMessage(QStringLiteral("earlier"));
    StoreLogCapture logs;
    await(vm->deleteFolder(folder));
    // With the deleted folder gone, the selection falls back to no folder, which means all mail of
    // the account.
    QVERIFY(!vm->selectedFolderId());
    QCOMPARE(vm->errorMessage(), QStringLiteral("earlier"));
    QVERIFY(f.store().folders(account.id).isEmpty());
    QCOMPARE(logs.count(QStringLiteral("文件夹已删除: Old")), 1);
}

void TestViewModelAccounts::countIsWrittenOnlyForTheSelectedAccount()
{
    ViewModelFixture f(QStringLiteral("vm-count"));
    const EmailAccount a = f.addAccount();
    const EmailAccount b = f.addAccount([](EmailAccount &x) { x.isDefault = false; });
    const EmailFolder inboxA = f.addFolder(a.id, QStringLiteral("INBOX"), EmailFolderType::inbox);
    const EmailFolder inboxB = f.addFolder(b.id, QStringLiteral("INBOX"), EmailFolderType::inbox);
    f.publishFolders();
    f.seedMessages(a.id, inboxA.id, 5, QStringLiteral("a"));
    f.seedMessages(b.id, inboxB.id, 2, QStringLiteral("b"));
    auto vm = f.makeViewModel();
    // Records the value at each change signal, so a count of 5 from account A would be caught even
    // if B's 2 replaced it straight away.
    QList<qint64> written;
    connect(vm.get(), &EmailViewModel::totalMessageCountForAccountChanged, vm.get(),
            [&] { written << vm->totalMessageCountForAccount(); });
    {
        // Held, the database answers A's count only after the switch to B; A's count still comes
        // back first, as it was queued first.
        DatabaseHold held(f.data().db());
        vm->setSelectedAccountId(a.id);
        vm->refreshTotalMessageCount();
        vm->setSelectedAccountId(b.id);
        vm->refreshTotalMessageCount();
        QVERIFY(written.isEmpty());
    }
    // By the time B's 2 arrives, A's answer has already come back. Had it been accepted, the list
    // would read 5, 2; the single 2 shows it was dropped.
    QVERIFY(spinUntil([&] { return vm->totalMessageCountForAccount() == 2; }));
    QCOMPARE(written, QList<qint64>{2});
    vm->setSelectedAccountId(std::nullopt);
    vm->refreshTotalMessageCount();
    // With no account selected the count is 0 as soon as the call returns, with nothing to wait
    // for.
    QCOMPARE(vm->totalMessageCountForAccount(), 0);
}

void TestViewModelAccounts::recountsOfAChangingStoreWaitFourHundredTimesTheirCost()
{
    // A first sync changes the store with every batch; each recount reads the whole account.
    ViewModelFixture f(QStringLiteral("vm-recount-spacing"));
    const EmailAccount a = f.addAccount();
    const EmailFolder inbox = f.addFolder(a.id, QStringLiteral("INBOX"), EmailFolderType::inbox);
    f.publishFolders();
    f.seedMessages(a.id, inbox.id, 5, QStringLiteral("a"));
    auto vm = f.makeViewModel();
    vm->setSelectedAccountId(a.id);
    vm->refreshTotalMessageCount();
    QVERIFY(spinUntil([&] { return vm->totalMessageCountForAccount() == 5; }));
    // Past any spacing a recount of the start may have set: the next one runs at once.
    f.seedMessages(a.id, inbox.id, 1, QStringLiteral("b"));
    // 320 steps of 100 ms are 32 s of the manual clock. Events are processed after each step so
    // that timers and database answers get their turn.
    for (int step = 0; step < 320; ++step) {
        f.clock()->advance(std::chrono::milliseconds(100));
        QCoreApplication::processEvents();
    }

    // A recount that takes 20 ms of the clock.
    f.seedMessages(a.id, inbox.id, 1, QStringLiteral("b2"));
    {
        DatabaseHold held(f.data().db());
        // The held database keeps this recount from finishing while the clock moves 20 ms, so
        // those 20 ms become its measured cost. The hold ends with the block.
        vm->refreshTotalMessageCount();
        f.clock()->advance(std::chrono::milliseconds(20));
    }
    // Five messages, then one and one more make 7.
    QVERIFY(spinUntil([&] { return vm->totalMessageCountForAccount() == 7; }));

    // The next one waits 400 times that (8 s), not 40 times (0.8 s); the last change is counted.
    f.seedMessages(a.id, inbox.id, 1, QStringLiteral("c"));
    vm->refreshTotalMessageCount();
    // 75 steps of 100 ms are 7.5 s: well past 40 times the cost, 0.8 s, and still short of 400
    // times, 8 s.
    for (int step = 0; step < 75; ++step) {
        f.clock()->advance(std::chrono::milliseconds(100));
        QCoreApplication::processEvents();
    }
    // Real time for a recount that had wrongly started to deliver its answer; without it the
    // unchanged 7 would prove little.
    QTest::qWait(50);
    QCOMPARE(vm->totalMessageCountForAccount(), 7);
    // Each poll also moves the clock by 100 ms, so the 8 s mark is crossed here and the delayed
    // recount picks up the eighth message.
    QVERIFY(spinUntil([&] {
        f.clock()->advance(std::chrono::milliseconds(100));
        return vm->totalMessageCountForAccount() == 8;
    }));
}

void TestViewModelAccounts::draftAndFolderLookups()
{
    ViewModelFixture f(QStringLiteral("vm-drafts"));
    const EmailAccount account = f.addAccount();
    const EmailAccount other = f.addAccount([](EmailAccount &x) { x.isDefault = false; });
    const EmailFolder drafts = f.addFolder(account.id, QStringLiteral("Drafts"), EmailFolderType::drafts);
    // Typed custom, so it can count as a drafts folder only by its path.
    const EmailFolder local = f.addFolder(account.id, EmailStore::localDraftsFolderPath, EmailFolderType::custom);
    const EmailFolder inbox = f.addFolder(account.id, QStringLiteral("INBOX"), EmailFolderType::inbox);
    const EmailFolder foreign = f.addFolder(other.id, QStringLiteral("INBOX"), EmailFolderType::inbox);
    f.publishFolders();
    auto vm = f.makeViewModel();
    vm->setSelectedAccountId(account.id);
    // The store knows the folder before the window's list does.
    QCOMPARE(vm->findFolder(inbox.id)->id, inbox.id);
    // A folder of another account is not found, even though the store knows it.
    QVERIFY(!vm->findFolder(foreign.id));
    QVERIFY(vm->isDraftMessage(StoreFixture::message(account.id, local.id, 1)));
    QVERIFY(vm->isDraftMessage(StoreFixture::message(account.id, drafts.id, 1)));
    QVERIFY(!vm->isDraftMessage(StoreFixture::message(account.id, inbox.id, 1)));
    // A folder id that nobody knows must give a plain no.
    QVERIFY(!vm->isDraftMessage(StoreFixture::message(account.id, QUuid::createUuid(), 1)));
    vm->setSelectedFolderId(drafts.id);
    // A message without a folder is judged by the selected folder, which is Drafts at this point.
    QVERIFY(vm->isDraftMessage(StoreFixture::message(account.id, std::nullopt, 1)));
}

ORVELLE_TEST(TestViewModelAccounts)
#include "test_view_model_accounts.moc"
