// Paging against the rig's Dovecot: the first page, older pages by UID, the end of paging, stale
// loads while the user moved on, and the follow-ups of really new mail.
#include "database/email_account_row.h"
#include "rig_mail.h"
#include "test_env.h"
#include "test_registry.h"
#include "view_model_fixture.h"

#include "platform/clock.h"
#include "platform/uuid.h"

#include <QSignalSpy>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

namespace {
// A password read that waits for release (the sync of one load is held there).
struct PasswordLatch {
    // Guards open. The counter below is atomic instead, because the test polls it while the
    // password read may be waiting on this mutex's condition.
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    // Counts password reads. The test sets it to choose which read waits: from 0 the next one is
    // held, from 1 it passes.
    std::atomic<int> entered{0};
    void release()
    {
        {
            // The flag is set under the lock, so a reader between its check and its wait cannot
            // miss the wake-up.
            std::lock_guard lock(mutex);
            open = true;
        }
        released.notify_all();
    }
};

EmailService::Options heldOptions(const QString &password, std::shared_ptr<PasswordLatch> latch,
                                  std::shared_ptr<std::atomic<bool>> wrongPassword)
{
    EmailService::Options o = rigMailOptions(password);
    // The shared pointers are captured by value, so latch and flag live as long as the provider
    // does, whichever side finishes first.
    o.passwordProvider = [password, latch, wrongPassword](const QUuid &) -> Result<std::optional<QString>, QString> {
        // Holds only the read that takes the counter from 0 to 1; later reads go straight through.
        if (++latch->entered == 1) {
            std::unique_lock lock(latch->mutex);
            // The predicate covers both a spurious wake-up and a release that came before the
            // wait.
            latch->released.wait(lock, [&] { return latch->open; });
        }
        // Read after the wait, so the value in force at the release decides whether the login
        // fails.
        return std::optional<QString>(wrongPassword->load() ? QStringLiteral("wrong") : password);
    };
    return o;
}

struct RigSetup {
    EmailAccount account;
    EmailFolder inbox; // the folder of the test
};

std::optional<EmailFolder> folderAt(ViewModelFixture &f, const QUuid &accountId, const QString &path)
{
    for (const EmailFolder &folder : f.store().folders(accountId))
        if (folder.path == path)
            return folder;
    return std::nullopt;
}

RigSetup addRigAccount(ViewModelFixture &f, const RigUser &user, EmailViewModel &vm,
                       const QString &path = QStringLiteral("INBOX"))
{
    RigSetup s;
    s.account = rigAccount(user);
    s.account.isDefault = true;
    f.data().db().write([&](SqliteConnection &c) { EmailAccountRow::upsert(c, s.account); });
    await(f.store().loadAccounts());
    vm.setSelectedAccountId(s.account.id);
    // Straight into the store: the view model's own folder load would start a load of the inbox.
    const auto fetched = await(f.mail().fetchFolders(s.account));
    if (fetched)
        for (const EmailFolder &folder : *fetched)
            await(f.store().findOrMergeFolder(folder));
    // A path the server does not list gives a default folder, not an error, so a caller has to
    // check the id before relying on it.
    s.inbox = folderAt(f, s.account.id, path).value_or(EmailFolder());
    return s;
}

// The rebuild every store change ends in (0.5 s after the last one): its list and its answer
// on whether more mail remains are what the window shows.
void rebuildAfterStoreChange(EmailViewModel &vm)
{
    await(vm.processMessagesInBackground(false));
}

QList<quint32> uidsOf(const QList<EmailMessage> &list)
{
    QList<quint32> uids;
    // Messages that have no UID yet are left out, so the result can be shorter than the list.
    for (const EmailMessage &m : list)
        if (m.uid)
            uids << *m.uid;
    return uids;
}
} // namespace

