// Account sync (progress, failure, the account fields it writes), the delayed clear, folder
// refresh, the background top-up loop and the all-folders pass on the manual clock, and the
// read-receipt decision of sending, checked in the rig's SMTP spool.
#include "database/account_sync_lock.h"
#include "database/contact_store.h"
#include "database/email_account_row.h"
#include "database/email_credential_store.h"
#include "database/email_database.h"
#include "mcp_test_client.h"
#include "receive/recording_notification_center.h"
#include "receive/undo_send_manager.h"
#include "rig_mail.h"
#include "test_env.h"
#include "test_registry.h"
#include "view_model_fixture.h"
#include "viewmodel/pending_send_delivery.h"

#include "platform/log.h"
#include "platform/uuid.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

using namespace orvelle;
using namespace orvelle::test;

namespace {
// Runs account sync, folder refresh, the background loops and sending, partly offline and partly
// against a loopback mail rig; tests that need the rig skip without it. Protocol traffic is
// captured on two sides, by a callback in this process and by the server's own log files, which
// also cover a child process. Tests start a coroutine, turn the event loop until a flag is set,
// then check status texts, stored rows and the captured commands. Where waits sit on the manual
// clock, a helper steps it only while both thread pools are idle, so that simulated time does not
// overtake real work.
struct ProtocolTrace {
    QMutex mutex;
    QStringList lines;
    int all()
    {
        QMutexLocker lock(&mutex);
        return int(lines.size());
    }
};

// The flag is read whenever a password is asked for, so a test can flip it in the middle of a sync
// and make the next login fail. Shared pointers keep the flag and the trace alive for as long as
// the service holds these callbacks.
EmailService::Options tracedOptions(const QString &password, std::shared_ptr<ProtocolTrace> trace,
                                    std::shared_ptr<std::atomic<bool>> wrongPassword = nullptr)
{
    EmailService::Options o = rigMailOptions(password);
    if (wrongPassword)
        o.passwordProvider = [password, wrongPassword](const QUuid &) -> Result<std::optional<QString>, QString> {
            return std::optional<QString>(wrongPassword->load() ? QStringLiteral("wrong") : password);
        };
    o.configureSession = [trace](MailSessionConfig &c, const EmailAccount &) {
        c.protocolLog = [trace](const QString &line) {
            // Sessions may log from worker threads while a test reads the lines, so both sides
            // take the mutex.
            QMutexLocker lock(&trace->mutex);
            trace->lines.append(line);
        };
    };
    return o;
}

// The adjustment runs before the row is written, so the database, the store and the returned copy
// agree. The store sees the row only after loadAccounts.
EmailAccount storeRigAccount(ViewModelFixture &f, const RigUser &user, std::function<void(EmailAccount &)> adjust = {})
{
    EmailAccount account = rigAccount(user);
    account.isDefault = true;
    if (adjust)
        adjust(account);
    f.data().db().write([&](SqliteConnection &c) { EmailAccountRow::upsert(c, account); });
    await(f.store().loadAccounts());
    return account;
}

// Compares raw bytes, so the subject must be one that goes out unencoded, such as plain ASCII. An
// empty result means that no readable spool file holds it yet, which lets callers poll.
QByteArray spooledWithSubject(const QString &subject)
{
    QDir spool(rigValue("ORVELLE_RIG_SMTP_SPOOL"));
    for (const QString &name : spool.entryList({QStringLiteral("*.eml")}, QDir::Files)) {
        QFile file(spool.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray data = file.readAll();
        if (data.contains(subject.toUtf8()))
            return data;
    }
    return {};
}

// Moves the manual clock to its next wait whenever no real work (rig, database) is running, until
// the condition holds (or about 30 s of wall time passed).
bool advanceUntil(ViewModelFixture &f, const std::function<bool()> &condition)
{
    // Wall time bounds the loop, because the manual clock stands still while real work runs.
    QDeadlineTimer deadline(30000);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        // Events come first: a finished worker's result may meet the condition or put a new wait
        // on the clock.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // A step taken while a worker is busy could let a simulated timeout or a later pass
        // overtake work that is still going on.
        const bool idle =
            f.mail().threadPool().activeThreadCount() == 0 && QThreadPool::globalInstance()->activeThreadCount() == 0;
        // The condition is asked again because the events just handled may have met it. One step
        // more could start a pass that the caller is about to count.
        if (idle && !condition() && f.clock()->pendingCount() > 0)
            f.clock()->advanceToNext();
    }
    return true;
}

// What the rig's Dovecot heard after each login (every session of every process): the LIST
// commands, and the SELECT or EXAMINE of each mailbox.
struct ServerTrace {
    int listings = 0;
    // Keyed by mailbox name without quotes; SELECT and EXAMINE count alike.
    QHash<QString, int> selects;
};
// Reads the log files afresh on each call, so a test can poll it while sessions are still writing.
// The result is a snapshot.
ServerTrace readServerTrace(const QString &folder)
{
    ServerTrace trace;
    const QDir dir(folder);
    for (const QString &name : dir.entryList({QStringLiteral("*.in")}, QDir::Files, QDir::Name)) {
        QFile in(dir.filePath(name));
        if (!in.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : in.readAll().split('\n')) {
            // "<seconds.micros> <tag> <command> ...": the time stamp is Dovecot's.
            QList<QByteArray> words = line.trimmed().split(' ');
            // The first word goes only if it contains a dot, so the tag ends up at 0 and the
            // command at 1 with or without a time stamp: "12.5 a1 LIST" and "a1 LIST" both give
            // LIST.
            if (!words.isEmpty() && words.first().contains('.'))
                words.removeFirst();
            if (words.size() < 2)
                continue;
            // IMAP commands are case-insensitive, so they are folded before the comparison.
            const QByteArray command = words.at(1).toUpper();
            if (command == "LIST")
                ++trace.listings;
            else if ((command == "SELECT" || command == "EXAMINE") && words.size() >= 3)
                ++trace.selects[QString::fromUtf8(words.at(2)).remove(QLatin1Char('"'))];
        }
    }
    return trace;
}

// When each session had each mailbox selected: from its SELECT or EXAMINE to the last command it
// gave there (Dovecot's time stamps, in seconds). Commands that do no work on the mailbox (a NOOP
// of a pooled session, the logout) do not stretch it.
struct SelectionSpan {
    // The name of the session's log file, which tells one session from another.
    QString session;
    double from = 0;
    double to = 0;
};
QHash<QString, QList<SelectionSpan>> readSelectionSpans(const QString &folder)
{
    QHash<QString, QList<SelectionSpan>> spans;
    const QDir dir(folder);
    static const QSet<QByteArray> idle{"NOOP", "LOGOUT", "CLOSE", "UNSELECT", "IDLE", "DONE", "CAPABILITY", "ID"};
    for (const QString &name : dir.entryList({QStringLiteral("*.in")}, QDir::Files, QDir::Name)) {
        QFile in(dir.filePath(name));
        if (!in.open(QIODevice::ReadOnly))
            continue;
        // The mailbox this session has selected at this point of its log; empty until the first
        // SELECT or EXAMINE, so that the login and the listing stretch no span.
        std::optional<QString> box;
        for (const QByteArray &line : in.readAll().split('\n')) {
            QList<QByteArray> words = line.trimmed().split(' ');
            // A time stamp is required here, since a span is made of times; lines without one are
            // passed over.
            if (words.size() < 3 || !words.first().contains('.'))
                continue;
            bool ok = false;
            // Taking the time stamp off leaves the tag at 0 and the command at 1.
            const double at = words.takeFirst().toDouble(&ok);
            if (!ok)
                continue;
            const QByteArray command = words.at(1).toUpper();
            if ((command == "SELECT" || command == "EXAMINE") && words.size() >= 3) {
                box = QString::fromUtf8(words.at(2)).remove(QLatin1Char('"'));
                // Selecting a mailbox again opens a new span, and each one starts with both ends
                // at the time of the command.
                spans[*box].append(SelectionSpan{name, at, at});
            } else if (box && !idle.contains(command) && !(command == "UID" && words.size() < 3)) {
                // The last span of this mailbox belongs to this session: files are read one after
                // another, and box was set by a SELECT in this same file, which appended that
                // span.
                spans[*box].last().to = at;
            }
        }
    }
    return spans;
}
// The first pair of sessions that had the mailbox selected at the same time, as a text; empty
// when each had it in turn.
QString overlappingSelection(QList<SelectionSpan> spans)
{
    // Once sorted by start, two spans overlap exactly when the later one starts no later than the
    // earlier one ends: [1, 4] and [3, 5] do, [1, 2] and [3, 5] do not. The list is taken by value
    // because it is reordered.
    std::sort(spans.begin(), spans.end(),
              [](const SelectionSpan &a, const SelectionSpan &b) { return a.from < b.from; });
    // Each span is held against all earlier ones and not just its neighbour, since a long span can
    // reach over several short ones. Spans of the same session are not compared.
    for (qsizetype i = 1; i < spans.size(); ++i)
        for (qsizetype j = 0; j < i; ++j)
            if (spans.at(j).session != spans.at(i).session && spans.at(i).from <= spans.at(j).to)
                return QStringLiteral("%1 [%2, %3] and %4 [%5, %6]")
                    .arg(spans.at(j).session)
                    .arg(spans.at(j).from, 0, 'f', 3)
                    .arg(spans.at(j).to, 0, 'f', 3)
                    .arg(spans.at(i).session)
                    .arg(spans.at(i).from, 0, 'f', 3)
                    .arg(spans.at(i).to, 0, 'f', 3);
    return {};
}

// Lowers the log level for one scope. The destructor sets info whatever the level was before, and
// it also runs when a failing check returns early.
struct LevelScope {
    LevelScope() { log::setMinimumLevel(log::Level::debug); }
    ~LevelScope() { log::setMinimumLevel(log::Level::info); }
};
} // namespace

