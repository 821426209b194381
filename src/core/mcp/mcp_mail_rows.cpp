/*
 * Turns database rows into the account, folder and message records the mail tools work with, and
 * builds the keys by which a sync recognises mail it already has. Each load function opens a read
 * on the shared database and passes its connection to the matching fetch function, which runs the
 * query, decodes the row and throws MCPError. The column readers at the top sit under everything
 * else, so a lacking column gives a default and not a failure. The key functions read only
 * identity columns and decode no whole messages.
 */
#include "mcp/mcp_mail_rows.h"

#include "database/account_queries_for_mcp.h"
#include "database/attachment_queries_for_mcp.h"
#include "database/email_account_row.h"
#include "database/email_database.h"
#include "database/email_database_error.h"
#include "database/email_folder_row.h"
#include "database/folder_queries_for_mcp.h"
#include "database/email_message_row.h"
#include "database/message_queries_for_mcp.h"
#include "mcp/mcp_error.h"
#include "platform/clock.h"
#include "platform/uuid.h"

#include <QSet>
#include <cmath>
#include <limits>

namespace orvelle::MCPStdioServer {

namespace {

const SqliteValue &column(const SqliteRow &row, const QString &name)
{
    // The static value gives a column the query did not select something to refer to after the
    // return. Otherwise the result belongs to the row and must not be kept longer than it.
    static const SqliteValue null;
    const int index = row.indexOf(name);
    return index < 0 ? null : row.value(index);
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
    // Comparing the optional itself with 1 makes an absent value false; a stored 2 is false as
    // well.
    return column(row, name).integer() == 1;
}

double secondsOr(const SqliteRow &row, const QString &name, double fallback)
{
    // SQLite may hold a whole number of seconds as an integer, so both numeric types are accepted:
    // integer 1700000000 reads as 1700000000.0. NULL, text and blobs take the fallback.
    const SqliteValue &v = column(row, name);
    if (v.type() == SqliteValue::Type::real)
        return *v.real();
    if (v.type() == SqliteValue::Type::integer)
        return double(*v.integer());
    return fallback;
}

EmailAccount fetchAccountRow(SqliteConnection &db, const QUuid &id)
{
    const auto row = AccountQueries::visibleAccount(db, id);
    if (!row)
        throw MCPError(QStringLiteral("邮箱账号不存在"));
    // A row that does not decode is reported with the same text as a missing one, so callers
    // handle a single error and no database error leaves this function.
    try {
        return EmailAccountRow::decode(*row);
    } catch (const EmailDatabaseError &) {
        throw MCPError(QStringLiteral("邮箱账号不存在"));
    }
}

EmailFolder fetchFolderRow(SqliteConnection &db, const QUuid &id)
{
    const auto row = FolderQueries::visibleFolder(db, id);
    if (!row)
        throw MCPError(QStringLiteral("邮件文件夹不存在"));
    try {
        return EmailFolderRow::decode(*row);
    } catch (const EmailDatabaseError &) {
        throw MCPError(QStringLiteral("邮件文件夹不存在"));
    }
}

EmailMessage fetchMessageRow(SqliteConnection &db, const QUuid &id)
{
    const QString idText = uuid::toText(id);
    const auto row = MessageQueries::visibleMessage(db, id);
    // The owner is checked before the attachments are read: a message without a valid account id
    // counts as not found.
    if (!row || !uuidColumn(*row, "account_id"))
        throw MCPError(QStringLiteral("邮件不存在"));
    QList<EmailAttachment> attachments;
    for (const SqliteRow &a : AttachmentQueries::ofMessage(db, idText)) {
        if (auto attachment = attachmentFromRow(a))
            attachments.append(std::move(*attachment));
    }
    try {
        EmailMessage message = EmailMessageRow::decode(*row, attachments);
        // The flag follows the attachments actually loaded and replaces whatever the row said: a
        // row marked as having attachments but without usable attachment rows ends up false.
        message.hasAttachments = !message.attachments.isEmpty();
        return message;
    } catch (const EmailDatabaseError &) {
        throw MCPError(QStringLiteral("邮件不存在"));
    }
}

std::optional<EmailAttachment> attachmentFromRow(const SqliteRow &row)
{
    // The id is the one column without a default, since later lookups depend on it; callers decide
    // what a row without one means.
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
    // Only the ids are collected in this read. The folders are loaded after it has ended, because
    // loadFolder opens a read of its own.
    const QStringList ids = EmailDatabase::shared().read([accountId](SqliteConnection &db) {
        QStringList out;
        for (const SqliteRow &row : FolderQueries::visibleFolderIds(db, accountId))
            out.append(row.value(0).text().value_or(QString()));
        return out;
    });
    QList<EmailFolder> folders;
    for (const QString &text : ids) {
        const auto id = uuid::parse(text);
        // An id that does not parse is skipped, while a folder that loadFolder cannot load makes
        // the whole call throw.
        if (!id)
            continue;
        folders.append(loadFolder(*id));
    }
    return folders;
}

namespace {
// The identity key of a row read with message_id, uid, subject, from_email and date.
QString rowSyncKey(const SqliteRow &row)
{
    // The order message id, uid, fallback must stay the same as in storedKeysAmong, or rows would
    // be looked up by a different field than the one in their key.
    const QString messageId = textOr(row, "message_id");
    if (!messageId.isEmpty())
        return QStringLiteral("mid:") % messageId.toLower();
    if (const auto uid = row.value("uid").integer())
        return QStringLiteral("uid:") % QString::number(*uid);
    const double date = secondsOr(row, "date");
    // An infinite or out-of-range date has no whole-second form; key it as 0.
    const qint64 whole = std::isfinite(date) && std::fabs(date) < 9.2e18 ? qint64(std::trunc(date)) : 0;
    return QStringLiteral("fallback:") % textOr(row, "subject") % u'|' % textOr(row, "from_email").toLower() % u'|'
        % QString::number(whole);
}
} // namespace

QStringList storedMessageKeys(SqliteConnection &db, const QUuid &accountId, const QUuid &folderId)
{
    // One entry per row, so rows with equal keys appear repeatedly, unlike in the set
    // storedKeysAmong returns.
    QStringList keys;
    for (const SqliteRow &row : MessageQueries::identityKeysOfFolder(db, accountId, folderId))
        keys.append(rowSyncKey(row));
    return keys;
}

QSet<QString> storedKeysAmong(SqliteConnection &db, const QUuid &accountId, const QUuid &folderId,
                              const QList<EmailMessage> &candidates, qint64 upToRowid)
{
    QSet<QString> keys;
    const auto collect = [&](MessageQueries::IdentityField field, const SqliteValue &value) {
        // The key comes from the row found, not from the candidate, so the set can hold keys that
        // match no candidate, such as one with the same subject but another date.
        for (const SqliteRow &row : MessageQueries::identityKeysMatching(db, accountId, folderId, upToRowid, field, value))
            keys.insert(rowSyncKey(row));
    };
    for (const EmailMessage &m : candidates) {
        // Each form of key can only be equal to a row found by the same field; the exact key
        // comparison is left to the caller.
        if (m.messageId && !m.messageId->isEmpty())
            collect(MessageQueries::IdentityField::messageId, *m.messageId);
        else if (m.uid)
            collect(MessageQueries::IdentityField::uid, qint64(*m.uid));
        else
            collect(MessageQueries::IdentityField::subjectWithoutUid, m.subject);
    }
    return keys;
}

} // namespace orvelle::MCPStdioServer
