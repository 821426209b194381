// The write tools of the real binary over stdio against the rig's Dovecot, checked from a second
// IMAP session; and a scripting call over the session bus that waits for the server while the
// main thread keeps its timers.
#include "automation_test_support.h"
#include "main_thread_stall_meter.h"

#include "automation/mcp_tag_tools.h"
#include "automation/orvelle_scripting.h"
#include "database/email_account_row.h"
#include "database/email_credential_store.h"
#include "database/email_database.h"
#include "mcp_test_client.h"
#include "platform/uuid.h"
#include "service_test_support.h"
#include "store/email_store.h"
#include "test_env.h"
#include "test_registry.h"
#include "transport/libetpan/lib_etpan_imap_session.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// The subject is the key by which serverMailbox and messageBySubject find a message again, so a
// test that adds mail needs a subject not yet used in that folder. Subject and address go into the
// headers as plain UTF-8 bytes with no header encoding, which suits the ASCII names used here.
QByteArray rawMessage(const QString &to, const QString &subject, const QString &messageId)
{
    // Mail headers end in CRLF, and the empty line after Content-Type is what separates them from
    // the body. The body repeats the subject, so two messages with different subjects also differ
    // in content.
    return "From: fixture@example.org\r\nTo: " + to.toUtf8() + "\r\nSubject: " + subject.toUtf8() +
        "\r\nDate: Mon, 14 Dec 2026 10:00:00 +0000\r\nMessage-ID: " + messageId.toUtf8() +
        "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\nBody of " + subject.toUtf8() + "\r\n";
}

// The defaults matter: looking up an absent subject with value() yields uid 0 and both flags
// false, the same as an unread, unstarred message. Use contains() where presence itself is the
// point.
struct ServerMessage {
    quint32 uid = 0;
    bool seen = false;
    bool flagged = false;
};

// The mailbox as another client sees it: subject -> state.
QHash<QString, ServerMessage> serverMailbox(const RigUser &user, const QString &name)
{
    // Each call asks the rig again and returns a snapshot, so a test has to call this anew after a
    // tool has run. Entries are keyed by subject; two messages with the same subject in one
    // mailbox would collapse into one entry.
    QHash<QString, ServerMessage> out;
    const auto mailbox = rigMailbox(user, name);
    for (auto it = mailbox.cbegin(); it != mailbox.cend(); ++it)
        out.insert(it.key(),
                   {it->value(QStringLiteral("uid")).toUInt(), it->value(QStringLiteral("seen")).toBool(),
                    it->value(QStringLiteral("flagged")).toBool()});
    return out;
}

// The account is part of the lookup because several accounts can each have a folder with the path
// INBOX. A missing row and an id that does not parse both come back as a null QUuid, so callers
// test isNull().
QUuid folderByPath(const QUuid &accountId, const QString &path)
{
    return EmailDatabase::shared().read([&](SqliteConnection &db) {
        const auto row = db.queryOne(QStringLiteral("SELECT id FROM email_folders WHERE account_id = ? AND path = ?"),
                                     {uuid::toText(accountId), path});
        return row ? uuid::parse(row->value(0).toText()).value_or(QUuid()) : QUuid();
    });
}

// The folder picks between copies of one message, as with Delta, which sits in INBOX and in
// Archive. Rows flagged is_deleted are not filtered out, and a missing row gives a null QUuid.
QUuid messageBySubject(const QUuid &folderId, const QString &subject)
{
    return EmailDatabase::shared().read([&](SqliteConnection &db) {
        const auto row =
            db.queryOne(QStringLiteral("SELECT id FROM email_messages WHERE folder_id = ? AND subject = ?"),
                        {uuid::toText(folderId), subject});
        return row ? uuid::parse(row->value(0).toText()).value_or(QUuid()) : QUuid();
    });
}

// Changes the stored row and leaves m_account alone, so m_account.imapPort still holds the real
// port for putting it back. The server process is affected because it works from the same
// database.
void setImapPort(const QUuid &accountId, int port)
{
    EmailDatabase::shared().write([&](SqliteConnection &db) {
        db.execute(QStringLiteral("UPDATE email_accounts SET imap_port = ? WHERE id = ?"),
                   {port, uuid::toText(accountId)});
    });
}

} // namespace

