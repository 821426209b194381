/*
 * Runs EmailService against a live IMAP server and checks which UIDs each sync returns, what the
 * background batches save, and how bodies and attachments are downloaded. One user and one mailbox
 * of 3000 messages are created up front and shared, while each test builds its own FakeStore and
 * service. The foreground part of a sync comes back through await(); the rest arrives in the store
 * and ends with backgroundSyncFinished, so the tests match the two by UID. Mailboxes outlive the
 * test that changes them, so declaration order, which is the order Qt Test runs the slots in,
 * matters.
 */
#include "service_test_support.h"
#include "test_registry.h"
#include "transport/email_service.h"

#include "platform/clock.h"
#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <unistd.h>

using namespace orvelle;
using namespace orvelle::test;

// QSKIP returns from the function it is expanded in, so this has to be a macro: inside a helper
// function only the helper would return and the test would carry on. The do/while makes it a
// single statement.
#define REQUIRE_RIG()                                                                                            \
    do {                                                                                                         \
        if (qEnvironmentVariableIsEmpty("ORVELLE_RIG_IMAP_HOST"))                                                \
            QSKIP("ORVELLE_RIG_IMAP_HOST is not set");                                                           \
    } while (0)

namespace {

// The first attachment is named data.bin in both cases; sameName gives the second one that name
// too, which leaves nothing but position and content to tell them apart. The subject doubles as
// the left half of the Message-ID, so callers pass a distinct subject without spaces.
QByteArray messageWithAttachments(const QString &subject, const QByteArray &a, const QByteArray &b, bool sameName)
{
    const QByteArray nameB = sameName ? "data.bin" : "other.bin";
    return "From: Ann <ann@example.org>\r\nTo: bob@example.org\r\nSubject: " + subject.toUtf8()
        + "\r\nDate: Mon, 14 Dec 2026 10:00:00 +0000\r\nMessage-ID: <" + subject.toUtf8()
        + "@x>\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
          "--b1\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\nHello body\r\n"
          "--b1\r\nContent-Type: application/octet-stream; name=\"data.bin\"\r\n"
          "Content-Disposition: attachment; filename=\"data.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        + a.toBase64() + "\r\n--b1\r\nContent-Type: application/octet-stream; name=\"" + nameB
        + "\"\r\nContent-Disposition: attachment; filename=\"" + nameB + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        + b.toBase64() + "\r\n--b1--\r\n";
}

// This process's TCP connections to the given port on the loopback rig (Linux /proc).
int connectionsToPort(int port)
{
    // The kernel's TCP table covers the whole network namespace, not just this process. The socket
    // inodes behind our own descriptors are therefore collected first and used to filter the
    // table.
    QSet<QByteArray> inodes;
    QDir fds(QStringLiteral("/proc/self/fd"));
    // QDir::System is needed because a socket descriptor links to something that is not a regular
    // file and would otherwise be left out of the listing.
    for (const QString &name : fds.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        char buffer[128] = {};
        const QByteArray path = QFile::encodeName(fds.filePath(name));
        // readlink() does not terminate the string, so the length comes from its return value. A
        // descriptor that is gone by now yields -1, which becomes an empty target and matches no
        // prefix.
        const ssize_t n = ::readlink(path.constData(), buffer, sizeof(buffer) - 1);
        const QByteArray target(buffer, n > 0 ? n : 0);
        // Cuts the inode out of the link text: "socket:[12345]" has 14 characters, so mid(8, 5)
        // gives "12345".
        if (target.startsWith("socket:["))
            inodes.insert(target.mid(8, target.size() - 9));
    }
    int count = 0;
    QFile tcp(QStringLiteral("/proc/self/net/tcp"));
    // -1 keeps an unreadable table apart from a true count of zero; the caller checks for it
    // before using the number.
    if (!tcp.open(QIODevice::ReadOnly))
        return -1;
    tcp.readLine(); // header
    // The table writes ports as four upper-case hex digits, so port 143 becomes ":008F". Without
    // the padding the suffix would not match.
    const QByteArray remoteSuffix = ":" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    while (!tcp.atEnd()) {
        // The columns are padded with runs of spaces; simplified() collapses them so that the
        // split gives fixed field positions.
        const QList<QByteArray> fields = tcp.readLine().simplified().split(' ');
        // sl local remote st ... inode (the tenth field)
        if (fields.size() > 9 && fields[2].endsWith(remoteSuffix) && inodes.contains(fields[9]))
            ++count;
    }
    return count;
}

// Every message passed in must carry a UID, since the optional is dereferenced unchecked. An empty
// list gives 0, which is below any valid IMAP UID.
quint32 maxUid(const QList<EmailMessage> &messages)
{
    quint32 m = 0;
    for (const auto &x : messages)
        m = qMax(m, *x.uid);
    return m;
}

} // namespace

