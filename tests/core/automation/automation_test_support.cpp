/*
 * Gives the automation tests short ways to fill and inspect the shared mail database, run a tool
 * and see which server actions it asked for. Rows are written with plain SQL and read back one
 * column at a time, so a test can check what a tool stored without going through the tool again.
 * Tool failures become text instead of exceptions. Database and user defaults are shared by the
 * process, so a test has to clear or reset what an earlier one left.
 */
#include "automation_test_support.h"

#include "database/email_database.h"
#include "database/email_message_row.h"
#include "mcp/mcp_error.h"
#include "mcp/mcp_tool_catalogue.h"
#include "platform/clock.h"
#include "platform/user_defaults.h"
#include "platform/uuid.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace orvelle::test {

void clearMail()
{
    EmailDatabase::shared().write([](SqliteConnection &db) {
        // Goes from the dependent tables up to the accounts, so no row is left pointing at a
        // deleted parent on the way. Table names cannot be bound as parameters, hence the joined
        // text.
        for (const char *table : {"email_attachments", "email_messages", "email_folders", "email_accounts"})
            db.execute(QStringLiteral("DELETE FROM ") + QLatin1String(table));
    });
}

// The server settings are fixed placeholders; a test chooses just the id, the address and the
// privacy flag.
void addAccount(const QUuid &id, const QString &address, bool isPrivate)
{
    EmailDatabase::shared().write([&](SqliteConnection &db) {
        db.execute(
            QStringLiteral(
                "INSERT INTO email_accounts (id, email_address, display_name, service_type, imap_host, imap_port, "
                "imap_encryption, smtp_host, smtp_port, smtp_encryption, is_enabled, is_default, "
                "is_privacy_mode_enabled, created_at, updated_at) VALUES (?, ?, 'Name', 'custom', 'imap.example.org', "
                "993, 'ssl', 'smtp.example.org', 587, 'startTLS', 1, 0, ?, 0, 0)"),
            {uuid::toText(id), address, isPrivate});
    });
}

void addFolder(const QUuid &id, const QUuid &account, const QString &path)
{
    EmailDatabase::shared().write([&](SqliteConnection &db) {
        // The path is stored as the display name too.
        db.execute(
            QStringLiteral("INSERT INTO email_folders (id, account_id, name, type, path, unread_count, total_count) "
                           "VALUES (?, ?, ?, 'custom', ?, 0, 0)"),
            {uuid::toText(id), uuid::toText(account), path, path});
    });
}

// Takes the row by value so that a null id can be filled in; the id used is returned for later
// lookups.
QUuid addMessage(MessageRow row)
{
    if (row.id.isNull())
        row.id = uuid::create();
    EmailMessage m({.id = row.id,
                    .accountId = row.account,
                    .folderId = row.folder,
                    .uid = 7,
                    .messageId = row.messageId,
                    .subject = row.subject,
                    .from = EmailContact(QStringLiteral("Ann"), row.fromEmail),
                    .preview = QStringLiteral("Preview"),
                    .date = clock::fromSeconds(row.date),
                    .isStarred = row.isStarred});
    EmailDatabase::shared().write([&](SqliteConnection &db) {
        EmailMessageRow::upsert(db, m);
        // Runs after the upsert to overwrite two columns with raw values: the tag text exactly as
        // given, even if it is not valid JSON, or NULL when unset, and the date as a plain number.
        db.execute(QStringLiteral("UPDATE email_messages SET ai_tags = ?, date = ? WHERE id = ?"),
                   {row.aiTags ? SqliteValue(*row.aiTags) : SqliteValue(), row.date, uuid::toText(row.id)});
    });
    return row.id;
}