// Qt runs the slots in the order they are declared, and these build on each other: Alpha is read,
// unread and then moved away, Beta is starred and then deleted, and Gamma must stay in INBOX
// unread until the last test marks it. Inserting or reordering a test means checking which
// messages it still finds.
class TestAutomationRig : public QObject
{
    Q_OBJECT

    RigUser m_user;
    // The account as it was first stored. It supplies the id for the lookups and the port that is
    // restored after the unreachable-server check.
    EmailAccount m_account;
    // One server process serves most of the tests. It stays null when the rig is absent, which
    // cleanupTestCase has to allow for.
    std::unique_ptr<MCPClient> m_client;

    // Sends one tools/call and hands back the JSON object inside the first text item of the reply.
    // On failure that text is a message rather than JSON, so the result is an empty object and its
    // fields read as empty, 0 or false. Pass an error pointer when a failure is expected or must
    // be checked: it is then set on each call, to an empty string on success, and no warning is
    // printed.
    QJsonObject call(const QString &name, const QJsonObject &arguments, QString *error = nullptr)
    {
        // Static, so the number keeps rising over all calls: the first request carries 5001, the
        // next 5002. The reply's id is not compared with it; calls are made strictly one after
        // another and the next message read is taken as the answer.
        static int id = 5000;
        const QJsonObject message{{"jsonrpc", "2.0"},
                                  {"id", ++id},
                                  {"method", "tools/call"},
                                  {"params", QJsonObject{{"name", name}, {"arguments", arguments}}}};
        m_client->sendLine(QJsonDocument(message).toJson(QJsonDocument::Compact));
        // No reply becomes an empty object here, which the lines below turn into the failure text
        // "no reply".
        const QJsonObject reply = m_client->readMessage(180000).value_or(QJsonObject());
        const QJsonObject result = reply.value("result").toObject();
        QString failure =
            reply.isEmpty() ? QStringLiteral("no reply") : reply.value("error").toObject().value("message").toString();
        // A tool can fail inside a well-formed reply: there is no JSON-RPC error then, but isError
        // is set and the reason is in the first content item. That reason replaces the failure
        // text found so far.
        if (result.value("isError").toBool())
            failure = result.value("content").toArray().at(0).toObject().value("text").toString();
        if (error)
            *error = failure;
        else if (!failure.isEmpty())
            qWarning("%s failed: %s", qPrintable(name), qPrintable(failure));
        const QString text =
            reply.value("result").toObject().value("content").toArray().at(0).toObject().value("text").toString();
        return QJsonDocument::fromJson(text.toUtf8()).object();
    }

private Q_SLOTS:
    // Skipped here, not in initTestCase: a skip there makes Qt skip every later class of the run too.
    void init()
    {
        if (m_rigMissing)
            QSKIP("the mail rig is not running");
    }
    void initTestCase()
    {
        if (!rigAvailable()) {
            m_rigMissing = true;
            return;
        }
        m_user = newRigUser(QStringLiteral("writer"));
        QVERIFY(!m_user.address.isEmpty());
        // Archive has to exist on the server before the first sync, since the sync is what creates
        // its row; the last check of this function confirms that it did.
        QVERIFY(createMailbox(m_user, QStringLiteral("Archive")));
        for (const char *subject : {"Alpha", "Beta", "Gamma"})
            QVERIFY(appendMessage(m_user, QStringLiteral("INBOX"),
                                  rawMessage(m_user.address, QLatin1String(subject),
                                             QStringLiteral("<%1@rig.test>").arg(QLatin1String(subject)))));
        // Another client's message, marked deleted but not yet expunged.
        QVERIFY(appendMessage(m_user, QStringLiteral("INBOX"),
                              rawMessage(m_user.address, QStringLiteral("Other"), QStringLiteral("<other@rig.test>")),
                              QStringLiteral("\\Deleted")));

        // The account row, its password and the access level are stored before the binary starts,
        // so its first tool call already finds an account it can log in to and a level that
        // exposes the write tools.
        clearMail();
        m_account = rigAccount(m_user);
        m_account.isEnabled = true;
        m_account.isDefault = true;
        EmailDatabase::shared().write([this](SqliteConnection &db) { EmailAccountRow::upsert(db, m_account); });
        EmailCredentialStore::shared().savePassword(m_user.password, m_account.id);
        setLevel(QStringLiteral("full"));

        m_client = std::make_unique<MCPClient>();
        QVERIFY(m_client->started());
        // MCP expects the initialize handshake before other requests, so this comes ahead of the
        // first tools/call.
        QVERIFY(m_client->request(QStringLiteral("initialize")).contains(QStringLiteral("result")));
        // Fills the folder and message rows. Until it has run, folderByPath and messageBySubject
        // find nothing for this account.
        QCOMPARE(call(QStringLiteral("sync_account"), {{"accountId", uuid::toText(m_account.id)}})
                     .value("status")
                     .toString(),
                 QStringLiteral("synced"));
        QVERIFY(!folderByPath(m_account.id, QStringLiteral("Archive")).isNull());
    }