class TestViewModelSync : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void syncAccountProgress();
    void failureInTheThirdFolderStops();
    void olderClearLeavesNewerTexts();
    void refreshSelectedFolder();
    void backgroundFirstPassAt35Seconds();
    void backgroundLimits_data();
    void backgroundLimits();
    void backgroundStopsAskingAnExhaustedFolder();
    void backgroundReadsAFullyReadFolderAgainOnlyOnceItsCountMoves();
    void allFoldersPassLeavesPagingAlone();
    void readReceipt_data();
    void readReceipt();
    void sendWithoutAccountFails();
    void fullDiskHoldsTheFirstPageUntilThereIsRoom();
    void oneSyncOfAnAccountAtATime();
    void oneSyncOfAnAccountAcrossProcesses_data();
    void oneSyncOfAnAccountAcrossProcesses();
    void folderSyncBesideAWholeSyncAcrossProcesses_data();
    void folderSyncBesideAWholeSyncAcrossProcesses();

private:
    // Made once in initTestCase and used by the rows of readReceipt. The other rig tests make
    // users of their own, so that they start from known mailboxes.
    RigUser m_user;
};

// Returns plainly when there is no rig: QSKIP in initTestCase would skip the whole class,
// including the tests that run offline.
void TestViewModelSync::initTestCase()
{
    if (!rigAvailable())
        return;
    m_user = newRigUser(QStringLiteral("vmsync"));
    QVERIFY(!m_user.address.isEmpty());
}

// Follows one whole sync through its signals: the progress steps, the status texts, one
// notification per new message, the account fields written at the end and the clearing 2 s later.
void TestViewModelSync::syncAccountProgress()
{
    if (!rigAvailable())
        QSKIP("needs the loopback mail rig (scripts/test-env)");
    const RigUser user = newRigUser(QStringLiteral("vmsyncp"));
    auto trace = std::make_shared<ProtocolTrace>();
    ViewModelFixture f(QStringLiteral("vm-sync-progress"), true, tracedOptions(user.password, trace));
    EmailAccount account = storeRigAccount(f, user);
    // The rig user's mailboxes (at least 4), each with one message.
    const auto listed = await(f.mail().fetchFolders(account));
    QVERIFY(listed);
    // Tops the mailboxes up to four, whatever the server gives a new user; the listing is then
    // repeated, and n is the real number.
    for (qsizetype i = listed->size(); i < 4; ++i)
        QVERIFY(createMailbox(user, QStringLiteral("Extra%1").arg(i)));
    const auto all = await(f.mail().fetchFolders(account));
    const qsizetype n = all->size();
    QVERIFY(n >= 4);
    for (const EmailFolder &folder : *all)
        QVERIFY(appendDated(user, folder.path, {QDateTime::currentDateTimeUtc()}, folder.path));

    auto vm = f.makeViewModel();
    vm->setSelectedAccountId(account.id);
    QList<double> progress;
    QStringList statuses;
    connect(vm.get(), &EmailViewModel::syncProgressChanged, vm.get(), [&] { progress << vm->syncProgress(); });
    // Keeps the edit to a single run, since the handler is called for each status text.
    bool renamed = false;
    connect(vm.get(), &EmailViewModel::syncStatusChanged, vm.get(), [&] {
        statuses << vm->syncStatus();
        if (!renamed && vm->syncStatus().startsWith(QStringLiteral("已获取"))) {
            renamed = true; // the user edits the account while it syncs
            // The edit lands after the sync was given its copy of the account. Writing that whole
            // copy back would undo the new name, so the check further down expects the name and
            // the sync's own fields side by side.
            EmailAccount edited = *f.store().account(account.id);
            edited.displayName = QStringLiteral("Renamed meanwhile");
            f.store().updateAccount(edited);
        }
    });
    bool done = false;
    // The lambda stays in a variable because its coroutine reaches the captures through the lambda
    // object after each suspension; a temporary would be gone by then.
    auto run = [&]() -> QCoro::Task<> {
        auto syncing = vm->syncAccount(account);
        co_await std::move(syncing);
        done = true;
    };
    auto task = run();
    QVERIFY(spinUntil([&] { return done; }));
    QVERIFY2(!vm->errorMessage(), qPrintable(vm->errorMessage().value_or(QString())));
    // 30 % after the folder list, the rest split evenly (with 4 folders: 0.475, 0.65, 0.825, 1.0).
    QList<double> expected{0, 0.3};
    for (qsizetype i = 0; i < n; ++i)
        expected << 0.3 + 0.7 * double(i + 1) / double(n);
    // The end of the sync writes 1.0 once more after the last folder, so four folders give 2 + 4 +
    // 1 = 7 steps.
    expected << 1.0;
    QCOMPARE(progress.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i)
        QVERIFY2(qFuzzyCompare(1.0 + progress.at(i), 1.0 + expected.at(i)),
                 qPrintable(QStringLiteral("step %1: %2").arg(i).arg(progress.at(i))));
    QCOMPARE(statuses.first(), QStringLiteral("正在同步..."));
    QCOMPARE(statuses.at(1), QStringLiteral("已获取 %1 个文件夹").arg(n));
    QVERIFY(statuses.at(2).startsWith(QStringLiteral("正在同步 ")));
    QCOMPARE(statuses.last(), QStringLiteral("同步完成"));
    QVERIFY(!vm->isLoading());
    // Each mailbox held one new message, hence one notification for each folder.
    QCOMPARE(f.notified.size(), int(n));

    const EmailAccount stored = *f.store().account(account.id);
    QCOMPARE(stored.displayName, QStringLiteral("Renamed meanwhile"));
    QVERIFY(stored.lastSyncDate);
    QCOMPARE(stored.connectionStatus, ConnectionStatus::connected);

    // The finished texts stay for 2000 ms: at 1999 they are still there, and one millisecond later
    // both status and progress are reset.
    f.clock()->advance(std::chrono::milliseconds(1999));
    QCOMPARE(vm->syncStatus(), QStringLiteral("同步完成"));
    f.clock()->advance(std::chrono::milliseconds(1));
    QCOMPARE(vm->syncStatus(), QString());
    QCOMPARE(vm->syncProgress(), 0.0);

    // A second sync finds nothing really new: no notification.
    done = false;
    auto again = run();
    QVERIFY(spinUntil([&] { return done; }));
    QCOMPARE(f.notified.size(), int(n));

    // Every server folder was counted, and the next listing of the folders kept that (read back
    // from the rows).
    QCoro::waitFor(f.store().loadFolders());
    // Counted so that the loop cannot pass by finding no server folder at all.
    int counted = 0;
    for (const EmailFolder &folder : f.store().folders(account.id)) {
        // Local folders exist only in the store, so the sync has no server count for them.
        if (folder.isLocalFolder())
            continue;
        QVERIFY2(folder.lastSyncDate, qPrintable(folder.path));
        QCOMPARE(folder.totalCount, 1);
        ++counted;
    }
    QCOMPARE(counted, int(n));
}

