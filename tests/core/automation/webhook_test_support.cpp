/*
 * Builds the surroundings a webhook test needs: a database file, an in-memory secret store, a
 * credential store over it, and the service that works on both. The helpers hand their results on:
 * addAccount gives the account that addInbox takes, and addMessage needs the account and the
 * folder. Rows are written to the same database the service holds, so count, row and
 * webhookTablesText can look at what a test or the service left there. Log capture stands apart
 * and shares one buffer across the process, so two captures must not overlap.
 */
#include "webhook_test_support.h"

#include "database/email_message_row.h"
#include "platform/log.h"
#include "platform/uuid.h"
#include "test_env.h"

#include <QDir>
#include <QMutex>
#include <QTcpServer>

namespace orvelle::test {

namespace {
// Guards capturedLines, since a line may be logged on one thread while a test reads the list on
// another.
QMutex logMutex;
QStringList capturedLines;
void captureLine(const QString &line)
{
    QMutexLocker lock(&logMutex);
    capturedLines.append(line);
}
int databaseCounter = 0;
} // namespace

WebhookFixture::WebhookFixture(EmailWebhookService::Options options)
{
    const QString folder = root() + QStringLiteral("/webhook-db");
    QDir().mkpath(folder);
    // The counter goes up before use, so the fixtures of one process open email-1.db, email-2.db
    // and so on, each with its own rows.
    database = std::make_unique<EmailDatabase>(folder + QStringLiteral("/email-%1.db").arg(++databaseCounter));
    secrets = std::make_shared<MemorySecretStore>();
    credentials = std::make_unique<EmailCredentialStore>(secrets);
    // A callback given by the caller is kept. The default reads superPrivacy at each call, so a
    // test may flip the flag after construction; it captures this, so the fixture must not be
    // moved while the service lives.
    if (!options.superPrivacyMode)
        options.superPrivacyMode = [this]() { return superPrivacy; };
    service = std::make_unique<EmailWebhookService>(*database, *credentials, std::move(options));
}

EmailWebhookService::Options WebhookFixture::fastOptions()
{
    EmailWebhookService::Options o;
    o.requestTimeoutMs = 400;
    o.backoffUnitMs = 20;
    return o;
}

EmailAccount WebhookFixture::addAccount(bool privacyMode)
{
    EmailAccount a({.emailAddress = QStringLiteral("me@example.org"), .isPrivacyModeEnabled = privacyMode});
    database->write([&](SqliteConnection &c) {
        c.execute(QStringLiteral("INSERT INTO email_accounts (id, email_address, service_type, imap_host, imap_port, "
                                 "imap_encryption, smtp_host, smtp_port, smtp_encryption, is_privacy_mode_enabled, "
                                 "created_at, updated_at) VALUES (?, ?, '自定义', 'imap', 993, 'ssl', 'smtp', 465, "
                                 "'ssl', ?, 0, 0)"),
                  {uuid::toText(a.id), a.emailAddress, privacyMode});
    });
    return a;
}

EmailFolder WebhookFixture::addInbox(const EmailAccount &account)
{
    EmailFolder f(uuid::create(), account.id, QStringLiteral("Inbox"), EmailFolderType::inbox, QStringLiteral("INBOX"),
                  0, 0);
    database->write([&](SqliteConnection &c) {
        c.execute(QStringLiteral("INSERT INTO email_folders (id, account_id, name, type, path) VALUES (?, ?, ?, 'inbox', ?)"),
                  {uuid::toText(f.id), uuid::toText(account.id), f.name, f.path});
    });
    return f;
}

EmailMessage WebhookFixture::addMessage(const EmailAccount &account, const EmailFolder &folder, const QString &subject)
{
    EmailMessage m({.accountId = account.id,
                    .folderId = folder.id,
                    .messageId = QStringLiteral("<%1@example.org>").arg(subject),
                    .subject = subject,
                    .from = EmailContact(QStringLiteral("Ann"), QStringLiteral("ann@example.org")),
                    .to = {EmailContact(std::nullopt, QStringLiteral("me@example.org")),
                           EmailContact(QStringLiteral("Bo"), QStringLiteral("bo@example.org"))},
                    .textBody = QStringLiteral("Body of ") + subject,
                    .date = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC)});
    database->write([&](SqliteConnection &c) { EmailMessageRow::upsert(c, m); });
    return m;
}

EmailWebhook WebhookFixture::saveHook(const QString &url, std::optional<QString> secret, std::optional<QUuid> accountId,
                                      bool enabled, bool includeBody)
{
    return await(service->saveWebhook(uuid::create(), QStringLiteral("Hook"), url, accountId, enabled, includeBody,
                                      std::move(secret)));
}

qint64 WebhookFixture::count(const QString &sql, const SqliteArguments &args)
{
    return database->read([&](SqliteConnection &c) { return c.scalar(sql, args).toInteger(); });
}

std::optional<SqliteRow> WebhookFixture::row(const QString &sql, const SqliteArguments &args)
{
    return database->read([&](SqliteConnection &c) { return c.queryOne(sql, args); });
}

QString WebhookFixture::webhookTablesText()
{
    QStringList texts;
    database->read([&](SqliteConnection &c) {
        // A table name cannot be bound as an SQL argument, hence the concatenation, which takes
        // just these two fixed names.
        for (const QString &table : {QStringLiteral("email_webhooks"), QStringLiteral("email_webhook_deliveries")}) {
            for (const SqliteRow &r : c.query(QStringLiteral("SELECT * FROM ") + table)) {
                for (const SqliteValue &v : r.values())
                    texts.append(v.toText());
            }
        }
    });
    return texts.join(QLatin1Char('|'));
}

quint16 refusedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    // Port 0 lets the system pick a free port. It has to be read before close(), because a server
    // that is not listening reports port 0.
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

LogCapture::LogCapture()
{
    // The old lines are dropped before the sink is set, so a capture starts empty even after an
    // earlier one left its lines behind.
    QMutexLocker lock(&logMutex);
    capturedLines.clear();
    log::setSink(captureLine);
}

LogCapture::~LogCapture()
{
    log::setSink(nullptr);
}

QStringList LogCapture::lines() const
{
    QMutexLocker lock(&logMutex);
    return capturedLines;
}

} // namespace orvelle::test