    void cleanupTestCase()
    {
        // Closing the client ends the server process, and exit code 0 is part of what is tested.
        if (m_client)
            QCOMPARE(m_client->closeAndWait(), 0);
    }

    void readAndUnreadSetSeen()
    {
        const QUuid alpha = messageBySubject(folderByPath(m_account.id, "INBOX"), "Alpha");
        QVERIFY(!alpha.isNull());
        // isRead is left out on purpose: the tool then marks the message as read. The second call
        // below passes false to go the other way.
        QJsonObject result = call(QStringLiteral("mark_message_read"), {{"messageId", uuid::toText(alpha)}});
        QCOMPARE(result.value("serverConfirmed").toBool(), true);
        // The server is asked as well as the row, because a tool that changed the local state
        // alone would pass the column check.
        QVERIFY(serverMailbox(m_user, "INBOX").value("Alpha").seen);
        QCOMPARE(column(alpha, "is_read").toInt(), 1);
        call(QStringLiteral("mark_message_read"), {{"messageId", uuid::toText(alpha)}, {"isRead", false}});
        QVERIFY(!serverMailbox(m_user, "INBOX").value("Alpha").seen);
        QCOMPARE(column(alpha, "is_read").toInt(), 0);
    }

    void starSetsFlaggedAndSkipsTheServerWhenAlreadySet()
    {
        const QUuid beta = messageBySubject(folderByPath(m_account.id, "INBOX"), "Beta");
        call(QStringLiteral("set_message_starred"), {{"messageId", uuid::toText(beta)}, {"isStarred", true}});
        QVERIFY(serverMailbox(m_user, "INBOX").value("Beta").flagged);
        QCOMPARE(column(beta, "is_starred").toInt(), 1);

        // With the server out of reach, a star already in that state still succeeds: no connection.
        QTcpServer closed;
        // Listening without a port number makes the system pick a free one. Closing the listener
        // at once leaves a port where nothing answers, so a connection attempt is refused quickly
        // instead of timing out.
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const int port = closed.serverPort();
        closed.close();
        setImapPort(m_account.id, port);
        QString error;
        const QJsonObject again = call(QStringLiteral("set_message_starred"),
                                       {{"messageId", uuid::toText(beta)}, {"isStarred", true}}, &error);
        QCOMPARE(error, QString());
        // Beta is already starred in the row, so the tool has nothing to send and still reports
        // the state as confirmed.
        QCOMPARE(again.value("serverConfirmed").toBool(), true);
        // Removing the star differs from the stored state, so this call has to connect and fails
        // on the dead port.
        call(QStringLiteral("set_message_starred"), {{"messageId", uuid::toText(beta)}, {"isStarred", false}}, &error);
        QVERIFY(!error.isEmpty()); // this one needs the server
        // A failed server step must leave the row untouched: the star is still 1, in line with the
        // server.
        QCOMPARE(column(beta, "is_starred").toInt(), 1);
        // The later tests talk to the real server again and need the real port.
        setImapPort(m_account.id, m_account.imapPort);
    }