// Lets two folders succeed and the third fail, then checks what a broken sync leaves behind: the
// error, the progress reached, the old sync date, and no trace of the folder after it.
void TestViewModelSync::failureInTheThirdFolderStops()
{
    if (!rigAvailable())
        QSKIP("needs the loopback mail rig (scripts/test-env)");
    const RigUser user = newRigUser(QStringLiteral("vmsyncf"));
    auto trace = std::make_shared<ProtocolTrace>();
    auto wrong = std::make_shared<std::atomic<bool>>(false);
    ViewModelFixture f(QStringLiteral("vm-sync-failure"), true, tracedOptions(user.password, trace, wrong));
    const QDateTime before = QDateTime::fromSecsSinceEpoch(1600000000, Qt::UTC);
    // A fixed old date, so that a failed sync which moved lastSyncDate would be noticed.
    EmailAccount account = storeRigAccount(f, user, [&](EmailAccount &a) { a.lastSyncDate = before; });
    const auto listed = await(f.mail().fetchFolders(account));
    for (qsizetype i = listed->size(); i < 4; ++i)
        QVERIFY(createMailbox(user, QStringLiteral("Extra%1").arg(i)));
    const auto four = await(f.mail().fetchFolders(account));
    const qsizetype n = four->size();
    QVERIFY(n >= 4);
    // The progress after two folders; with four of them this is 0.3 + 0.35 = 0.65.
    const double afterSecond = 0.3 + 0.7 * 2.0 / double(n);

    auto vm = f.makeViewModel();
    // The signal arrives between two folders, which makes it the place to change the password for
    // the next login.
    connect(vm.get(), &EmailViewModel::syncProgressChanged, vm.get(), [&] {
        if (qFuzzyCompare(vm->syncProgress(), afterSecond))
            *wrong = true; // the second folder is done: the third one fails to log in
    });
    bool done = false;
    auto run = [&]() -> QCoro::Task<> {
        auto syncing = vm->syncAccount(account);
        co_await std::move(syncing);
        done = true;
    };
    auto task = run();
    QVERIFY(spinUntil([&] { return done; }));
    QVERIFY(vm->errorMessage());
    QCOMPARE(vm->syncStatus(), QStringLiteral("同步失败"));
    // Progress stays where the failure met it and is neither completed nor reset at once.
    QVERIFY(qFuzzyCompare(vm->syncProgress(), afterSecond));
    QVERIFY(!vm->isLoading());
    QCOMPARE(f.store().account(account.id)->lastSyncDate, std::optional<QDateTime>(before));
    // The fourth folder was never stored.
    QStringList storedPaths;
    for (const EmailFolder &folder : f.store().folders(account.id))
        storedPaths << folder.path;
    // Relies on the sync taking folders in listing order, so index 3 is the one after the failure.
    QVERIFY2(!storedPaths.contains(four->at(3).path), qPrintable(storedPaths.join(u',')));
    f.clock()->advance(std::chrono::milliseconds(2000));
    // The delayed clear takes the status text away but not the error message.
    QCOMPARE(vm->syncStatus(), QString());
    QVERIFY(vm->errorMessage()); // stays
}

// Two failing syncs 1 s apart. Their clears fall due at 2000 and 3000 ms, and the first must not
// remove the text that the second has set.
void TestViewModelSync::olderClearLeavesNewerTexts()
{
    ViewModelFixture f(QStringLiteral("vm-sync-clear"));
    const EmailAccount account = f.addAccount(); // no password stored: the folder listing fails
    auto vm = f.makeViewModel();
    auto syncOnce = [&] {
        bool done = false;
        auto run = [&]() -> QCoro::Task<> {
            auto syncing = vm->syncAccount(account);
            co_await std::move(syncing);
            done = true;
        };
        auto task = run();
        // The coroutine writes to locals of this lambda, so the call waits for its end before
        // returning.
        return spinUntil([&] { return done; });
    };
    QVERIFY(syncOnce());
    QCOMPARE(vm->syncStatus(), QStringLiteral("同步失败"));
    f.clock()->advance(std::chrono::milliseconds(1000));
    QVERIFY(syncOnce());
    f.clock()->advance(std::chrono::milliseconds(1000)); // the first sync's clear falls due
    // The clock is at 2000 ms. Both syncs leave the same words, so this text surviving shows that
    // a clear is tied to its own sync and not to the wording.
    QCOMPARE(vm->syncStatus(), QStringLiteral("同步失败"));
    f.clock()->advance(std::chrono::milliseconds(1000));
    // At 3000 ms the second sync's own clear runs.
    QCOMPARE(vm->syncStatus(), QString());
}

// A refresh announces new mail once, to the notifications and to the auto-reply, and leaves a
// folder of another account alone.
void TestViewModelSync::refreshSelectedFolder()
{
    if (!rigAvailable())
        QSKIP("needs the loopback mail rig (scripts/test-env)");
    const RigUser user = newRigUser(QStringLiteral("vmrefresh"));
    auto trace = std::make_shared<ProtocolTrace>();
    ViewModelFixture f(QStringLiteral("vm-refresh"), true, tracedOptions(user.password, trace));
    const EmailAccount account = storeRigAccount(f, user);
    const auto listed = await(f.mail().fetchFolders(account));
    // Merging the listed folders into the store gives the inbox a stored id, which the refresh
    // needs as the selected folder.
    for (const EmailFolder &folder : *listed)
        await(f.store().findOrMergeFolder(folder));
    EmailFolder inbox;
    for (const EmailFolder &folder : f.store().folders(account.id))
        if (folder.type == EmailFolderType::inbox)
            inbox = folder;
    // A null id would mean that the loop above found no inbox.
    QVERIFY(!inbox.id.isNull());
    QVERIFY(appendDated(user, QStringLiteral("INBOX"), {QDateTime::currentDateTimeUtc().addSecs(-60)},
                        QStringLiteral("Refresh")));
    // Switched on so that the auto-reply hears of new mail too, and its silence at the second
    // refresh means something.
    f.preferences().set<Setting::emailAutoReplyEnabled>(true);

    auto vm = f.makeViewModel();
    vm->setSelectedAccountId(account.id);
    vm->setFolders(f.store().folders(account.id));
    vm->setSelectedFolderId(inbox.id);
    await(vm->refreshSelectedFolder());
    QVERIFY(!vm->errorMessage());
    QCOMPARE(f.notified.size(), 1);
    QCOMPARE(f.autoReplied.size(), 1);
    await(vm->refreshSelectedFolder()); // re-fetched: announced to no one
    QCOMPARE(f.notified.size(), 1);
    QCOMPARE(f.autoReplied.size(), 1);

    // Another account's folder is never refreshed with this account.
    const EmailAccount other = f.addAccount([](EmailAccount &a) { a.isDefault = false; });
    const EmailFolder foreign = f.addFolder(other.id, QStringLiteral("INBOX"), EmailFolderType::inbox);
    // The foreign folder is put into the view model's own list, so it can be found there and the
    // account check is what stops the refresh.
    QList<EmailFolder> shown = vm->folders();
    shown << foreign;
    vm->setFolders(shown);
    vm->setSelectedFolderId(foreign.id);
    const int lines = trace->all();
    StoreLogCapture logs;
    await(vm->refreshSelectedFolder());
    // Not one protocol line was added: the refusal comes before any contact with the server.
    QCOMPARE(trace->all(), lines);
    QCOMPARE(logs.count(QStringLiteral("不属于账号")), 1);
    QVERIFY(!vm->isLoading());
}

