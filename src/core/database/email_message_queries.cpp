// The statements behind folder pages, account and virtual-folder counts and the All Mail lists.
#include "database/email_message_queries.h"

#include "platform/uuid.h"

namespace orvelle::EmailMessageQueries {

namespace {

// Two rows are copies of one mail when this text is equal. " <id1> " and "<id1>" both give
// "<id1>"; a NULL or blank Message-ID gives for example "Hello|sender|1700". SQLite can serve an
// expression from an index only if it matches the indexed expression, so a change here has to go
// together with the index on this key. The em alias is part of the text: each query using it must
// name its table em.
const char kDedupKey[] =
    "CASE\n"
    "            WHEN em.message_id IS NOT NULL AND TRIM(em.message_id) != '' THEN TRIM(em.message_id)\n"
    "            ELSE COALESCE(em.subject, '') || '|' || COALESCE(em.from_email, '') || '|' || "
    "CAST(em.date AS TEXT)\n"
    "        END";

// Conditions on a whole group of copies, not on one row. MAX(is_read) = 0 means no copy has been
// read: flags 0 and 1 give 1, so that mail is not unread. For attachments and stars one copy with
// the flag is enough. The final "0" lets no group through if the value is none of the three kinds.
QString havingClause(EmailVirtualFolderKind kind)
{
    switch (kind) {
    case EmailVirtualFolderKind::unread:
        return QStringLiteral("MAX(em.is_read) = 0");
    case EmailVirtualFolderKind::attachments:
        return QStringLiteral("MAX(em.has_attachments) = 1");
    case EmailVirtualFolderKind::starred:
        return QStringLiteral("MAX(em.is_starred) = 1");
    }
    return QStringLiteral("0");
}

// Common body of the grouped lists: the inner query makes one row per mail with the id of one copy
// and the combined flags, and the outer join fetches that copy in full. The combined flags get
// agg_ names because m.* already holds the copy's own. A non-empty extraAggregates must define
// any_attachments, which the outer select then reads. Placeholders bind in text order: account id,
// those of keyFilter, limit.
QString groupedCandidates(const QString &extraAggregates, const QString &having, const QString &keyFilter = QString())
{
    // picked_id tries three tiers: a copy with a body in an existing folder, any copy in an
    // existing folder, any copy. CASE without ELSE gives NULL, which MIN skips, so an empty tier
    // falls through COALESCE. With a (folder, no body), b (folder, body) and c (body, folder
    // gone), b is picked. The LEFT JOIN keeps rows like c, so a mail whose folders are all gone is
    // still listed; MIN makes the choice repeatable among equals.
    return QStringLiteral("    SELECT m.*,\n"
                          "           d.any_read AS agg_is_read,\n"
                          "           d.any_starred AS agg_is_starred,\n%1"
                          "           d.any_replied AS agg_has_been_replied\n"
                          "    FROM email_messages m\n"
                          "    INNER JOIN (\n"
                          "        SELECT\n"
                          "            %2 AS dedup_key,\n"
                          "            MAX(em.date) AS max_date,\n"
                          "            COALESCE(\n"
                          "                MIN(CASE\n"
                          "                    WHEN f.id IS NOT NULL\n"
                          "                     AND ((em.text_body IS NOT NULL AND em.text_body != '')\n"
                          "                      OR (em.html_body IS NOT NULL AND em.html_body != ''))\n"
                          "                    THEN em.id\n"
                          "                END),\n"
                          "                MIN(CASE WHEN f.id IS NOT NULL THEN em.id END),\n"
                          "                MIN(em.id)\n"
                          "            ) AS picked_id,\n"
                          "            MAX(em.is_read) AS any_read,\n"
                          "            MAX(em.is_starred) AS any_starred,\n%3"
                          "            MAX(em.has_been_replied) AS any_replied\n"
                          "        FROM email_messages em\n"
                          "        LEFT JOIN email_folders f ON f.id = em.folder_id\n"
                          "        WHERE em.account_id = ?\n"
                          "          AND em.is_draft = 0\n"
                          "          AND em.is_spam = 0\n"
                          "          AND em.is_deleted = 0%5\n"
                          "        GROUP BY dedup_key%4\n"
                          "    ) d ON m.id = d.picked_id\n"
                          "    ORDER BY m.date DESC\n"
                          "    LIMIT ?")
        .arg(extraAggregates.isEmpty() ? QString()
                                       : QStringLiteral("           d.any_attachments AS agg_has_attachments,\n"),
             QString::fromLatin1(kDedupKey), extraAggregates,
             having.isEmpty() ? QString() : QStringLiteral("\n        HAVING ") + having, keyFilter);
}

// The newest rows of the account that the grouped lists consider, under the alias c.
QString newestRowsWhere()
{
    // Has to state the same conditions as the WHERE of groupedCandidates(). If they drifted apart,
    // rows the lists ignore would use up places among the newest n, and the date from
    // newestRowDateSql() would no longer mark where the list stops being complete.
    return QStringLiteral("c.account_id = ? AND c.is_draft = 0 AND c.is_spam = 0 AND c.is_deleted = 0");
}

} // namespace

// The parentheses matter: AND binds tighter than OR, so without them the trash list would show
// deleted mail of other accounts. Deleted outranks junk: a row with both flags in an ordinary
// folder appears in trash, but neither in junk nor in its own folder. The arguments follow the
// order of the placeholders, and callers append theirs after them.
Predicate folderPredicate(const QString &type, const QUuid &accountId, const QUuid &folderId)
{
    if (type == QLatin1String("trash"))
        return {QStringLiteral("account_id = ? AND (folder_id = ? OR is_deleted = 1)"),
                {uuid::toText(accountId), uuid::toText(folderId)}};
    if (type == QLatin1String("spam"))
        return {QStringLiteral("account_id = ? AND is_deleted = 0 AND (folder_id = ? OR is_spam = 1)"),
                {uuid::toText(accountId), uuid::toText(folderId)}};
    return {QStringLiteral("folder_id = ? AND is_deleted = 0 AND is_spam = 0"), {uuid::toText(folderId)}};
}

qint64 countFolderMessages(SqliteConnection &db, const QUuid &folderId, const QUuid &accountId, const QString &type)
{
    const Predicate p = folderPredicate(type, accountId, folderId);
    // Uses the same predicate as the folder pages, so the total and the listed rows agree. Copies
    // are counted row by row here, without grouping.
    return db.scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE ") + p.sql, p.arguments).toInteger();
}

QString folderPageSql(const QString &predicate)
{
    // The predicate's placeholders come first, then limit and offset: the third page of 50 binds
    // 50 and 100.
    return QStringLiteral("SELECT * FROM email_messages WHERE ") + predicate +
        QStringLiteral(" ORDER BY date DESC LIMIT ? OFFSET ?");
}

// The inner query yields one row per group, so the outer count is of mails: rows with keys A, A, B
// count as 2.
QString accountCountSql()
{
    return QStringLiteral("    SELECT COUNT(*) FROM (\n"
                          "        SELECT 1 FROM email_messages em\n"
                          "        WHERE em.account_id = ?\n"
                          "        AND em.is_draft = 0\n"
                          "        AND em.is_spam = 0\n"
                          "        AND em.is_deleted = 0\n"
                          "        GROUP BY %1\n"
                          "    )")
        .arg(QString::fromLatin1(kDedupKey));
}

// HAVING drops whole groups before the count. If A has copies with is_read 0 and 1 and B one copy
// with 0, the unread count is 1.
QString virtualFolderCountSql(EmailVirtualFolderKind kind)
{
    return QStringLiteral("    SELECT COUNT(*) FROM (\n"
                          "        SELECT 1\n"
                          "        FROM email_messages em\n"
                          "        WHERE em.account_id = ?\n"
                          "          AND em.is_draft = 0\n"
                          "          AND em.is_spam = 0\n"
                          "          AND em.is_deleted = 0\n"
                          "        GROUP BY %1\n"
                          "        HAVING %2\n"
                          "    )")
        .arg(QString::fromLatin1(kDedupKey), havingClause(kind));
}

// A comparison is 1 or 0 in SQLite, so SUM counts the groups that meet it: (1,0,1) and (0,0,1)
// give 1, 0, 2. SUM over no rows is NULL, which COALESCE turns into 0 for an account without mail.
QString virtualFolderCountsSql()
{
    // One grouped pass for the three kinds: each group counts once per kind whose condition holds.
    return QStringLiteral(
               "    SELECT COALESCE(SUM(unread), 0), COALESCE(SUM(attachments), 0), COALESCE(SUM(starred), 0) "
               "FROM (\n"
               "        SELECT (%2) AS unread, (%3) AS attachments, (%4) AS starred\n"
               "        FROM email_messages em\n"
               "        WHERE em.account_id = ?\n"
               "          AND em.is_draft = 0\n"
               "          AND em.is_spam = 0\n"
               "          AND em.is_deleted = 0\n"
               "        GROUP BY %1\n"
               "    )")
        .arg(QString::fromLatin1(kDedupKey), havingClause(EmailVirtualFolderKind::unread),
             havingClause(EmailVirtualFolderKind::attachments), havingClause(EmailVirtualFolderKind::starred));
}

// Returns one row per copy and leaves the grouping to the reader. The key order is part of the
// result: a reader can fold each run of equal keys while holding one group at a time, and would
// count a mail twice if its copies were apart.
QString virtualFolderKeysSql()
{
    // The order is the index's (idx_messages_virtual_key, walked from its end), so nothing is sorted.
    return QStringLiteral("    SELECT %1 AS dedup_key, em.is_read, em.has_attachments, em.is_starred\n"
                          "        FROM email_messages em\n"
                          "        WHERE em.account_id = ?\n"
                          "          AND em.is_draft = 0\n"
                          "          AND em.is_spam = 0\n"
                          "          AND em.is_deleted = 0\n"
                          "        ORDER BY dedup_key")
        .arg(QString::fromLatin1(kDedupKey));
}

QString aggregateMessagesSql()
{
    return groupedCandidates(QStringLiteral("            MAX(em.has_attachments) AS any_attachments,\n"), QString());
}

// The subquery needs its key under its own alias c. Left as em, the key would refer to the outer
// row, which would then match itself whenever the subquery had any row, and nothing would be
// filtered.
QString aggregateMessagesAmongNewestSql()
{
    // Every copy of each mail that has a copy among the newest rows, found through the grouping
    // key's index, so the groups are whole and the flags and the chosen copy as in the full list.
    const QString newestKey = QString::fromLatin1(kDedupKey).replace(QLatin1String("em."), QLatin1String("c."));
    // With n = 2 and newest keys A and B, an old copy of A passes the filter too, while a mail C
    // with only older copies is left out. The filter sits inside the grouped query, so its account
    // id and n bind between the first account id and the final limit.
    return groupedCandidates(QStringLiteral("            MAX(em.has_attachments) AS any_attachments,\n"), QString(),
                             QStringLiteral("\n          AND %1 IN (SELECT %2 FROM email_messages c WHERE %3 "
                                            "ORDER BY c.date DESC LIMIT ?)")
                                 .arg(QString::fromLatin1(kDedupKey), newestKey, newestRowsWhere()));
}

// With n = 100 this gives the date of the 101st row, or no row if there are 100 or fewer. A mail
// missing from the shortened list has all its copies at or below that date, so a list whose last
// row is newer lacks nothing. n must be the number given to aggregateMessagesAmongNewestSql().
QString newestRowDateSql()
{
    return QStringLiteral("SELECT c.date FROM email_messages c WHERE ") + newestRowsWhere() +
        QStringLiteral(" ORDER BY c.date DESC LIMIT 1 OFFSET ?");
}

// The condition is tested on the group, so the listed copy may itself be unstarred while
// agg_is_starred is 1 through another copy. No agg_has_attachments column is produced here, unlike
// in the All Mail lists.
QString virtualFolderMessagesSql(EmailVirtualFolderKind kind)
{
    return groupedCandidates(QString(), havingClause(kind));
}

} // namespace orvelle::EmailMessageQueries
