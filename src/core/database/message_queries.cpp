/*
 * Runs short SQL statements on stored mail, synchronously on the caller's connection, and turns
 * the results into plain values or decoded messages. The only shared state is constant SQL text,
 * so the functions can be called in any order. Copies of one mail are recognised in two ways: by a
 * message key, or loosely by subject, sender and a date less than a second apart. Three functions
 * use the loose test and must agree on it. Most writes take the time from the caller, so several
 * changes can carry the same updated_at.
 */
#include "database/message_queries.h"

#include "database/email_message_rows.h"
#include "platform/uuid.h"

namespace orvelle::MessageQueries {

namespace {

// The inner join drops messages whose folder row does not exist. It also supplies f.type, which
// the sort in kTail needs, so conditions must use the aliases m and f.
const QString kHead = QStringLiteral("    SELECT m.*\n"
                                     "    FROM email_messages m\n"
                                     "    INNER JOIN email_folders f ON f.id = m.folder_id\n"
                                     "    WHERE ");
const QString kOrderBy = QStringLiteral("\n    ORDER BY\n        ");
// Sorts copies with a text or HTML body (0) before those without (1); NULL and the empty string
// both count as no body. The trailing comma is needed because kTail always follows.
const QString kBodyFirst = QStringLiteral("    CASE\n"
                                          "        WHEN (m.text_body IS NOT NULL AND m.text_body != '')\n"
                                          "          OR (m.html_body IS NOT NULL AND m.html_body != '') THEN 0\n"
                                          "        ELSE 1\n"
                                          "    END,");
// Inbox copies come before others, then the newest wins. With kBodyFirst in front, an archived
// copy with a body (0, 1) beats an inbox copy without one (1, 0).
const QString kTail = QStringLiteral("\n        CASE WHEN f.type = 'inbox' THEN 0 ELSE 1 END,\n"
                                     "        m.date DESC\n"
                                     "    LIMIT 1");

// The condition is pasted into the statement as it is, so it must be fixed SQL text with ? for
// each value.
QString bodySourceLookup(const QString &condition, bool bodyFirst)
{
    return kHead + condition + kOrderBy + (bodyFirst ? kBodyFirst : QString()) + kTail;
}

// The date bound is strict: 100.0 matches 100.9 but not 101.0. SQLite's built-in LOWER() folds
// ASCII letters only, so subjects differing in the case of other letters do not match.
const char kMaxReadLoose[] = "    SELECT MAX(is_read)\n"
                             "    FROM email_messages\n"
                             "    WHERE account_id = ?\n"
                             "      AND LOWER(TRIM(subject)) = LOWER(TRIM(?))\n"
                             "      AND LOWER(from_email) = LOWER(?)\n"
                             "      AND ABS(date - ?) < 1";

std::optional<quint32> asUid(const SqliteValue &v)
{
    if (v.isNull())
        return std::nullopt;
    const qint64 uid = v.toInteger();
    // The range is tested before narrowing, since 4294967296 would otherwise wrap to 0 as a
    // quint32.
    if (uid < 0 || uid > 4294967295LL)
        return std::nullopt;
    return quint32(uid);
}

} // namespace

std::optional<EmailMessage> messageById(SqliteConnection &db, const QUuid &id)
{
    const auto row = db.queryOne(QStringLiteral("SELECT * FROM email_messages WHERE id = ?"), {uuid::toText(id)});
    if (!row)
        return std::nullopt;
    return EmailMessageRows::decodeMessage(*row, db);
}

QSet<QUuid> existingMessageIds(SqliteConnection &db, const QStringList &ids)
{
    QSet<QUuid> out;
    // With 1200 ids the loop runs queries of 500, 500 and 200, as mid() stops at the end of the
    // list. An empty list runs none.
    constexpr qsizetype chunk = 500;
    for (qsizetype start = 0; start < ids.size(); start += chunk) {
        const QStringList part = ids.mid(start, chunk);
        QStringList marks;
        QList<SqliteValue> args;
        for (const QString &id : part) {
            marks.append(QStringLiteral("?"));
            args.append(id);
        }
        // Only question marks are joined into the text, one for each entry in args. The ids are
        // compared as text, so they must be written in the form the table stores.
        for (const SqliteRow &row : db.query(QStringLiteral("SELECT id FROM email_messages WHERE id IN (") +
                                                 marks.join(u',') + QStringLiteral(")"),
                                             SqliteArguments(args)))
            if (const auto id = uuid::parse(row[QStringLiteral("id")].toText()))
                out.insert(*id);
    }
    return out;
}

// The UID is widened to qint64 because the upper half of its range does not fit a signed 32-bit
// integer. Without a UID, a default SqliteValue stores NULL and clears the old one.
void setFolderAndUid(SqliteConnection &db, const QUuid &messageId, const QUuid &folderId, std::optional<quint32> uid,
                     double now)
{
    db.execute(QStringLiteral("UPDATE email_messages SET folder_id = ?, uid = ?, updated_at = ? WHERE id = ?"),
               {uuid::toText(folderId), uid ? SqliteValue(qint64(*uid)) : SqliteValue(), now, uuid::toText(messageId)});
}

// Changes folder_id alone; uid and updated_at keep their values.
void moveFolderMessages(SqliteConnection &db, const QString &fromFolderId, const QString &toFolderId)
{
    db.execute(QStringLiteral("UPDATE email_messages SET folder_id = ? WHERE folder_id = ?"),
               {toFolderId, fromFolderId});
}

bool setInternalNote(SqliteConnection &db, const QUuid &id, const SqliteValue &note, double now)
{
    db.execute(QStringLiteral("    UPDATE email_messages\n"
                              "SET internal_note = ?,\n"
                              "    updated_at = ?\n"
                              "    WHERE id = ?"),
               SqliteArguments(QList<SqliteValue>{note, SqliteValue(now), SqliteValue(uuid::toText(id))}));
    // changes() reports on the latest write of the connection, so it must be read before another
    // one runs. SQLite counts a matched row even if the note was already the same.
    return db.changes() > 0;
}

void markReplied(SqliteConnection &db, const QUuid &id, double now)
{
    db.execute(QStringLiteral("    UPDATE email_messages\n"
                              "SET has_been_replied = 1,\n"
                              "    updated_at = ?\n"
                              "    WHERE id = ?"),
               SqliteArguments(QList<SqliteValue>{SqliteValue(now), SqliteValue(uuid::toText(id))}));
}

// All ids go into one statement, without the chunks of existingMessageIds(), so the list must stay
// within SQLite's limit on bound variables. Repeated ids count once: A, A, B with both rows read
// gives 2.
qint64 countReadAmong(SqliteConnection &db, const QList<QUuid> &ids)
{
    if (ids.isEmpty())
        return 0;
    QStringList marks;
    QList<SqliteValue> args;
    for (const QUuid &id : ids) {
        marks << QStringLiteral("?");
        args << uuid::toText(id);
    }
    return db
        .scalar(QStringLiteral("    SELECT COUNT(*) FROM email_messages\n"
                               "    WHERE id IN (") +
                    marks.join(QLatin1Char(',')) + QStringLiteral(") AND is_read = 1"),
                SqliteArguments(args))
        .toInteger();
}

int writeAIColumns(SqliteConnection &db, const QUuid &id, const AIColumns &columns, double now)
{
    QStringList assignments;
    QList<SqliteValue> arguments;
    // Text and value are appended together, which keeps each ? in line with its argument. An
    // absent value leaves its column alone, while an empty string is written.
    const auto add = [&](const std::optional<QString> &value, const char *assignment) {
        if (!value)
            return;
        assignments << QString::fromLatin1(assignment);
        arguments << *value;
    };
    add(columns.aiTags, "ai_tags = ?");
    add(columns.aiPriority, "ai_priority = ?");
    add(columns.aiSummary, "ai_summary = ?");
    add(columns.aiActionItems, "ai_action_items = ?");
    add(columns.aiCategory, "ai_category = ?");
    // Always added, so the SET list is never empty. With only a summary and a category given, the
    // text becomes "ai_summary = ?, ai_category = ?, updated_at = ?", and the id is the fourth
    // argument. With none given, the row is still touched and counted.
    assignments << QStringLiteral("updated_at = ?");
    arguments << now << uuid::toText(id);
    db.execute(QStringLiteral("UPDATE email_messages SET ") + assignments.join(QStringLiteral(", ")) +
                   QStringLiteral(" WHERE id = ?"),
               SqliteArguments(arguments));
    return db.changes();
}

std::optional<bool> maxReadOfLooseCopies(SqliteConnection &db, const QString &accountId, const QString &subject,
                                         const QString &fromEmail, double date)
{
    // An aggregate without GROUP BY returns exactly one row, so reading its first value is valid
    // even without a match; it is then NULL and the result is nullopt. One read copy is enough for
    // true.
    const SqliteValue v =
        db.cached(QString::fromUtf8(kMaxReadLoose)).query({accountId, subject, fromEmail, date}).value(0).value(0);
    if (auto i = v.integer())
        return *i != 0;
    return std::nullopt;
}

void setThreadIdByMessageKey(SqliteConnection &db, const QString &threadId, double now, const QString &accountId,
                             const QString &messageKey)
{
    // The key is bound without its prefix: "abc" finds badge_key 'mid:abc'. The IS NULL test is
    // needed because NULL != ? is not true in SQL. Rows that already carry the thread id are
    // skipped and keep their updated_at.
    db.execute(QStringLiteral("    UPDATE email_messages SET thread_id = ?, updated_at = ?\n"
                              "    WHERE account_id = ?\n"
                              "      AND badge_key = 'mid:' || ?\n"
                              "      AND (thread_id IS NULL OR thread_id != ?)"),
               {threadId, now, accountId, messageKey, threadId});
}

void setThreadIdByLooseMatch(SqliteConnection &db, const QString &threadId, double now, const QString &accountId,
                             const QString &subject, const QString &fromEmail, double date)
{
    // Uses the same matching conditions as kMaxReadLoose; change both together, or read state and
    // threads would group copies differently.
    db.execute(QStringLiteral("    UPDATE email_messages SET thread_id = ?, updated_at = ?\n"
                              "    WHERE account_id = ?\n"
                              "      AND LOWER(TRIM(subject)) = LOWER(TRIM(?))\n"
                              "      AND LOWER(from_email) = LOWER(?)\n"
                              "      AND ABS(date - ?) < 1\n"
                              "      AND (thread_id IS NULL OR thread_id != ?)"),
               {threadId, now, accountId, subject, fromEmail, date, threadId});
}

QSet<quint32> storedUids(SqliteConnection &db, const QUuid &accountId, const QUuid &folderId)
{
    QSet<quint32> uids;
    const auto rows = db.query(QStringLiteral("SELECT uid FROM email_messages WHERE account_id = ? AND folder_id = ? "
                                              "AND uid IS NOT NULL"),
                               {uuid::toText(accountId), uuid::toText(folderId)});
    // An upper bound, as values outside the UID range are left out below.
    uids.reserve(rows.size());
    for (const SqliteRow &row : rows) {
        const qint64 uid = row.value(0).toInteger();
        if (uid > 0 && uid <= 4294967295LL)
            uids.insert(quint32(uid));
    }
    return uids;
}

bool hasStoredUid(SqliteConnection &db, const QUuid &accountId, const QUuid &folderId)
{
    // LIMIT 1 ends the search at the first hit, which is cheaper than collecting the set with
    // storedUids().
    return db
        .queryOne(QStringLiteral("SELECT 1 FROM email_messages WHERE account_id = ? AND folder_id = ? "
                                 "AND uid IS NOT NULL LIMIT 1"),
                  {uuid::toText(accountId), uuid::toText(folderId)})
        .has_value();
}

std::optional<quint32> smallestStoredUid(SqliteConnection &db, const QUuid &accountId, const QUuid &folderId)
{
    // MIN() over no rows is NULL, which asUid() turns into nullopt.
    return asUid(db.scalar(QStringLiteral("SELECT MIN(uid) FROM email_messages WHERE account_id = ? "
                                          "AND folder_id = ? AND uid IS NOT NULL"),
                           {uuid::toText(accountId), uuid::toText(folderId)}));
}

// Tries three lookups, from exact to loose, each only if the one before found nothing. The first
// takes the row itself even when it has no body, so it needs no body-first order.
std::optional<EmailMessage> bodySourceCopy(SqliteConnection &db, const BodySourceKey &key)
{
    auto row =
        db.queryOne(bodySourceLookup(QStringLiteral("m.id = ? AND m.account_id = ?"), false), {key.id, key.accountId});
    // An empty key is skipped, as it would match every copy whose Message-ID is blank. Only the
    // column is trimmed here, so an untrimmed key would never match.
    if (!row && !key.messageId.isEmpty())
        row = db.queryOne(bodySourceLookup(QStringLiteral("m.account_id = ? AND m.message_id IS NOT NULL AND "
                                                          "TRIM(m.message_id) = ?"),
                                           true),
                          {key.accountId, key.messageId});
    // The subject is lowered on both sides, but fromEmail is compared as given and must arrive in
    // lower case. An empty subject is skipped, because it says too little to identify a mail.
    if (!row && !key.subject.isEmpty())
        row = db.queryOne(bodySourceLookup(QStringLiteral("    m.account_id = ?\n"
                                                          "    AND LOWER(TRIM(m.subject)) = LOWER(?)\n"
                                                          "    AND LOWER(m.from_email) = ?\n"
                                                          "    AND ABS(m.date - ?) < 1"),
                                           true),
                          {key.accountId, key.subject, key.fromEmail, key.date});
    if (!row)
        return std::nullopt;
    return EmailMessageRows::decodeMessage(*row, db);
}

} // namespace orvelle::MessageQueries
