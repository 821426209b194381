// The mail action tools through the real binary over stdio, against the rig's Dovecot and SMTP
// servers and a loopback webhook receiver: sync with signed webhooks, attachment download,
// send/reply/forward, the webhook tools and the draft transcript.
#include "database/email_account_row.h"
#include "database/email_credential_store.h"
#include "database/email_database.h"
#include "loopback_http_server.h"
#include "mcp_test_client.h"
#include "platform/paths.h"
#include "platform/sqlite_connection.h"
#include "platform/user_defaults.h"
#include "platform/uuid.h"
#include "rig_user.h"
#include "scripted_imap_server.h"
#include "service_test_support.h"
#include "store/email_store.h"
#include "test_env.h"
#include "test_registry.h"
#include "transport/libetpan/lib_etpan_imap_session.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <sys/stat.h>

using namespace orvelle;
using namespace orvelle::test;

namespace {

const QString kSecret = QStringLiteral("whsec-7Qx9-never-shown");

// The receiver answers on its own thread: the test thread blocks while it waits for replies.
class WebhookReceiver
{
public:
    WebhookReceiver()
    {
        m_thread.start();
        m_context.moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            &m_context,
            [this] {
                m_server = new LoopbackHttpServer([](const HttpRequest &) { return HttpResponse::json("{\"ok\":true}"); });
                m_server->listen();
                m_url = m_server->baseUrl();
            },
            Qt::BlockingQueuedConnection);
    }
    ~WebhookReceiver()
    {
        QMetaObject::invokeMethod(&m_context, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    QString url() const { return m_url; }
    QList<HttpRequest> requests()
    {
        QList<HttpRequest> out;
        QMetaObject::invokeMethod(&m_context, [this, &out] { out = m_server->requests(); }, Qt::BlockingQueuedConnection);
        return out;
    }

private:
    QThread m_thread;
    QObject m_context;
    LoopbackHttpServer *m_server = nullptr;
    QString m_url;
};

QByteArray rawMessage(const QString &from, const QString &to, const QString &subject, const QString &messageId,
                      const QByteArray &attachment = {})
{
    QByteArray head = "From: " + from.toUtf8() + "\r\nTo: " + to.toUtf8() + "\r\nSubject: " + subject.toUtf8()
        + "\r\nMessage-ID: " + messageId.toUtf8() + "\r\nDate: "
        + QDateTime::currentDateTimeUtc().toString(Qt::RFC2822Date).toUtf8() + "\r\nMIME-Version: 1.0\r\n";
    if (attachment.isEmpty())
        return head + "Content-Type: text/plain; charset=utf-8\r\n\r\nHello " + subject.toUtf8() + "\r\n";
    return head + "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
        "See the report.\r\n--b1\r\nContent-Type: text/plain; name=\"report.txt\"\r\nContent-Disposition: attachment; "
        "filename=\"report.txt\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        + attachment.toBase64() + "\r\n--b1--\r\n";
}

QString hmac(const QByteArray &body)
{
    return QStringLiteral("sha256=")
        + QString::fromLatin1(QMessageAuthenticationCode::hash(body, kSecret.toUtf8(), QCryptographicHash::Sha256).toHex());
}

std::optional<QUuid> messageBySubject(const QUuid &folderId, const QString &subject)
{
    return EmailDatabase::shared().read([&](SqliteConnection &db) -> std::optional<QUuid> {
        const auto row = db.queryOne(QStringLiteral("SELECT id FROM email_messages WHERE folder_id = ? AND subject = ? LIMIT 1"),
                                     {uuid::toText(folderId), subject});
        return row ? uuid::parse(row->value(0).toText()) : std::nullopt;
    });
}

QUuid folderByPath(const QUuid &accountId, const QString &path)
{
    return EmailDatabase::shared().read([&](SqliteConnection &db) {
        const auto row = db.queryOne(QStringLiteral("SELECT id FROM email_folders WHERE account_id = ? AND path = ?"),
                                     {uuid::toText(accountId), path});
        return row ? uuid::parse(row->value(0).toText()).value_or(QUuid()) : QUuid();
    });
}

// The newest message the rig's SMTP server accepted.
QByteArray newestSpooled()
{
    QDir spool(rigValue("ORVELLE_RIG_SMTP_SPOOL"));
    const QStringList files = spool.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name);
    if (files.isEmpty())
        return {};
    QFile f(spool.filePath(files.last()));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

int spooledCount()
{
    return int(QDir(rigValue("ORVELLE_RIG_SMTP_SPOOL")).entryList({QStringLiteral("*.eml")}, QDir::Files).size());
}

// A server folder row of the account, as a folder listing would have stored it.
QUuid insertServerFolder(const QUuid &accountId, const QString &name)
{
    const QUuid id = uuid::create();
    EmailDatabase::shared().write([&](SqliteConnection &db) {
        db.execute(
            QStringLiteral("INSERT INTO email_folders (id, account_id, name, type, path, unread_count, total_count) "
                           "VALUES (?, ?, ?, 'custom', ?, 0, 0)"),
            {uuid::toText(id), uuid::toText(accountId), name, name});
    });
    return id;
}

qint64 countIn(const QString &sql, const QUuid &folderId)
{
    return EmailDatabase::shared().read(
        [&](SqliteConnection &db) { return db.scalar(sql, {uuid::toText(folderId)}).toInteger(); });
}

QString writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    f.write(bytes);
    return path;
}

} // namespace

class TestMcpActionsRig : public QObject
{
    Q_OBJECT

    RigUser m_userA, m_userB;
    EmailAccount m_account;
    std::unique_ptr<MCPClient> m_client;
    std::unique_ptr<WebhookReceiver> m_receiver;
    QString m_attachmentPath;