// Pins the loop's timing: the first pass comes 35 s after the account is chosen, and the next one
// 30 s after that pass.
void TestViewModelSync::backgroundFirstPassAt35Seconds()
{
    ViewModelFixture f(QStringLiteral("vm-bg-first"));
    const EmailAccount account = f.addAccount();
    f.addFolder(account.id, QStringLiteral("INBOX"), EmailFolderType::inbox);
    f.publishFolders();
    // With a threshold of 0 no folder is short of mail, so a pass finishes without asking the
    // offline service.
    f.preferences().set<Setting::emailInitialLoadThreshold>(0);
    StoreLogCapture logs;
    auto vm = f.makeViewModel();
    vm->setSelectedAccountId(account.id);
    f.clock()->advance(std::chrono::milliseconds(34999));
    QCOMPARE(logs.count(QStringLiteral("后台同步：开始检查")), 0);
    f.clock()->advance(std::chrono::milliseconds(1));
    // The pass ends asynchronously, so its closing line is awaited before the clock moves on; the
    // next wait starts only after it.
    QVERIFY(spinUntil([&] { return logs.count(QStringLiteral("后台同步：本轮完成")) == 1; }));
    QCOMPARE(logs.count(QStringLiteral("后台同步：开始检查 1 个文件夹（阈值: 0，达到后停止: true）...")), 1);
    f.clock()->advance(std::chrono::milliseconds(29999));
    QCOMPARE(logs.count(QStringLiteral("后台同步：开始检查")), 1);
    f.clock()->advance(std::chrono::milliseconds(1));
    QVERIFY(spinUntil([&] { return logs.count(QStringLiteral("后台同步：本轮完成")) == 2; }));
    // Closing the window ends the loop: nothing is left waiting on the clock for it.
    vm.reset();
    // 60 s would hold two further passes if the loop were still alive.
    f.clock()->advance(std::chrono::seconds(60));
    QCOMPARE(logs.count(QStringLiteral("后台同步：开始检查")), 2);
}

// The limits match the number missing plus 10, capped at 200: 30 - 12 + 10 = 28, 30 - 0 + 10 = 40,
// and 500 - 50 + 10 = 460 becomes 200.
void TestViewModelSync::backgroundLimits_data()
{
    QTest::addColumn<int>("threshold");
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("limit"); // -1: no server fetch
    QTest::newRow("12 of 30") << 30 << 12 << 28;
    QTest::newRow("0 of 30") << 30 << 0 << 40;
    QTest::newRow("50 of 500") << 500 << 50 << 200;
    QTest::newRow("threshold 0") << 0 << 0 << -1;
}

void TestViewModelSync::backgroundLimits()
{
    QFETCH(int, threshold);
    QFETCH(int, stored);
    QFETCH(int, limit);
    ViewModelFixture f(QStringLiteral("vm-bg-limits"));
    const EmailAccount account = f.addAccount(); // the offline service: every fetch fails
    const EmailFolder inbox = f.addFolder(account.id, QStringLiteral("INBOX"), EmailFolderType::inbox);
    // The local Sent folder is created on purpose, so that the last checks show the pass leaving
    // it out.
    await(f.store().ensureLocalSentFolder(account.id));
    f.publishFolders();
    f.seedMessages(account.id, inbox.id, stored);
    f.loadFolderIntoStore(inbox.id, stored);
    f.preferences().set<Setting::emailInitialLoadThreshold>(threshold);
    // Debug lines have to reach the capture for the counts below.
    LevelScope debugLines;
    StoreLogCapture logs;
    auto vm = f.makeViewModel();
    vm->setSelectedAccountId(account.id);
    f.clock()->advance(std::chrono::seconds(35));
    // A pass can wait on the clock as well as on the database, so the clock is stepped until the
    // closing line appears.
    QVERIFY2(advanceUntil(f, [&] { return logs.count(QStringLiteral("后台同步：本轮完成")) == 1; }),
             qPrintable(logs.lines().join(u'\n')));
    if (limit < 0) {
        QCOMPARE(logs.count(QStringLiteral("从服务器同步")), 0);
    } else {
        QCOMPARE(logs.count(QStringLiteral("后台同步：文件夹 INBOX 请求最多 %1 封更早的邮件").arg(limit)), 1);
        // The offline service fails the request, and the pass still finishes: a failed folder is
        // logged once and does not end the loop.
        QCOMPARE(logs.count(QStringLiteral("后台同步失败：INBOX - ")), 1);
    }
    // The local Sent folder is never counted, reloaded or fetched.
    QCOMPARE(logs.count(EmailStore::localSentFolderPath), 0);
    QCOMPARE(logs.count(QStringLiteral("已发送")), 0);
}

// The server holds 12 messages. The first pass fetches them all and learns that there is no older
// mail, so the second must not send a command for it.
void TestViewModelSync::backgroundStopsAskingAnExhaustedFolder()
{
    if (!rigAvailable())
        QSKIP("needs the loopback mail rig (scripts/test-env)");
    const RigUser user = newRigUser(QStringLiteral("vmbg"));
    QList<QDateTime> dates;
    // One message a day, from 1 to 12 days old.
    for (int i = 0; i < 12; ++i)
        dates << QDateTime::currentDateTimeUtc().addDays(-i - 1);
    QVERIFY(appendDated(user, QStringLiteral("INBOX"), dates, QStringLiteral("Thin")));
    auto trace = std::make_shared<ProtocolTrace>();
    ViewModelFixture f(QStringLiteral("vm-bg-exhausted"), true, tracedOptions(user.password, trace));
    const EmailAccount account = storeRigAccount(f, user);
    const auto listed = await(f.mail().fetchFolders(account));
    for (const EmailFolder &folder : *listed)
        await(f.store().findOrMergeFolder(folder));
    EmailFolder inbox;
    for (const EmailFolder &folder : f.store().folders(account.id))
        if (folder.type == EmailFolderType::inbox)
            inbox = folder;
    StoreLogCapture logs;
    auto vm = f.makeViewModel();
    vm->setSelectedAccountId(account.id);
    f.clock()->advance(std::chrono::seconds(35));
    QVERIFY(advanceUntil(f, [&] { return logs.count(QStringLiteral("后台同步：本轮完成")) == 1; }));
    QCOMPARE(logs.count(QStringLiteral("后台同步：文件夹 INBOX 同步了 12 封新邮件")), 1);
    QCOMPARE(f.store().messages().value(inbox.id).size(), 12);
    // Marks the end of the first pass's traffic; only lines after this index are judged below.
    const int afterFirst = trace->all();
    QVERIFY(afterFirst > 0);
    QVERIFY(advanceUntil(f, [&] { return logs.count(QStringLiteral("后台同步：本轮完成")) == 2; }));
    // No login and no command in the second pass; the session the first pass kept may log out
    // once it was idle for the pool's minute.
    {
        QMutexLocker lock(&trace->mutex);
        for (const QString &line : trace->lines.mid(afterFirst))
            if (line.startsWith(QStringLiteral("C: ")))
                QVERIFY2(line.contains(QStringLiteral("LOGOUT")), qPrintable(line));
    }
    QCOMPARE(f.notified.size(), 0);     // older mail is announced to no one
}

void TestViewModelSync::backgroundReadsAFullyReadFolderAgainOnlyOnceItsCountMoves()
{
    // A Spam or Trash folder's read walks the whole account; while the store's count of such a
    // folder stays what its last read found, every later pass leaves the database alone.
    ViewModelFixture f(QStringLiteral("vm-bg-fully-read"));
    const EmailAccount account = f.addAccount(); // the offline service: every fetch fails
    const EmailFolder inbox = f.addFolder(account.id, QStringLiteral("INBOX"), EmailFolderType::inbox);
    const EmailFolder junk = f.addFolder(account.id, QStringLiteral("Junk"), EmailFolderType::spam);
    const EmailFolder trash = f.addFolder(account.id, QStringLiteral("Trash"), EmailFolderType::trash);
    f.publishFolders();
    const QList<EmailMessage> seeded = f.seedMessages(account.id, inbox.id, 5);
    f.loadFolderIntoStore(inbox.id, 5);
    // Far above the five stored messages, so each folder stays short of the threshold and comes up
    // in each pass.
    f.preferences().set<Setting::emailInitialLoadThreshold>(30);
    StoreLogCapture logs;
    // Counts database loads of one folder by the id in the log line, which keeps Junk, Trash and
    // the inbox apart.
    const auto reads = [&](const EmailFolder &folder) {
        return logs.count(QStringLiteral("开始从数据库加载文件夹 %1 的邮件...").arg(uuid::toText(folder.id)));
    };
    auto vm = f.makeViewModel();
    vm->setSelectedAccountId(account.id);
    f.clock()->advance(std::chrono::seconds(35));
    QVERIFY(advanceUntil(f, [&] { return logs.count(QStringLiteral("后台同步：本轮完成")) == 1; }));
    QCOMPARE(reads(junk), 1);
    QCOMPARE(reads(trash), 1);
    QCOMPARE(reads(inbox), 1);

    // Nothing stored changed: the second pass reads none of them again (the server is still asked).
    QVERIFY(advanceUntil(f, [&] { return logs.count(QStringLiteral("后台同步：本轮完成")) == 2; }));
    QCOMPARE(reads(junk), 1);
    QCOMPARE(reads(trash), 1);
    QCOMPARE(reads(inbox), 1);
    // Two failures for two passes: skipping the database read does not skip the request to the
    // server.
    QCOMPARE(logs.count(QStringLiteral("后台同步失败：Junk - ")), 2);

    // A message of the inbox becomes spam; the account's recount moves the Junk folder's count.
    f.data().db().write([&](SqliteConnection &c) {
        // Written past the store, which learns of the change only through the recount that
        // follows.
        c.execute(QStringLiteral("UPDATE email_messages SET is_spam = 1 WHERE id = ?"),
                  {uuid::toText(seeded.constFirst().id)});
    });
    await(f.store().refreshFolderCounts(account.id));
    // Makes sure the recount really moved the count from 0 to 1, since that move is what triggers
    // the new read.
    QCOMPARE(f.store().countCache().count(junk.id), std::optional<qint64>(1));
    QVERIFY(advanceUntil(f, [&] { return logs.count(QStringLiteral("后台同步：本轮完成")) == 3; }));
    QCOMPARE(reads(junk), 2);
    QCOMPARE(f.store().messages().value(junk.id).size(), 1);
    QCOMPARE(f.store().messages().value(junk.id).constFirst().id, seeded.constFirst().id);
    // The inbox's count went down with it, below its list: it is read again; Trash is not.
    QCOMPARE(reads(inbox), 2);
    QCOMPARE(reads(trash), 1);
}