    void copiesElsewhereReachTheServerAtOnce()
    {
        // One message in two folders: the tools change both copies, and both servers' copies at once.
        const QByteArray delta =
            rawMessage(m_user.address, QStringLiteral("Delta"), QStringLiteral("<delta@rig.test>"));
        // The same bytes go to both folders, so the two copies share one Message-ID.
        QVERIFY(appendMessage(m_user, QStringLiteral("INBOX"), delta));
        QVERIFY(appendMessage(m_user, QStringLiteral("Archive"), delta));
        // The copies were appended after the first sync, so a second one is needed before they
        // have rows to look up.
        QCOMPARE(call(QStringLiteral("sync_account"), {{"accountId", uuid::toText(m_account.id)}})
                     .value("status")
                     .toString(),
                 QStringLiteral("synced"));
        const QUuid inboxCopy = messageBySubject(folderByPath(m_account.id, "INBOX"), "Delta");
        const QUuid archiveCopy = messageBySubject(folderByPath(m_account.id, "Archive"), "Delta");
        QVERIFY(!inboxCopy.isNull() && !archiveCopy.isNull());

        // Checked right after each call: no receive runs in between.
        call(QStringLiteral("mark_message_read"), {{"messageId", uuid::toText(inboxCopy)}});
        // The call named the INBOX copy; the Archive copy is the one checked, on the server and
        // then in its row.
        QVERIFY(serverMailbox(m_user, "Archive").value("Delta").seen);
        QCOMPARE(column(archiveCopy, "server_seen").toInt(), 1);
        call(QStringLiteral("set_message_starred"), {{"messageId", uuid::toText(inboxCopy)}, {"isStarred", true}});
        QVERIFY(serverMailbox(m_user, "Archive").value("Delta").flagged);
        // Now the other way round, starting from the Archive copy, so neither folder is treated as
        // the leading one.
        call(QStringLiteral("mark_message_read"), {{"messageId", uuid::toText(archiveCopy)}, {"isRead", false}});
        QVERIFY(!serverMailbox(m_user, "INBOX").value("Delta").seen);
        QVERIFY(!serverMailbox(m_user, "Archive").value("Delta").seen);
        QCOMPARE(column(inboxCopy, "is_read").toInt(), 0);
    }

    void moveLandsInTheTargetWithItsNewUid()
    {
        const QUuid inbox = folderByPath(m_account.id, "INBOX");
        const QUuid archive = folderByPath(m_account.id, "Archive");
        const QUuid alpha = messageBySubject(inbox, "Alpha");
        const QJsonObject result =
            call(QStringLiteral("move_message"),
                 {{"messageId", uuid::toText(alpha)}, {"targetFolderId", uuid::toText(archive)}});
        QCOMPARE(result.value("movedTo").toString(), uuid::toText(archive));
        const auto archived = serverMailbox(m_user, "Archive");
        QVERIFY(archived.contains("Alpha"));
        QVERIFY(!serverMailbox(m_user, "INBOX").contains("Alpha"));
        // A move keeps the row and its id: alpha is still valid and has only changed folder.
        QCOMPARE(column(alpha, "folder_id").toString(), uuid::toText(archive));
        // A UID is valid within one mailbox, so the old INBOX number must not survive the move.
        // The row may hold null, or else the UID the server gave the message in Archive.
        const QJsonValue uid = column(alpha, "uid");
        QVERIFY(uid.isNull() || quint32(uid.toDouble()) == archived.value("Alpha").uid);
    }

    void deleteRemovesThatMessageOnly()
    {
        const QUuid beta = messageBySubject(folderByPath(m_account.id, "INBOX"), "Beta");
        const QJsonObject result = call(QStringLiteral("delete_message"), {{"messageId", uuid::toText(beta)}});
        QCOMPARE(result.value("status").toString(), QStringLiteral("deleted"));
        const auto inbox = serverMailbox(m_user, "INBOX");
        QVERIFY(!inbox.contains("Beta"));
        QVERIFY(inbox.contains("Gamma"));
        QVERIFY(inbox.contains("Other")); // another client's \Deleted message is not expunged by us
        // The row is flagged rather than removed, so it can still be read by its id.
        QCOMPARE(column(beta, "is_deleted").toInt(), 1);
    }

    void crossAccountMoveFailsBeforeConnecting()
    {
        // This second account exists as database rows only, with no mailbox behind it on the rig.
        const QUuid other = uuid::create();
        const QUuid otherFolder = uuid::create();
        addAccount(other, QStringLiteral("other@example.org"));
        addFolder(otherFolder, other, QStringLiteral("INBOX"));
        const QUuid gamma = messageBySubject(folderByPath(m_account.id, "INBOX"), "Gamma");
        QString error;
        call(QStringLiteral("move_message"),
             {{"messageId", uuid::toText(gamma)}, {"targetFolderId", uuid::toText(otherFolder)}}, &error);
        // The exact text is compared, so that a connection error or some other refusal cannot pass
        // for the account check.
        QCOMPARE(error, QStringLiteral("目标文件夹属于另一个账号"));
        QVERIFY(serverMailbox(m_user, "INBOX").contains("Gamma"));
    }

