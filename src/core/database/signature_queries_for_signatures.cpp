// The statements of the signature service over email_signatures.
#include "database/signature_queries_for_signatures.h"

#include "platform/clock.h"
#include "platform/uuid.h"

namespace orvelle::SignatureQueries {

// is_default sorts descending, so 1 comes before 0, and updated_at decides within each group. Rows
// with (is_default, updated_at) of (0, 30), (1, 10) and (0, 20) come back as (1, 10), (0, 30), (0,
// 20).
QList<SqliteRow> ofAccount(SqliteConnection &db, const QUuid &accountId)
{
    return db.query(QStringLiteral("SELECT * FROM email_signatures\n    WHERE account_id = ?\n"
                                   "    ORDER BY is_default DESC, updated_at DESC"),
                    {uuid::toText(accountId)});
}

// The sort before LIMIT 1 settles the case of several rows flagged as default: the one with the
// greatest updated_at is answered. An account with no flagged row gives nullopt.
std::optional<SqliteRow> defaultOfAccount(SqliteConnection &db, const QUuid &accountId)
{
    return db.queryOne(QStringLiteral("SELECT * FROM email_signatures\n"
                                      "    WHERE account_id = ? AND is_default = 1\n"
                                      "    ORDER BY updated_at DESC\n    LIMIT 1"),
                       {uuid::toText(accountId)});
}

std::optional<SqliteRow> byId(SqliteConnection &db, const QUuid &id)
{
    return db.queryOne(QStringLiteral("SELECT * FROM email_signatures\n    WHERE id = ?"), {uuid::toText(id)});
}

bool accountExists(SqliteConnection &db, const QUuid &accountId)
{
    // COUNT(*) yields a row even when nothing matches, so an unknown account reads as 0 and gives
    // false.
    const SqliteValue count =
        db.scalar(QStringLiteral("SELECT COUNT(*) FROM email_accounts WHERE id = ?"), {uuid::toText(accountId)});
    return count.integer().value_or(0) != 0;
}

void save(SqliteConnection &db, const EmailSignature &s)
{
    // The conflict target is id alone, and "excluded" names the row that was to be inserted. An
    // existing row therefore takes every passed value, created_at included.
    db.execute(QStringLiteral("INSERT INTO email_signatures (\n"
                              "    id, account_id, name, content, is_html, is_default, created_at, updated_at\n"
                              "    ) VALUES (?, ?, ?, ?, ?, ?, ?, ?)\n"
                              "    ON CONFLICT(id) DO UPDATE SET account_id = excluded.account_id,\n"
                              "    name = excluded.name, content = excluded.content, is_html = excluded.is_html,\n"
                              "    is_default = excluded.is_default, created_at = excluded.created_at,\n"
                              "    updated_at = excluded.updated_at"),
               {uuid::toText(s.id), uuid::toText(s.accountId), s.name, s.content, s.isHtml, s.isDefault,
                clock::toSeconds(s.createdAt), clock::toSeconds(s.updatedAt)});
    // The id condition spares the row just written. Saving with isDefault false touches no other
    // row, so it can leave the account without a default.
    if (s.isDefault) {
        db.execute(QStringLiteral("UPDATE email_signatures\n    SET is_default = 0\n"
                                  "    WHERE account_id = ? AND id != ?"),
                   {uuid::toText(s.accountId), uuid::toText(s.id)});
    }
}

void remove(SqliteConnection &db, const QUuid &id)
{
    db.execute(QStringLiteral("DELETE FROM email_signatures\n    WHERE id = ?"), {uuid::toText(id)});
}

// Clears the flag on all rows of the account, the chosen one included, and then sets it on one.
// The reverse order would wipe the flag just set.
void makeDefault(SqliteConnection &db, const QUuid &id, const QUuid &accountId, double now)
{
    db.execute(QStringLiteral("UPDATE email_signatures\n    SET is_default = 0\n    WHERE account_id = ?"),
               {uuid::toText(accountId)});
    // The account_id condition keeps a signature that belongs to another account from being
    // flagged.
    db.execute(QStringLiteral("UPDATE email_signatures\n    SET is_default = 1, updated_at = ?\n"
                              "    WHERE id = ? AND account_id = ?"),
               {now, uuid::toText(id), uuid::toText(accountId)});
}

} // namespace orvelle::SignatureQueries