// The pass over all folders loads more for those below 500 stored messages and must leave the
// selected folder's paging state as it was.
void TestViewModelSync::allFoldersPassLeavesPagingAlone()
{
    ViewModelFixture f(QStringLiteral("vm-all-folders"));
    const EmailAccount account = f.addAccount();
    const EmailFolder full = f.addFolder(account.id, QStringLiteral("Full"), EmailFolderType::custom);
    const EmailFolder almost = f.addFolder(account.id, QStringLiteral("Almost"), EmailFolderType::custom);
    const EmailFolder never = f.addFolder(account.id, QStringLiteral("Never"), EmailFolderType::custom);
    f.publishFolders();
    f.seedMessages(account.id, full.id, 500, QStringLiteral("f"));
    f.seedMessages(account.id, almost.id, 499, QStringLiteral("a"));
    f.loadFolderIntoStore(full.id, 500);
    f.loadFolderIntoStore(almost.id, 499);
    // A precondition: Full sits exactly at the limit and Almost one below it, so the two show on
    // which side 500 falls.
    QCOMPARE(f.store().messages().value(full.id).size(), 500);
    auto vm = f.makeViewModel();
    vm->setSelectedAccountId(account.id);
    vm->setFolders(f.store().folders(account.id));
    vm->setSelectedFolderId(full.id);
    // Page 2 with more to come is set by hand, so that a pass which reset the paging or moved it
    // on would show.
    vm->setCurrentPage(2);
    vm->setHasMoreMessages(true);
    StoreLogCapture logs;
    vm->loadMoreForAllFoldersInBackground();
    QVERIFY(advanceUntil(f, [&] { return logs.count(QStringLiteral("后台加载所有文件夹的更多邮件完成")) == 1; }));
    // Full is part of the announced number and is passed over later, when its turn comes.
    QCOMPARE(logs.count(QStringLiteral("开始后台加载所有文件夹的更多邮件，文件夹数: 3")), 1);
    QCOMPARE(logs.count(QStringLiteral("后台加载文件夹 Full 的更多邮件")), 0);
    QCOMPARE(logs.count(QStringLiteral("后台加载文件夹 Almost 的更多邮件")), 1);
    QCOMPARE(logs.count(QStringLiteral("后台加载文件夹 Never 的更多邮件")), 1);
    QCOMPARE(vm->currentPage(), 2);
    QVERIFY(vm->hasMoreMessages());
    QVERIFY(!vm->isLoadingMore());
    Q_UNUSED(never);
}

// Four settings times two ways of sending make eight rows. A receipt is requested only when the
// setting is on and neither the global nor the account's privacy mode is active.
void TestViewModelSync::readReceipt_data()
{
    QTest::addColumn<bool>("superPrivacy");
    QTest::addColumn<bool>("accountPrivacy");
    QTest::addColumn<bool>("setting");
    QTest::addColumn<bool>("requested");
    QTest::addColumn<bool>("undoWay");
    const struct {
        const char *name;
        bool superPrivacy, accountPrivacy, setting, requested;
    } rows[] = {
        {"receipts on", false, false, true, true},
        {"receipts off", false, false, false, false},
        {"super privacy", true, false, true, false},
        {"account privacy", false, true, true, false},
    };
    for (const bool undoWay : {false, true})
        for (const auto &r : rows)
            QTest::addRow("%s, %s", r.name, undoWay ? "after the undo delay" : "at once")
                << r.superPrivacy << r.accountPrivacy << r.setting << r.requested << undoWay;
}

// Sends a real message to the user's own address and looks for the receipt header in what the SMTP
// server spooled, so the decision is checked on the bytes that left.
void TestViewModelSync::readReceipt()
{
    if (!rigAvailable())
        QSKIP("needs the loopback mail rig (scripts/test-env)");
    QFETCH(bool, superPrivacy);
    QFETCH(bool, accountPrivacy);
    QFETCH(bool, setting);
    QFETCH(bool, requested);
    QFETCH(bool, undoWay);
    ViewModelFixture f(QStringLiteral("vm-send"), true, rigMailOptions(m_user.password));
    const EmailAccount account =
        storeRigAccount(f, m_user, [&](EmailAccount &a) { a.isPrivacyModeEnabled = accountPrivacy; });
    QVERIFY(await(f.store().ensureLocalSentFolder(account.id)).ok());
    f.preferences().set<Setting::emailSuperPrivacyMode>(superPrivacy);
    f.preferences().set<Setting::emailReadReceiptEnabled>(setting);
    // Selects the path: with undo on, the message waits out the 1 s delay on its way to delivery,
    // otherwise it is sent at once.
    f.preferences().setBool(Setting::undoSendEnabled, undoWay);
    f.preferences().setInteger(Setting::undoSendDelaySeconds, 1);
    ContactStore contacts(f.data().db());
    UndoSendManager undo;
    RecordingNotificationCenter center;
    PendingSendDelivery::Services services;
    services.mail = &f.mail();
    services.store = &f.store();
    services.contacts = &contacts;
    services.preferences = &f.preferences();
    services.undoSend = &undo;
    services.notifications = &center;
    PendingSendDelivery delivery(services);
    // The view model shares the contacts, the undo manager and the delivery built above, so a
    // delayed send ends up in this delivery. It is declared after them and so is destroyed first,
    // while the objects it points to still exist.
    auto vm = f.makeViewModel([&](EmailViewModel::Services &v) {
        v.contacts = &contacts;
        v.undoSend = &undo;
        v.delivery = &delivery;
    });
    vm->setSelectedAccountId(account.id);
    vm->setComposeDraft(ReplyDraft());
    // A fresh UUID in the subject, since the spool may hold mail from other rows.
    const QString subject = QStringLiteral("Receipt %1").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    // The compose window's send, down the path that runs: at once, or after the undo delay.
    bool returned = false;
    // The context object of the callback: once it goes out of scope the callback no longer runs,
    // which protects the captured locals.
    QObject anchor;
    // Connected and not awaited: a send may wait on the manual clock, which moves only inside
    // advanceUntil.
    QCoro::connect(vm->sendComposeMessage(account, {EmailContact(std::nullopt, m_user.address)}, {}, {}, subject,
                                          QStringLiteral("Hello"), std::nullopt, false),
                   &anchor, [&](const auto &) { returned = true; });
    QByteArray spooled;
    // The spool is searched only after the call has returned, and the mail found is kept for the
    // header check.
    QVERIFY(advanceUntil(f, [&] { return returned && !(spooled = spooledWithSubject(subject)).isEmpty(); }));
    QVERIFY2(!vm->errorMessage(), qPrintable(vm->errorMessage().value_or(QString())));
    QCOMPARE(spooled.contains("Disposition-Notification-To:"), requested);
}

// With no account passed and none selected, the error must come back as a value holding the
// configuration code and a readable text.
void TestViewModelSync::sendWithoutAccountFails()
{
    ViewModelFixture f(QStringLiteral("vm-send-none"));
    auto vm = f.makeViewModel();
    QVERIFY(!vm->selectedAccount());
    OutgoingMessage message;
    message.to = {EmailContact(std::nullopt, QStringLiteral("a@b.org"))};
    message.subject = QStringLiteral("s");
    message.body = QStringLiteral("b");
    const auto sent = await(vm->sendViaService(std::nullopt, message));
    QVERIFY(!sent);
    QCOMPARE(sent.error().code(), EmailServiceError::Code::invalidConfiguration);
    QVERIFY(sent.error().localizedDescription().contains(QStringLiteral("未选择账号")));
}