    // A moving rule through the real binary: the process ends only after the server moves; the
    // rows hold the target and the new UIDs, and a message another client expunged meanwhile is
    // back in its source folder under its old UID.
    void ruleMovesFinishBeforeTheServerExits()
    {
        const RigUser user = m_user;
        QVERIFY(createMailbox(user, QStringLiteral("Filed")));
        // The UID the server assigned on append, by subject. The one of "Rule gone" is used twice:
        // to expunge the message and to check that its row ends up under the same number.
        QHash<QString, quint32> uids;
        for (const char *subject : {"Rule 1", "Rule 2", "Rule 3", "Rule gone"})
            uids.insert(
                QLatin1String(subject),
                appendMessage(
                    user, QStringLiteral("INBOX"),
                    rawMessage(user.address, QLatin1String(subject),
                               QStringLiteral("<%1@rule.test>").arg(QString::fromLatin1(subject).remove(u' ')))));
        const EmailAccount account = m_account;
        // The new folder is stored as a listing would store it.
        EmailDatabase::shared().write([&](SqliteConnection &db) {
            db.execute("INSERT INTO email_folders (id, account_id, name, type, path) VALUES (?, ?, 'Filed', 'custom', "
                       "'Filed')",
                       {uuid::toText(uuid::create()), uuid::toText(account.id)});
        });

        // A process of its own, because this test has to close it and watch it exit while m_client
        // stays open for the tests that follow.
        MCPClient client;
        QVERIFY(client.started());
        // Like call(), but bound to the local client. A failure prints a warning and yields an
        // empty object, so the checks on id and changedCount below catch it.
        const auto tool = [&client](const QString &name, const QJsonObject &arguments) {
            const QJsonObject reply = client.request("tools/call", {{"name", name}, {"arguments", arguments}}, 77);
            const QJsonObject result = reply.value("result").toObject();
            const QString text = result.value("content").toArray().at(0).toObject().value("text").toString();
            if (result.value("isError").toBool() || !reply.contains("result"))
                qWarning("%s: %s", qPrintable(name), qPrintable(text));
            return QJsonDocument::fromJson(text.toUtf8()).object();
        };
        const QUuid inbox = folderByPath(account.id, "INBOX");
        // Brings the four new messages into the database; a rule works on stored rows.
        tool("sync_folder", {{"folderId", uuid::toText(inbox)}});
        const QUuid filed = folderByPath(account.id, "Filed");
        QVERIFY(!filed.isNull());
        // The condition "rule " is in lower case and matches "Rule 1", "Rule 2", "Rule 3" and
        // "Rule gone" regardless of case. Gamma, Delta and Other are still in INBOX and do not
        // match.
        const QString rule = tool("create_email_rule",
                                  {{"accountId", uuid::toText(account.id)},
                                   {"name", "File them"},
                                   {"conditions", QJsonObject{{"subjectContains", "rule "}}},
                                   {"actions", QJsonObject{{"moveToFolder", uuid::toText(filed)}}}})
                                 .value("id")
                                 .toString();
        QVERIFY(!rule.isEmpty());

        // Another client expunges one of them before the rule runs.
        {
            MailSessionConfig c;
            c.host = qEnvironmentVariable("ORVELLE_RIG_IMAP_HOST");
            c.port = qEnvironmentVariableIntValue("ORVELLE_RIG_IMAP_TLS_PORT");
            c.encryption = EmailEncryption::ssl;
            c.username = user.address;
            c.password = user.password;
            LibEtPanIMAPSession other(c);
            QVERIFY(other.connect() && other.login() && other.selectFolder("INBOX"));
            // Expunging by UID removes this one message and leaves Other, which also carries the
            // deleted flag, in place.
            QVERIFY(other.deleteAndExpungeWithUID(uids.value("Rule gone")));
            other.disconnect();
        }
        // Looked up before the rule runs, while the row is certain to be in INBOX. No sync has
        // happened since the expunge, so the database does not know that the message is gone.
        const QUuid gone = messageBySubject(inbox, "Rule gone");
        const QJsonObject applied = tool("apply_email_rule", {{"ruleId", rule}});
        // The count is of rows changed locally, which is why it is 4 although the server can move
        // just three.
        QCOMPARE(applied.value("changedCount").toInt(), 4);
        // Closed right after the reply, while the server moves may still be running. The checks
        // below hold only if the process finishes them before it exits.
        QCOMPARE(client.closeAndWait(60000), 0);

        const auto server = serverMailbox(user, "Filed");
        for (const char *subject : {"Rule 1", "Rule 2", "Rule 3"}) {
            QVERIFY2(server.contains(QLatin1String(subject)), subject);
            const QUuid row = messageBySubject(filed, QLatin1String(subject));
            QVERIFY2(!row.isNull(), subject);
            // The rows must already carry the UIDs of the new mailbox, with no further sync to
            // fetch them.
            QCOMPARE(quint32(column(row, "uid").toDouble()), server.value(QLatin1String(subject)).uid);
        }
        // Three messages were moved and one was expunged, so no subject starting with "Rule" may
        // be left in INBOX.
        for (const QString &subject : serverMailbox(user, "INBOX").keys())
            QVERIFY2(!subject.startsWith("Rule"), qPrintable(subject));
        QCOMPARE(column(gone, "folder_id").toString(), uuid::toText(inbox));
        QCOMPARE(quint32(column(gone, "uid").toDouble()), uids.value("Rule gone"));
    }

