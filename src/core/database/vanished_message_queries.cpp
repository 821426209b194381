/*
 * Finds stored messages by folder, UID or message key, and deletes single rows, for bringing a
 * folder in line with the server. Lookups over a list are split into chunks, with one statement
 * per chunk and the results joined; statements with a fixed text go through the connection's
 * cache. Ids come back as text and are parsed, and the list lookups skip a row whose id cannot be
 * read. No transaction is opened here, so steps that belong together need the caller's.
 */
#include "database/vanished_message_queries.h"

#include "platform/uuid.h"

namespace orvelle::VanishedMessageQueries {

namespace {
// Below SQLite's default limit of bound variables, with room for the fixed ones.
constexpr qsizetype kChunk = 500;
} // namespace

// The placeholders are bound as account first, then folder; whoever runs this text has to keep
// that order.
QString liveStoredUidsSql()
{
    return QStringLiteral("SELECT uid FROM email_messages WHERE account_id = ? AND folder_id = ? "
                          "AND uid IS NOT NULL AND is_deleted = 0");
}

qint64 uidChanges(SqliteConnection &db, const QUuid &folderId)
{
    return db
        .scalar(QStringLiteral("SELECT changes FROM email_folder_uid_changes WHERE folder_id = ?"),
                {uuid::toText(folderId)})
        .integer()
        .value_or(0);
}

QList<quint32> liveStoredUids(SqliteConnection &db, const QUuid &accountId, const QUuid &folderId)
{
    const auto rows = db.cached(liveStoredUidsSql()).query({uuid::toText(accountId), uuid::toText(folderId)});
    QList<quint32> uids;
    uids.reserve(rows.size());
    for (const SqliteRow &row : rows) {
        const qint64 uid = row.value(0).toInteger();
        // UIDs are unsigned 32-bit numbers starting at 1. The check comes before the cast, which
        // would otherwise wrap: 4294967297 would turn into 1.
        if (uid > 0 && uid <= 4294967295LL)
            uids.append(quint32(uid));
    }
    return uids;
}

QList<StoredRow> liveRowsWithUids(SqliteConnection &db, const QUuid &accountId, const QUuid &folderId,
                                  const QList<quint32> &uids)
{
    QList<StoredRow> out;
    // 1200 UIDs run as chunks of 500, 500 and 200; an empty list runs no statement, which also
    // avoids an empty IN (). A UID repeated in a later chunk returns its row again.
    for (qsizetype start = 0; start < uids.size(); start += kChunk) {
        const QList<quint32> part = uids.mid(start, kChunk);
        QStringList marks;
        QList<SqliteValue> args{uuid::toText(accountId), uuid::toText(folderId)};
        for (quint32 uid : part) {
            marks << QStringLiteral("?");
            args << SqliteValue(qint64(uid));
        }
        // The number of placeholders varies with the chunk, so the statement is built each time
        // and not taken from the cache. Only question marks are joined into the text; the values
        // are bound.
        const auto rows = db.query(QStringLiteral("SELECT id, uid, message_id FROM email_messages WHERE account_id = ? "
                                                  "AND folder_id = ? AND is_deleted = 0 AND uid IN (") +
                                       marks.join(QLatin1Char(',')) + QLatin1Char(')'),
                                   SqliteArguments(args));
        for (const SqliteRow &row : rows) {
            const auto id = uuid::parse(row.value(0).toText());
            if (!id)
                continue;
            StoredRow r;
            r.id = *id;
            r.uid = quint32(row.value(1).toInteger());
            // A NULL or blank Message-ID is reported as absent. Otherwise the stored text is kept
            // untrimmed.
            if (!row.value(2).isNull() && !row.value(2).toText().trimmed().isEmpty())
                r.messageId = row.value(2).toText();
            out.append(r);
        }
    }
    return out;
}

// The UID is tried first, and the message key only when no row has it. Neither statement looks at
// is_deleted, so a copy deleted locally is found as well, unlike in the lookups of live rows.
std::optional<QUuid> copyInFolder(SqliteConnection &db, const QUuid &accountId, const QUuid &folderId, quint32 uid,
                                  const std::optional<QString> &messageKey, const QUuid &except)
{
    const QString account = uuid::toText(accountId);
    const QString folder = uuid::toText(folderId);
    const QString exceptText = uuid::toText(except);
    auto found = db.cached(QStringLiteral("SELECT id FROM email_messages WHERE account_id = ? AND folder_id = ? "
                                          "AND uid = ? AND id != ? LIMIT 1"))
                     .query({account, folder, SqliteValue(qint64(uid)), exceptText});
    // An empty key is skipped, since it would search for the bare "mid:" prefix. badge_key holds
    // that prefix before the key, so it must be added here.
    if (found.isEmpty() && messageKey && !messageKey->isEmpty())
        found = db.cached(QStringLiteral("SELECT id FROM email_messages WHERE account_id = ? AND badge_key = ? "
                                         "AND folder_id = ? AND id != ? LIMIT 1"))
                    .query({account, QString(QStringLiteral("mid:") + *messageKey), folder, exceptText});
    if (found.isEmpty())
        return std::nullopt;
    return uuid::parse(found.first().value(0).toText());
}

// Keys are passed without the "mid:" prefix, which is added for each one. The result is grouped by
// chunk, not by key, so a caller has to match rows to keys through messageId.
QList<PlacedRow> copiesOutside(SqliteConnection &db, const QUuid &accountId, const QUuid &folderId,
                               const QStringList &messageKeys)
{
    QList<PlacedRow> out;
    for (qsizetype start = 0; start < messageKeys.size(); start += kChunk) {
        QStringList marks;
        QList<SqliteValue> args{uuid::toText(accountId), uuid::toText(folderId)};
        for (const QString &key : messageKeys.mid(start, kChunk)) {
            marks << QStringLiteral("?");
            args << QString(QStringLiteral("mid:") + key);
        }
        const auto rows = db.query(QStringLiteral("SELECT id, folder_id, uid, message_id FROM email_messages "
                                                  "WHERE account_id = ? AND folder_id IS NOT NULL AND folder_id != ? "
                                                  "AND uid IS NOT NULL AND is_deleted = 0 AND badge_key IN (") +
                                       marks.join(QLatin1Char(',')) + QLatin1Char(')'),
                                   SqliteArguments(args));
        for (const SqliteRow &row : rows) {
            const auto id = uuid::parse(row.value(0).toText());
            const auto folder = uuid::parse(row.value(1).toText());
            const qint64 uid = row.value(2).toInteger();
            // One unusable row is left out without failing the lookup. The range check guards the
            // cast to 32 bits below.
            if (!id || !folder || uid <= 0 || uid > 4294967295LL)
                continue;
            out.append({*id, *folder, quint32(uid),
                        row.value(3).isNull() ? std::nullopt : std::optional<QString>(row.value(3).toText())});
        }
    }
    return out;
}

// SQLite carries out foreign key actions only while enforcement is switched on for the connection,
// so the dependent rows rely on that. An id without a row deletes nothing.
void removeRow(SqliteConnection &db, const QUuid &id)
{
    db.cached(QStringLiteral("DELETE FROM email_messages WHERE id = ?")).execute({uuid::toText(id)});
}

} // namespace orvelle::VanishedMessageQueries