// The tests share the server-side state, not the service: a mailbox made or extended in one slot
// is still there for the slots declared after it.
class TestServiceSync : public QObject
{
    Q_OBJECT
private:
    // Stays default-constructed when the server variable is unset, so each test has to call
    // REQUIRE_RIG() before using it.
    RigUser m_user;
    // Mailbox with 3000 generated messages at first. largeFolderWithLimitAndSince() appends two
    // more, so a test that needs the exact total must be declared before it.
    QString m_big = QStringLiteral("Big3000");

private Q_SLOTS:
    void initTestCase()
    {
        // A plain return rather than QSKIP: skipping here would skip the whole class, whereas this
        // way each test reports its own skip.
        if (qEnvironmentVariableIsEmpty("ORVELLE_RIG_IMAP_HOST"))
            return;
        m_user = newRigUser(QStringLiteral("svcsync"));
        QVERIFY(!m_user.address.isEmpty());
        QVERIFY(generateMessages(m_user, m_big, 3000));
    }

    // The rest of a folder after its first slice: every server UID not stored, newest first, in
    // batches through the store, whatever its date; a complete folder starts nothing.
    void folderRemainderFetchesWhatIsNotStored()
    {
        REQUIRE_RIG();
        auto store = std::make_shared<FakeStore>();
        EmailService::Options options = rigOptions(m_user, store);
        // 2800 messages in batches of at most 50 make at least 56 batches, so any pause between
        // them would add up against the timeout below.
        options.remainderPause = std::chrono::milliseconds(0);
        EmailService service(options);
        const EmailAccount account = rigAccount(m_user);
        const EmailFolder folder = serverFolder(account.id, m_big);
        store->folderList = {folder};
        // The bound is exclusive and above every UID in the folder, so this returns the highest
        // 200 and leaves 3000 - 200 = 2800 for the remainder.
        const auto slice = await(service.syncOlderMessages(account, folder, UINT_MAX, 200));
        QVERIFY(slice.ok());
        QCOMPARE(slice->size(), 200);
        QSet<quint32> stored;
        for (const EmailMessage &m : *slice)
            stored.insert(*m.uid);

        // Connected before the start, since await() lets events run and an early signal would
        // otherwise go unrecorded.
        QSignalSpy finished(&service, &EmailService::backgroundSyncFinished);
        const auto started = await(service.startFolderRemainder(account, folder, stored));
        // The message argument may be evaluated even when the check passes, so error() is asked
        // for only when there is one.
        QVERIFY2(started.ok(), started.ok() ? "" : qPrintable(started.error().localizedDescription()));
        QCOMPARE(started.value(), 2800);
        QVERIFY(finished.wait(180000));
        // Argument 3 lists the UIDs whose save was given up; here every batch must have gone
        // through.
        QVERIFY(finished.first().at(3).value<QList<quint32>>().isEmpty());
        const QList<EmailMessage> saved = store->allSaved();
        QCOMPARE(saved.size(), 2800);
        // Counts the saved mail older than a month. A large number shows that the remainder is
        // chosen by UID and not cut off by date.
        const QDateTime monthAgo = clock::now().addDays(-30);
        int older = 0;
        for (const EmailMessage &m : saved) {
            QVERIFY(!stored.contains(*m.uid));
            older += m.date < monthAgo ? 1 : 0;
        }
        QVERIFY2(older > 2000, qPrintable(QString::number(older)));
        // Newest first: each batch lies wholly below the one before it.
        quint32 below = UINT_MAX;
        // Order inside a batch is left open; only the batches are compared. If one spans 2751 to
        // 2800, below becomes 2751 and the next batch may hold 2750 at most.
        for (const auto &batch : store->batches) {
            QVERIFY(batch.size() <= 50);
            quint32 lowest = UINT_MAX;
            for (const EmailMessage &m : batch) {
                QVERIFY(*m.uid < below);
                lowest = qMin(lowest, *m.uid);
            }
            below = lowest;
        }
        for (const EmailMessage &m : saved)
            stored.insert(*m.uid);

        // The set now holds 200 + 2800 UIDs, the whole folder, so there is nothing left to count
        // or start.
        const auto again = await(service.startFolderRemainder(account, folder, stored));
        QVERIFY(again.ok());
        QCOMPARE(again.value(), 0);
        // One listed task can still be the one from the first call; a second would mean the
        // complete folder had started another.
        QVERIFY(service.backgroundSyncTasks(account.id).size() <= 1);
    }

