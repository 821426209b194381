// Flags both ways against the loopback Dovecot: another client's \Seen and \Flagged changes reach
// the store at the next receive, a local change the server lacks is sent, never undone. Each case
// runs over the CHANGEDSINCE report and over the FLAGS fetch of the stored UIDs; against a second
// server without CONDSTORE too when the rig names one (ORVELLE_RIG_BASIC_IMAP_TLS_PORT).
#include "../transport/rig_user.h"
#include "database/email_account_row.h"
#include "database/email_folder_row.h"
#include "store_fixture.h"
#include "test_registry.h"

#include "platform/uuid.h"
#include "transport/email_service.h"
#include "transport/email_store_access.h"

#include <QMutex>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// The date is the same in each message, so two of them differ only in subject and Message-ID. The
// empty line after the headers starts the body.
QByteArray mail(const QString &subject, const QString &messageId)
{
    return "From: sender@example.org\r\nTo: me@example.org\r\nSubject: " + subject.toUtf8() +
        "\r\nDate: Mon, 14 Dec 2026 10:00:00 +0000\r\nMessage-ID: " + messageId.toUtf8() +
        "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\nBody\r\n";
}

// Any name other than "basic" means the main server. An unset variable gives 0, which
// bothWays_data uses to leave out the row for the second server.
int serverPort(const QString &server)
{
    return qEnvironmentVariableIntValue(server == QLatin1String("basic") ? "ORVELLE_RIG_BASIC_IMAP_TLS_PORT"
                                                                         : "ORVELLE_RIG_IMAP_TLS_PORT");
}

// Another client of the mailbox (a phone, in real life).
class OtherClient
{
public:
    // The steps run in order and stop at the first that fails, leaving m_ok false. The callers
    // check ok() before they use the session.
    OtherClient(const RigUser &user, int port)
    {
        MailSessionConfig c = rigSessionConfig(user);
        c.port = port;
        m_session = std::make_unique<LibEtPanIMAPSession>(c);
        m_ok = m_session->connect() && m_session->login() && m_session->selectFolder(QStringLiteral("INBOX"));
    }
    bool ok() const { return m_ok; }
    bool store(quint32 uid, LibEtPanIMAPSession::StoredFlag flag, bool set)
    {
        return m_session->storeFlags({uid}, flag, set).ok();
    }
    // Sends a NOOP first, so the session has taken in what changed since its last command. The
    // result is empty both when the fetch fails and when the server reports nothing for that UID.
    std::optional<ReportedFlags> flags(quint32 uid)
    {
        m_session->noop();
        const auto got = m_session->fetchFlags({uid}, std::nullopt);
        if (!got || got->isEmpty())
            return std::nullopt;
        return got->first();
    }

private:
    std::unique_ptr<LibEtPanIMAPSession> m_session;
    bool m_ok = false;
};

} // namespace

class TestStoreFlagSyncRig : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this before each test function and data row, so without the rig the cases are
    // skipped instead of failing.
    void init()
    {
        if (qEnvironmentVariable("ORVELLE_RIG_FIXTURE").isEmpty())
            QSKIP("the mail rig is not running (scripts/test-env)");
    }
    void bothWays_data();
    void bothWays();
    void unchangedFolderCostsOneSelect();
};

// The first two rows use the same server and differ only in whether the stored mod-sequence is
// wiped before each receive. The third needs no wiping, as a server without CONDSTORE has none to
// give, and it exists only when a port is set for it.
void TestStoreFlagSyncRig::bothWays_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("forgetModSeq"); // every receive a FLAGS fetch of the stored UIDs
    QTest::newRow("changed since (CONDSTORE)") << QStringLiteral("main") << false;
    QTest::newRow("FLAGS fetch of stored UIDs") << QStringLiteral("main") << true;
    if (serverPort(QStringLiteral("basic")) > 0)
        QTest::newRow("server without CONDSTORE") << QStringLiteral("basic") << false;
}

