// The statements of the receive services on email_messages.
#include "database/message_queries_for_receive.h"

#include "platform/uuid.h"

#include <QStringList>
#include <algorithm>

namespace orvelle::MessageQueries {

namespace {

// The inbox condition is the last line of the WHERE clause; the variant leaving accounts out adds
// its line right after it.
const QString inboxLine =
    QStringLiteral("          AND +m.folder_id IN (SELECT f.id FROM email_folders AS f WHERE f.type = 'inbox')\n");

// Every copy of a message has the same logical key: its trimmed, lower-cased Message-ID, else its
// folder and UID, else its row. The key is the row's stored badge_key (the schema keeps it equal
// to that expression). A message counts when one of its live inbox copies is unread and none is
// read (the HAVING MAX(is_read) = 0 of the copies): the unread live copies come from their own
// small index (idx_messages_badge_unread) in key order with their folder, and each key is probed
// once for a read live inbox copy through idx_messages_badge_key, which holds is_read. Folder ids
// are unique, so testing the folder against the inbox folders' ids (a list built once) counts what
// the join with email_folders counts, without a probe of the folders per message. The unary plus
// keeps the planner from seeking the folders' messages through another index instead (which would
// sort the keys): the test runs on the index's entries.
const QString countStatement =
    QStringLiteral("    SELECT COUNT(*)\n"
                   "    FROM (\n"
                   "        SELECT\n"
                   "            m.account_id,\n"
                   "            m.badge_key AS logical_key\n"
                   "        FROM email_messages AS m\n"
                   "        WHERE m.is_read = 0\n"
                   "          AND m.is_deleted = 0\n"
                   "          AND m.is_spam = 0\n"
                   "          AND m.is_draft = 0\n"
                   "          AND +m.folder_id IN (SELECT f.id FROM email_folders AS f WHERE f.type = 'inbox')\n"
                   "        GROUP BY m.account_id, logical_key\n"
                   "        HAVING NOT EXISTS (SELECT 1 FROM email_messages AS r\n"
                   "            WHERE r.account_id = m.account_id AND r.badge_key = m.badge_key AND r.is_read > 0\n"
                   "              AND r.is_deleted = 0 AND r.is_spam = 0 AND r.is_draft = 0\n"
                   "              AND r.folder_id IN (SELECT f.id FROM email_folders AS f WHERE f.type = 'inbox'))\n"
                   "    ) AS unread_messages");

const QString kExpired = QStringLiteral("SELECT id FROM email_messages\n"
                                        "    WHERE snoozed_until IS NOT NULL AND snoozed_until <= ?");

const QString kBaseline = QStringLiteral("SELECT message_id, uid, subject, from_email, date\n"
                                         "    FROM email_messages\n"
                                         "    WHERE account_id = ? AND folder_id = ?");
const QString kMaxUid = QStringLiteral("SELECT MAX(uid) FROM email_messages\n"
                                       "    WHERE account_id = ? AND folder_id = ? AND uid IS NOT NULL");

} // namespace

QString unreadInboxCountSql()
{
    return countStatement;
}

QString unreadInboxCountSql(qsizetype excludedAccountCount)
{
    if (excludedAccountCount <= 0)
        return countStatement;
    QStringList marks(excludedAccountCount, QStringLiteral("?"));
    QString sql = countStatement;
    const qsizetype at = sql.indexOf(inboxLine) + inboxLine.size();
    sql.insert(at,
               QStringLiteral("          AND m.account_id NOT IN (") + marks.join(QStringLiteral(", ")) +
                   QStringLiteral(")\n"));
    return sql;
}

qint64 unreadInboxCount(SqliteConnection &db, const QList<QUuid> &excludedAccountIds)
{
    SqliteArguments arguments;
    for (const QUuid &id : excludedAccountIds)
        arguments.positional.append(uuid::toText(id));
    return db.scalar(unreadInboxCountSql(excludedAccountIds.size()), arguments).toInteger();
}

QString expiredSnoozesSql()
{
    return kExpired;
}

QList<QUuid> expiredSnoozes(SqliteConnection &db, double now)
{
    QList<QUuid> out;
    for (const SqliteRow &row : db.query(kExpired, {now}))
        if (const auto text = row.value(0).text())
            if (const auto id = uuid::parse(*text))
                out.append(*id);
    return out;
}

QString receiveBaselineSql()
{
    return kBaseline;
}

SqliteStatement &receiveBaseline(SqliteConnection &db, const QString &accountId, const QString &folderId)
{
    SqliteStatement &st = db.cached(kBaseline);
    st.bindAll({accountId, folderId});
    return st;
}

QString highestStoredUidSql()
{
    return kMaxUid;
}

SqliteValue highestStoredUid(SqliteConnection &db, const QString &accountId, const QString &folderId)
{
    return db.scalar(kMaxUid, {accountId, folderId});
}

bool storesEveryUid(SqliteConnection &db, const QString &accountId, const QString &folderId, const QList<quint32> &uids)
{
    // Below SQLite's default limit of bound variables, with room for the fixed ones.
    constexpr qsizetype chunk = 500;
    QList<quint32> wanted = uids;
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    for (qsizetype start = 0; start < wanted.size(); start += chunk) {
        const QList<quint32> part = wanted.mid(start, chunk);
        QList<SqliteValue> args{accountId, folderId};
        for (quint32 uid : part)
            args.append(qint64(uid));
        const qint64 found =
            db.scalar(QStringLiteral("SELECT COUNT(DISTINCT uid) FROM email_messages WHERE account_id = ? AND "
                                     "folder_id = ? AND uid IN (") +
                          sqlPlaceholders(part.size()) + QLatin1Char(')'),
                      SqliteArguments(args))
                .toInteger();
        if (found != part.size())
            return false;
    }
    return true;
}

std::optional<SqliteRow> messageForNotification(SqliteConnection &db, const QUuid &id)
{
    return db.queryOne(QStringLiteral("SELECT * FROM email_messages WHERE id = ?"), {uuid::toText(id)});
}

} // namespace orvelle::MessageQueries