    // 3 000 messages, a limit above 200 and a since date: date search; the newest 1 000 at once,
    // the rest saved in batches of 50 through the store; the second pass fetches only new UIDs.
    void largeFolderWithLimitAndSince()
    {
        REQUIRE_RIG();
        auto store = std::make_shared<FakeStore>();
        EmailService service(rigOptions(m_user, store));
        const EmailAccount account = rigAccount(m_user);
        const EmailFolder folder = serverFolder(account.id, m_big);
        store->folderList = {folder};
        QSignalSpy finished(&service, &EmailService::backgroundSyncFinished);
        const QDateTime since = clock::now().addDays(-540);
        // The limit of 5000 is larger than the mailbox, so the date is what bounds the result.
        const auto first = await(service.syncMessages(account, folder, since, 5000));
        QVERIFY2(first.ok(), first.ok() ? "" : qPrintable(first.error().localizedDescription()));
        // initialLoadLimit is not overridden here and the foreground part is 1000; the tests that
        // set it to 100 get 100 back.
        QCOMPARE(first->size(), 1000);
        for (const EmailMessage &m : *first)
            QVERIFY(m.date >= since);
        QVERIFY(finished.wait(120000));
        // Signal arguments used by these tests: 1 is the folder id, 2 the number of messages
        // saved, 3 the UIDs that failed and 4 a flag expected to be false when nothing failed.
        const QList<QVariant> args = finished.takeFirst();
        QCOMPARE(args.at(1).toUuid(), folder.id);
        QVERIFY(args.at(3).value<QList<quint32>>().isEmpty());
        QVERIFY(!args.at(4).toBool());
        const QList<EmailMessage> background = store->allSaved();
        QCOMPARE(args.at(2).toInt(), background.size());
        // About three quarters of two years of mail lies after the date; day granularity of SEARCH SINCE.
        QVERIFY2(background.size() > 1000 && background.size() < 1400, qPrintable(QString::number(background.size())));
        for (const auto &batch : store->batches)
            QVERIFY(batch.size() <= 50);
        QSet<quint32> uids;
        quint32 lowestForeground = UINT_MAX;
        for (const EmailMessage &m : *first) {
            uids.insert(*m.uid);
            lowestForeground = qMin(lowestForeground, *m.uid);
        }
        for (const EmailMessage &m : background) {
            QVERIFY(m.date >= since);
            QVERIFY(*m.uid < lowestForeground);
            // Each UID is added after the check, so this catches a message saved twice in the
            // background as well as one already returned in the foreground.
            QVERIFY(!uids.contains(*m.uid));
            uids.insert(*m.uid);
        }

        // Second pass: nothing new, then exactly the two appended messages.
        const quint32 highest = maxUid(*first);
        // The UID passed is an exclusive lower bound. In IMAP a range such as 3001:* still matches
        // the last message when its UID is 3000, so an empty answer shows that this message is not
        // handed back again.
        const auto none = await(service.syncNewMessages(account, folder, highest));
        QVERIFY(none.ok());
        QVERIFY(none->isEmpty());
        const quint32 u1 = appendMessage(m_user, m_big, messageWithAttachments("new-one", "a", "b", false));
        const quint32 u2 = appendMessage(m_user, m_big, messageWithAttachments("new-two", "a", "b", false));
        QVERIFY(u1 > highest && u2 > u1);
        const auto fresh = await(service.syncNewMessages(account, folder, highest));
        QVERIFY(fresh.ok());
        QCOMPARE(fresh->size(), 2);
        // Compared as sets because the order of the answer is not part of what is checked.
        QCOMPARE(QSet<quint32>({*fresh->at(0).uid, *fresh->at(1).uid}), QSet<quint32>({u1, u2}));
        // The largest UID does not wrap to 0 (which would list the whole folder).
        const auto top = await(service.syncNewMessages(account, folder, 4294967295U));
        QVERIFY(top.ok());
        QVERIFY(top->isEmpty());
        // Limit: only the highest new UIDs.
        const auto limited = await(service.syncNewMessages(account, folder, highest, 1));
        QVERIFY(limited.ok());
        QCOMPARE(limited->size(), 1);
        QCOMPARE(*limited->at(0).uid, u2);
    }