class TestViewModelPaging : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    // Qt Test calls init before each test and initTestCase once before all of them.
    void init();
    void pagesReachOlderMailAndEnd();
    void staleLoadLeavesTheNewSelectionAlone_data();
    void staleLoadLeavesTheNewSelectionAlone();
    void followUpsOnlyForReallyNewMail();
    void everyExitOfAPageClearsItsFlag();

private:
    // One rig user for the class (the rig may not see two users added within one second); each
    // test has mailboxes of its own.
    RigUser m_user;
};

void TestViewModelPaging::initTestCase()
{
    // Returns instead of skipping: a skip here would drop the whole class, including the one test
    // that needs no rig. init skips the others one by one.
    if (!rigAvailable())
        return;
    m_user = newRigUser(QStringLiteral("vmpaging"));
    QVERIFY(!m_user.address.isEmpty());
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<QDateTime> dates;
    // The step is 10368000 / 450 = 23040 seconds, or 6.4 hours.
    for (int i = 0; i < 450; ++i) // oldest first, so UIDs grow with the date; 120 days in all
        dates << now.addSecs(-qint64(120 * 86400) + qint64(i) * (120 * 86400 / 450));
    // A-empty and B get no mail: the first is the empty case of the stale load, the second the
    // folder the user moves to.
    for (const char *name : {"Paging", "A-normal", "A-empty", "A-failed", "B"})
        QVERIFY(createMailbox(m_user, QString::fromLatin1(name)));
    QVERIFY(appendDated(m_user, QStringLiteral("Paging"), dates));
    QList<QDateTime> recent;
    for (int i = 0; i < 5; ++i)
        recent << now.addSecs(-3600 * (5 - i));
    QVERIFY(appendDated(m_user, QStringLiteral("A-normal"), recent, QStringLiteral("normal")));
    QVERIFY(appendDated(m_user, QStringLiteral("A-failed"), recent, QStringLiteral("failed")));
    // mid(1) drops the first of the five dates, so the inbox holds four messages, the 4 that the
    // follow-up test counts.
    QVERIFY(appendDated(m_user, QStringLiteral("INBOX"), recent.mid(1), QStringLiteral("follow")));
}

void TestViewModelPaging::init()
{
    if (!rigAvailable() && QByteArray(QTest::currentTestFunction()) != "everyExitOfAPageClearsItsFlag")
        QSKIP("needs the loopback mail rig (scripts/test-env)");
}

void TestViewModelPaging::pagesReachOlderMailAndEnd()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    ViewModelFixture f(QStringLiteral("vm-paging"), false, rigMailOptions(m_user.password));
    auto vm = f.makeViewModel();
    const RigSetup s = addRigAccount(f, m_user, *vm, QStringLiteral("Paging"));
    vm->setSelectedFolderId(s.inbox.id);

    // Started before the load so that its log lines can be printed if the first page does not hold
    // 200 messages.
    StoreLogCapture logs;
    await(vm->loadMessagesAsync());
    QVERIFY2(!vm->errorMessage(), qPrintable(vm->errorMessage().value_or(QString())));
    QVERIFY2(vm->messages().size() == 200,
             qPrintable(logs.lines().filter(QStringLiteral("ViewModel")).join(u'\n') +
                        logs.lines().filter(QStringLiteral("Store]")).mid(0, 30).join(u'\n')));
    rebuildAfterStoreChange(*vm);
    QVERIFY(vm->hasMoreMessages());
    QCOMPARE(vm->currentPage(), 0);
    QVERIFY(!vm->isLoading());

    QList<quint32> shown = uidsOf(f.store().messages().value(s.inbox.id));
    QCOMPARE(shown.size(), 200);
    // 450 messages less the first page of 200 leave pages of 200 and 50. The third request finds
    // nothing, and that ends the paging.
    const QList<int> expectedPages{200, 50, 0};
    for (int added : expectedPages) {
        // The lowest UID before the load is the border: anything the next page adds has to lie
        // below it.
        const quint32 lowest = *std::min_element(shown.cbegin(), shown.cend());
        const qsizetype before = f.store().messages().value(s.inbox.id).size();
        await(vm->loadMessagesAsync(true));
        QVERIFY(!vm->isLoadingMore());
        const QList<quint32> now = uidsOf(f.store().messages().value(s.inbox.id));
        QCOMPARE(now.size() - before, added);
        for (quint32 uid : now)
            if (!shown.contains(uid))
                QVERIFY2(uid < lowest, qPrintable(QStringLiteral("%1 not below %2").arg(uid).arg(lowest)));
        shown = now;
        rebuildAfterStoreChange(*vm);
        // The short page of 50 does not end paging; only a page that adds nothing does. The
        // rebuild before this line must not turn the answer back.
        QCOMPARE(vm->hasMoreMessages(), added > 0);
    }
    // The empty page counts too: three requests for older mail after page 0 make page 3.
    QCOMPARE(vm->currentPage(), 3);
    QCOMPARE(vm->messages().size(), 450);
    // The oldest mail, 120 days back, is on the list.
    QVERIFY(vm->messages().last().date < now.addDays(-100));
    QCOMPARE(logs.count(QStringLiteral("加载更多时未获取到邮件，已加载所有邮件")), 1);
}