// The database may not grow (as on a full disk) when a folder's receive begins: its first page
// waits, tried again now and then, and is saved once there is room, in the same receive.
void TestViewModelSync::fullDiskHoldsTheFirstPageUntilThereIsRoom()
{
    if (!rigAvailable())
        QSKIP("needs the loopback mail rig (scripts/test-env)");
    const RigUser user = newRigUser(QStringLiteral("vmfull"));
    QVERIFY(!user.address.isEmpty());
    QList<QDateTime> dates;
    for (int i = 0; i < 40; ++i)
        dates.append(QDateTime::currentDateTimeUtc().addSecs(-60 * (i + 1)));
    QVERIFY(appendDated(user, QStringLiteral("INBOX"), dates, QStringLiteral("Full disk")));
    // Passing false makes the retries run in real time, which the wait of 7 s below relies on.
    ViewModelFixture f(QStringLiteral("vm-full-disk"), false, rigMailOptions(user.password));
    EmailAccount account = rigAccount(user);
    account.isDefault = true;
    EmailDatabase &db = f.data().db();
    db.write([&](SqliteConnection &c) { EmailAccountRow::upsert(c, account); });
    await(f.store().loadAccounts());
    const auto merged =
        await(f.store().findOrMergeFolder(EmailFolder(QUuid::createUuid(), account.id, QStringLiteral("INBOX"),
                                                      EmailFolderType::inbox, QStringLiteral("INBOX"), 0, 0)));
    QVERIFY(merged);
    // Counts the folder's rows in the database itself, so a page that was only held in memory is
    // not taken for a saved one.
    const auto stored = [&] {
        return db.read([&](SqliteConnection &c) {
            return c
                .queryOne(QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE folder_id = ?"),
                          {uuid::toText(merged->id)})
                ->value(0)
                .toInteger();
        });
    };
    // The file may not grow past what it holds now: its next pages are refused as on a full disk.
    db.write([](SqliteConnection &c) {
        // Making the present size the limit lets SQLite refuse any write that needs a new page,
        // with the same error as a full disk. The limit is set on the connection that db.write
        // hands out.
        const qint64 pages = c.queryOne(QStringLiteral("PRAGMA page_count"))->value(0).toInteger();
        c.execute(QStringLiteral("PRAGMA max_page_count = %1").arg(pages));
    });
    // Three states: empty while the receive is running, then true or false once it has ended.
    std::optional<bool> ok;
    qsizetype saved = 0;
    QObject anchor;
    // Connected and not awaited, because the receive is meant to hang until the test makes room.
    QCoro::connect(f.store().syncFolder(account, *merged, 200, &f.mail()), &anchor, [&](const auto &synced) {
        ok = bool(synced);
        if (synced)
            saved = synced->saved.size();
    });
    // An early end also stops the wait, so that a receive which gave up is reported by the next
    // check and not by a timeout here.
    QVERIFY2(spinUntil([&] { return db.writeFault().has_value() || ok.has_value(); }), "no write was refused");
    // Two tries later the receive still waits, and holds nothing.
    QTest::qWait(7000);
    QVERIFY2(!ok.has_value(), "the receive ended on a full disk");
    // No rows at all: the refused page left nothing half written.
    QCOMPARE(stored(), qint64(0));
    // Raises the limit far above the file's size, which amounts to room on the disk.
    db.write([](SqliteConnection &c) { c.execute(QStringLiteral("PRAGMA max_page_count = 1073741823")); });
    QVERIFY2(spinUntil([&] { return ok.has_value(); }), "the receive did not go on once there was room");
    QVERIFY(*ok);
    // The receive that was waiting reports all 40 messages as saved, so the held page was neither
    // lost nor left to a later sync.
    QCOMPARE(saved, qsizetype(40));
    QCOMPARE(stored(), qint64(40));
    // The recorded fault must go once a write succeeds.
    QVERIFY(!db.writeFault().has_value());
}

// Counts folder listings to tell whether overlapping requests share one sync, since a sync of its
// own would list the folders again.
void TestViewModelSync::oneSyncOfAnAccountAtATime()
{
    if (!rigAvailable())
        QSKIP("needs the loopback mail rig (scripts/test-env)");
    const RigUser user = newRigUser(QStringLiteral("vmsyncone"));
    auto trace = std::make_shared<ProtocolTrace>();
    ViewModelFixture f(QStringLiteral("vm-sync-one"), true, tracedOptions(user.password, trace));
    EmailAccount account = storeRigAccount(f, user);
    QVERIFY(appendDated(user, QStringLiteral("INBOX"), {QDateTime::currentDateTimeUtc()}, QStringLiteral("Once")));
    // Counts the client's LIST commands from a given index on. The spaces around the word keep
    // longer words that contain it from matching.
    const auto folderListings = [&](int from) {
        QMutexLocker lock(&trace->mutex);
        int n = 0;
        for (const QString &line : trace->lines.mid(from))
            if (line.startsWith(QStringLiteral("C: ")) && line.contains(QStringLiteral(" LIST ")))
                ++n;
        return n;
    };
    auto vm = f.makeViewModel();
    vm->setSelectedAccountId(account.id);
    int ended = 0;
    auto run = [&]() -> QCoro::Task<> {
        auto syncing = vm->syncAccount(account);
        co_await std::move(syncing);
        ++ended;
    };
    // What one Sync lists on its own.
    int from = trace->all();
    auto alone = run();
    QVERIFY(spinUntil([&] { return ended == 1; }));
    // Measured and not assumed, so the test does not depend on how many LIST commands one sync
    // sends.
    const int listingsOfOne = folderListings(from);
    QVERIFY(listingsOfOne > 0);

    // Asked again twice while it runs (the toolbar, the palette): the requests join the running
    // Sync and end with it.
    from = trace->all();
    ended = 0;
    // All three are started before the event loop turns again, so the second and third find the
    // first still under way.
    auto first = run();
    auto second = run();
    auto third = run();
    QVERIFY(spinUntil([&] { return ended == 3; }));
    // As many listings as one sync makes: the two later requests waited for the running one and
    // sent none themselves.
    QCOMPARE(folderListings(from), listingsOfOne);
    QVERIFY2(!vm->errorMessage(), qPrintable(vm->errorMessage().value_or(QString())));

    // Once it is over, Sync starts a new one.
    from = trace->all();
    ended = 0;
    // The joining ends with the sync: a request made afterwards lists the folders anew.
    auto later = run();
    QVERIFY(spinUntil([&] { return ended == 1; }));
    QCOMPARE(folderListings(from), listingsOfOne);
}

// The order matters because the two syncs are not equals: the window's may join the tool's, but
// not the other way round.
void TestViewModelSync::oneSyncOfAnAccountAcrossProcesses_data()
{
    QTest::addColumn<bool>("windowFirst");
    QTest::newRow("the MCP server's sync_account first, then the window's Sync") << false;
    QTest::newRow("the window's Sync first, then the MCP server's sync_account") << true;
}