    // Older mail by UID: the highest `limit` UIDs below the bound, whatever their dates; nothing
    // below the first UID; a local folder asks no server.
    void olderMessagesBelowAUid()
    {
        REQUIRE_RIG();
        auto store = std::make_shared<FakeStore>();
        EmailService service(rigOptions(m_user, store));
        const EmailAccount account = rigAccount(m_user);
        const EmailFolder folder = serverFolder(account.id, m_big);
        const auto newest = await(service.syncOlderMessages(account, folder, 4294967295U, 50));
        QVERIFY(newest.ok());
        QCOMPARE(newest->size(), 50);
        quint32 lowest = 4294967295U;
        for (const EmailMessage &m : *newest)
            lowest = std::min(lowest, *m.uid);
        // The lowest UID of one page is the exclusive bound of the next: if the first page ends at
        // 2953, this one should hold 2753 to 2952.
        const auto older = await(service.syncOlderMessages(account, folder, lowest, 200));
        QVERIFY(older.ok());
        QCOMPARE(older->size(), 200);
        QSet<quint32> uids;
        for (const EmailMessage &m : *older) {
            QVERIFY(*m.uid < lowest);
            uids.insert(*m.uid);
        }
        QCOMPARE(uids.size(), 200);
        // Holds because the generated mailbox has no gaps in its UIDs; together with the 200
        // distinct values it shows that the pages join without a hole.
        QCOMPARE(*std::max_element(uids.cbegin(), uids.cend()), lowest - 1);
        // Mail years old comes back too: no date bound.
        const auto oldest = await(service.syncOlderMessages(account, folder, 11, 200));
        QVERIFY(oldest.ok());
        QCOMPARE(oldest->size(), 10);
        QVERIFY(oldest->first().date < clock::now().addDays(-365));
        // IMAP UIDs start at 1, so nothing can lie below this bound.
        const auto none = await(service.syncOlderMessages(account, folder, 1, 200));
        QVERIFY(none.ok());
        QVERIFY(none->isEmpty());
        const EmailFolder local(QUuid::createUuid(), account.id, QStringLiteral("Local"), EmailFolderType::custom,
                                QStringLiteral("__LocalSent__"), 0, 0);
        // A mailbox the server does not know makes a sync fail, as selectFailure() shows, so
        // success with an empty list means no folder was selected for it.
        const auto localAnswer = await(service.syncOlderMessages(account, local, 100, 200));
        QVERIFY(localAnswer.ok());
        QVERIFY(localAnswer->isEmpty());
        QVERIFY(store->batches.isEmpty()); // listing only: nothing is saved here
    }

