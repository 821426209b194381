#include "mcp/mcp_mail_rows.h"

#include "database/email_database.h"
#include "database/email_database_error.h"
#include "database/email_message_row.h"
#include "mcp/mcp_error.h"
#include "model/connection_status.h"
#include "model/email_encryption.h"
#include "model/email_service_type.h"
#include "platform/clock.h"
#include "platform/uuid.h"

#include <cmath>
#include <limits>

namespace orvelle::MCPStdioServer {

namespace {

const SqliteValue &column(const SqliteRow &row, const QString &name)
{
    static const SqliteValue null;
    const int index = row.indexOf(name);
    return index < 0 ? null : row.value(index);
}

std::optional<QDateTime> optionalDate(const SqliteRow &row, const QString &name)
{
    const SqliteValue &v = column(row, name);
    if (v.type() == SqliteValue::Type::real)
        return clock::fromSeconds(*v.real());
    if (v.type() == SqliteValue::Type::integer)
        return clock::fromSeconds(double(*v.integer()));
    return std::nullopt;
}

std::optional<QUuid> uuidColumn(const SqliteRow &row, const QString &name)
{
    const auto text = column(row, name).text();
    return text ? uuid::parse(*text) : std::nullopt;
}

} // namespace

QString textOr(const SqliteRow &row, const QString &name, const QString &fallback)
{
    return column(row, name).text().value_or(fallback);
}

std::optional<QString> optionalText(const SqliteRow &row, const QString &name)
{
    return column(row, name).text();
}

qint64 integerOr(const SqliteRow &row, const QString &name, qint64 fallback)
{
    return column(row, name).integer().value_or(fallback);
}

bool flag(const SqliteRow &row, const QString &name)
{
    return column(row, name).integer() == 1;
}

double secondsOr(const SqliteRow &row, const QString &name, double fallback)
{
    const SqliteValue &v = column(row, name);
    if (v.type() == SqliteValue::Type::real)
        return *v.real();
    if (v.type() == SqliteValue::Type::integer)
        return double(*v.integer());
    return fallback;
}

EmailAccount fetchAccountRow(SqliteConnection &db, const QUuid &id)
{
    const auto row =
        db.queryOne(QStringLiteral("SELECT * FROM email_accounts WHERE id = ? AND NOT ") % privateAccountCondition(),
                    {uuid::toText(id)});
    if (!row)
        throw MCPError(QStringLiteral("邮箱账号不存在"));
    const SqliteRow &r = *row;
    return EmailAccount({
        .id = id,
        .emailAddress = textOr(r, "email_address"),
        .displayName = textOr(r, "display_name"),
        .serviceType = emailServiceTypeFromRawValue(textOr(r, "service_type")).value_or(EmailServiceType::custom),
        .imapHost = textOr(r, "imap_host"),
        .imapPort = integerOr(r, "imap_port", 993),
        .imapEncryption = emailEncryptionFromRawValue(textOr(r, "imap_encryption", "ssl")).value_or(EmailEncryption::ssl),
        .smtpHost = textOr(r, "smtp_host"),
        .smtpPort = integerOr(r, "smtp_port", 587),
        .smtpEncryption =
            emailEncryptionFromRawValue(textOr(r, "smtp_encryption", "startTLS")).value_or(EmailEncryption::startTLS),
        .isEnabled = flag(r, "is_enabled"),
        .isDefault = flag(r, "is_default"),
        .requiresBiometricUnlock = flag(r, "requires_biometric_unlock"),
        .isPrivacyModeEnabled = flag(r, "is_privacy_mode_enabled"),
        .lastSyncDate = optionalDate(r, "last_sync_date"),
        .connectionStatus = connectionStatusFromRawValue(textOr(r, "connection_status", "disconnected"))
                                .value_or(ConnectionStatus::disconnected),
        .passwordKeychainIdentifier = optionalText(r, "password_keychain_identifier"),
        .createdAt = clock::fromSeconds(secondsOr(r, "created_at")),
        .updatedAt = clock::fromSeconds(secondsOr(r, "updated_at")),
        .applyPreset = false,
    });
}

EmailFolder fetchFolderRow(SqliteConnection &db, const QUuid &id)
{
    const auto row = db.queryOne(QStringLiteral("SELECT * FROM email_folders WHERE id = ? AND ")
                                     % notPrivateAccount(QStringLiteral("account_id")),
                                 {uuid::toText(id)});
    const auto accountId = row ? uuidColumn(*row, "account_id") : std::nullopt;
    if (!accountId)
        throw MCPError(QStringLiteral("邮件文件夹不存在"));
    const SqliteRow &r = *row;
    return EmailFolder(id, *accountId, textOr(r, "name"),
                       emailFolderTypeFromRawValue(textOr(r, "type", "custom")).value_or(EmailFolderType::custom),
                       textOr(r, "path"), integerOr(r, "unread_count", 0), integerOr(r, "total_count", 0),
                       optionalDate(r, "last_sync_date"));
}

EmailMessage fetchMessageRow(SqliteConnection &db, const QUuid &id)
{
    const QString idText = uuid::toText(id);
    const auto row = db.queryOne(QStringLiteral("SELECT ") % EmailMessageRow::columns()
                                     % QStringLiteral(" FROM email_messages WHERE id = ? AND ")
                                     % notPrivateAccount(QStringLiteral("account_id")),
                                 {idText});
    if (!row || !uuidColumn(*row, "account_id"))
        throw MCPError(QStringLiteral("邮件不存在"));
    QList<EmailAttachment> attachments;
    for (const SqliteRow &a : db.query(QStringLiteral("SELECT * FROM email_attachments WHERE message_id = ?"), {idText})) {
        if (auto attachment = attachmentFromRow(a))
            attachments.append(std::move(*attachment));
    }
    try {
        EmailMessage message = EmailMessageRow::decode(*row, attachments);
        message.hasAttachments = !message.attachments.isEmpty();
        return message;
    } catch (const EmailDatabaseError &) {
        throw MCPError(QStringLiteral("邮件不存在"));
    }
}

std::optional<EmailAttachment> attachmentFromRow(const SqliteRow &row)
{
    const auto id = uuidColumn(row, "id");
    if (!id)
        return std::nullopt;
    EmailAttachment a;
    a.id = *id;
    a.filename = textOr(row, "filename", QStringLiteral("attachment"));
    a.mimeType = textOr(row, "mime_type", QStringLiteral("application/octet-stream"));
    a.size = integerOr(row, "size", 0);
    a.contentId = optionalText(row, "content_id");
    a.isInline = flag(row, "is_inline");
    a.localPath = optionalText(row, "local_path");
    a.partPath = optionalText(row, "part_path");
    a.encoding = optionalText(row, "encoding");
    a.charset = optionalText(row, "charset");
    return a;
}

EmailAccount loadAccount(const QUuid &id)
{
    return EmailDatabase::shared().read([id](SqliteConnection &db) { return fetchAccountRow(db, id); });
}

EmailFolder loadFolder(const QUuid &id)
{
    return EmailDatabase::shared().read([id](SqliteConnection &db) { return fetchFolderRow(db, id); });
}

EmailMessage loadMessage(const QUuid &id)
{
    return EmailDatabase::shared().read([id](SqliteConnection &db) { return fetchMessageRow(db, id); });
}

QList<EmailFolder> loadFolders(const QUuid &accountId)
{
    const QStringList ids = EmailDatabase::shared().read([accountId](SqliteConnection &db) {
        QStringList out;
        for (const SqliteRow &row : db.query(QStringLiteral("SELECT id FROM email_folders WHERE account_id = ? AND ")
                                                 % notPrivateAccount(QStringLiteral("account_id"))
                                                 % QStringLiteral(" ORDER BY type, name"),
                                             {uuid::toText(accountId)}))
            out.append(row.value(0).text().value_or(QString()));
        return out;
    });
    QList<EmailFolder> folders;
    for (const QString &text : ids) {
        const auto id = uuid::parse(text);
        if (!id)
            continue;
        folders.append(loadFolder(*id));
    }
    return folders;
}

QStringList storedMessageKeys(SqliteConnection &db, const QUuid &accountId, const QUuid &folderId)
{
    QStringList keys;
    const auto rows = db.query(QStringLiteral("SELECT message_id, uid, subject, from_email, date FROM email_messages "
                                              "WHERE account_id = ? AND folder_id = ?"),
                               {uuid::toText(accountId), uuid::toText(folderId)});
    for (const SqliteRow &row : rows) {
        const QString messageId = textOr(row, "message_id");
        if (!messageId.isEmpty()) {
            keys.append(QStringLiteral("mid:") % messageId.toLower());
            continue;
        }
        if (const auto uid = row.value("uid").integer()) {
            keys.append(QStringLiteral("uid:") % QString::number(*uid));
            continue;
        }
        const double date = secondsOr(row, "date");
        // An infinite or out-of-range date has no whole-second form; key it as 0.
        const qint64 whole = std::isfinite(date) && std::fabs(date) < 9.2e18 ? qint64(std::trunc(date)) : 0;
        keys.append(QStringLiteral("fallback:") % textOr(row, "subject") % u'|' % textOr(row, "from_email").toLower()
                    % u'|' % QString::number(whole));
    }
    return keys;
}

} // namespace orvelle::MCPStdioServer