// The window's Sync and a real `orvelle --mcp-stdio` child's sync_account of one account on one
// profile, the second asked while the first runs: the rig's server trace shows one folder listing
// and never two sessions at one mailbox. The window's Sync stands on the tool's (which reaches at
// least as far) and ends with it; the tool's call, reaching farther than the window's Sync, waits
// for it and then runs. Every message is stored once.
void TestViewModelSync::oneSyncOfAnAccountAcrossProcesses()
{
    if (!rigAvailable())
        QSKIP("needs the loopback mail rig (scripts/test-env)");
    QFETCH(bool, windowFirst);
    const RigUser user = newRigUser(QStringLiteral("xproc"));
    QVERIFY(!user.address.isEmpty());
    // Three mailboxes beside INBOX, so the server trace must show at least four selected ones.
    for (const QString &name : {QStringLiteral("Projects"), QStringLiteral("Receipts"), QStringLiteral("Travel")}) {
        QVERIFY(createMailbox(user, name));
        QVERIFY(appendDated(user, name, {QDateTime::currentDateTimeUtc()}, name));
    }
    constexpr int inboxMail = 40;
    QVERIFY(generateMessages(user, QStringLiteral("INBOX"), inboxMail));

    // The profile's own database, as the child finds it through the inherited HOME and XDG_*.
    const QString databasePath = EmailDatabase::defaultPath();
    QVERIFY(!databasePath.isEmpty());
    auto trace = std::make_shared<ProtocolTrace>();
    // The fixture is given the profile's database path, so this process and the child work on the
    // same file.
    ViewModelFixture f(QStringLiteral("vm-sync-xproc"), false, tracedOptions(user.password, trace), databasePath);
    EmailAccount account = storeRigAccount(f, user, [](EmailAccount &a) { a.isEnabled = true; });
    // The child cannot see the password provider given to the fixture, so the password goes into
    // the shared credential store, before the child is started.
    EmailCredentialStore::shared().savePassword(user.password, account.id);
    setExposureLevel(QJsonValue(QStringLiteral("full")));
    // The lock file's existence serves below as the sign that a sync is running, and its absence
    // as the sign that both are over.
    const QString lockPath = AccountSyncLock::pathFor(databasePath, account.id);

    MCPClient mcp;
    QVERIFY(mcp.started());
    QVERIFY(mcp.request(QStringLiteral("initialize")).contains(QStringLiteral("result")));
    // Started after the mailboxes were filled, so the set-up's own logins are not counted as
    // listings or selections.
    const QString serverLog = startProtocolLog(user);
    QVERIFY(!serverLog.isEmpty());

    auto vm = f.makeViewModel();
    // Only the row in which the window waits looks at vm->folders() later, and that needs the
    // account to be selected.
    if (!windowFirst)
        vm->setSelectedAccountId(account.id);
    QStringList statuses;
    connect(vm.get(), &EmailViewModel::syncStatusChanged, vm.get(), [&] { statuses << vm->syncStatus(); });
    bool windowDone = false;
    auto windowSync = [&]() -> QCoro::Task<> {
        auto syncing = vm->syncAccount(account);
        co_await std::move(syncing);
        windowDone = true;
    };
    const QJsonObject call{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                           {QStringLiteral("id"), 7},
                           {QStringLiteral("method"), QStringLiteral("tools/call")},
                           {QStringLiteral("params"),
                            QJsonObject{{QStringLiteral("name"), QStringLiteral("sync_account")},
                                        {QStringLiteral("arguments"),
                                         QJsonObject{{QStringLiteral("accountId"), uuid::toText(account.id)}}}}}};
    const auto held = [&] { return QFileInfo::exists(lockPath); };
    // The first sync runs: it holds the account (or, failing that, it is seen listing the folders).
    const auto waitRunning = [&] {
        const auto running = [&] {
            if (held())
                return true;
            // The fallback differs by side: the window's progress shows in its status text, the
            // child's only in the server's log.
            if (windowFirst)
                return std::any_of(statuses.cbegin(), statuses.cend(),
                                   [](const QString &t) { return t.startsWith(QStringLiteral("已获取")); });
            return readServerTrace(serverLog).listings > 0;
        };
        QDeadlineTimer deadline(20000);
        // Short turns of 1 ms, so that the second sync is asked soon after the first one takes
        // hold.
        while (!running() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        return running();
    };
    std::optional<QJsonObject> reply;
    const auto replied = [&] {
        // A message can be read from the child only once, so the first answer is kept and later
        // calls just report it.
        if (!reply)
            reply = mcp.readMessage(1);
        return reply.has_value();
    };

    // An optional, because either branch may start the task while it has to live until the end of
    // the test.
    std::optional<QCoro::Task<>> running;
    if (windowFirst) {
        running.emplace(windowSync());
        QVERIFY2(waitRunning(), "the window's Sync did not start");
        // Only writes the request: the answer is collected in the loop below, while the window's
        // Sync goes on turning.
        mcp.sendLine(QJsonDocument(call).toJson(QJsonDocument::Compact));
    } else {
        mcp.sendLine(QJsonDocument(call).toJson(QJsonDocument::Compact));
        QVERIFY2(waitRunning(), "sync_account did not start");
        running.emplace(windowSync());
    }
    QDeadlineTimer deadline(120000);
    // The event loop has to keep turning while the child works, since the window's Sync runs on
    // it. The answer is polled for once that Sync is done.
    while (!(windowDone && replied()) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QVERIFY2(windowDone, "the window's Sync did not end");
    QVERIFY2(reply, "sync_account did not answer");
    QVERIFY2(!vm->errorMessage(), qPrintable(vm->errorMessage().value_or(QString())));
    QCOMPARE(statuses.first(), QStringLiteral("正在同步..."));
    QCOMPARE(statuses.last(), QStringLiteral("同步完成"));

    // The tool answered in its usual shape, for every server folder.
    const QJsonObject result = reply->value(QStringLiteral("result")).toObject();
    QVERIFY2(!result.value(QStringLiteral("isError")).toBool(), QJsonDocument(result).toJson().constData());
    // The tool's answer is JSON inside a text field of the result's first content entry, so it is
    // parsed a second time.
    const QJsonObject synced = QJsonDocument::fromJson(result.value(QStringLiteral("content"))
                                                           .toArray()
                                                           .at(0)
                                                           .toObject()
                                                           .value(QStringLiteral("text"))
                                                           .toString()
                                                           .toUtf8())
                                   .object();
    QCOMPARE(synced.value(QStringLiteral("accountId")).toString(), uuid::toText(account.id));
    QCOMPARE(synced.value(QStringLiteral("status")).toString(), QStringLiteral("synced"));
    const QJsonArray folders = synced.value(QStringLiteral("folders")).toArray();
    QSet<QString> named;
    for (const QJsonValue &entry : folders) {
        QCOMPARE(entry.toObject().value(QStringLiteral("status")).toString(), QStringLiteral("synced"));
        QVERIFY(entry.toObject().contains(QStringLiteral("messageCount")));
        QVERIFY(entry.toObject().contains(QStringLiteral("newMessageCount")));
        named.insert(entry.toObject().value(QStringLiteral("folder")).toString());
    }
    for (const QString &name : {QStringLiteral("INBOX"), QStringLiteral("Projects"), QStringLiteral("Travel")})
        QVERIFY2(named.contains(name), qPrintable(name));
    // Both syncs are over, so the lock file must be gone.
    QVERIFY(!held());

    // Every message once. The window's Sync reaches back by date, the tool by count: the tool's
    // sync stores the whole inbox, so the window's Sync may stand on it; the tool's call never
    // stands on the window's Sync, and runs after it.
    const auto inboxRows = [&](const char *what) {
        // The argument goes into COUNT(): "*" gives the rows, "DISTINCT m.message_id" the
        // different messages. Equal numbers mean that no message was stored twice.
        return f.data().db().read([&](SqliteConnection &c) {
            return c
                .scalar(
                    QStringLiteral("SELECT COUNT(%1) FROM email_messages m JOIN email_folders d ON d.id = m.folder_id "
                                   "WHERE d.account_id = ? AND d.path = 'INBOX'")
                        .arg(QLatin1String(what)),
                    {uuid::toText(account.id)})
                .toInteger();
        });
    };
    // Checked first, because two counts of zero would be equal as well.
    QVERIFY(inboxRows("*") > 0);
    QCOMPARE(inboxRows("DISTINCT m.message_id"), inboxRows("*"));
    QCOMPARE(inboxRows("*"), qint64(inboxMail));
    // The window that waited reads what the other process stored.
    if (!windowFirst) {
        QVERIFY(!vm->folders().isEmpty());
        bool inboxKnown = false;
        for (const EmailFolder &folder : f.store().folders(account.id))
            inboxKnown = inboxKnown || folder.path == QLatin1String("INBOX");
        QVERIFY(inboxKnown);
    }

    // One listing in both processes together; each mailbox selected once (the window stood on the
    // tool's sync), or once by each, one after the other (the tool ran after the window's Sync).
    ServerTrace server;
    QVERIFY(spinUntil([&] {
        // The server writes its log in its own time, so the files are read again until the listing
        // and four mailboxes appear.
        server = readServerTrace(serverLog);
        return server.listings >= 1 && server.selects.size() >= 4;
    }));
    // The poll stops at the first sufficient state. Another half second lets a second listing or
    // selection reach the log before exact numbers are compared.
    QTest::qWait(500);
    server = readServerTrace(serverLog);
    QCOMPARE(server.listings, 1);
    const int selections = windowFirst ? 2 : 1;
    for (auto it = server.selects.cbegin(); it != server.selects.cend(); ++it)
        QVERIFY2(it.value() == selections,
                 qPrintable(QStringLiteral("%1 selected %2 times").arg(it.key()).arg(it.value())));
    const QHash<QString, QList<SelectionSpan>> spans = readSelectionSpans(serverLog);
    // The number of selections does not tell whether they came in turn, so the time spans of each
    // mailbox are compared too.
    for (auto it = spans.cbegin(); it != spans.cend(); ++it) {
        const QString overlap = overlappingSelection(it.value());
        QVERIFY2(overlap.isEmpty(), qPrintable(it.key() + QStringLiteral(" selected by two at once: ") + overlap));
    }
    // The child must also end normally, with exit code 0, after its input is closed.
    QCOMPARE(mcp.closeAndWait(), 0);
}

// Both orders must give the same pattern, since a folder's sync and a whole sync wait for each
// other and never join.
void TestViewModelSync::folderSyncBesideAWholeSyncAcrossProcesses_data()
{
    QTest::addColumn<bool>("windowFirst");
    QTest::newRow("the MCP server's sync_folder first, then the window's Sync") << false;
    QTest::newRow("the window's Sync first, then the MCP server's sync_folder") << true;
}

// A real `orvelle --mcp-stdio` child's sync_folder of the inbox and the window's Sync of the same
// account, the second asked while the first runs: the one asked second waits for the first and
// then runs itself (a folder's sync is never joined, and never joins). The rig's server trace
// shows the inbox selected by both, one session after the other, never by two at once.
void TestViewModelSync::folderSyncBesideAWholeSyncAcrossProcesses()
{
    if (!rigAvailable())
        QSKIP("needs the loopback mail rig (scripts/test-env)");
    QFETCH(bool, windowFirst);
    const RigUser user = newRigUser(QStringLiteral("xfolder"));
    QVERIFY(!user.address.isEmpty());
    // Two further mailboxes give the whole sync something to do beyond the inbox, which is the
    // only one the tool is asked for.
    for (const QString &name : {QStringLiteral("Projects"), QStringLiteral("Travel")}) {
        QVERIFY(createMailbox(user, name));
        QVERIFY(appendDated(user, name, {QDateTime::currentDateTimeUtc()}, name));
    }
    // Enough that either sync is still at the inbox when the other is asked.
    constexpr int inboxMail = 1500;
    QVERIFY(generateMessages(user, QStringLiteral("INBOX"), inboxMail));

    const QString databasePath = EmailDatabase::defaultPath();
    QVERIFY(!databasePath.isEmpty());
    auto trace = std::make_shared<ProtocolTrace>();
    ViewModelFixture f(QStringLiteral("vm-sync-xfolder"), false, tracedOptions(user.password, trace), databasePath);
    EmailAccount account = storeRigAccount(f, user, [](EmailAccount &a) { a.isEnabled = true; });
    EmailCredentialStore::shared().savePassword(user.password, account.id);
    setExposureLevel(QJsonValue(QStringLiteral("full")));
    // The tool is called with a folder id, so the inbox must be stored before the child is asked
    // about it.
    const auto inbox = await(f.store().findOrMergeFolder(EmailFolder(
        uuid::create(), account.id, QStringLiteral("INBOX"), EmailFolderType::inbox, QStringLiteral("INBOX"), 0, 0)));
    QVERIFY(inbox);
    const QString lockPath = AccountSyncLock::pathFor(databasePath, account.id);

    MCPClient mcp;
    QVERIFY(mcp.started());
    QVERIFY(mcp.request(QStringLiteral("initialize")).contains(QStringLiteral("result")));
    const QString serverLog = startProtocolLog(user);
    QVERIFY(!serverLog.isEmpty());

    auto vm = f.makeViewModel();
    vm->setSelectedAccountId(account.id);
    QStringList statuses;
    connect(vm.get(), &EmailViewModel::syncStatusChanged, vm.get(), [&] { statuses << vm->syncStatus(); });
    bool windowDone = false;
    auto windowSync = [&]() -> QCoro::Task<> {
        auto syncing = vm->syncAccount(account);
        co_await std::move(syncing);
        windowDone = true;
    };
    // The limit of 1000 is below the 1500 messages in the inbox; the row counts at the end follow
    // from that.
    const QJsonObject call{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                           {QStringLiteral("id"), 8},
                           {QStringLiteral("method"), QStringLiteral("tools/call")},
                           {QStringLiteral("params"),
                            QJsonObject{{QStringLiteral("name"), QStringLiteral("sync_folder")},
                                        {QStringLiteral("arguments"),
                                         QJsonObject{{QStringLiteral("folderId"), uuid::toText(inbox->id)},
                                                     {QStringLiteral("limit"), 1000}}}}}};
    // The first sync runs: it holds the account, or (not holding it) it is seen at the inbox.
    const auto waitRunning = [&] {
        const auto running = [&] {
            // Either sign will do: the lock file, or the inbox selected in the server's log. Both
            // syncs go to the inbox, so one test serves both orders.
            return QFileInfo::exists(lockPath) || readServerTrace(serverLog).selects.value(QStringLiteral("INBOX")) > 0;
        };
        QDeadlineTimer deadline(20000);
        while (!running() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        return running();
    };
    std::optional<QJsonObject> reply;
    const auto replied = [&] {
        if (!reply)
            reply = mcp.readMessage(1);
        return reply.has_value();
    };
    std::optional<QCoro::Task<>> running;
    // The second request is sent only after the first sync has been seen running; otherwise the
    // order would be left to chance.
    if (windowFirst) {
        running.emplace(windowSync());
        QVERIFY2(waitRunning(), "the window's Sync did not start");
        mcp.sendLine(QJsonDocument(call).toJson(QJsonDocument::Compact));
    } else {
        mcp.sendLine(QJsonDocument(call).toJson(QJsonDocument::Compact));
        QVERIFY2(waitRunning(), "sync_folder did not start");
        running.emplace(windowSync());
    }
    // Longer than in the test before, as both syncs run here and the inbox is much larger.
    QDeadlineTimer deadline(180000);
    while (!(windowDone && replied()) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QVERIFY2(windowDone, "the window's Sync did not end");
    QVERIFY2(reply, "sync_folder did not answer");
    QVERIFY2(!vm->errorMessage(), qPrintable(vm->errorMessage().value_or(QString())));
    QCOMPARE(statuses.last(), QStringLiteral("同步完成"));
    const QJsonObject result = reply->value(QStringLiteral("result")).toObject();
    QVERIFY2(!result.value(QStringLiteral("isError")).toBool(), QJsonDocument(result).toJson().constData());
    QVERIFY(!QFileInfo::exists(lockPath));

    // Both ran: the window's Sync listed the folders once and the inbox was selected by each, in
    // turn; every message is stored once.
    QTest::qWait(500);
    const ServerTrace server = readServerTrace(serverLog);
    QCOMPARE(server.listings, 1);
    // Two selections, one from each process: joining would have left only one.
    QCOMPARE(server.selects.value(QStringLiteral("INBOX")), 2);
    const QHash<QString, QList<SelectionSpan>> spans = readSelectionSpans(serverLog);
    for (auto it = spans.cbegin(); it != spans.cend(); ++it) {
        const QString overlap = overlappingSelection(it.value());
        QVERIFY2(overlap.isEmpty(), qPrintable(it.key() + QStringLiteral(" selected by two at once: ") + overlap));
    }
    // Looks the rows up by the stored folder's id, which both processes share through the
    // database.
    const auto inboxRows = [&](const char *what) {
        return f.data().db().read([&](SqliteConnection &c) {
            return c
                .scalar(
                    QStringLiteral("SELECT COUNT(%1) FROM email_messages WHERE folder_id = ?").arg(QLatin1String(what)),
                    {uuid::toText(inbox->id)})
                .toInteger();
        });
    };
    // After the window's Sync the tool's call also fills in the older mail the inbox lacks.
    QCOMPARE(inboxRows("*"), qint64(windowFirst ? inboxMail : 1000));
    // Both syncs covered the same recent messages, so equal counts show that the second one
    // recognised what the first had stored.
    QCOMPARE(inboxRows("DISTINCT message_id"), inboxRows("*"));
    QCOMPARE(mcp.closeAndWait(), 0);
}

ORVELLE_TEST(TestViewModelSync)
#include "test_view_model_sync.moc"