void TestViewModelPaging::staleLoadLeavesTheNewSelectionAlone_data()
{
    QTest::addColumn<QString>("mailboxA");
    QTest::addColumn<int>("messagesInA");
    QTest::addColumn<bool>("fails");
    QTest::newRow("normal") << "A-normal" << 5 << false;
    QTest::newRow("empty") << "A-empty" << 0 << false;
    // The failed case has five messages on the server but logs in with a wrong password, so none
    // of them may end up in the database.
    QTest::newRow("failed") << "A-failed" << 5 << true;
}

void TestViewModelPaging::staleLoadLeavesTheNewSelectionAlone()
{
    QFETCH(QString, mailboxA);
    QFETCH(int, messagesInA);
    QFETCH(bool, fails);
    const RigUser &user = m_user;
    auto latch = std::make_shared<PasswordLatch>();
    auto wrong = std::make_shared<std::atomic<bool>>(false);
    ViewModelFixture f(QStringLiteral("vm-stale-load"), false, heldOptions(user.password, latch, wrong));
    auto vm = f.makeViewModel();
    latch->entered = 1; // the folder listing passes
    const RigSetup s = addRigAccount(f, user, *vm, mailboxA);
    const std::optional<EmailFolder> archive = folderAt(f, s.account.id, QStringLiteral("B"));
    QVERIFY(archive);
    QVERIFY(!s.inbox.id.isNull());
    // Back to zero, so the first password read of the coming load is the one that is held.
    latch->entered = 0;
    // Set only now, because the folder listing above needed the right password.
    wrong->store(fails);

    vm->setSelectedFolderId(s.inbox.id);
    bool done = false;
    // The lambda has a name because its coroutine uses the captures after suspending; a temporary
    // lambda would be gone by then.
    auto loadJob = [&]() -> QCoro::Task<> {
        auto loading = vm->loadMessagesAsync();
        co_await std::move(loading);
        done = true;
    };
    auto load = loadJob();
    QVERIFY(vm->isLoading());
    // Waits until the load really hangs in its password read, so the switch below happens in the
    // middle of it.
    QVERIFY(spinUntil([&] { return latch->entered.load() >= 1; }));

    // The user is in B now, with B's own list, flags and spinner.
    const EmailMessage inB = StoreFixture::message(s.account.id, archive->id, 1, QStringLiteral("<b@x>"));
    vm->setSelectedFolderId(archive->id);
    // The raised generation marks the load of A as out of date. Everything set after it is B's
    // state, which the old load must not touch when it ends.
    vm->setLoadGeneration(vm->loadGeneration() + 1);
    vm->setMessages({inB});
    vm->setHasMoreMessages(true);
    vm->setErrorMessage(QStringLiteral("B's own message"));
    // B's own spinner: the end of the old load must not take it down, so isLoading has to be true
    // still at the end.
    vm->raiseLoading();
    // Starts just before the release, so the single skip line counted below comes from the old
    // load finishing.
    StoreLogCapture logs;
    latch->release();
    QVERIFY(spinUntil([&] { return done; }));

    QCOMPARE(vm->messages().size(), 1);
    QCOMPARE(vm->messages().constFirst().id, inB.id);
    QVERIFY(vm->hasMoreMessages());
    QCOMPARE(vm->errorMessage(), QStringLiteral("B's own message"));
    QVERIFY(vm->isLoading());
    QCOMPARE(logs.count(QStringLiteral("⏭️")), 1);
    // A's mail is kept all the same.
    const qint64 saved = f.data().scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE folder_id = ?"),
                                         {uuid::toText(s.inbox.id)});
    QCOMPARE(saved, fails ? 0 : messagesInA);
}