// Four messages play one part each: 0 is read elsewhere, 1 is unread elsewhere, 2 is starred
// elsewhere and 3 is read only here. Results are compared in three places: the store's memory
// through local, the rows through stored, and the server through the other client.
void TestStoreFlagSyncRig::bothWays()
{
    QFETCH(QString, server);
    QFETCH(bool, forgetModSeq);
    const RigUser user = newRigUser(QStringLiteral("flags"));
    QVERIFY(!user.address.isEmpty());
    quint32 uids[4];
    for (int i = 0; i < 4; ++i) {
        // Only message 1 starts as read, so that the other client has something to unread. IMAP
        // UIDs are never 0, which leaves 0 free to mean that the append failed.
        uids[i] = appendMessage(user, QStringLiteral("INBOX"),
                                mail(QStringLiteral("Flags %1").arg(i), QStringLiteral("<flags-%1@rig>").arg(i)),
                                i == 1 ? QStringLiteral("\\Seen") : QString());
        QVERIFY(uids[i] > 0);
    }
    StoreFixture fixture(QStringLiteral("flagsrig"));
    EmailAccount account = rigAccount(user);
    account.imapPort = serverPort(server);
    const EmailFolder inbox = serverFolder(account.id, QStringLiteral("INBOX"), EmailFolderType::inbox);
    // The rows are written straight into the database, and the load calls below bring them into
    // memory. The store and the later queries share the same account and folder ids.
    fixture.db().write([&](SqliteConnection &c) {
        EmailAccountRow::upsert(c, account);
        EmailFolderRow::upsert(c, inbox);
    });
    EmailStore &store = fixture.store();
    store.installAsShared();
    await(store.loadAccounts());
    await(store.loadFolders());
    await(store.loadMessages(inbox.id));
    EmailService::Options options = rigOptions(user);
    EmailService service(options);
    // With forgetModSeq the stored mark is set to NULL before each sync. The store then has no
    // point to ask for changes since, and must fetch the flags of the UIDs it holds.
    auto receive = [&] {
        if (forgetModSeq)
            fixture.db().write([&](SqliteConnection &c) {
                c.execute(QStringLiteral("UPDATE email_folders SET flags_modseq = NULL WHERE id = ?"),
                          {uuid::toText(inbox.id)});
            });
        const auto synced = await(store.syncFolder(account, inbox, std::nullopt, &service));
        QVERIFY2(synced, synced ? "" : qPrintable(synced.error().localizedDescription()));
    };
    // Searches the in-memory list by UID and returns a copy, so it has to be called again after
    // each receive to see new values. It is empty when the message is not loaded.
    auto local = [&](int i) {
        for (const EmailMessage &m : store.messages().value(inbox.id))
            if (m.uid == uids[i])
                return std::optional<EmailMessage>(m);
        return std::optional<EmailMessage>();
    };
    // A column name cannot be bound as an SQL parameter, so it goes into the statement text, while
    // folder and UID are bound. The callers pass fixed names only.
    auto stored = [&](int i, const char *column) {
        return fixture.scalar(
            QStringLiteral("SELECT %1 FROM email_messages WHERE folder_id = ? AND uid = ?").arg(QLatin1String(column)),
            {uuid::toText(inbox.id), qint64(uids[i])});
    };

    receive();
    QVERIFY(local(0) && !local(0)->isRead);
    QVERIFY(local(1) && local(1)->isRead);

    // Another client reads 0, unreads 1, stars 2.
    OtherClient other(user, serverPort(server));
    QVERIFY(other.ok());
    using Flag = LibEtPanIMAPSession::StoredFlag;
    QVERIFY(other.store(uids[0], Flag::seen, true));
    QVERIFY(other.store(uids[1], Flag::seen, false));
    QVERIFY(other.store(uids[2], Flag::flagged, true));
    // Meanwhile 3 was read here and the push failed (the row alone changed).
    fixture.db().write([&](SqliteConnection &c) {
        // Only is_read changes; server_seen still holds the unread state the server last reported.
        // That difference is what tells the next receive that the change was made here and has to
        // be sent.
        c.execute(QStringLiteral("UPDATE email_messages SET is_read = 1 WHERE folder_id = ? AND uid = ?"),
                  {uuid::toText(inbox.id), qint64(uids[3])});
    });

    receive();
    QVERIFY(local(0)->isRead);
    QVERIFY(!local(1)->isRead);
    QVERIFY(local(2)->isStarred);
    QCOMPARE(stored(0, "is_read"), 1);
    QCOMPARE(stored(1, "is_read"), 0);
    QCOMPARE(stored(2, "is_starred"), 1);
    // The local read of 3 reached the server and is what the server last reported.
    QCOMPARE(stored(3, "is_read"), 1);
    QCOMPARE(stored(3, "server_seen"), 1);
    QVERIFY(other.flags(uids[3]) && other.flags(uids[3])->seen);

    // A local unread the server has not been told survives a receive in which the server still
    // says read, and is sent.
    fixture.db().write([&](SqliteConnection &c) {
        // Sets two flags in opposite directions on message 0: unread, where the server says read,
        // and starred, where it says not starred. Both must reach the server in the same receive,
        // so it is asked for both below.
        c.execute(
            QStringLiteral("UPDATE email_messages SET is_read = 0, is_starred = 1 WHERE folder_id = ? AND uid = ?"),
            {uuid::toText(inbox.id), qint64(uids[0])});
    });
    receive();
    QCOMPARE(stored(0, "is_read"), 0);
    const auto onServer = other.flags(uids[0]);
    QVERIFY(onServer && !onServer->seen && onServer->flagged);

    // A push made here is recorded: the other client's later change is taken, not overwritten.
    QVERIFY(await(service.setReadState(account, inbox, *local(2), true)));
    // The push itself has to update server_seen, as no receive has run in between. Without this
    // the row would go on looking like a change still to be sent.
    QCOMPARE(stored(2, "server_seen"), 1);
    QVERIFY(other.store(uids[2], Flag::seen, false));
    // Now is_read and server_seen are both 1 while the server says unread. As the two agree,
    // nothing is waiting to be sent and the server's 0 is taken. Message 3 earlier had 1 and 0, so
    // there the local value won.
    fixture.db().write([&](SqliteConnection &c) {
        c.execute(QStringLiteral("UPDATE email_messages SET is_read = 1 WHERE folder_id = ? AND uid = ?"),
                  {uuid::toText(inbox.id), qint64(uids[2])});
    });
    receive();
    QCOMPARE(stored(2, "is_read"), 0);
    QVERIFY(!other.flags(uids[2])->seen);
    EmailStoreAccess::install(nullptr);
}

