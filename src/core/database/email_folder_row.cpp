/*
 * Translates between email_folders rows and EmailFolder values and answers two narrow questions
 * about a stored folder. decode() and upsert() cover the same eight columns, so a new column has
 * to reach both, and within upsert() the column list, the update list, the comparison and the
 * arguments. The two lookups read just the columns they need and bypass decode(), so a missing row
 * gives false or no value instead of an exception.
 */
#include "database/email_folder_row.h"

#include "database/email_database_error.h"
#include "database/tolerant_columns.h"
#include "model/mail_store_keys.h"
#include "platform/uuid.h"

namespace orvelle::EmailFolderRow {

using namespace tolerant_columns;

EmailFolder decode(const SqliteRow &row)
{
    const auto id = uuidColumn(row, QStringLiteral("id"));
    const auto accountId = uuidColumn(row, QStringLiteral("account_id"));
    // Both ids are required because the folder cannot be addressed or tied to an account without
    // them; the columns below get no such check.
    if (!id || !accountId)
        throw EmailDatabaseError(EmailDatabaseError::Code::invalidData);
    EmailFolder f;
    f.id = *id;
    f.accountId = *accountId;
    f.name = textColumn(row, QStringLiteral("name"));
    // A text that names no known type, say "foo", gives no value here and ends as custom, so one
    // odd row does not fail the whole read.
    f.type = emailFolderTypeFromRawValue(textColumn(row, QStringLiteral("type"), QStringLiteral("custom")))
                 .value_or(EmailFolderType::custom);
    f.path = textColumn(row, QStringLiteral("path"));
    f.unreadCount = integerColumn(row, QStringLiteral("unread_count"));
    f.totalCount = integerColumn(row, QStringLiteral("total_count"));
    f.lastSyncDate = optionalDate(row, QStringLiteral("last_sync_date"));
    return f;
}

void upsert(SqliteConnection &db, const EmailFolder &f)
{
    // The row comparison uses IS NOT because last_sync_date can be NULL. With <>, a stored NULL
    // against a first real date would compare as NULL when the other columns are equal, and the
    // update would be skipped. The id is left out of the comparison, since the conflict already
    // means it is equal.
    static const QString sql = QStringLiteral(
        "INSERT INTO email_folders (id, account_id, name, type, path, unread_count, total_count, last_sync_date) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET account_id = excluded.account_id, "
        "name = excluded.name, type = excluded.type, path = excluded.path, unread_count = excluded.unread_count, "
        "total_count = excluded.total_count, last_sync_date = excluded.last_sync_date "
        // A row that already holds these values is left alone: lists read from the database
        // count folder writes to tell whether they need reading again.
        "WHERE (account_id, name, type, path, unread_count, total_count, last_sync_date) IS NOT "
        "(excluded.account_id, excluded.name, excluded.type, excluded.path, excluded.unread_count, "
        "excluded.total_count, excluded.last_sync_date)");
    db.execute(
        sql,
        SqliteArguments(QList<SqliteValue>{uuid::toText(f.id), uuid::toText(f.accountId), f.name, rawValue(f.type),
                                           f.path, f.unreadCount, f.totalCount, optionalDateValue(f.lastSyncDate)}));
}

bool isDraftsFolder(const std::optional<QUuid> &folderId, SqliteConnection &db)
{
    if (!folderId)
        return false;
    const auto row =
        db.queryOne(QStringLiteral("SELECT type, path FROM email_folders WHERE id = ?"), {uuid::toText(*folderId)});
    if (!row)
        return false;
    // The path test also catches the local Drafts folder when its row carries another type. A NULL
    // type or path matches neither text.
    return (*row)[QStringLiteral("type")].text() == QStringLiteral("drafts") ||
        (*row)[QStringLiteral("path")].text() == QString(localDraftsFolderPath);
}

std::optional<AccountAndType> lookupAccountAndType(const QUuid &folderId, SqliteConnection &db)
{
    const auto row = db.queryOne(QStringLiteral("SELECT account_id, type FROM email_folders WHERE id = ?"),
                                 {uuid::toText(folderId)});
    if (!row)
        return std::nullopt;
    const auto accountText = (*row)[QStringLiteral("account_id")].text();
    // A NULL account id and a malformed one both end as no value. The type below is passed on as
    // stored, so an unknown text stays unknown here, whereas decode() turns it into custom.
    const auto accountId = accountText ? uuid::parse(*accountText) : std::nullopt;
    if (!accountId)
        return std::nullopt;
    return AccountAndType{*accountId, (*row)[QStringLiteral("type")].text().value_or(QStringLiteral("custom"))};
}

} // namespace orvelle::EmailFolderRow
