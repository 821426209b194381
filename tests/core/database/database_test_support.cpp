/*
 * Builds the fixtures of the database tests and records what the code under test logs and which
 * SQL it runs. Rows must be made in order: account, then folder, then a message from makeMessage,
 * which storeMessage writes and loadMessage reads back. Both recorders keep their lines in
 * process-wide lists behind a mutex, so their objects hold no data and a new one empties the list
 * of the one before.
 */
#include "database_test_support.h"

#include "database/email_message_row.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/uuid.h"

#include <QFile>
#include <QMutex>
#include <cstring>
#include <mutex>
#include <sqlite3.h>

namespace orvelle::test {

namespace {
QMutex logMutex;
QStringList capturedLines;
void sink(const QString &line)
{
    QMutexLocker lock(&logMutex);
    capturedLines << line;
}
} // namespace

// The counter keeps paths apart within a run, e.g. a-1.db and then b-2.db. A file left under the
// same name is removed first.
QString freshDatabasePath(const QString &name)
{
    static int counter = 0;
    const auto dir = paths::dataDir(QStringLiteral("db-tests"));
    const QString path = dir.path + QStringLiteral("/%1-%2.db").arg(name).arg(++counter);
    QFile::remove(path);
    return path;
}

std::unique_ptr<EmailDatabase> openFreshDatabase(const QString &name)
{
    return std::make_unique<EmailDatabase>(freshDatabasePath(name));
}

QUuid insertAccount(EmailDatabase &db)
{
    const QUuid id = uuid::create();
    db.write([&](SqliteConnection &c) {
        c.execute(QStringLiteral("INSERT INTO email_accounts (id, email_address, service_type, imap_host, imap_port, "
                                 "imap_encryption, smtp_host, smtp_port, smtp_encryption, created_at, updated_at) "
                                 "VALUES (?, 'a@example.org', '自定义', 'imap', 993, 'ssl', 'smtp', 465, 'ssl', 0, 0)"),
                  {uuid::toText(id)});
    });
    return id;
}

// The type is 'inbox' whatever the name, and the name also serves as the path.
QUuid insertFolder(EmailDatabase &db, const QUuid &accountId, const QString &name)
{
    const QUuid id = uuid::create();
    db.write([&](SqliteConnection &c) {
        c.execute(QStringLiteral("INSERT INTO email_folders (id, account_id, name, type, path) VALUES (?, ?, ?, 'inbox', ?)"),
                  {uuid::toText(id), uuid::toText(accountId), name, name});
    });
    return id;
}

// Dates are fixed so that tests can compare them exactly; syncedAt is 100 seconds after date.
EmailMessage makeMessage(const QUuid &accountId, std::optional<QUuid> folderId, std::optional<QString> messageId,
                         const QString &subject)
{
    EmailMessage m({.accountId = accountId,
                    .folderId = folderId,
                    .messageId = messageId,
                    .subject = subject,
                    .from = EmailContact(QStringLiteral("Ann"), QStringLiteral("ann@example.org")),
                    .preview = QStringLiteral("Preview of the message"),
                    .date = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC),
                    .syncedAt = QDateTime::fromSecsSinceEpoch(1700000100, Qt::UTC),
                    .updatedAt = QDateTime::fromSecsSinceEpoch(1700000100, Qt::UTC)});
    return m;
}

void storeMessage(EmailDatabase &db, const EmailMessage &m)
{
    db.write([&](SqliteConnection &c) {
        EmailMessageRow::upsert(c, m);
        EmailMessageRow::upsertAttachments(c, m);
    });
}

// Decoding takes the connection too, so it has to happen inside the read callback.
std::optional<EmailMessage> loadMessage(EmailDatabase &db, const QUuid &id)
{
    return db.read([&](SqliteConnection &c) -> std::optional<EmailMessage> {
        const auto rows = c.query(QStringLiteral("SELECT * FROM email_messages WHERE id = ?"), {uuid::toText(id)});
        if (rows.isEmpty())
            return std::nullopt;
        return EmailMessageRow::decode(rows.first(), c);
    });
}

qint64 count(EmailDatabase &db, const QString &sql, const SqliteArguments &args)
{
    return db.read([&](SqliteConnection &c) { return c.scalar(sql, args).toInteger(); });
}

// Clears the lines before installing the sink. Keep one capture alive at a time: a second would
// empty the first one's lines, and its end would remove the sink for both.
LogCapture::LogCapture()
{
    QMutexLocker lock(&logMutex);
    capturedLines.clear();
    log::setSink(&sink);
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

namespace {

std::mutex &statementMutex()
{
    static std::mutex m;
    return m;
}

QStringList &statementLines()
{
    static QStringList l;
    return l;
}

int recordStatement(unsigned, void *, void *, void *text)
{
    const char *sql = static_cast<const char *>(text);
    // SQLite passes the SQL text with its placeholders, not the bound values. Trigger runs arrive
    // as "--" comments and are skipped.
    if (!sql || std::strncmp(sql, "--", 2) == 0)
        return 0;
    const std::lock_guard lock(statementMutex());
    statementLines() << QString::fromUtf8(sql);
    return 0;
}

// SQLite calls this for a connection as it opens; any result but SQLITE_OK would make the open
// fail.
int traceStatements(sqlite3 *db, const char **, const struct sqlite3_api_routines *)
{
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &recordStatement, nullptr);
    return SQLITE_OK;
}

} // namespace

StatementLog::StatementLog()
{
    {
        const std::lock_guard lock(statementMutex());
        statementLines().clear();
    }
    // Affects only connections opened from now on, so create the log before the database.
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&traceStatements));
}

StatementLog::~StatementLog()
{
    // Stops tracing for new connections; those already traced go on recording until they close.
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&traceStatements));
}

QStringList StatementLog::all()
{
    const std::lock_guard lock(statementMutex());
    return statementLines();
}

} // namespace orvelle::test