    QJsonValue call(const QString &name, const QJsonObject &arguments, QString *error = nullptr)
    {
        static int id = 1000;
        const QJsonObject message{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                                  {QStringLiteral("id"), ++id},
                                  {QStringLiteral("method"), QStringLiteral("tools/call")},
                                  {QStringLiteral("params"), QJsonObject{{QStringLiteral("name"), name},
                                                                         {QStringLiteral("arguments"), arguments}}}};
        m_client->sendLine(QJsonDocument(message).toJson(QJsonDocument::Compact));
        const QJsonObject reply = m_client->readMessage(180000).value_or(QJsonObject());
        QString failure;
        const QJsonObject result = reply.value(QStringLiteral("result")).toObject();
        if (reply.isEmpty())
            failure = QStringLiteral("no reply");
        else if (reply.contains(QStringLiteral("error")))
            failure = reply.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString();
        else if (result.value(QStringLiteral("isError")).toBool())
            failure = result.value(QStringLiteral("content"))
                          .toArray()
                          .at(0)
                          .toObject()
                          .value(QStringLiteral("text"))
                          .toString();
        if (error)
            *error = failure;
        else if (!failure.isEmpty())
            qWarning("%s failed: %s", qPrintable(name), qPrintable(failure));
        if (!failure.isEmpty())
            return QJsonValue::Undefined;
        const QString text = reply.value(QStringLiteral("result")).toObject().value(QStringLiteral("content")).toArray()
                                 .at(0).toObject().value(QStringLiteral("text")).toString();
        const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
        return doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());
    }

    QUuid inbox() const { return folderByPath(m_account.id, QStringLiteral("INBOX")); }

    QJsonObject syncInbox()
    {
        return call(QStringLiteral("sync_folder"), {{QStringLiteral("folderId"), uuid::toText(inbox())}}).toObject();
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
        m_userA = newRigUser(QStringLiteral("mcpa"));
        m_userB = newRigUser(QStringLiteral("mcpb"));
        QVERIFY(!m_userA.address.isEmpty() && !m_userB.address.isEmpty());
        for (int i = 1; i <= 2; ++i)
            QVERIFY(appendMessage(m_userA, QStringLiteral("INBOX"),
                                  rawMessage(m_userB.address, m_userA.address, QStringLiteral("Old %1").arg(i),
                                             QStringLiteral("<old-%1@orvelle.test>").arg(i))));

        m_account = rigAccount(m_userA);
        m_account.displayName = QStringLiteral("Ann Agent");
        m_account.isEnabled = true;
        m_account.isDefault = true;
        EmailDatabase::shared().write([this](SqliteConnection &db) {
            for (const char *table : {"email_attachments", "email_messages", "email_folders", "email_accounts"})
                db.execute(QStringLiteral("DELETE FROM ") + QLatin1String(table));
            EmailAccountRow::upsert(db, m_account);
        });
        EmailCredentialStore::shared().savePassword(m_userA.password, m_account.id);
        setExposureLevel(QJsonValue(QStringLiteral("full")));
        m_attachmentPath = writeFile(QDir::homePath() + QStringLiteral("/Documents/notes.txt"), "notes for the team\n");

        m_receiver = std::make_unique<WebhookReceiver>();
        m_client = std::make_unique<MCPClient>();
        QVERIFY(m_client->started());
        QVERIFY(m_client->request(QStringLiteral("initialize")).contains(QStringLiteral("result")));
    }

    void cleanupTestCase()
    {
        if (!m_client)
            return;
        QCOMPARE(m_client->closeAndWait(), 0);
        // The signing secret never leaves the secret store: not in any reply, not in any log line.
        for (const QByteArray &line : m_client->stdoutLines())
            QVERIFY(!line.contains(kSecret.toUtf8()));
        QVERIFY(!m_client->standardError().contains(kSecret.toUtf8()));
    }

    void syncDeliversSignedWebhooksForNewMail()
    {
        const QJsonObject hook = call(QStringLiteral("create_webhook"),
                                      {{QStringLiteral("name"), QStringLiteral("Inbox hook")},
                                       {QStringLiteral("url"), QString(m_receiver->url() + QStringLiteral("/hook"))},
                                       {QStringLiteral("secret"), kSecret}})
                                     .toObject();
        QCOMPARE(hook.value(QStringLiteral("hasSecret")).toBool(), true);
        QVERIFY(!QJsonDocument(hook).toJson().contains(kSecret.toUtf8()));

        // First sync: the folder list comes from the server, and a first sync announces nothing.
        const QJsonObject first = call(QStringLiteral("sync_account"), {{QStringLiteral("accountId"), uuid::toText(m_account.id)}}).toObject();
        QCOMPARE(first.value(QStringLiteral("status")).toString(), QStringLiteral("synced"));
        QVERIFY(!inbox().isNull());
        bool sawInbox = false;
        for (const QJsonValue &f : first.value(QStringLiteral("folders")).toArray()) {
            if (f.toObject().value(QStringLiteral("folderId")).toString() == uuid::toText(inbox())) {
                sawInbox = true;
                QCOMPARE(f.toObject().value(QStringLiteral("messageCount")).toInt(), 2);
                QCOMPARE(f.toObject().value(QStringLiteral("newMessageCount")).toInt(), 0);
            }
        }
        QVERIFY(sawInbox);
        QCOMPARE(m_receiver->requests().size(), 0);

        for (int i = 1; i <= 3; ++i)
            QVERIFY(appendMessage(m_userA, QStringLiteral("INBOX"),
                                  rawMessage(m_userB.address, m_userA.address, QStringLiteral("New %1").arg(i),
                                             QStringLiteral("<new-%1@orvelle.test>").arg(i))));
        const QJsonObject second = syncInbox();
        QCOMPARE(second.value(QStringLiteral("newMessageCount")).toInt(), 3);
        QCOMPARE(second.value(QStringLiteral("messageCount")).toInt(), 5);

        const QList<HttpRequest> posts = m_receiver->requests();
        QCOMPARE(posts.size(), 3);
        QSet<QString> subjects;
        for (const HttpRequest &post : posts) {
            QCOMPARE(post.method, QByteArray("POST"));
            QCOMPARE(QString::fromLatin1(post.header("X-Velmora-Signature")), hmac(post.body));
            const QJsonObject payload = QJsonDocument::fromJson(post.body).object();
            QCOMPARE(payload.value(QStringLiteral("event")).toString(), QStringLiteral("email.received"));
            const QJsonObject message = payload.value(QStringLiteral("message")).toObject();
            subjects.insert(message.value(QStringLiteral("subject")).toString());
            // The delivery names the row the message was saved under.
            const auto stored = messageBySubject(inbox(), message.value(QStringLiteral("subject")).toString());
            QVERIFY(stored);
            QCOMPARE(message.value(QStringLiteral("id")).toString(), uuid::toText(*stored));
        }
        QCOMPARE(subjects, (QSet<QString>{QStringLiteral("New 1"), QStringLiteral("New 2"), QStringLiteral("New 3")}));

        // Nothing new: no further post.
        QCOMPARE(syncInbox().value(QStringLiteral("newMessageCount")).toInt(), 0);
        QCOMPARE(m_receiver->requests().size(), 3);

        const QString hookId = hook.value(QStringLiteral("id")).toString();
        const QJsonObject updated = call(QStringLiteral("update_webhook"),
                                         {{QStringLiteral("webhookId"), hookId}, {QStringLiteral("name"), QStringLiteral("Renamed")}})
                                        .toObject();
        QCOMPARE(updated.value(QStringLiteral("name")).toString(), QStringLiteral("Renamed"));
        QCOMPARE(updated.value(QStringLiteral("hasSecret")).toBool(), true);
        const QJsonObject tested = call(QStringLiteral("test_webhook"), {{QStringLiteral("webhookId"), hookId}}).toObject();
        QCOMPARE(tested.value(QStringLiteral("success")).toBool(), true);
        QCOMPARE(tested.value(QStringLiteral("statusCode")).toInt(), 200);
        const QList<HttpRequest> all = m_receiver->requests();
        QCOMPARE(all.size(), 4);
        QCOMPARE(QString::fromLatin1(all.last().header("X-Velmora-Signature")), hmac(all.last().body));
        QCOMPARE(call(QStringLiteral("delete_webhook"), {{QStringLiteral("webhookId"), hookId}})
                     .toObject().value(QStringLiteral("status")).toString(),
                 QStringLiteral("deleted"));
        QCOMPARE(call(QStringLiteral("list_webhooks"), {}).toArray().size(), 0);
    }

    void downloadAttachmentInsideHomeOnly()
    {
        QVERIFY(appendMessage(m_userA, QStringLiteral("INBOX"),
                              rawMessage(m_userB.address, m_userA.address, QStringLiteral("Report"),
                                         QStringLiteral("<report@orvelle.test>"), "quarterly numbers\n")));
        syncInbox();
        const auto report = messageBySubject(inbox(), QStringLiteral("Report"));
        QVERIFY(report);
        const QJsonObject detail = call(QStringLiteral("fetch_message"), {{QStringLiteral("messageId"), uuid::toText(*report)}}).toObject();
        QCOMPARE(detail.value(QStringLiteral("isBodyLoaded")).toBool(), true);
        const QJsonArray attachments = detail.value(QStringLiteral("attachments")).toArray();
        QCOMPARE(attachments.size(), 1);
        QCOMPARE(attachments.at(0).toObject().value(QStringLiteral("filename")).toString(), QStringLiteral("report.txt"));
        const QString attachmentId = attachments.at(0).toObject().value(QStringLiteral("id")).toString();

        const QString destination = QDir::homePath() + QStringLiteral("/Downloads/report-copy.txt");
        QDir().mkpath(QFileInfo(destination).path());
        const QJsonObject args{{QStringLiteral("messageId"), uuid::toText(*report)},
                               {QStringLiteral("attachmentId"), attachmentId},
                               {QStringLiteral("destinationPath"), destination}};
        const QJsonObject done = call(QStringLiteral("download_attachment"), args).toObject();
        QCOMPARE(done.value(QStringLiteral("status")).toString(), QStringLiteral("downloaded"));
        QCOMPARE(done.value(QStringLiteral("path")).toString(), destination);
        QFile copy(destination);
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), QByteArray("quarterly numbers\n"));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(destination).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 07777), 0600);

        QString error;
        call(QStringLiteral("download_attachment"), args, &error);
        QCOMPARE(error, QStringLiteral("目标文件已存在，不会覆盖"));

        // A link inside home that leads out of it is refused; nothing lands outside.
        const QString outside = root() + QStringLiteral("/outside-download");
        QDir().mkpath(outside);
        QVERIFY(QFile::link(outside, QDir::homePath() + QStringLiteral("/escape")));
        QJsonObject escaping = args;
        escaping.insert(QStringLiteral("destinationPath"), QString(QDir::homePath() + QStringLiteral("/escape/report.txt")));
        call(QStringLiteral("download_attachment"), escaping, &error);
        QCOMPARE(error, QStringLiteral("附件目标路径必须位于当前用户主目录内"));
        QVERIFY(QDir(outside).entryList(QDir::Files | QDir::Hidden).isEmpty());

        // The temporary copies were removed after use.
        const QString temporary = paths::privateTempDir().path + QStringLiteral("/attachments");
        QVERIFY(QDir(temporary).entryList({QStringLiteral("*report.txt")}, QDir::Files).isEmpty());

        // Without a destination the temporary file is the result.
        QJsonObject plain = args;
        plain.remove(QStringLiteral("destinationPath"));
        const QString path = call(QStringLiteral("download_attachment"), plain).toObject().value(QStringLiteral("path")).toString();
        QVERIFY2(QFileInfo(path).fileName().endsWith(QStringLiteral("-report.txt")), qPrintable(path));
        QVERIFY(QFile::exists(path));
    }

    // A refused download is told in the language the profile chose for the window (the same
    // choice the window starts with); the tool's data stays as it is.
    void downloadRefusalSpeaksTheChosenLanguage_data()
    {
        QTest::addColumn<QStringList>("chosen");
        QTest::addColumn<QString>("exists");
        QTest::addColumn<QString>("outside");
        QTest::newRow("en") << QStringList{QStringLiteral("en")}
                            << QStringLiteral("A file of that name exists already; it is not overwritten")
                            << QStringLiteral("The attachment can only be saved inside your home folder");
        QTest::newRow("zh-Hans") << QStringList{QStringLiteral("zh-Hans")} << QStringLiteral("目标文件已存在，不会覆盖")
                                 << QStringLiteral("附件目标路径必须位于当前用户主目录内");
        QTest::newRow("ja") << QStringList{QStringLiteral("ja")}
                            << QStringLiteral("同じ名前のファイルがすでにあるため、上書きしません")
                            << QStringLiteral("添付ファイルはホーム フォルダの中にしか保存できません");
    }

    void downloadRefusalSpeaksTheChosenLanguage()
    {
        QFETCH(QStringList, chosen);
        QFETCH(QString, exists);
        QFETCH(QString, outside);
        if (!messageBySubject(inbox(), QStringLiteral("Translated report"))) {
            QVERIFY(appendMessage(m_userA, QStringLiteral("INBOX"),
                                  rawMessage(m_userB.address, m_userA.address, QStringLiteral("Translated report"),
                                             QStringLiteral("<translated@orvelle.test>"), "numbers\n")));
            syncInbox();
        }
        const auto report = messageBySubject(inbox(), QStringLiteral("Translated report"));
        QVERIFY(report);
        const QJsonObject detail =
            call(QStringLiteral("fetch_message"), {{QStringLiteral("messageId"), uuid::toText(*report)}}).toObject();
        const QString attachmentId = detail.value(QStringLiteral("attachments"))
                                         .toArray()
                                         .at(0)
                                         .toObject()
                                         .value(QStringLiteral("id"))
                                         .toString();
        QVERIFY(!attachmentId.isEmpty());
        const QString taken = QDir::homePath() + QStringLiteral("/Downloads/taken.txt");
        QDir().mkpath(QFileInfo(taken).path());
        QFile placeholder(taken);
        QVERIFY(placeholder.open(QIODevice::WriteOnly));
        placeholder.close();

        UserDefaults &defaults = UserDefaults::standard();
        defaults.setStringList(QStringLiteral("AppleLanguages"), chosen);
        const auto forget = qScopeGuard([&defaults] { defaults.remove(QStringLiteral("AppleLanguages")); });
        MCPClient client;
        QVERIFY(client.started());
        QVERIFY(client.request(QStringLiteral("initialize")).contains(QStringLiteral("result")));
        const QJsonObject args{{QStringLiteral("messageId"), uuid::toText(*report)},
                               {QStringLiteral("attachmentId"), attachmentId},
                               {QStringLiteral("destinationPath"), taken}};
        QString error;
        client.callTool(QStringLiteral("download_attachment"), args, &error);
        QCOMPARE(error, exists);
        QJsonObject away = args;
        away.insert(QStringLiteral("destinationPath"), QStringLiteral("/tmp/orvelle-outside-home.txt"));
        client.callTool(QStringLiteral("download_attachment"), away, &error);
        QCOMPARE(error, outside);
        // The tools' names and their schema are the same in every language.
        const QJsonObject listed = client.request(QStringLiteral("tools/list"));
        QVERIFY(QJsonDocument(listed).toJson().contains("\"download_attachment\""));
        QCOMPARE(client.closeAndWait(), 0);
    }

    // A subject of 2 000 characters without a blank goes out folded, whole, in lines the server takes.
    void longSubjectIsSentFolded()
    {
        if (inbox().isNull())
            call(QStringLiteral("sync_account"), {{QStringLiteral("accountId"), uuid::toText(m_account.id)}});
        const QString subject = QStringLiteral("Long") + QString(1996, u'x');
        const QJsonObject sent = call(QStringLiteral("send_message"),
                                      {{QStringLiteral("accountId"), uuid::toText(m_account.id)},
                                       {QStringLiteral("to"), m_userA.address},
                                       {QStringLiteral("subject"), subject},
                                       {QStringLiteral("body"), QStringLiteral("A long subject.")}})
                                     .toObject();
        QCOMPARE(sent.value(QStringLiteral("status")).toString(), QStringLiteral("sent"));
        const QByteArray raw = newestSpooled();
        const qsizetype head = raw.indexOf("\r\n\r\n");
        for (const QByteArray &line : raw.left(head).split('\n'))
            QVERIFY2(line.size() <= 998, line.left(80).constData());
        syncInbox();
        QVERIFY(messageBySubject(inbox(), subject));
    }

    // A word that is only in bodies never fetched here is found through the server.
    void searchFindsBodiesNotFetchedHere()
    {
        if (inbox().isNull())
            call(QStringLiteral("sync_account"), {{QStringLiteral("accountId"), uuid::toText(m_account.id)}});
        for (int i = 0; i < 3; ++i) {
            const QByteArray raw = "From: " + m_userB.address.toUtf8() + "\r\nTo: " + m_userA.address.toUtf8() +
                "\r\nSubject: Plain note " + QByteArray::number(i) + "\r\nMessage-ID: <bodyword-" +
                QByteArray::number(i) +
                "@orvelle.test>\r\nDate: " + QDateTime::currentDateTimeUtc().toString(Qt::RFC2822Date).toUtf8() +
                "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
                "Nothing here but the zephyrquill word.\r\n";
            QVERIFY(appendMessage(m_userA, QStringLiteral("INBOX"), raw));
        }
        syncInbox();
        const QJsonArray found =
            call(QStringLiteral("search_messages"),
                 {{QStringLiteral("query"), QStringLiteral("zephyrquill")}, {QStringLiteral("limit"), 50}})
                .toArray();
        QStringList subjects;
        for (const QJsonValue &v : found)
            subjects.append(v.toObject().value(QStringLiteral("subject")).toString());
        subjects.sort();
        QCOMPARE(subjects, (QStringList{"Plain note 0", "Plain note 1", "Plain note 2"}));
    }

    void sendReplyAndForwardWithAttachments()
    {
        // A subject cannot smuggle in a header line.
        const QJsonObject sent = call(QStringLiteral("send_message"),
                                      {{QStringLiteral("accountId"), uuid::toText(m_account.id)},
                                       {QStringLiteral("to"), m_userA.address},
                                       {QStringLiteral("subject"), QStringLiteral("Status\r\nBcc: evil@orvelle.test")},
                                       {QStringLiteral("body"), QStringLiteral("All fine.")},
                                       {QStringLiteral("attachments"), QJsonArray{m_attachmentPath}}})
                                     .toObject();
        QCOMPARE(sent.value(QStringLiteral("status")).toString(), QStringLiteral("sent"));
        QCOMPARE(sent.value(QStringLiteral("attachmentCount")).toInt(), 1);
        QVERIFY(!sent.contains(QStringLiteral("warnings")));
        QVERIFY(!sent.value(QStringLiteral("localMessageId")).toString().isEmpty());
        const QByteArray raw = newestSpooled();
        QVERIFY(raw.contains("Subject: StatusBcc: evil@orvelle.test\r\n"));
        QVERIFY(!raw.contains("\nBcc:"));
        QVERIFY(raw.contains("notes.txt"));

        syncInbox();
        const auto status = messageBySubject(inbox(), QStringLiteral("StatusBcc: evil@orvelle.test"));
        QVERIFY(status);
        const QJsonObject fetched = call(QStringLiteral("fetch_message"), {{QStringLiteral("messageId"), uuid::toText(*status)}}).toObject();
        QCOMPARE(fetched.value(QStringLiteral("attachments")).toArray().at(0).toObject().value(QStringLiteral("filename")).toString(),
                 QStringLiteral("notes.txt"));

        // Answering one's own mail leaves nobody to answer: refused before sending.
        QString error;
        call(QStringLiteral("reply_message"), {{QStringLiteral("messageId"), uuid::toText(*status)}, {QStringLiteral("body"), QStringLiteral("x")}}, &error);
        QCOMPARE(error, QStringLiteral("至少需要一个收件人"));
        call(QStringLiteral("send_message"),
             {{QStringLiteral("accountId"), uuid::toText(m_account.id)},
              {QStringLiteral("to"), QStringLiteral(" , ")},
              {QStringLiteral("subject"), QStringLiteral("s")}},
             &error);
        QCOMPARE(error, QStringLiteral("至少需要一个收件人"));

        QVERIFY(appendMessage(m_userA, QStringLiteral("INBOX"),
                              rawMessage(m_userB.address, m_userA.address, QStringLiteral("Question"), QStringLiteral("<question@orvelle.test>"))));
        syncInbox();
        const auto question = messageBySubject(inbox(), QStringLiteral("Question"));
        QVERIFY(question);
        const QJsonObject replied = call(QStringLiteral("reply_message"),
                                         {{QStringLiteral("messageId"), uuid::toText(*question)},
                                          {QStringLiteral("body"), QStringLiteral("Here is the answer.")},
                                          {QStringLiteral("attachments"), QJsonArray{m_attachmentPath}}})
                                        .toObject();
        QCOMPARE(replied.value(QStringLiteral("to")).toArray(), QJsonArray{m_userB.address});
        QCOMPARE(replied.value(QStringLiteral("attachmentCount")).toInt(), 1);
        const QByteArray reply = newestSpooled();
        QVERIFY(reply.contains("In-Reply-To: <question@orvelle.test>\r\n"));
        QVERIFY(reply.contains("References: <question@orvelle.test>\r\n"));
        QVERIFY(reply.contains("Subject: Re: Question\r\n"));
        QVERIFY(reply.contains("notes.txt"));
        const bool marked = EmailDatabase::shared().read([&](SqliteConnection &db) {
            return db.queryOne(QStringLiteral("SELECT has_been_replied FROM email_messages WHERE id = ?"), {uuid::toText(*question)})
                       ->value(0).integer().value_or(0) == 1;
        });
        QVERIFY(marked);

        const QJsonObject forwarded = call(QStringLiteral("forward_message"),
                                           {{QStringLiteral("messageId"), uuid::toText(*question)},
                                            {QStringLiteral("to"), QJsonArray{m_userA.address}},
                                            {QStringLiteral("body"), QStringLiteral("FYI")},
                                            {QStringLiteral("attachments"), QJsonArray{m_attachmentPath}}})
                                          .toObject();
        QCOMPARE(forwarded.value(QStringLiteral("status")).toString(), QStringLiteral("sent"));
        syncInbox();
        const auto fw = messageBySubject(inbox(), QStringLiteral("Fw: Question"));
        QVERIFY(fw);
        const QJsonObject fwDetail = call(QStringLiteral("fetch_message"), {{QStringLiteral("messageId"), uuid::toText(*fw)}}).toObject();
        QVERIFY(fwDetail.value(QStringLiteral("textBody")).toString().contains(QStringLiteral("---------- Forwarded message ----------")));
        QCOMPARE(fwDetail.value(QStringLiteral("attachments")).toArray().size(), 1);

        // Every accepted send left its copy in the local Sent folder.
        const QUuid sentFolder = folderByPath(m_account.id, QStringLiteral("__LocalSent__"));
        QVERIFY(!sentFolder.isNull());
        QVERIFY(messageBySubject(sentFolder, QStringLiteral("StatusBcc: evil@orvelle.test")));
        QVERIFY(messageBySubject(sentFolder, QStringLiteral("Re: Question")));
        QVERIFY(messageBySubject(sentFolder, QStringLiteral("Fw: Question")));
    }

    // A folder of 3 000 messages over two years fills up call by call until nothing is missing.
    void syncCompletesALargeFolder()
    {
        const QString name = QStringLiteral("Years");
        QVERIFY(generateMessages(m_userA, name, 3000));
        const QUuid folder = insertServerFolder(m_account.id, name);
        QList<int> remaining;
        for (int call = 0; call < 8; ++call) {
            const QJsonObject r =
                this->call(QStringLiteral("sync_folder"),
                           {{QStringLiteral("folderId"), uuid::toText(folder)}, {QStringLiteral("limit"), 1000}})
                    .toObject();
            QVERIFY(r.contains(QStringLiteral("remainingCount")));
            remaining.append(r.value(QStringLiteral("remainingCount")).toInt());
            QCOMPARE(r.value(QStringLiteral("status")).toString(),
                     remaining.last() == 0 ? QStringLiteral("synced") : QStringLiteral("partial"));
            if (remaining.last() == 0)
                break;
        }
        // The first call stores the whole newest slice it fetched, whatever its dates, and says how
        // much is left.
        QCOMPARE(remaining.first(), 2000);
        QCOMPARE(remaining.last(), 0);
        QVERIFY(remaining.size() <= 5);
        for (qsizetype i = 1; i < remaining.size(); ++i)
            QVERIFY(remaining[i] < remaining[i - 1]);
        const QString rows = QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE folder_id = ?");
        const QString uids = QStringLiteral("SELECT COUNT(DISTINCT uid) FROM email_messages WHERE folder_id = ?");
        QCOMPARE(countIn(rows, folder), 3000);
        QCOMPARE(countIn(uids, folder), 3000);

        // Mail a failed run left out (here: rows gone) is found again, counted, and fetched once.
        EmailDatabase::shared().write([&](SqliteConnection &db) {
            db.execute(QStringLiteral(
                           "DELETE FROM email_messages WHERE folder_id = ? AND uid IN "
                           "(SELECT uid FROM email_messages WHERE folder_id = ? ORDER BY uid LIMIT 120 OFFSET 500)"),
                       {uuid::toText(folder), uuid::toText(folder)});
        });
        QCOMPARE(countIn(rows, folder), 2880);
        const QJsonObject partial =
            call(QStringLiteral("sync_folder"),
                 {{QStringLiteral("folderId"), uuid::toText(folder)}, {QStringLiteral("limit"), 100}})
                .toObject();
        QCOMPARE(partial.value(QStringLiteral("remainingCount")).toInt(), 20);
        QCOMPARE(partial.value(QStringLiteral("status")).toString(), QStringLiteral("partial"));
        const QJsonObject complete =
            call(QStringLiteral("sync_folder"),
                 {{QStringLiteral("folderId"), uuid::toText(folder)}, {QStringLiteral("limit"), 100}})
                .toObject();
        QCOMPARE(complete.value(QStringLiteral("remainingCount")).toInt(), 0);
        QCOMPARE(countIn(rows, folder), 3000);
        QCOMPARE(countIn(uids, folder), 3000);
    }

    // Unread counts and attachments are right from the headers alone, before any body is fetched.
    void unreadAndAttachmentsBeforeBodies()
    {
        const QString name = QStringLiteral("Seeded");
        QVERIFY(createMailbox(m_userA, name));
        const QByteArray head = "From: " + m_userB.address.toUtf8() + "\r\nTo: " + m_userA.address.toUtf8() +
            "\r\nDate: " + QDateTime::currentDateTimeUtc().toString(Qt::RFC2822Date).toUtf8() +
            "\r\nMIME-Version: 1.0\r\n";
        QVERIFY(appendMessage(m_userA, name, head + "Subject: Plain read\r\nContent-Type: text/plain\r\n\r\nhi\r\n",
                              QStringLiteral("\\Seen")));
        QVERIFY(appendMessage(m_userA, name,
                              rawMessage(m_userB.address, m_userA.address, QStringLiteral("Mixed"),
                                         QStringLiteral("<mixed@orvelle.test>"), "numbers\n")));
        QVERIFY(appendMessage(m_userA, name,
                              head +
                                  "Subject: Lone PDF\r\nContent-Type:\r\n application/pdf; name=\"a.pdf\"\r\n"
                                  "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0=\r\n"));
        QVERIFY(appendMessage(m_userA, name,
                              head +
                                  "Subject: Alternative\r\nContent-Type: multipart/alternative; boundary=\"a\"\r\n\r\n"
                                  "--a\r\nContent-Type: text/plain\r\n\r\nx\r\n--a\r\nContent-Type: "
                                  "text/html\r\n\r\n<p>x</p>\r\n--a--\r\n"));
        const QUuid folder = insertServerFolder(m_account.id, name);
        call(QStringLiteral("sync_folder"), {{QStringLiteral("folderId"), uuid::toText(folder)}});
        for (const QJsonValue &f :
             call(QStringLiteral("list_folders"), {{QStringLiteral("accountId"), uuid::toText(m_account.id)}})
                 .toArray()) {
            if (f.toObject().value(QStringLiteral("id")).toString() == uuid::toText(folder)) {
                QCOMPARE(f.toObject().value(QStringLiteral("unreadCount")).toInt(), 3);
                QCOMPARE(f.toObject().value(QStringLiteral("totalCount")).toInt(), 4);
            }
        }
        const QList<QPair<QString, bool>> expected{{QStringLiteral("Plain read"), false},
                                                   {QStringLiteral("Mixed"), true},
                                                   {QStringLiteral("Lone PDF"), true},
                                                   {QStringLiteral("Alternative"), false}};
        for (const auto &[subject, attachments] : expected) {
            const auto id = messageBySubject(folder, subject);
            QVERIFY2(id, qPrintable(subject));
            const QJsonObject m =
                call(QStringLiteral("get_message"), {{QStringLiteral("messageId"), uuid::toText(*id)}}).toObject();
            QCOMPARE(m.value(QStringLiteral("hasAttachments")).toBool(), attachments);
            QCOMPARE(m.value(QStringLiteral("bodyLoaded")).toBool(), false);
            QVERIFY(m.value(QStringLiteral("textBody")).isNull());
        }
    }

    // A reply goes to Reply-To; reply-all also reaches the Cc list (minus one's own address), and
    // the Cc recipient gets it from Dovecot. The reply continues the thread's whole References chain.
    void replyHonoursReplyToAndCc()
    {
        const RigUser replies = newRigUser(QStringLiteral("mcpr"));
        const RigUser carbon = newRigUser(QStringLiteral("mcpc"));
        QVERIFY(!replies.address.isEmpty() && !carbon.address.isEmpty());
        const QByteArray raw = "From: Bea <" + m_userB.address.toUtf8() + ">\r\nTo: " + m_userA.address.toUtf8() +
            "\r\nCc: \"Doe, Dan\" <" + carbon.address.toUtf8() + ">, " + m_userA.address.toUpper().toUtf8() +
            "\r\nReply-To: Team Replies <" + replies.address.toUtf8() +
            ">\r\nSubject: Plan\r\nMessage-ID: <plan@orvelle.test>"
            "\r\nIn-Reply-To: <mid@orvelle.test>\r\nReferences: <root@orvelle.test>\r\n <mid@orvelle.test>"
            "\r\nDate: " +
            QDateTime::currentDateTimeUtc().toString(Qt::RFC2822Date).toUtf8() +
            "\r\nContent-Type: text/plain\r\n\r\nThe plan.\r\n";
        QVERIFY(appendMessage(m_userA, QStringLiteral("INBOX"), raw));
        syncInbox();
        const auto plan = messageBySubject(inbox(), QStringLiteral("Plan"));
        QVERIFY(plan);
        const QJsonObject stored =
            call(QStringLiteral("get_message"), {{QStringLiteral("messageId"), uuid::toText(*plan)}}).toObject();
        const QJsonArray cc = stored.value(QStringLiteral("cc")).toArray();
        QCOMPARE(cc.size(), 2);
        QCOMPARE(cc.at(0).toObject().value(QStringLiteral("name")).toString(), QStringLiteral("Doe, Dan"));
        QCOMPARE(cc.at(0).toObject().value(QStringLiteral("email")).toString(), carbon.address);
        QCOMPARE(stored.value(QStringLiteral("replyTo"))
                     .toArray()
                     .at(0)
                     .toObject()
                     .value(QStringLiteral("email"))
                     .toString(),
                 replies.address);
        const auto references = EmailDatabase::shared().read([&](SqliteConnection &db) {
            return db.scalar(QStringLiteral("SELECT message_references FROM email_messages WHERE id = ?"),
                             {uuid::toText(*plan)});
        });
        QCOMPARE(references.text(), std::optional<QString>(QStringLiteral("<root@orvelle.test> <mid@orvelle.test>")));

        const QJsonObject reply = call(QStringLiteral("reply_message"),
                                       {{QStringLiteral("messageId"), uuid::toText(*plan)},
                                        {QStringLiteral("body"), QStringLiteral("Noted.")}})
                                      .toObject();
        QCOMPARE(reply.value(QStringLiteral("to")).toArray(), QJsonArray{replies.address});
        QCOMPARE(reply.value(QStringLiteral("cc")).toArray(), QJsonArray());
        const QByteArray spooled = newestSpooled();
        const qsizetype toAt = spooled.indexOf("\r\nTo: ");
        QVERIFY(toAt >= 0);
        const QByteArray toLine = spooled.mid(toAt + 2, spooled.indexOf("\r\n", toAt + 2) - toAt - 2);
        QVERIFY2(toLine.contains(replies.address.toUtf8()) && !toLine.contains(m_userB.address.toUtf8()),
                 toLine.constData());
        QVERIFY2(spooled.contains("\r\nReferences: <root@orvelle.test> <mid@orvelle.test> <plan@orvelle.test>\r\n"),
                 spooled.constData());

        const QJsonObject all = call(QStringLiteral("reply_message"),
                                     {{QStringLiteral("messageId"), uuid::toText(*plan)},
                                      {QStringLiteral("body"), QStringLiteral("All of you.")},
                                      {QStringLiteral("replyAll"), true}})
                                    .toObject();
        QCOMPARE(all.value(QStringLiteral("to")).toArray(), QJsonArray{replies.address});
        QCOMPARE(all.value(QStringLiteral("cc")).toArray(), QJsonArray{carbon.address});

        // Fetched back from the Cc recipient's mailbox.
        auto store = std::make_shared<FakeStore>();
        EmailService service(rigOptions(carbon, store));
        const EmailAccount account = rigAccount(carbon);
        const auto synced = await(service.syncMessages(
            account, serverFolder(account.id, QStringLiteral("INBOX"), EmailFolderType::inbox), std::nullopt, 20));
        QVERIFY(synced.ok());
        QCOMPARE(synced->size(), 1);
        QCOMPARE(synced->first().subject, QStringLiteral("Re: Plan"));
        QCOMPARE(synced->first().to.value(0).email, replies.address);
        QCOMPARE(synced->first().references,
                 std::optional<QString>(QStringLiteral("<root@orvelle.test> <mid@orvelle.test> <plan@orvelle.test>")));
    }

    void badArgumentsSendNothing_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QJsonObject>("arguments");
        QTest::addColumn<QString>("argument");
        const QString account = QStringLiteral("ACCOUNT");
        const QString message = uuid::toText(uuid::create());
        QTest::newRow("send: numeric subject")
            << "send_message" << QJsonObject{{"accountId", account}, {"to", "x@orvelle.test"}, {"subject", 5}}
            << "subject";
        QTest::newRow("send: missing subject")
            << "send_message" << QJsonObject{{"accountId", account}, {"to", "x@orvelle.test"}} << "subject";
        QTest::newRow("send: array body") << "send_message"
                                          << QJsonObject{{"accountId", account},
                                                         {"to", "x@orvelle.test"},
                                                         {"subject", "s"},
                                                         {"body", QJsonArray{"a"}}}
                                          << "body";
        QTest::newRow("send: attachments as a text") << "send_message"
                                                     << QJsonObject{{"accountId", account},
                                                                    {"to", "x@orvelle.test"},
                                                                    {"subject", "s"},
                                                                    {"attachments", "/etc/passwd"}}
                                                     << "attachments";
        QTest::newRow("send: numeric recipient")
            << "send_message" << QJsonObject{{"accountId", account}, {"to", 5}, {"subject", "s"}} << "to";
        QTest::newRow("send: cc of numbers")
            << "send_message"
            << QJsonObject{{"accountId", account}, {"to", "x@orvelle.test"}, {"subject", "s"}, {"cc", QJsonArray{1, 2}}}
            << "cc";
        QTest::newRow("reply: missing body") << "reply_message" << QJsonObject{{"messageId", message}} << "body";
        QTest::newRow("reply: replyAll as a text")
            << "reply_message" << QJsonObject{{"messageId", message}, {"body", "b"}, {"replyAll", "yes"}} << "replyAll";
        QTest::newRow("reply: numeric html")
            << "reply_message" << QJsonObject{{"messageId", message}, {"body", "b"}, {"htmlBody", 1}} << "htmlBody";
        QTest::newRow("forward: recipients as an object")
            << "forward_message" << QJsonObject{{"messageId", message}, {"to", QJsonObject{{"a", "b"}}}} << "to";
        QTest::newRow("forward: attachments as a text")
            << "forward_message"
            << QJsonObject{{"messageId", message}, {"to", "x@orvelle.test"}, {"attachments", "a.txt"}} << "attachments";
        QTest::newRow("send_draft: numeric id") << "send_draft" << QJsonObject{{"draftId", 7}} << "draftId";
        QTest::newRow("update_draft: numeric subject")
            << "update_draft" << QJsonObject{{"draftId", message}, {"subject", 1}} << "subject";
        QTest::newRow("create_draft: array body")
            << "create_draft" << QJsonObject{{"subject", "s"}, {"body", QJsonArray()}} << "body";
    }
    void badArgumentsSendNothing()
    {
        QFETCH(QString, tool);
        QFETCH(QJsonObject, arguments);
        QFETCH(QString, argument);
        if (arguments.value(QStringLiteral("accountId")) == QJsonValue(QStringLiteral("ACCOUNT")))
            arguments.insert(QStringLiteral("accountId"), uuid::toText(m_account.id));
        const int before = spooledCount();
        QString error;
        QCOMPARE(call(tool, arguments, &error), QJsonValue(QJsonValue::Undefined));
        QVERIFY2(error.contains(argument), qPrintable(error));
        QCOMPARE(spooledCount(), before);
    }

    // An account written by a script as docs/accounts.md describes: a row and a secret-tool item.
    void scriptedAccountSetUp()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("secret-tool")).isEmpty())
            QSKIP("secret-tool is not installed");
        // The second rig user has no account row yet.
        const RigUser user = m_userB;
        QVERIFY(appendMessage(user, QStringLiteral("INBOX"),
                              rawMessage(m_userA.address, user.address, QStringLiteral("Scripted"),
                                         QStringLiteral("<scripted@orvelle.test>"))));
        const QString id = uuid::toText(uuid::create());
        const EmailAccount rig = rigAccount(user);
        EmailDatabase::shared().write([&](SqliteConnection &db) {
            db.execute(QStringLiteral(
                           "INSERT INTO email_accounts (id, email_address, display_name, service_type, imap_host, "
                           "imap_port, imap_encryption, smtp_host, smtp_port, smtp_encryption, is_enabled, "
                           "is_default, is_privacy_mode_enabled, created_at, updated_at) VALUES (?, ?, 'Scripted', "
                           "'自定义', ?, ?, 'ssl', ?, ?, 'ssl', 1, 0, 0, strftime('%s','now'), strftime('%s','now'))"),
                       {id, user.address, rig.imapHost, rig.imapPort, rig.smtpHost, rig.smtpPort});
        });
        const QUuid accountId = *uuid::parse(id);
        QString error;
        // Before the secret exists the keyring answers "no such item".
        call(QStringLiteral("sync_account"), {{QStringLiteral("accountId"), id}}, &error);
        QVERIFY2(error.contains(QStringLiteral("认证失败: 密码未找到")), qPrintable(error));

        QProcess store;
        store.start(QStringLiteral("secret-tool"),
                    {QStringLiteral("store"), QStringLiteral("--label=Orvelle ") + id, QStringLiteral("xdg:schema"),
                     QStringLiteral("com.tarnwick.orvelle.GenericPassword"), QStringLiteral("service"),
                     QStringLiteral("com.pellor.email"), QStringLiteral("account"), id});
        QVERIFY(store.waitForStarted());
        store.write(user.password.toUtf8());
        store.closeWriteChannel();
        QVERIFY(store.waitForFinished(30000));
        QCOMPARE(store.exitCode(), 0);

        const QJsonObject synced =
            call(QStringLiteral("sync_account"), {{QStringLiteral("accountId"), id}}, &error).toObject();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(synced.value(QStringLiteral("status")).toString(), QStringLiteral("synced"));
        QVERIFY(messageBySubject(folderByPath(accountId, QStringLiteral("INBOX")), QStringLiteral("Scripted")));
    }

    // The connection drops during the first header fetch: an error result, with the text once.
    void droppedConnectionIsAnError()
    {
        ScriptedImapServer server("* OK [CAPABILITY IMAP4rev1] ready", ScriptedImapServer::Mode::dropOnHeaderFetch);
        EmailAccount account({.emailAddress = QStringLiteral("drop@orvelle.test"),
                              .imapHost = QStringLiteral("127.0.0.1"),
                              .imapPort = server.port(),
                              .imapEncryption = EmailEncryption::none,
                              .smtpHost = QStringLiteral("127.0.0.1"),
                              .smtpPort = server.port(),
                              .smtpEncryption = EmailEncryption::none,
                              .applyPreset = false});
        account.isEnabled = true;
        EmailDatabase::shared().write([&](SqliteConnection &db) { EmailAccountRow::upsert(db, account); });
        EmailCredentialStore::shared().savePassword(QStringLiteral("pw"), account.id);
        const QUuid folder = insertServerFolder(account.id, QStringLiteral("INBOX"));
        QString error;
        const QJsonValue r =
            call(QStringLiteral("sync_folder"), {{QStringLiteral("folderId"), uuid::toText(folder)}}, &error);
        QCOMPARE(r, QJsonValue(QJsonValue::Undefined));
        QCOMPARE(error, QStringLiteral("网络错误: 获取邮件头时连接中断"));
        QCOMPARE(countIn(QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE folder_id = ?"), folder), 0);
    }

    // The server hangs up on LOGIN: a network failure, not a wrong password, and no library code.
    void loginDropIsANetworkError()
    {
        ScriptedImapServer server("* OK [CAPABILITY IMAP4rev1] ready");
        server.setHandler([](const QByteArray &, const QByteArray &body) -> std::optional<ScriptedImapServer::Reply> {
            if (body.toUpper().startsWith("LOGIN"))
                return ScriptedImapServer::Reply{{}, true};
            return std::nullopt;
        });
        EmailAccount account({.emailAddress = QStringLiteral("hangup@orvelle.test"),
                              .imapHost = QStringLiteral("127.0.0.1"),
                              .imapPort = server.port(),
                              .imapEncryption = EmailEncryption::none,
                              .smtpHost = QStringLiteral("127.0.0.1"),
                              .smtpPort = server.port(),
                              .smtpEncryption = EmailEncryption::none,
                              .applyPreset = false});
        account.isEnabled = true;
        EmailDatabase::shared().write([&](SqliteConnection &db) { EmailAccountRow::upsert(db, account); });
        EmailCredentialStore::shared().savePassword(QStringLiteral("pw"), account.id);
        const QUuid folder = insertServerFolder(account.id, QStringLiteral("INBOX"));
        QString error;
        call(QStringLiteral("sync_folder"), {{QStringLiteral("folderId"), uuid::toText(folder)}}, &error);
        QCOMPARE(error, QStringLiteral("网络错误: 登录时连接中断"));
    }

    void transcriptDraftToSent()
    {
        const QJsonArray accounts = call(QStringLiteral("list_accounts"), {}).toArray();
        QVERIFY(!accounts.isEmpty());
        QVERIFY(!call(QStringLiteral("list_messages"), {{QStringLiteral("folderId"), uuid::toText(inbox())}}).toArray().isEmpty());
        const QJsonArray found = call(QStringLiteral("search_messages"), {{QStringLiteral("query"), QStringLiteral("Question")}}).toArray();
        QVERIFY(!found.isEmpty());

        const QJsonObject created = call(QStringLiteral("create_draft"),
                                         {{QStringLiteral("accountId"), uuid::toText(m_account.id)},
                                          {QStringLiteral("to"), m_userB.address},
                                          {QStringLiteral("subject"), QStringLiteral("Draft plan")},
                                          {QStringLiteral("body"), QStringLiteral("version one")}})
                                        .toObject();
        const QString draftId = created.value(QStringLiteral("draftId")).toString();
        QVERIFY(!draftId.isEmpty());
        QCOMPARE(call(QStringLiteral("update_draft"),
                      {{QStringLiteral("draftId"), draftId},
                       {QStringLiteral("body"), QStringLiteral("version two")},
                       {QStringLiteral("attachments"), QJsonArray{m_attachmentPath}}})
                     .toObject().value(QStringLiteral("status")).toString(),
                 QStringLiteral("updated"));
        const QJsonObject sent = call(QStringLiteral("send_draft"), {{QStringLiteral("draftId"), draftId}}).toObject();
        QCOMPARE(sent.value(QStringLiteral("status")).toString(), QStringLiteral("sent"));
        QCOMPARE(sent.value(QStringLiteral("draftId")).toString(), draftId);
        QCOMPARE(sent.value(QStringLiteral("attachmentCount")).toInt(), 1);
        QVERIFY(newestSpooled().contains("version two"));

        // Sent once: the draft is gone.
        QString error;
        call(QStringLiteral("send_draft"), {{QStringLiteral("draftId"), draftId}}, &error);
        QCOMPARE(error, QStringLiteral("邮件不存在"));

        const QUuid sentFolder = folderByPath(m_account.id, QStringLiteral("__LocalSent__"));
        bool listed = false;
        for (const QJsonValue &m : call(QStringLiteral("list_messages"), {{QStringLiteral("folderId"), uuid::toText(sentFolder)}}).toArray())
            listed |= m.toObject().value(QStringLiteral("subject")).toString() == QLatin1String("Draft plan");
        QVERIFY(listed);

        // A draft whose attachment file went away is refused before anything is sent, and kept.
        const QString doomed = writeFile(QDir::homePath() + QStringLiteral("/Documents/doomed.txt"), "x");
        const QString second = call(QStringLiteral("create_draft"),
                                    {{QStringLiteral("accountId"), uuid::toText(m_account.id)},
                                     {QStringLiteral("to"), m_userB.address},
                                     {QStringLiteral("subject"), QStringLiteral("Draft two")},
                                     {QStringLiteral("body"), QStringLiteral("b")}})
                                   .toObject().value(QStringLiteral("draftId")).toString();
        call(QStringLiteral("update_draft"), {{QStringLiteral("draftId"), second}, {QStringLiteral("attachments"), QJsonArray{doomed}}});
        const QByteArray spooledBefore = newestSpooled();
        QVERIFY(QFile::remove(doomed));
        call(QStringLiteral("send_draft"), {{QStringLiteral("draftId"), second}}, &error);
        QCOMPARE(error, QStringLiteral("附件文件无法读取: ") + doomed);
        QCOMPARE(newestSpooled(), spooledBefore);
        QCOMPARE(call(QStringLiteral("get_draft"), {{QStringLiteral("draftId"), second}}).toObject().value(QStringLiteral("id")).toString(),
                 second);

        QCOMPARE(call(QStringLiteral("delete_draft"), {{QStringLiteral("draftId"), second}}).toObject().value(QStringLiteral("status")).toString(),
                 QStringLiteral("deleted"));
        call(QStringLiteral("delete_draft"), {{QStringLiteral("draftId"), second}}, &error);
        QCOMPARE(error, QStringLiteral("邮件不存在"));
    }

    // The same mailbox in To, Cc and Bcc (in another letter case) gets one RCPT, so one copy.
    void oneRcptPerMailbox()
    {
        const QString upper = m_userB.address.toUpper();
        const QString draftId = call(QStringLiteral("create_draft"),
                                     {{QStringLiteral("accountId"), uuid::toText(m_account.id)},
                                      {QStringLiteral("to"), m_userB.address},
                                      {QStringLiteral("cc"), upper},
                                      {QStringLiteral("bcc"), QJsonArray{m_userB.address, upper}},
                                      {QStringLiteral("subject"), QStringLiteral("Once only")},
                                      {QStringLiteral("body"), QStringLiteral("b")}})
                                    .toObject()
                                    .value(QStringLiteral("draftId"))
                                    .toString();
        QVERIFY(!draftId.isEmpty());
        QCOMPARE(call(QStringLiteral("send_draft"), {{QStringLiteral("draftId"), draftId}})
                     .toObject()
                     .value(QStringLiteral("status"))
                     .toString(),
                 QStringLiteral("sent"));
        QFile envelopes(rigValue("ORVELLE_RIG_SMTP_ENVELOPES"));
        QVERIFY(envelopes.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = envelopes.readAll().trimmed().split('\n');
        const QJsonArray rcpts =
            QJsonDocument::fromJson(lines.last()).object().value(QStringLiteral("rcpt_tos")).toArray();
        QCOMPARE(rcpts.size(), 1);
        QCOMPARE(rcpts.at(0).toString().toLower(), m_userB.address.toLower());
    }

    // A first sync of one message, then a sync that reaches the older mail: the older mail is filled
    // in, never announced; only what arrives after that counts as new.
    void olderMailIsNeverAnnouncedAsNew()
    {
        const RigUser user = newRigUser(QStringLiteral("mcpold"));
        QVERIFY(!user.address.isEmpty());
        for (int i = 1; i <= 6; ++i)
            QVERIFY(appendMessage(user, QStringLiteral("INBOX"),
                                  rawMessage(m_userB.address, user.address, QStringLiteral("Backlog %1").arg(i),
                                             QStringLiteral("<backlog-%1@orvelle.test>").arg(i))));
        EmailAccount account = rigAccount(user);
        account.isEnabled = true;
        EmailDatabase::shared().write([&](SqliteConnection &db) { EmailAccountRow::upsert(db, account); });
        EmailCredentialStore::shared().savePassword(user.password, account.id);
        const QString accountText = uuid::toText(account.id);
        QCOMPARE(call(QStringLiteral("sync_account"),
                      {{QStringLiteral("accountId"), accountText},
                       {QStringLiteral("inboxOnly"), true},
                       {QStringLiteral("limit"), 1}})
                     .toObject()
                     .value(QStringLiteral("status"))
                     .toString(),
                 QStringLiteral("partial"));
        const QUuid folder = folderByPath(account.id, QStringLiteral("INBOX"));
        const QString rows = QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE folder_id = ?");
        QCOMPARE(countIn(rows, folder), 1);

        const QJsonObject hook = call(QStringLiteral("create_webhook"),
                                      {{QStringLiteral("name"), QStringLiteral("Backlog hook")},
                                       {QStringLiteral("url"), QString(m_receiver->url() + QStringLiteral("/backlog"))},
                                       {QStringLiteral("accountId"), accountText}})
                                     .toObject();
        const auto posts = [this] {
            int n = 0;
            for (const HttpRequest &r : m_receiver->requests())
                n += r.path.startsWith(QLatin1String("/backlog")) ? 1 : 0;
            return n;
        };
        const QJsonObject filled =
            call(QStringLiteral("sync_folder"),
                 {{QStringLiteral("folderId"), uuid::toText(folder)}, {QStringLiteral("limit"), 1000}})
                .toObject();
        QCOMPARE(filled.value(QStringLiteral("messageCount")).toInt(), 6);
        QCOMPARE(filled.value(QStringLiteral("newMessageCount")).toInt(), 0);
        QCOMPARE(countIn(rows, folder), 6);
        QCOMPARE(posts(), 0);

        QVERIFY(appendMessage(user, QStringLiteral("INBOX"),
                              rawMessage(m_userB.address, user.address, QStringLiteral("Fresh"),
                                         QStringLiteral("<fresh@orvelle.test>"))));
        const QJsonObject fresh =
            call(QStringLiteral("sync_folder"),
                 {{QStringLiteral("folderId"), uuid::toText(folder)}, {QStringLiteral("limit"), 1000}})
                .toObject();
        QCOMPARE(fresh.value(QStringLiteral("newMessageCount")).toInt(), 1);
        QCOMPARE(posts(), 1);
        call(QStringLiteral("delete_webhook"),
             {{QStringLiteral("webhookId"), hook.value(QStringLiteral("id")).toString()}});
    }

    void syncAccountIsOnePassPerFolder_data()
    {
        QTest::addColumn<bool>("basic");
        QTest::newRow("full Dovecot") << false;
        QTest::newRow("Dovecot without CONDSTORE, MOVE, SPECIAL-USE") << true;
    }

    // A new account's first sync_account: one LOGIN in all, and one SELECT and one header fetch
    // per folder; every header fetched is stored, whatever its date.
    void syncAccountIsOnePassPerFolder()
    {
        QFETCH(bool, basic);
        const RigUser user = newRigUser(QStringLiteral("onepass"));
        QVERIFY(!user.address.isEmpty());
        // Seven folders come with every rig user; four more make eleven.
        const QStringList extra{QStringLiteral("Projects"), QStringLiteral("Receipts"), QStringLiteral("Travel"),
                                QStringLiteral("Family")};
        for (const QString &name : extra)
            QVERIFY(createMailbox(user, name));
        // Two years of mail in the inbox: most of it older than a month.
        QVERIFY(generateMessages(user, QStringLiteral("INBOX"), 40));
        const QStringList others =
            QStringList{QStringLiteral("Sent"), QStringLiteral("Drafts"),  QStringLiteral("Trash"),
                        QStringLiteral("Junk"), QStringLiteral("Archive"), QStringLiteral("草稿箱")} +
            extra;
        for (const QString &name : others)
            QVERIFY(
                appendMessage(user, name,
                              rawMessage(m_userB.address, user.address, QStringLiteral("In ") + name,
                                         QStringLiteral("<in-%1@orvelle.test>").arg(uuid::toText(uuid::create())))));
        const QString protocolLog = startProtocolLog(user);
        QVERIFY(!protocolLog.isEmpty());

        EmailAccount account = basic ? rigBasicAccount(user) : rigAccount(user);
        account.isEnabled = true;
        EmailDatabase::shared().write([&](SqliteConnection &db) { EmailAccountRow::upsert(db, account); });
        EmailCredentialStore::shared().savePassword(user.password, account.id);

        // The fixture logged in too: only what the log gains from here on counts.
        const QString dovecotLog = rigValue("ORVELLE_RIG_DIR") +
            (basic ? QStringLiteral("/logs/dovecot-basic.log") : QStringLiteral("/logs/dovecot.log"));
        const qint64 logBefore = QFileInfo(dovecotLog).size();
        {
            MCPClient client;
            QVERIFY(client.started());
            QVERIFY(client.request(QStringLiteral("initialize")).contains(QStringLiteral("result")));
            QString error;
            const QJsonObject synced = client
                                           .callTool(QStringLiteral("sync_account"),
                                                     {{QStringLiteral("accountId"), uuid::toText(account.id)}}, &error)
                                           .toObject();
            QVERIFY2(error.isEmpty(), qPrintable(error));
            QCOMPARE(synced.value(QStringLiteral("status")).toString(), QStringLiteral("synced"));
            const QJsonArray folders = synced.value(QStringLiteral("folders")).toArray();
            QCOMPARE(folders.size(), 11);
            const QString rows = QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE folder_id = ?");
            for (const QJsonValue &f : folders) {
                const QJsonObject entry = f.toObject();
                const int expected =
                    entry.value(QStringLiteral("folder")).toString() == QLatin1String("INBOX") ? 40 : 1;
                QCOMPARE(entry.value(QStringLiteral("status")).toString(), QStringLiteral("synced"));
                QCOMPARE(entry.value(QStringLiteral("messageCount")).toInt(), expected);
                QCOMPARE(countIn(rows, *uuid::parse(entry.value(QStringLiteral("folderId")).toString())), expected);
            }
            QCOMPARE(client.closeAndWait(), 0);
        }

        // What the client said after its login, session by session (Dovecot's rawlog).
        const QDir dir(protocolLog);
        const QStringList sessions = dir.entryList({QStringLiteral("*.in")}, QDir::Files, QDir::Name);
        QCOMPARE(sessions.size(), 1);
        QHash<QString, int> selects;
        QHash<QString, int> headerFetches;
        QString selected;
        for (const QString &name : sessions) {
            QFile in(dir.filePath(name));
            QVERIFY(in.open(QIODevice::ReadOnly));
            for (const QByteArray &line : in.readAll().split('\n')) {
                // "<seconds.micros> <tag> <command> ...": the time stamp is Dovecot's.
                QList<QByteArray> words = line.trimmed().split(' ');
                if (!words.isEmpty() && words.first().contains('.'))
                    words.removeFirst();
                if (words.size() < 3)
                    continue;
                const QByteArray command = words.at(1).toUpper();
                if (command == "SELECT" || command == "EXAMINE") {
                    selected = QString::fromUtf8(words.at(2)).remove(QLatin1Char('"'));
                    ++selects[selected];
                } else if (command == "UID" && words.at(2).toUpper() == "FETCH" &&
                           line.toUpper().contains("ENVELOPE")) {
                    ++headerFetches[selected];
                }
            }
        }
        QCOMPARE(selects.size(), 11);
        for (auto it = selects.cbegin(); it != selects.cend(); ++it) {
            QVERIFY2(it.value() == 1, qPrintable(it.key()));
            QVERIFY2(headerFetches.value(it.key()) == 1, qPrintable(it.key()));
        }
        // The login itself comes before the rawlog: Dovecot's log counts it.
        QFile log(dovecotLog);
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.seek(logBefore));
        const QByteArray login = QByteArray("Login: user=<") + user.address.toUtf8() + '>';
        QCOMPARE(log.readAll().count(login), 1);
    }

    void mailThatLeftAFolderLeavesIt_data()
    {
        QTest::addColumn<bool>("basic");
        QTest::addColumn<bool>("targetFirst");
        QTest::newRow("full Dovecot, source received first") << false << false;
        QTest::newRow("full Dovecot, target received first") << false << true;
        QTest::newRow("basic Dovecot, source received first") << true << false;
        QTest::newRow("basic Dovecot, target received first") << true << true;
    }

    // Another client deletes one message and moves another: both leave the inbox at its next
    // receive; the moved one is the same row in Archive, with its tag and note.
    void mailThatLeftAFolderLeavesIt()
    {
        QFETCH(bool, basic);
        QFETCH(bool, targetFirst);
        const RigUser user = newRigUser(QStringLiteral("vanish"));
        QVERIFY(!user.address.isEmpty());
        for (const char *subject : {"Stays", "Deleted elsewhere", "Moved elsewhere"})
            QVERIFY(appendMessage(
                user, QStringLiteral("INBOX"),
                rawMessage(m_userB.address, user.address, QLatin1String(subject),
                           QStringLiteral("<%1@vanish.orvelle.test>").arg(uuid::toText(uuid::create())))));
        EmailAccount account = basic ? rigBasicAccount(user) : rigAccount(user);
        account.isEnabled = true;
        EmailDatabase::shared().write([&](SqliteConnection &db) { EmailAccountRow::upsert(db, account); });
        EmailCredentialStore::shared().savePassword(user.password, account.id);
        QCOMPARE(call(QStringLiteral("sync_account"), {{QStringLiteral("accountId"), uuid::toText(account.id)}})
                     .toObject()
                     .value(QStringLiteral("status"))
                     .toString(),
                 QStringLiteral("synced"));
        const QUuid inbox = folderByPath(account.id, QStringLiteral("INBOX"));
        const QUuid archive = folderByPath(account.id, QStringLiteral("Archive"));
        const auto moved = messageBySubject(inbox, QStringLiteral("Moved elsewhere"));
        QVERIFY(moved && messageBySubject(inbox, QStringLiteral("Deleted elsewhere")));
        QCOMPARE(call(QStringLiteral("add_tag"),
                      {{QStringLiteral("messageId"), uuid::toText(*moved)},
                       {QStringLiteral("tag"), QStringLiteral("keep-me")}})
                     .toObject()
                     .value(QStringLiteral("status"))
                     .toString(),
                 QStringLiteral("added"));

        EmailDatabase::shared().write([&](SqliteConnection &db) {
            db.execute(QStringLiteral("UPDATE email_messages SET internal_note = 'call back' WHERE id = ?"),
                       {uuid::toText(*moved)});
        });

        // The other client (a phone): delete one, move the other.
        {
            LibEtPanIMAPSession other(rigSessionConfig(user));
            QVERIFY(other.connect() && other.login() && other.selectFolder(QStringLiteral("INBOX")));
            const QHash<QString, ImapHeaderDictionary> listed = rigMailbox(user, QStringLiteral("INBOX"));
            const quint32 deletedUid =
                listed.value(QStringLiteral("Deleted elsewhere")).value(QStringLiteral("uid")).toUInt();
            const quint32 movedUid =
                listed.value(QStringLiteral("Moved elsewhere")).value(QStringLiteral("uid")).toUInt();
            QVERIFY(deletedUid && movedUid);
            QVERIFY(other.deleteAndExpungeWithUID(deletedUid));
            QVERIFY(other.moveMessageWithUID(movedUid, QStringLiteral("Archive")));
            other.disconnect();
        }

        const auto syncFolder = [this](const QUuid &folder) {
            return call(QStringLiteral("sync_folder"), {{QStringLiteral("folderId"), uuid::toText(folder)}}).toObject();
        };
        const QString inArchive = QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE folder_id = ? "
                                                 "AND subject = 'Moved elsewhere'");
        if (targetFirst) {
            QCOMPARE(syncFolder(archive).value(QStringLiteral("status")).toString(), QStringLiteral("synced"));
            QCOMPARE(countIn(inArchive, archive), 1);
        }
        QCOMPARE(syncFolder(inbox).value(QStringLiteral("status")).toString(), QStringLiteral("synced"));
        QVERIFY(!messageBySubject(inbox, QStringLiteral("Deleted elsewhere")));
        QVERIFY(!messageBySubject(inbox, QStringLiteral("Moved elsewhere")));
        QVERIFY(messageBySubject(inbox, QStringLiteral("Stays")));
        QCOMPARE(countIn(inArchive, archive), 1);
        // The same row, with its tag and note, now under Archive's UID.
        QCOMPARE(messageBySubject(archive, QStringLiteral("Moved elsewhere")), moved);
        const QString state = EmailDatabase::shared().read([&](SqliteConnection &db) {
            return db
                .scalar(QStringLiteral("SELECT CAST(ai_tags AS TEXT) || '|' || internal_note FROM email_messages "
                                       "WHERE id = ?"),
                        {uuid::toText(*moved)})
                .toText();
        });
        QVERIFY2(state.contains(QStringLiteral("keep-me")) && state.contains(QStringLiteral("call back")),
                 qPrintable(state));
        const QString uidOk = QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE folder_id = ? AND uid = ?");
        const quint32 archiveUid = rigMailbox(user, QStringLiteral("Archive"))
                                       .value(QStringLiteral("Moved elsewhere"))
                                       .value(QStringLiteral("uid"))
                                       .toUInt();
        QCOMPARE(EmailDatabase::shared().read([&](SqliteConnection &db) {
            return db.scalar(uidOk, {uuid::toText(archive), qint64(archiveUid)}).toInteger();
        }),
                 qint64(1));
        // A receive of Archive afterwards keeps one row.
        QCOMPARE(syncFolder(archive).value(QStringLiteral("status")).toString(), QStringLiteral("synced"));
        QCOMPARE(countIn(inArchive, archive), 1);
    }

private:
    bool m_rigMissing = false;
};

ORVELLE_TEST(TestMcpActionsRig)
#include "test_mcp_actions.moc"