    // MarkRead over the bus: the server round trip runs while this (GUI) thread keeps a 10 ms timer.
    void scriptingMarkReadNeverStallsTheMainThread()
    {
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("no session bus");
        // The scripting object runs inside this test process, not in the binary behind m_client,
        // so the tools have to be installed here as well.
        installAutomationToolFamilies();
        auto store = std::make_shared<FakeStore>();
        EmailService service(rigOptions(m_user, store));
        // The backend keeps a plain pointer to the service on this stack frame. It must be
        // uninstalled at the end of the test, before the service is destroyed.
        MCPStdioServer::MCPMailBackend::install(std::make_shared<MCPStdioServer::MCPServiceMailBackend>(&service));
        const QUuid gamma = messageBySubject(folderByPath(m_account.id, "INBOX"), "Gamma");
        OrvelleScripting scripting;
        QVERIFY(scripting.exportOn(QDBusConnection::sessionBus()));

        MainThreadStallMeter meter;
        QProcess gdbus;
        // Created before the process starts, so an early exit cannot be missed.
        QSignalSpy finished(&gdbus, &QProcess::finished);
        meter.start();
        // The caller is a separate process that addresses this one by its unique bus name. The
        // message id is wrapped as a GVariant variant, <'...'>, and {} is an empty dictionary of
        // options.
        gdbus.start(QStringLiteral("gdbus"),
                    {"call", "--session", "--dest", QDBusConnection::sessionBus().baseService(), "--object-path",
                     QLatin1String(OrvelleScripting::objectPath), "--method", "com.tarnwick.orvelle.Scripting.MarkRead",
                     QStringLiteral("<'%1'>").arg(uuid::toText(gamma)), "{}"});
        // Waiting in the spy runs the event loop. This thread needs it to receive the D-Bus call
        // and to keep the meter's timer going.
        QVERIFY(finished.wait(60000));
        meter.stop();
        const QString out = QString::fromUtf8(gdbus.readAllStandardOutput());
        QVERIFY2(out.contains("serverConfirmed"), qPrintable(out + gdbus.readAllStandardError()));
        QVERIFY(serverMailbox(m_user, "INBOX").value("Gamma").seen);
        // The call runs off the main thread: a blocked loop would stand still for the whole IMAP round
        // trip. Pauses of the whole process (a busy machine) are not the loop's and are not counted.
        qInfo("longest main-thread stall during the call: %.1f ms (longest gap %.1f ms)", meter.worstStallMs(),
              meter.worstGapMs());
        QVERIFY2(meter.worstStallMs() < 100, qPrintable(QString::number(meter.worstStallMs())));
        MCPStdioServer::MCPMailBackend::install(nullptr);
    }

private:
    // Set by initTestCase and read by init before each test, so every test is reported as skipped
    // rather than failed.
    bool m_rigMissing = false;
};

ORVELLE_TEST(TestAutomationRig)

#include "test_automation_rig.moc"