void TestStoreFlagSyncRig::unchangedFolderCostsOneSelect()
{
    // With CONDSTORE an unchanged folder's flags cost nothing beyond its SELECT (its HIGHESTMODSEQ
    // says nothing changed); a change costs one FETCH.
    const RigUser user = newRigUser(QStringLiteral("flagcost"));
    QVERIFY(generateMessages(user, QStringLiteral("INBOX"), 300));
    StoreFixture fixture(QStringLiteral("flagcost"));
    const EmailAccount account = rigAccount(user);
    const EmailFolder inbox = serverFolder(account.id, QStringLiteral("INBOX"), EmailFolderType::inbox);
    fixture.db().write([&](SqliteConnection &c) {
        EmailAccountRow::upsert(c, account);
        EmailFolderRow::upsert(c, inbox);
    });
    EmailStore &store = fixture.store();
    store.installAsShared();
    await(store.loadAccounts());
    await(store.loadFolders());
    // The list and its mutex are held by shared pointers because the log callback keeps its own
    // copies. The mutex lets a session write its log on one thread while the test counts on
    // another.
    auto sent = std::make_shared<QStringList>();
    auto lock = std::make_shared<QMutex>();
    EmailService::Options options = rigOptions(user);
    options.configureSession = [sent, lock](MailSessionConfig &c, const EmailAccount &) {
        c.protocolLog = [sent, lock](const QString &line) {
            // Only lines the client sent are kept. The server's answers also contain FETCH and
            // FLAGS and would be counted as commands.
            if (line.startsWith(QLatin1String("C: "))) {
                QMutexLocker locker(lock.get());
                sent->append(line);
            }
        };
    };
    EmailService service(options);
    // Counts the commands that fetch flags alone. The fetch that lists new messages asks for the
    // ENVELOPE too, so it is left out.
    auto fetches = [&] {
        QMutexLocker locker(lock.get());
        return int(std::count_if(sent->cbegin(), sent->cend(), [](const QString &l) {
            return l.contains(QLatin1String("FETCH")) && l.contains(QLatin1String("FLAGS")) &&
                !l.contains(QLatin1String("ENVELOPE"));
        }));
    };
    QVERIFY(await(store.syncFolder(account, inbox, std::nullopt, &service)));
    QVERIFY(fixture.scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages")) > 0);
    // The first sync stores the folder's mod-sequence if the server gives one. NULL therefore
    // means there is no CONDSTORE, and the costs checked below would not apply.
    const bool condstore = !fixture.db().read([&](SqliteConnection &c) {
        return c.scalar(QStringLiteral("SELECT flags_modseq FROM email_folders WHERE id = ?"), {uuid::toText(inbox.id)})
            .isNull();
    });
    if (!condstore)
        QSKIP("the rig's server offers no CONDSTORE");
    {
        // Drops the commands of the first sync, which had to fetch everything. The counts below
        // start from here: 0 after an unchanged sync, then 1 in total after one change.
        QMutexLocker locker(lock.get());
        sent->clear();
    }
    QVERIFY(await(store.syncFolder(account, inbox, std::nullopt, &service)));
    QCOMPARE(fetches(), 0);

    OtherClient other(user, serverPort(QStringLiteral("main")));
    QVERIFY(other.ok());
    // Takes the UID from the store's own rows, so the changed message is certain to be one the
    // store holds.
    const quint32 newest = fixture.db().read([](SqliteConnection &c) {
        return quint32(c.scalar(QStringLiteral("SELECT MAX(uid) FROM email_messages")).integer().value_or(0));
    });
    const auto before = other.flags(newest);
    QVERIFY(before);
    // Sets the opposite of the present state, so there is a real change whatever state the message
    // was generated in. If it was read before, the row must end with is_read 0, otherwise with 1.
    QVERIFY(other.store(newest, LibEtPanIMAPSession::StoredFlag::seen, !before->seen));
    QVERIFY(await(store.syncFolder(account, inbox, std::nullopt, &service)));
    QCOMPARE(fetches(), 1);
    QCOMPARE(fixture.scalar(QStringLiteral("SELECT is_read FROM email_messages WHERE uid = ?"), {qint64(newest)}),
             before->seen ? 0 : 1);
    EmailStoreAccess::install(nullptr);
}

ORVELLE_TEST(TestStoreFlagSyncRig)
#include "test_store_flag_sync_rig.moc"