void TestViewModelPaging::followUpsOnlyForReallyNewMail()
{
    const RigUser &user = m_user;
    ViewModelFixture f(QStringLiteral("vm-followups"), false, rigMailOptions(user.password));
    // Auto-reply must be on, or its count would stay at zero and prove nothing.
    f.preferences().set<Setting::emailAutoReplyEnabled>(true);
    auto vm = f.makeViewModel();
    const RigSetup s = addRigAccount(f, user, *vm);
    vm->setSelectedFolderId(s.inbox.id);

    await(vm->loadMessagesAsync()); // first open
    QCOMPARE(f.notified.size(), 4);
    QCOMPARE(f.autoReplied.size(), 4);
    // Thread ids may be written after the load has returned, so the test waits for them instead of
    // checking once.
    QVERIFY(spinUntil([&] {
        return f.data().scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE thread_id IS NOT NULL "
                                              "AND thread_id <> ''")) == 4;
    }));
    await(vm->loadMessagesAsync()); // reopen
    // A new generation makes the next load a refresh. Reopening, refreshing and loading more all
    // meet mail that is already stored, so both counts have to stay at 4.
    vm->setLoadGeneration(vm->loadGeneration() + 1);
    await(vm->loadMessagesAsync());     // refresh
    await(vm->loadMessagesAsync(true)); // load-more of stored mail
    QCOMPARE(f.notified.size(), 4);
    QCOMPARE(f.autoReplied.size(), 4);
}

void TestViewModelPaging::everyExitOfAPageClearsItsFlag()
{
    ViewModelFixture f(QStringLiteral("vm-more-flag"));
    const EmailAccount account = f.addAccount();
    auto vm = f.makeViewModel();
    vm->setSelectedAccountId(account.id);
    vm->setSelectedFolderId(QUuid::createUuid()); // a folder nobody knows: the load returns early
    QSignalSpy flag(vm.get(), &EmailViewModel::isLoadingMoreChanged);
    // Not awaited, so the test spins until the flag falls; a path that returned without clearing
    // it would block later pages.
    vm->loadMoreMessages();
    QVERIFY(spinUntil([&] { return !vm->isLoadingMore(); }));
    QVERIFY(flag.count() >= 2); // raised, then cleared on the early return
    StoreLogCapture logs;
    // With the flag already up the call must log and return without starting a second page.
    vm->setIsLoadingMore(true);
    vm->loadMoreMessages();
    QCOMPARE(logs.count(QStringLiteral("loadMoreMessages 跳过：isLoadingMore=true, hasMoreMessages=true")), 1);
    vm->setIsLoadingMore(false);
    vm->setHasMoreMessages(false);
    vm->loadMoreMessages();
    QCOMPARE(logs.count(QStringLiteral("isLoadingMore=false, hasMoreMessages=false")), 1);
    // The refused call must not have raised the flag, as no load is running that would clear it.
    QVERIFY(!vm->isLoadingMore());
}

ORVELLE_TEST(TestViewModelPaging)
#include "test_view_model_paging.moc"