    // A limit of 150 is small enough to be answered in one go: no batch reaches the store and no
    // background task is left. The since date lies ten years back so that it excludes nothing, and
    // the size check accepts a page slightly short of the limit.
    void smallLimitUsesNewestListing()
    {
        REQUIRE_RIG();
        auto store = std::make_shared<FakeStore>();
        EmailService service(rigOptions(m_user, store));
        const EmailAccount account = rigAccount(m_user);
        const EmailFolder folder = serverFolder(account.id, m_big);
        const QDateTime since = clock::now().addDays(-3650);
        const auto r = await(service.syncMessages(account, folder, since, 150));
        QVERIFY(r.ok());
        QVERIFY(r->size() <= 150 && r->size() >= 140);
        QVERIFY(store->batches.isEmpty());
        QVERIFY(service.backgroundSyncTasks(account.id).isEmpty());
    }

    // Two large folders of one account: the second remainder does not abandon the first; a batch
    // whose save fails once is retried, one that keeps failing is reported, also while the next
    // batch's save has already started.
    void remaindersPerFolderAndRetry_data()
    {
        QTest::addColumn<bool>("handsOverEarly");
        QTest::newRow("each batch saved whole first") << false;
        QTest::newRow("next batch starts while one is written") << true;
    }

    void remaindersPerFolderAndRetry()
    {
        REQUIRE_RIG();
        QFETCH(bool, handsOverEarly);
        const RigUser user = m_user;
        // The function runs once per data row with the same user, so a fresh tag keeps the second
        // row from meeting the mailboxes of the first.
        const QString tag = QUuid::createUuid().toString(QUuid::Id128).left(6);
        const QString nameOne = QStringLiteral("One-") + tag, nameTwo = QStringLiteral("Two-") + tag;
        QVERIFY(generateMessages(user, nameOne, 300));
        QVERIFY(generateMessages(user, nameTwo, 300));
        auto store = std::make_shared<FakeStore>();
        store->handsOverEarly = handsOverEarly;
        auto options = rigOptions(user, store);
        // With 300 messages per folder, 100 come back in the foreground and 200 are left, which
        // makes four batches of 50.
        options.initialLoadLimit = 100;
        EmailService service(options);
        const EmailAccount account = rigAccount(user);
        const EmailFolder one = serverFolder(account.id, nameOne);
        const EmailFolder two = serverFolder(account.id, nameTwo);
        // Save call 1 fails once (retried); every save of a batch holding the lowest UID of "Two" fails.
        QSet<quint32> doomed;
        // Returning true makes that save fail. doomed is captured by reference, so the UID
        // inserted further down is seen by the saves that run later.
        store->failSave = [&](int call, const QList<EmailMessage> &batch) {
            // Only the first call fails; its retry arrives under a higher call number and goes
            // through.
            if (call == 1)
                return true;
            // The folder is checked as well as the UID, because both mailboxes contain a message
            // with UID 1.
            for (const auto &m : batch)
                if (m.folderId == two.id && doomed.contains(*m.uid))
                    return true;
            return false;
        };
        // Batches go from newest to oldest, so UID 1 sits in the last one, UIDs 1 to 50. That
        // batch is given up while the three before it are saved.
        doomed.insert(1);
        QSignalSpy finished(&service, &EmailService::backgroundSyncFinished);
        const QDateTime since = clock::now().addDays(-3650);
        const auto r1 = await(service.syncMessages(account, one, since, 1000));
        const auto r2 = await(service.syncMessages(account, two, since, 1000));
        QVERIFY(r1.ok() && r2.ok());
        QCOMPARE(r1->size(), 100);
        QCOMPARE(r2->size(), 100);
        // The size is polled instead of waiting for one emission: the first folder may already
        // have finished during the second await(), and the two may finish in either order.
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 120000);
        // Keyed by folder because the order of the signals is open; two entries also prove that
        // each folder reported.
        QHash<QUuid, QList<QVariant>> byFolder;
        for (const auto &args : finished)
            byFolder.insert(args.at(1).toUuid(), args);
        QCOMPARE(byFolder.size(), 2);
        QCOMPARE(byFolder[one.id].at(2).toInt(), 200);
        QVERIFY(!byFolder[one.id].at(4).toBool());
        // Folder "Two" loses exactly the batch of 50 around UID 1, so 200 - 50 = 150 are counted
        // as saved.
        const auto failed = byFolder[two.id].at(3).value<QList<quint32>>();
        QCOMPARE(failed.size(), 50);
        QVERIFY(failed.contains(1));
        QCOMPARE(byFolder[two.id].at(2).toInt(), 150);

