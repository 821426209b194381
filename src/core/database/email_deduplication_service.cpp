/*
 * Finds stored copies of an email and folds duplicate rows into one. A new message is looked up by
 * UID, then by Message-ID, and only when neither can decide by similar content. Cleanup runs as
 * one database write with three passes: equal message_id, equal uid, then equal content for mail
 * without a message_id. In each pass the flags, notes and linked rows of the extra copies are
 * merged into a kept row before those copies are deleted, because the merge reads them from the
 * database.
 */
#include "database/email_deduplication_service.h"

#include "database/email_message_row.h"
#include "model/mail_store_keys.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/text.h"
#include "platform/uuid.h"

#include <QCryptographicHash>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <stdexcept>

namespace orvelle {

namespace {

// Seconds allowed on either side of a message's date in findSimilar, limits included: a message
// dated 1000 can match stored dates from 700 to 1300.
constexpr double kSimilarTolerance = 300.0;

// Strips the ends and folds case, so " Hello " and "hello" compare equal. Whitespace inside the
// text is kept and still counts as a difference.
QString normalisedText(const QString &s)
{
    return text::trimmed(s).toLower();
}

QString sha256Hex(const QString &s)
{
    return QString::fromLatin1(QCryptographicHash::hash(s.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Rounds to a whole number without an exponent, so 1700000000.4 gives "1700000000". Dates that
// differ only by a small fraction usually produce the same hash input, though two that round to
// different seconds do not.
QString wholeSeconds(double seconds)
{
    return QString::asprintf("%.0f", seconds);
}

// " AND account_id = ? AND folder_id = ?" for the given scope, with its arguments.
void scope(QStringList &conditions, QList<SqliteValue> &args, const std::optional<QUuid> &accountId,
           const std::optional<QUuid> &folderId)
{
    // Each condition is appended together with its argument, account before folder, so the
    // placeholders and the bound values stay in step. An absent id adds nothing and leaves that
    // column unrestricted.
    if (accountId) {
        conditions << QStringLiteral("account_id = ?");
        args << uuid::toText(*accountId);
    }
    if (folderId) {
        conditions << QStringLiteral("folder_id = ?");
        args << uuid::toText(*folderId);
    }
}

// Expects a query that yields an "ids" column of comma-separated row ids, one row per duplicate
// group. Returns the number of rows removed, not of groups: one group of three ids adds 2.
int removeGroups(SqliteConnection &db, const QString &sql, const QList<SqliteValue> &args)
{
    int removed = 0;
    for (const SqliteRow &group : db.query(sql, SqliteArguments(args))) {
        const auto ids = group[QStringLiteral("ids")].text();
        if (!ids)
            continue;
        const QStringList list = ids->split(QLatin1Char(','), Qt::SkipEmptyParts);
        // A single id has nothing to merge with. This also keeps an empty list away from
        // selectBestMessage, which throws on one.
        if (list.size() < 2)
            continue;
        const QString best = EmailDeduplicationService::selectBestMessage(list, db);
        QStringList others = list;
        others.removeAll(best);
        // Must come before the deletes: mergeInto loads each other row by id and moves its linked
        // rows to the kept one.
        EmailDeduplicationService::mergeInto(best, others, db);
        for (const QString &id : others)
            db.cached(QStringLiteral("DELETE FROM email_messages WHERE id = ?")).execute({id});
        removed += int(others.size());
    }
    return removed;
}

} // namespace

// The prefix keeps the kinds apart, so a Message-ID and a hash with the same text cannot collide.
// A uid key also spells out account and folder, as in "uid:<account>:<folder>:42", because the
// number alone repeats between folders.
QString EmailDeduplicationService::DeduplicationKey::stringValue() const
{
    switch (kind) {
    case Kind::messageId:
        return QStringLiteral("msgid:") + text;
    case Kind::uid:
        return QStringLiteral("uid:%1:%2:%3").arg(uuid::toText(accountId), uuid::toText(folderId)).arg(uid);
    case Kind::contentHash:
        return QStringLiteral("hash:") + text;
    case Kind::fallback:
        return QStringLiteral("fallback:") + text;
    }
    return QString();
}

EmailDeduplicationService &EmailDeduplicationService::shared()
{
    // Built on the first call and reused afterwards; C++ guarantees that the initialisation of a
    // local static runs once even with concurrent callers.
    static EmailDeduplicationService instance(EmailDatabase::shared());
    return instance;
}

EmailDeduplicationService::EmailDeduplicationService(EmailDatabase &database) : m_database(database) {}

// Picks the strongest identity available: a usable Message-ID, then a UID with its folder, then a
// hash of the content. A Message-ID key carries no account or folder, so copies of one message in
// two folders share a key.
EmailDeduplicationService::DeduplicationKey EmailDeduplicationService::deduplicationKey(const EmailMessage &m)
{
    DeduplicationKey key;
    if (const auto id = normalizedMessageId(m.messageId)) {
        key.kind = DeduplicationKey::Kind::messageId;
        key.text = *id;
    } else if (m.uid && m.folderId) {
        key.kind = DeduplicationKey::Kind::uid;
        key.accountId = m.accountId;
        key.folderId = *m.folderId;
        key.uid = *m.uid;
    } else {
        key.kind = DeduplicationKey::Kind::contentHash;
        key.text = contentHash(m);
    }
    return key;
}

// Hashes subject, sender, date in whole seconds and the first 100 graphemes of the preview.
// Changing the order, the separator or the normalising changes every hash. Account and folder are
// not included, unlike the key built in removeContentDuplicates.
QString EmailDeduplicationService::contentHash(const EmailMessage &m)
{
    const QString joined = normalisedText(m.subject) + QLatin1Char('|') + m.from.email.toLower() + QLatin1Char('|')
        + wholeSeconds(clock::toSeconds(m.date)) + QLatin1Char('|')
        + text::graphemePrefix(normalisedText(m.preview), 100);
    return sha256Hex(joined);
}

// Tries the most exact match first and returns nothing when no stored row fits. A UID miss still
// goes on to the Message-ID, but a Message-ID miss ends the search, so content is compared only
// for mail that has no usable Message-ID and lacks a folder or a UID.
std::optional<EmailMessage> EmailDeduplicationService::findExisting(const EmailMessage &m, SqliteConnection &db)
{
    const QString select = QStringLiteral("SELECT ") + EmailMessageRow::columns() + QStringLiteral(" FROM email_messages ");
    const QString account = uuid::toText(m.accountId);

    // UID first: within one folder a UID names one message.
    if (m.folderId && m.uid) {
        const auto row = db.cached(select + QStringLiteral("WHERE account_id = ? AND folder_id = ? AND uid = ? LIMIT 1"))
                             .query({account, uuid::toText(*m.folderId), qint64(*m.uid)});
        if (!row.isEmpty())
            return EmailMessageRow::decode(row.first(), db);
    }
    if (const auto key = normalizedMessageId(m.messageId)) {
        QList<SqliteRow> rows;
        // With a folder known, a copy in another folder does not count as existing. Without one,
        // any row of the account with this Message-ID will do.
        if (m.folderId) {
            rows = db.cached(select +
                             QStringLiteral("WHERE account_id = ? AND badge_key = 'mid:' || ? "
                                            "AND folder_id = ? LIMIT 1"))
                       .query({account, *key, uuid::toText(*m.folderId)});
        } else {
            rows = db.cached(select + QStringLiteral("WHERE account_id = ? AND badge_key = 'mid:' || ? LIMIT 1"))
                       .query({account, *key});
        }
        if (rows.isEmpty())
            return std::nullopt;
        return EmailMessageRow::decode(rows.first(), db);
    }
    if (m.folderId && m.uid)
        return std::nullopt; // no content search after a UID miss
    return findSimilar(m, db);
}

// SQL narrows the candidates by account, subject, sender and date window, then the previews
// decide. At most ten candidates are examined, and the first whose preview agrees is returned.
std::optional<EmailMessage> EmailDeduplicationService::findSimilar(const EmailMessage &m, SqliteConnection &db)
{
    QString sql = QStringLiteral("SELECT ") + EmailMessageRow::columns()
        + QStringLiteral(" FROM email_messages WHERE account_id = ? AND LOWER(TRIM(subject)) = LOWER(TRIM(?)) "
                         "AND LOWER(from_email) = LOWER(?) AND ABS(date - ?) <= ?");
    QList<SqliteValue> args = {uuid::toText(m.accountId), text::trimmed(m.subject), m.from.email.toLower(),
                               clock::toSeconds(m.date), kSimilarTolerance};
    // The folder condition comes after the fixed ones, so its argument has to be appended last
    // too.
    if (m.folderId) {
        sql += QStringLiteral(" AND folder_id = ?");
        args << uuid::toText(*m.folderId);
    }
    sql += QStringLiteral(" LIMIT 10");
    const QString preview = normalisedText(m.preview);
    for (const SqliteRow &row : db.cached(sql).query(SqliteArguments(args))) {
        EmailMessage stored = EmailMessageRow::decode(row, db);
        const QString storedPreview = normalisedText(stored.preview);
        // An empty preview on either side is no evidence of a match, so subject, sender and time
        // alone never make two messages the same.
        if (preview.isEmpty() || storedPreview.isEmpty())
            continue;
        // Only the first 50 graphemes are compared, so previews that differ further on still
        // match. Counting graphemes avoids cutting a combined character in half.
        if (text::graphemePrefix(preview, 50) == text::graphemePrefix(storedPreview, 50))
            return stored;
    }
    return std::nullopt;
}

// Scores each row by synced_at, plus 1000 if it has a text or HTML body, plus a millionth of its
// date. With equal dates, a copy synced at 5000 with a body beats one synced at 5900 without: 6000
// against 5900. Throws on an empty list.
QString EmailDeduplicationService::selectBestMessage(const QStringList &ids, SqliteConnection &db)
{
    if (ids.isEmpty())
        throw std::invalid_argument("selectBestMessage 收到空 ids");
    // One placeholder per id, so the ids are bound as values and only question marks are put into
    // the SQL text.
    QStringList marks;
    QList<SqliteValue> args;
    for (const QString &id : ids) {
        marks << QStringLiteral("?");
        args << id;
    }
    const auto rows = db.query(
        QStringLiteral("SELECT id, date, synced_at, "
                       "CASE WHEN text_body IS NOT NULL AND text_body != '' THEN 1 ELSE 0 END AS has_text_body, "
                       "CASE WHEN html_body IS NOT NULL AND html_body != '' THEN 1 ELSE 0 END AS has_html_body "
                       "FROM email_messages WHERE id IN (%1)")
            .arg(marks.join(QLatin1Char(','))),
        SqliteArguments(args));
    // The first id is the answer when no row is found or no score rises above zero.
    QString best = ids.first();
    double bestScore = 0.0;
    for (const SqliteRow &r : rows) {
        const auto id = r[QStringLiteral("id")].text();
        if (!id)
            continue;
        double score = r[QStringLiteral("synced_at")].toReal();
        if (r[QStringLiteral("has_text_body")].toInteger() == 1 || r[QStringLiteral("has_html_body")].toInteger() == 1)
            score += 1000.0;
        // The date weighs little: a million seconds, about eleven and a half days, add one point.
        // It mainly separates copies with close sync times.
        score += r[QStringLiteral("date")].toReal() / 1000000.0;
        // Strictly greater, so on a tie the row read first stays the best.
        if (score > bestScore) {
            bestScore = score;
            best = *id;
        }
    }
    return best;
}

// Folds the others into the kept row and saves it, but deletes nothing; that is left to the
// caller. Flags are combined with OR, tags and notes are collected, and most other fields are
// filled only where the kept row has none. Order in the list therefore matters: the first copy
// with a value supplies it.
void EmailDeduplicationService::mergeInto(const QString &kept, const QStringList &others, SqliteConnection &db)
{
    if (others.isEmpty())
        return;
    const QString select = QStringLiteral("SELECT ") + EmailMessageRow::columns()
        + QStringLiteral(" FROM email_messages WHERE id = ?");
    const auto keptRow = db.cached(select).query({kept});
    if (keptRow.isEmpty())
        return;
    // The update below writes no attachments, so an empty list is passed instead of loading them.
    EmailMessage m = EmailMessageRow::decode(keptRow.first(), QList<EmailAttachment>{});
    QStringList notes;
    if (m.internalNote && !text::trimmed(*m.internalNote).isEmpty())
        notes << *m.internalNote;

    for (const QString &otherId : others) {
        const auto rows = db.cached(select).query({otherId});
        if (rows.isEmpty())
            continue;
        const EmailMessage o = EmailMessageRow::decode(rows.first(), QList<EmailAttachment>{});
        m.isRead = m.isRead || o.isRead;
        m.isStarred = m.isStarred || o.isStarred;
        m.isImportant = m.isImportant || o.isImportant;
        m.hasBeenReplied = m.hasBeenReplied || o.hasBeenReplied;
        for (const QString &tag : o.tags)
            if (!m.tags.contains(tag))
                m.tags << tag;
        // Blank notes and exact repeats are dropped, so merging copies with the same note does not
        // double it.
        if (o.internalNote && !text::trimmed(*o.internalNote).isEmpty() && !notes.contains(*o.internalNote))
            notes << *o.internalNote;
        // A value on the kept row wins, even if the other copy holds a different time.
        if (!m.snoozedUntil)
            m.snoozedUntil = o.snoozedUntil;
        if (!m.replyLaterUntil)
            m.replyLaterUntil = o.replyLaterUntil;
        // Waiting since: the earliest start is the real one.
        if (!m.waitingSince || (o.waitingSince && *o.waitingSince < *m.waitingSince))
            m.waitingSince = o.waitingSince ? o.waitingSince : m.waitingSince;
        // An empty summary counts as missing here, so another copy's summary can replace it.
        if (!m.aiSummary || m.aiSummary->isEmpty())
            m.aiSummary = o.aiSummary;
        if (!m.aiPriority)
            m.aiPriority = o.aiPriority;
        if (!m.aiCategory)
            m.aiCategory = o.aiCategory;
        if (m.aiTags.isEmpty())
            m.aiTags = o.aiTags;
        if (m.aiActionItems.isEmpty())
            m.aiActionItems = o.aiActionItems;
        if (!m.threadId)
            m.threadId = o.threadId;

        // Linked rows follow the kept copy; pairs it already has are left to the cascade.
        db.cached(QStringLiteral("INSERT OR IGNORE INTO email_message_labels (message_id, label_id) "
                                 "SELECT ?, label_id FROM email_message_labels WHERE message_id = ?"))
            .execute({kept, otherId});
        // Table names cannot be bound as SQL parameters, so they are inserted from this fixed
        // list. A row that would break a uniqueness rule on the kept id is left where it is.
        for (const char *table : {"email_action_items", "email_action_item_tombstones", "email_webhook_deliveries",
                                  "email_translation_cache"}) {
            db.cached(QStringLiteral("UPDATE OR IGNORE %1 SET message_id = ? WHERE message_id = ?")
                          .arg(QLatin1String(table)))
                .execute({kept, otherId});
        }
    }
    // Notes are joined with a blank line between them, the kept row's own first. If none has
    // visible text, the kept row's original value stays, whether null or blank.
    m.internalNote = notes.isEmpty() ? m.internalNote : std::optional<QString>(notes.join(QStringLiteral("\n\n")));

    // Both helpers turn an absent value into SQL NULL, so an unset field is not stored as an empty
    // string or a zero date.
    auto optStr = [](const std::optional<QString> &s) { return s ? SqliteValue(*s) : SqliteValue(); };
    auto optDate = [](const std::optional<QDateTime> &d) { return d ? SqliteValue(clock::toSeconds(*d)) : SqliteValue(); };
    // The values are bound by position: their order must follow the column list exactly, with the
    // kept id last for the WHERE clause.
    db.cached(QStringLiteral(
                  "UPDATE email_messages SET is_read = ?, is_starred = ?, is_important = ?, has_been_replied = ?, "
                  "tags = ?, internal_note = ?, snoozed_until = ?, reply_later_until = ?, waiting_since = ?, "
                  "ai_summary = ?, ai_priority = ?, ai_category = ?, ai_tags = ?, ai_action_items = ?, "
                  "thread_id = ? WHERE id = ?"))
        .execute(SqliteArguments(QList<SqliteValue>{
            m.isRead, m.isStarred, m.isImportant, m.hasBeenReplied, EmailMessageRow::stringsJson(m.tags),
            optStr(m.internalNote), optDate(m.snoozedUntil), optDate(m.replyLaterUntil), optDate(m.waitingSince),
            optStr(m.aiSummary), m.aiPriority ? SqliteValue(rawValue(*m.aiPriority)) : SqliteValue(),
            m.aiCategory ? SqliteValue(rawValue(*m.aiCategory)) : SqliteValue(), EmailMessageRow::stringsJson(m.aiTags),
            EmailMessageRow::stringsJson(m.aiActionItems), optStr(m.threadId), kept}));
}

// Groups by account and folder as well as message_id, so the same mail filed in two folders keeps
// both rows. The comparison uses the stored text as it is, not the normalised form used by
// findExisting.
int EmailDeduplicationService::removeMessageIdDuplicates(SqliteConnection &db, const std::optional<QUuid> &accountId,
                                                         const std::optional<QUuid> &folderId)
{
    QStringList conditions;
    QList<SqliteValue> args;
    scope(conditions, args, accountId, folderId);
    // Added after the scope conditions and without a placeholder, so the arguments still line up.
    // It keeps rows without a message_id from being grouped together as one message.
    conditions << QStringLiteral("message_id IS NOT NULL AND message_id != ''");
    return removeGroups(db,
                        QStringLiteral("SELECT account_id, folder_id, message_id, COUNT(*) AS count, GROUP_CONCAT(id) AS ids "
                                       "FROM email_messages WHERE %1 GROUP BY account_id, folder_id, message_id "
                                       "HAVING count > 1")
                            .arg(conditions.join(QStringLiteral(" AND "))),
                        args);
}

// Works like the message_id pass, but on the UID within one account and folder. Rows left by that
// pass can still be merged here, for example when one of two copies has no message_id.
int EmailDeduplicationService::removeUidDuplicates(SqliteConnection &db, const std::optional<QUuid> &accountId,
                                                   const std::optional<QUuid> &folderId)
{
    QStringList conditions;
    QList<SqliteValue> args;
    scope(conditions, args, accountId, folderId);
    // GROUP BY puts all NULLs into one group, so without this condition unrelated rows that have
    // no UID would be merged.
    conditions << QStringLiteral("uid IS NOT NULL");
    return removeGroups(db,
                        QStringLiteral("SELECT account_id, folder_id, uid, COUNT(*) AS count, GROUP_CONCAT(id) AS ids "
                                       "FROM email_messages WHERE %1 GROUP BY account_id, folder_id, uid "
                                       "HAVING count > 1")
                            .arg(conditions.join(QStringLiteral(" AND "))),
                        args);
}

// Walks the rows once and remembers the first id seen for each content hash; every later row with
// that hash is merged into it and deleted. The kept copy is simply the first one read, not one
// chosen by selectBestMessage. Drafts are left out.
int EmailDeduplicationService::removeContentDuplicates(SqliteConnection &db, const std::optional<QUuid> &accountId)
{
    QString sql = QStringLiteral("SELECT id, account_id, folder_id, subject, from_email, date, preview FROM email_messages "
                                 "WHERE is_draft = 0 AND (message_id IS NULL OR TRIM(message_id) = '')");
    QList<SqliteValue> args;
    if (accountId) {
        sql += QStringLiteral(" AND account_id = ?");
        args << uuid::toText(*accountId);
    }
    sql += QStringLiteral(" ORDER BY date DESC");
    // Maps a content hash to the id of its kept row. Those ids stay valid during the loop because
    // only rows that are not in the map get deleted.
    QHash<QString, QString> keptByHash;
    int removed = 0;
    for (const SqliteRow &r : db.query(sql, SqliteArguments(args))) {
        const auto id = r[QStringLiteral("id")].text();
        const auto account = r[QStringLiteral("account_id")].text();
        const auto subject = r[QStringLiteral("subject")].text();
        const auto from = r[QStringLiteral("from_email")].text();
        const auto preview = r[QStringLiteral("preview")].text();
        const SqliteValue &date = r[QStringLiteral("date")];
        // A row with a missing field or an unreadable account id is skipped and stays in the
        // table, since its content could not be compared reliably.
        if (!id || !account || !uuid::parse(*account) || !subject || !from || date.isNull() || !preview)
            continue;
        const QString cleanPreview = normalisedText(*preview);
        if (cleanPreview.isEmpty())
            continue; // nothing to tell two alerts apart by
        // Account and folder are part of the key, so equal content in different folders is not a
        // duplicate. The date must agree to the second, far stricter than the window in
        // findSimilar, since a match here deletes a row.
        const QString key = *account + QLatin1Char('|') + r[QStringLiteral("folder_id")].toText() + QLatin1Char('|')
            + normalisedText(*subject) + QLatin1Char('|') + from->toLower() + QLatin1Char('|')
            + wholeSeconds(date.toReal()) + QLatin1Char('|') + text::graphemePrefix(cleanPreview, 100);
        const QString hash = sha256Hex(key);
        const auto it = keptByHash.constFind(hash);
        if (it == keptByHash.constEnd()) {
            keptByHash.insert(hash, *id);
            continue;
        }
        // With three equal rows A, B and C, B is merged into A and then C into the updated A,
        // because mergeInto reloads the kept row on each call.
        mergeInto(*it, {*id}, db);
        db.cached(QStringLiteral("DELETE FROM email_messages WHERE id = ?")).execute({*id});
        ++removed;
    }
    return removed;
}

// Runs the exact identifiers before the content comparison. Each pass queries the table again
// after the earlier deletes, so no row is counted twice: passes removing 3, 1 and 2 rows give 6.
int EmailDeduplicationService::performCleanup(SqliteConnection &db, const std::optional<QUuid> &accountId,
                                              const std::optional<QUuid> &folderId)
{
    int total = removeMessageIdDuplicates(db, accountId, folderId);
    total += removeUidDuplicates(db, accountId, folderId);
    total += removeContentDuplicates(db, accountId);
    log::info("🧹", "EmailDeduplicationService", QStringLiteral("清理完成，共删除 %1 封重复邮件").arg(total));
    return total;
}

QCoro::Task<int> EmailDeduplicationService::cleanupDuplicates(std::optional<QUuid> accountId,
                                                              std::optional<QUuid> folderId)
{
    // The ids are captured by value, so the job does not depend on this coroutine's parameters
    // while it waits. All three passes share the one connection handed to the job.
    auto merging = m_database.writeAsync(
        [accountId, folderId](SqliteConnection &db) { return performCleanup(db, accountId, folderId); });
    // The awaited result is the total from performCleanup. The task is a named variable, so it has
    // to be moved into the await.
    co_return co_await std::move(merging);
}

} // namespace orvelle