// The column name is joined into the SQL because it cannot be bound, so pass a literal name. A
// missing row and a stored NULL both give Null.
QJsonValue column(const QUuid &messageId, const QString &name)
{
    return EmailDatabase::shared().read([&](SqliteConnection &db) -> QJsonValue {
        const auto row =
            db.queryOne(QStringLiteral("SELECT ") + name + QStringLiteral(" FROM email_messages WHERE id = ?"),
                        {uuid::toText(messageId)});
        if (!row)
            return QJsonValue::Null;
        const SqliteValue &v = row->value(0);
        switch (v.type()) {
        case SqliteValue::Type::integer:
            // JSON numbers are doubles, so integers beyond 2^53 would lose digits.
            return double(*v.integer());
        case SqliteValue::Type::real:
            return *v.real();
        case SqliteValue::Type::text:
        case SqliteValue::Type::blob:
            return v.toText();
        case SqliteValue::Type::null:
            break;
        }
        return QJsonValue::Null;
    });
}

// A missing row, a NULL or text that is not a JSON array all end as an empty list. An element that
// is not a string becomes an empty string.
QStringList tagsOf(const QUuid &messageId)
{
    QStringList out;
    for (const QJsonValue &v :
         QJsonDocument::fromJson(column(messageId, QStringLiteral("ai_tags")).toString().toUtf8()).array())
        out.append(v.toString());
    return out;
}

void setLevel(const std::optional<QString> &level)
{
    if (level)
        UserDefaults::standard().setString(QStringLiteral("mcpExposureLevel"), *level);
    else
        UserDefaults::standard().remove(QStringLiteral("mcpExposureLevel"));
}

// Undefined marks a failure, which keeps it apart from a tool that returns Null.
QJsonValue callTool(const QString &name, const QJsonObject &arguments, QString *error)
{
    try {
        const QJsonValue v = MCPStdioServer::callTool(name, arguments);
        // Clears text left from an earlier call, so an empty error means success.
        if (error)
            error->clear();
        return v;
    } catch (...) {
        const QString text = MCPStdioServer::describeError(std::current_exception());
        // Without a place for the error it is logged, so that a failing setup call leaves a trace.
        if (error)
            *error = text;
        else
            qWarning("%s: %s", qPrintable(name), qPrintable(text));
    }
    return QJsonValue::Undefined;
}

// Drops the result; an empty return means that the tool succeeded.
QString toolError(const QString &name, const QJsonObject &arguments)
{
    QString error;
    callTool(name, arguments, &error);
    return error;
}

// Returns a copy made under the lock, so the caller can read it while further calls are recorded.
QStringList RecordingMailBackend::calls() const
{
    QMutexLocker lock(&m_lock);
    return m_calls;
}

void RecordingMailBackend::record(const QString &call)
{
    QMutexLocker lock(&m_lock);
    m_calls.append(call);
}

QCoro::Task<void> RecordingMailBackend::setReadState(EmailAccount, EmailFolder, EmailMessage message, bool isRead)
{
    // The flag is written as 1 or 0, for example "read <id> 1".
    record(QStringLiteral("read %1 %2").arg(uuid::toText(message.id)).arg(isRead));
    co_return;
}

QCoro::Task<void> RecordingMailBackend::toggleStar(EmailAccount, EmailMessage message)
{
    // Logs the star state of the message as passed in, not the state after the toggle.
    record(QStringLiteral("star %1 %2").arg(uuid::toText(message.id)).arg(message.isStarred));
    co_return;
}

QCoro::Task<std::optional<quint32>> RecordingMailBackend::moveMessage(EmailAccount, EmailMessage message,
                                                                      EmailFolder target)
{
    // Both values go into one arg call, so a percent sign in the path is not taken for a
    // placeholder.
    record(QStringLiteral("move %1 %2").arg(uuid::toText(message.id), target.path));
    // Hands back whatever uid the test set beforehand, or nothing by default.
    co_return movedUid;
}

QCoro::Task<void> RecordingMailBackend::deleteMessage(EmailAccount, EmailMessage message)
{
    record(QStringLiteral("delete %1").arg(uuid::toText(message.id)));
    co_return;
}

} // namespace orvelle::test