        // The next sync of the folder finds exactly the batch that was dropped.
        QSet<quint32> stored;
        // 100 foreground and 150 background messages make 250 stored UIDs, leaving 50 of the 300
        // missing.
        for (const EmailMessage &m : *r2)
            stored.insert(*m.uid);
        for (const EmailMessage &m : store->allSaved())
            if (m.folderId == two.id)
                stored.insert(*m.uid);
        store->failSave = nullptr;
        // A limit of 0 only counts: it returns how many are missing and fetches none.
        const auto counted = await(service.syncMissingMessages(account, two, stored, 0));
        QVERIFY(counted.ok());
        QCOMPARE(counted->remainingCount, 50);
        QVERIFY(counted->messages.isEmpty());
        // remainingCount is what is left after this page: 50 missing less 30 fetched gives 20.
        // Adding the page to stored is what makes the next call return those 20.
        const auto page = await(service.syncMissingMessages(account, two, stored, 30));
        QVERIFY(page.ok());
        QCOMPARE(page->messages.size(), 30);
        QCOMPARE(page->remainingCount, 20);
        QSet<quint32> refetched;
        for (const EmailMessage &m : page->messages) {
            QVERIFY(failed.contains(*m.uid));
            refetched.insert(*m.uid);
            stored.insert(*m.uid);
        }
        QCOMPARE(refetched.size(), 30);
        const auto rest = await(service.syncMissingMessages(account, two, stored, 30));
        QVERIFY(rest.ok());
        QCOMPARE(rest->messages.size(), 20);
        QCOMPARE(rest->remainingCount, 0);
        // Older than a UID, as the view model pages: the highest ones below it.
        const auto older = await(service.syncOlderMessages(account, two, 11, 5));
        QVERIFY(older.ok());
        QList<quint32> olderUids;
        for (const EmailMessage &m : *older)
            olderUids.append(*m.uid);
        std::sort(olderUids.begin(), olderUids.end());
        QCOMPARE(olderUids, (QList<quint32>{6, 7, 8, 9, 10}));
    }

    // The background batches of one folder: one session each, and a batch's session selects the
    // folder only after the batch before it has its headers, so the two never hold the mailbox at
    // once; every UID of the remainder is saved.
    void remainderSelectsAfterThePreviousFetch()
    {
        REQUIRE_RIG();
        const QString name = QStringLiteral("Order-") + QUuid::createUuid().toString(QUuid::Id128).left(6);
        QVERIFY(generateMessages(m_user, name, 300));
        auto store = std::make_shared<FakeStore>();
        auto options = rigOptions(m_user, store);
        options.initialLoadLimit = 100;
        EmailService service(options);
        const EmailAccount account = rigAccount(m_user);
        const EmailFolder folder = serverFolder(account.id, name);
        QSignalSpy finished(&service, &EmailService::backgroundSyncFinished);
        // The batches' sessions log out on their own; all of them are closed once the remainder ends
        // (the foreground sync's session waits in the pool for the next operation).
        const int connectionsBefore = connectionsToPort(account.imapPort);
        QVERIFY(connectionsBefore >= 0);
        int connectionsAtFinish = -1;
        // Sampled when the signal is delivered, not after the wait, so that sessions closing later
        // cannot hide one left open. Pooled sessions are subtracted because they stay open on
        // purpose.
        connect(&service, &EmailService::backgroundSyncFinished, this, [&] {
            connectionsAtFinish = connectionsToPort(account.imapPort) - service.pooledSessionCount(account.id);
        });
        // Has to exist before the sync starts, since the checks below rebuild the order of events
        // from the log lines.
        LogCapture log;
        const auto first = await(service.syncMessages(account, folder, clock::now().addDays(-3650), 1000));
        QVERIFY(first.ok());
        QCOMPARE(first->size(), 100);
        QVERIFY(finished.wait(120000));
        QCOMPARE(finished.first().at(2).toInt(), 200);
        QSet<quint32> saved;
        for (const EmailMessage &m : store->allSaved())
            saved.insert(*m.uid);
        QCOMPARE(saved.size(), 200);
        QCOMPARE(connectionsAtFinish, connectionsBefore);

        const QStringList lines = log.lines();
        // indexOf() with a regular expression must match the whole line, hence the ".*" on both
        // sides. The line announces the start of the background sync; beginning there leaves the
        // foreground session and its select out of the counts. The searched texts are the
        // service's own log messages, so rewording one breaks this test.
        const qsizetype from = lines.indexOf(QRegularExpression(QStringLiteral(".*开始后台同步剩余.*")));
        QVERIFY(from >= 0);
        int sessions = 0, selects = 0, fetched = 0;
        for (qsizetype i = from; i < lines.size(); ++i) {
            const QString &line = lines[i];
            if (line.contains(QStringLiteral("创建新的 IMAP 会话")))
                ++sessions;
            if (line.contains(QStringLiteral("选择文件夹成功: ") + name)) {
                ++selects;
                // Select number n needs n - 1 finished fetches before it: the third select after
                // only one fetch gives 3 <= 2 and fails.
                QVERIFY2(selects <= fetched + 1,
                         qPrintable(QStringLiteral("select %1 after %2 fetches").arg(selects).arg(fetched)));
            }
            if (line.contains(QStringLiteral("批量获取完成: 50 封邮件头")))
                ++fetched;
        }
        // 200 remaining messages in batches of 50 give four of each.
        QCOMPARE(sessions, 4);
        QCOMPARE(selects, 4);
        QCOMPARE(fetched, 4);
    }

    void bodyRawAndAttachments()
    {
        REQUIRE_RIG();
        auto store = std::make_shared<FakeStore>();
        EmailService service(rigOptions(m_user, store));
        const EmailAccount account = rigAccount(m_user);
        // sameNamedAttachmentsByPosition() also uses this mailbox without creating it, so this
        // test has to run first.
        QVERIFY(createMailbox(m_user, QStringLiteral("Attach")));
        const EmailFolder folder = serverFolder(account.id, QStringLiteral("Attach"));
        const QByteArray a = QByteArray(3000, 'A') + "\x00\x01\xff";
        const QByteArray b = "second attachment bytes";
        const QByteArray source = messageWithAttachments("with-files", a, b, false);
        const quint32 uid = appendMessage(m_user, QStringLiteral("Attach"), source);
        QVERIFY(uid > 0);
        // Only the UID is filled in: body, raw source and attachments are found on the server from
        // the folder and this number.
        EmailMessage message;
        message.uid = uid;

        const auto body = await(service.fetchMessageBody(account, folder, message));
        QVERIFY2(body.ok(), body.ok() ? "" : qPrintable(body.error().localizedDescription()));
        QVERIFY(body->textBody && body->textBody->contains(QStringLiteral("Hello body")));
        QCOMPARE(body->attachments.size(), 2);
        QVERIFY(!body->wasTruncated);

        const auto raw = await(service.fetchRawMessage(account, folder, message));
        QVERIFY(raw.ok());
        QCOMPARE(raw->size(), source.size());

        // Fetching never marked it read (BODY.PEEK[]).
        const auto headers = await(service.syncNewMessages(account, folder, uid - 1));
        QVERIFY(headers.ok() && headers->size() == 1);
        QVERIFY(!headers->first().isRead);

        // Direct part path.
        EmailAttachment direct;
        direct.filename = body->attachments[0].filename;
        direct.mimeType = body->attachments[0].mimeType;
        direct.partPath = body->attachments[0].partPath;
        direct.encoding = body->attachments[0].encoding;
        const auto p1 = await(service.downloadAttachment(account, folder, message, direct));
        QVERIFY2(p1.ok(), p1.ok() ? "" : qPrintable(p1.error().localizedDescription()));
        QFile f1(*p1);
        QVERIFY(f1.open(QIODevice::ReadOnly));
        // The file must hold the decoded content, not the base64 text of the part.
        QCOMPARE(f1.readAll(), a);
        // None of these three bits may be set: mode 0600 passes, 0644 does not.
        QCOMPARE(QFileInfo(*p1).permissions() & (QFile::ExeOwner | QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
        QVERIFY(p1->startsWith(paths::privateTempDir().path));

        // Fallback by name (no part path), and by the one part of the MIME type after a rename.
        EmailAttachment byName;
        byName.filename = QStringLiteral("other.bin");
        byName.mimeType = QStringLiteral("application/octet-stream");
        const auto p2 = await(service.downloadAttachment(account, folder, message, byName));
        QVERIFY(p2.ok());
        QFile f2(*p2);
        QVERIFY(f2.open(QIODevice::ReadOnly));
        QCOMPARE(f2.readAll(), b);
        // A second download must get its own path, or it would overwrite the first file.
        QVERIFY(*p2 != *p1);

        // Renamed, and both parts share the MIME type: size decides; nothing fits: fail, never guess.
        EmailAttachment renamed;
        renamed.filename = QStringLiteral("renamed.bin");
        renamed.mimeType = QStringLiteral("application/octet-stream");
        // The size is taken from the fetched structure so that it is in the service's own unit.
        // The two attachments differ in length, so it fits only the second.
        renamed.size = body->attachments[1].size;
        const auto p3 = await(service.downloadAttachment(account, folder, message, renamed));
        QVERIFY(p3.ok());
        // No part has this size, and neither name nor type settles it, so the download has to fail
        // with an error naming the attachment.
        renamed.size = 1;
        const auto p4 = await(service.downloadAttachment(account, folder, message, renamed));
        QVERIFY(!p4.ok());
        QCOMPARE(p4.error().localizedDescription(), QStringLiteral("解析错误: 未在邮件中找到附件：renamed.bin"));
    }

    void sameNamedAttachmentsByPosition()
    {
        REQUIRE_RIG();
        auto store = std::make_shared<FakeStore>();
        EmailService service(rigOptions(m_user, store));
        const EmailAccount account = rigAccount(m_user);
        const EmailFolder folder = serverFolder(account.id, QStringLiteral("Attach"));
        const QByteArray a = "first-part", b = "other-part"; // same length, same name
        const quint32 uid = appendMessage(m_user, QStringLiteral("Attach"), messageWithAttachments("twins", a, b, true));
        QVERIFY(uid > 0);
        EmailMessage message;
        message.uid = uid;
        EmailAttachment first, second;
        first.filename = second.filename = QStringLiteral("data.bin");
        first.mimeType = second.mimeType = QStringLiteral("application/octet-stream");
        // The size of a part is its encoded length: 10 bytes become 16 base64 characters, the same
        // for both.
        first.size = second.size = QByteArray(a.toBase64()).size();
        // Name, type and size are equal, so the place of an attachment in this list is what
        // selects the part on the server.
        message.attachments = {first, second};
        const auto p = await(service.downloadAttachment(account, folder, message, second));
        QVERIFY(p.ok());
        QFile f(*p);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), b);
        // Not one of the message's stored attachments: ambiguous, so it fails.
        EmailAttachment stranger = second;
        // Everything but the id still equals the second attachment, so the id is what ties an
        // attachment to its place in the message's list.
        stranger.id = QUuid::createUuid();
        QVERIFY(!await(service.downloadAttachment(account, folder, message, stranger)).ok());
    }

    void selectFailure()
    {
        REQUIRE_RIG();
        auto store = std::make_shared<FakeStore>();
        EmailService service(rigOptions(m_user, store));
        const EmailAccount account = rigAccount(m_user);
        const auto r = await(service.syncMessages(account, serverFolder(account.id, QStringLiteral("NoSuchBox"))));
        QVERIFY(!r.ok());
        // A failed select shares the connectionFailed code, so the start of the text is what
        // identifies the step. Only this prefix is compared, which leaves the rest of the message
        // free to vary.
        QCOMPARE(r.error().code(), EmailServiceError::Code::connectionFailed);
        QVERIFY(r.error().text().startsWith(QStringLiteral("选择文件夹失败: ")));
    }
};

// The Q_OBJECT class is declared in a .cpp file, so the generated .moc has to be included after
// it; otherwise its meta-object would be missing at link time.
ORVELLE_TEST(TestServiceSync)
#include "test_service_sync.moc"
