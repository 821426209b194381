// The statements of the mail tools on email_messages.
#include "database/message_queries_for_mcp.h"
#include "database/message_queries_for_receive.h"

#include "database/account_visibility.h"
#include "database/email_message_row.h"
#include "model/mail_store_keys.h"
#include "platform/uuid.h"

#include <QStringBuilder>
#include <algorithm>

namespace orvelle::MessageQueries {

namespace {

constexpr double kDateTolerance = 0.001;

QString localCopyColumnName(LocalCopyColumn column)
{
    switch (column) {
    case LocalCopyColumn::isRead:
        return QStringLiteral("is_read");
    case LocalCopyColumn::isStarred:
        return QStringLiteral("is_starred");
    case LocalCopyColumn::isDeleted:
        return QStringLiteral("is_deleted");
    case LocalCopyColumn::aiTags:
        return QStringLiteral("ai_tags");
    case LocalCopyColumn::hasBeenReplied:
        return QStringLiteral("has_been_replied");
    case LocalCopyColumn::replyLaterUntil:
        return QStringLiteral("reply_later_until");
    case LocalCopyColumn::waitingSince:
        return QStringLiteral("waiting_since");
    }
    return QStringLiteral("is_read");
}

std::optional<QUuid> firstId(const std::optional<SqliteRow> &row)
{
    if (!row)
        return std::nullopt;
    return uuid::parse(row->value(0).toText());
}

QString searchMatch()
{
    return QStringLiteral("is_deleted = 0 AND is_spam = 0 AND ") % notPrivateAccount(QStringLiteral("account_id")) %
        QStringLiteral(" AND (subject LIKE ? ESCAPE '\\' OR from_email LIKE ? ESCAPE '\\' OR preview LIKE ? ESCAPE '\\'"
                       " OR text_body LIKE ? ESCAPE '\\')");
}

// Messages saved since the index last caught up are candidates whatever the index says of them
// (their documents may be missing or stale); the LIKE decides.
QString searchHits()
{
    return QStringLiteral("SELECT rowid FROM email_messages_fts WHERE email_messages_fts MATCH ? "
                          "UNION ALL SELECT docid FROM email_messages_fts_pending");
}

} // namespace

QList<SqliteRow> folderPageForTools(SqliteConnection &db, const QString &folderType, const QString &accountId,
                                    const QString &folderId, qint64 limit, qint64 offset)
{
    if (folderType == QLatin1String("trash"))
        return db.query(QStringLiteral("SELECT * FROM email_messages WHERE account_id = ? AND "
                                       "(folder_id = ? OR is_deleted = 1) ORDER BY date DESC LIMIT ? OFFSET ?"),
                        {accountId, folderId, limit, offset});
    if (folderType == QLatin1String("spam"))
        return db.query(QStringLiteral("SELECT * FROM email_messages WHERE account_id = ? AND is_deleted = 0 AND "
                                       "(folder_id = ? OR is_spam = 1) ORDER BY date DESC LIMIT ? OFFSET ?"),
                        {accountId, folderId, limit, offset});
    return db.query(QStringLiteral("SELECT * FROM email_messages WHERE folder_id = ? AND is_deleted = 0 AND "
                                   "is_spam = 0 ORDER BY date DESC LIMIT ? OFFSET ?"),
                    {folderId, limit, offset});
}

SqliteValue storedAttachmentFlag(SqliteConnection &db, const QUuid &id)
{
    return db.scalar(QStringLiteral("SELECT has_attachments FROM email_messages WHERE id = ?"), {uuid::toText(id)});
}

std::optional<SqliteRow> visibleMessage(SqliteConnection &db, const QUuid &id)
{
    return db.queryOne(QStringLiteral("SELECT ") % EmailMessageRow::columns()
                           % QStringLiteral(" FROM email_messages WHERE id = ? AND ")
                           % notPrivateAccount(QStringLiteral("account_id")),
                       {uuid::toText(id)});
}

std::optional<SqliteRow> visibleDraft(SqliteConnection &db, const QUuid &id)
{
    return db.queryOne(QStringLiteral("SELECT * FROM email_messages WHERE id = ? AND is_draft = 1 AND ")
                           % notPrivateAccount(QStringLiteral("account_id")),
                       {uuid::toText(id)});
}

std::optional<SqliteRow> draftStateOf(SqliteConnection &db, const QString &id)
{
    return db.queryOne(QStringLiteral("SELECT is_draft, account_id FROM email_messages WHERE id = ?"), {id});
}

QList<SqliteRow> visibleDrafts(SqliteConnection &db, const QString &draftsPath, const QString &accountId, qint64 limit)
{
    QString sql = QStringLiteral("SELECT m.* FROM email_messages m LEFT JOIN email_folders f ON f.id = m.folder_id "
                                 "WHERE (m.is_draft = 1 OR f.type = 'drafts' OR f.path = ?) AND ")
        % notPrivateAccount(QStringLiteral("m.account_id"));
    QList<SqliteValue> values{draftsPath};
    if (!accountId.isEmpty()) {
        sql += QStringLiteral(" AND m.account_id = ?");
        values.append(accountId);
    }
    sql += QStringLiteral(" ORDER BY m.updated_at DESC LIMIT ?");
    values.append(limit);
    return db.query(sql, SqliteArguments(values));
}

QList<SqliteRow> identityKeysOfFolder(SqliteConnection &db, const QUuid &accountId, const QUuid &folderId)
{
    // The receive pass reads the same keys to tell new mail from stored.
    return db.query(receiveBaselineSql(), {uuid::toText(accountId), uuid::toText(folderId)});
}

QList<SqliteRow> identityKeysMatching(SqliteConnection &db, const QUuid &accountId, const QUuid &folderId,
                                      qint64 upToRowid, IdentityField field, const SqliteValue &value)
{
    const QString columns = QStringLiteral("SELECT message_id, uid, subject, from_email, date FROM email_messages "
                                           "WHERE account_id = ? AND folder_id = ? AND rowid <= ? AND ");
    QString condition;
    switch (field) {
    case IdentityField::messageId: {
        // A value that SQLite's TRIM empties matches the rows whose Message-ID it empties, which
        // have no badge key of the Message-ID form.
        const QString text = value.toText();
        condition = std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c == QLatin1Char(' '); })
            ? QStringLiteral("LOWER(TRIM(message_id)) = LOWER(TRIM(?))")
            : QStringLiteral("badge_key = 'mid:' || LOWER(TRIM(?))");
        break;
    }
    case IdentityField::uid:
        condition = QStringLiteral("uid = ?");
        break;
    case IdentityField::subjectWithoutUid:
        condition = QStringLiteral("subject = ? AND uid IS NULL");
        break;
    }
    return db.query(columns + condition, {uuid::toText(accountId), uuid::toText(folderId), upToRowid, value});
}

bool folderHasRows(SqliteConnection &db, const QUuid &accountId, const QUuid &folderId)
{
    return db.queryOne(QStringLiteral("SELECT 1 FROM email_messages WHERE account_id = ? AND folder_id = ? LIMIT 1"),
                       {uuid::toText(accountId), uuid::toText(folderId)})
        .has_value();
}

qint64 lastRowid(SqliteConnection &db)
{
    return db.scalar(QStringLiteral("SELECT MAX(rowid) FROM email_messages")).integer().value_or(0);
}

RowsStoredSince rowsStoredSince(SqliteConnection &db, const QUuid &accountId, const QUuid &folderId, qint64 afterRowid,
                                std::optional<qint64> aboveUid)
{
    const auto row = db.queryOne(
        QStringLiteral("SELECT COUNT(*), COALESCE(SUM(CASE WHEN ?1 IS NULL OR uid > ?1 THEN 1 ELSE 0 END), 0) "
                       "FROM email_messages WHERE account_id = ?2 AND folder_id = ?3 AND rowid > ?4"),
        {SqliteValue(aboveUid), uuid::toText(accountId), uuid::toText(folderId), afterRowid});
    if (!row)
        return {};
    return {row->value(0).integer().value_or(0), row->value(1).integer().value_or(0)};
}

std::optional<QUuid> idByUid(SqliteConnection &db, const QString &accountId, const QString &folderId, qint64 uid)
{
    return firstId(db.queryOne(QStringLiteral("SELECT id FROM email_messages WHERE account_id = ? AND "
                                              "folder_id = ? AND uid = ? LIMIT 1"),
                               {accountId, folderId, uid}));
}

std::optional<QUuid> idByMessageId(SqliteConnection &db, const QString &accountId, const QString &folderId,
                                   const QString &messageId)
{
    return firstId(db.queryOne(QStringLiteral("SELECT id FROM email_messages WHERE account_id = ? AND "
                                              "folder_id = ? AND message_id = ? LIMIT 1"),
                               {accountId, folderId, messageId}));
}

void saveFetchedBody(SqliteConnection &db, const QString &id, const std::optional<QString> &textBody,
                     const std::optional<QString> &htmlBody, bool hasAttachments, double cachedAt)
{
    db.execute(QStringLiteral("UPDATE email_messages SET text_body = ?, html_body = ?, has_attachments = ?, "
                              "is_body_loaded = 1, body_cached_at = ? WHERE id = ?"),
               {textBody, htmlBody, hasAttachments, cachedAt, id});
}

void setPreviewOverStandIn(SqliteConnection &db, const QString &id, const QString &preview)
{
    db.execute(QStringLiteral("UPDATE email_messages SET preview = ? WHERE id = ? AND "
                              "(preview IS NULL OR preview = '' OR preview = subject)"),
               {preview, id});
}

qint64 searchIndexCandidates(SqliteConnection &db, const QString &indexQuery, qint64 cap)
{
    return db.scalar(QStringLiteral("SELECT count(*) FROM (SELECT rowid FROM email_messages_fts "
                                    "WHERE email_messages_fts MATCH ? LIMIT ?)"),
                     {indexQuery, cap})
               .toInteger()
        + db.scalar(QStringLiteral("SELECT count(*) FROM (SELECT 1 FROM email_messages_fts_pending LIMIT ?)"), {cap})
              .toInteger();
}

QList<SqliteRow> searchByScan(SqliteConnection &db, const SearchRequest &r)
{
    const QString &p = r.pattern;
    if (r.accountId.isEmpty())
        return db.query(QStringLiteral("SELECT * FROM email_messages WHERE ") % searchMatch()
                            % QStringLiteral(" ORDER BY date DESC LIMIT ?"),
                        {p, p, p, p, r.limit});
    return db.query(QStringLiteral("SELECT * FROM email_messages WHERE account_id = ? AND ") % searchMatch()
                        % QStringLiteral(" ORDER BY date DESC LIMIT ?"),
                    {r.accountId, p, p, p, p, r.limit});
}

QList<SqliteRow> serverSearchFolders(SqliteConnection &db, const QString &accountId)
{
    const QString sql = QStringLiteral("SELECT f.account_id, f.id FROM email_folders AS f JOIN email_accounts AS a ON "
                                       "a.id = f.account_id WHERE a.is_enabled = 1 AND ") %
        notPrivateAccount(QStringLiteral("f.account_id")) %
        QStringLiteral(" AND f.path NOT IN (?, ?) AND EXISTS (SELECT 1 FROM email_messages AS m WHERE "
                       "m.folder_id = f.id AND m.uid IS NOT NULL)");
    const QString local = QString(localSentFolderPath);
    const QString drafts = QString(localDraftsFolderPath);
    if (accountId.isEmpty())
        return db.query(sql % QStringLiteral(" ORDER BY f.account_id, f.type, f.name"), {local, drafts});
    return db.query(sql % QStringLiteral(" AND f.account_id = ? ORDER BY f.type, f.name"), {local, drafts, accountId});
}

QList<SqliteRow> searchableRowsWithUids(SqliteConnection &db, const QString &accountId, const QString &folderId,
                                        const QList<quint32> &uids)
{
    QList<SqliteRow> out;
    constexpr qsizetype chunk = 500;
    for (qsizetype start = 0; start < uids.size(); start += chunk) {
        const QList<quint32> part = uids.mid(start, chunk);
        QStringList marks;
        QList<SqliteValue> arguments{accountId, folderId};
        for (const quint32 uid : part) {
            marks.append(QStringLiteral("?"));
            arguments.append(qint64(uid));
        }
        out.append(db.query(QStringLiteral("SELECT * FROM email_messages WHERE account_id = ? AND folder_id = ? AND "
                                           "is_deleted = 0 AND is_spam = 0 AND uid IN (") %
                                marks.join(u',') % QStringLiteral(")"),
                            SqliteArguments(arguments)));
    }
    return out;
}

QList<SqliteRow> searchByIndexHits(SqliteConnection &db, const SearchRequest &r)
{
    const QString &p = r.pattern;
    // The scan reads idx_messages_date, which orders equal dates by rowid.
    if (r.accountId.isEmpty())
        return db.query(QStringLiteral("SELECT * FROM email_messages WHERE rowid IN (") % searchHits() %
                            QStringLiteral(") AND ") % searchMatch() %
                            QStringLiteral(" ORDER BY date DESC, rowid LIMIT ?"),
                        {r.indexQuery, p, p, p, p, r.limit});
    // With an account the planner picks one of several account indexes and equal dates come in
    // that index's order; the unindexable "+rowid IN" keeps the statement's plan (and so that
    // order) while the membership test skips every row that is not a hit.
    return db.query(QStringLiteral("SELECT * FROM email_messages WHERE account_id = ? AND +rowid IN (") % searchHits() %
                        QStringLiteral(") AND ") % searchMatch() % QStringLiteral(" ORDER BY date DESC LIMIT ?"),
                    {r.accountId, r.indexQuery, p, p, p, p, r.limit});
}

// The Message-ID test reads the stored badge key ('mid:' || LOWER(TRIM(message_id))), so the lookup
// is served by idx_messages_badge_key; the exact TRIM comparison keeps the match case-sensitive.
std::optional<CopyMatch> localCopyMatch(SqliteConnection &db, const QUuid &messageId)
{
    const auto row =
        db.queryOne(QStringLiteral("SELECT account_id, message_id, subject, from_email, date FROM email_messages "
                                   "WHERE id = ? AND ") %
                        notPrivateAccount(QStringLiteral("account_id")),
                    {uuid::toText(messageId)});
    if (!row)
        return std::nullopt;
    const QString accountId = row->value("account_id").text().value_or(QString());
    const QString key = row->value("message_id").text().value_or(QString()).trimmed();
    if (!key.isEmpty())
        return CopyMatch{QStringLiteral("account_id = ? AND badge_key = 'mid:' || LOWER(?) AND TRIM(message_id) = ?"),
                         {accountId, key, key}};
    const SqliteValue &dateValue = row->value("date");
    const double date = dateValue.type() == SqliteValue::Type::real ? *dateValue.real()
        : dateValue.type() == SqliteValue::Type::integer            ? double(*dateValue.integer())
                                                                     : 0.0;
    return CopyMatch{QStringLiteral("account_id = ? AND date > ? AND date < ? AND COALESCE(subject, '') = ? "
                                    "AND LOWER(COALESCE(from_email, '')) = LOWER(?)"),
                     {accountId, date - kDateTolerance, date + kDateTolerance, row->value("subject").text().value_or(QString()),
                      row->value("from_email").text().value_or(QString())}};
}

QStringList localCopyIds(SqliteConnection &db, const CopyMatch &match)
{
    QStringList ids;
    for (const SqliteRow &row : db.query(QStringLiteral("SELECT id FROM email_messages WHERE ") % match.where, match.arguments))
        ids.append(row.value(0).text().value_or(QString()));
    return ids;
}

void updateLocalCopies(SqliteConnection &db, const CopyMatch &match, LocalCopyColumn column, const SqliteValue &value,
                       double updatedAt)
{
    QList<SqliteValue> arguments{value, updatedAt};
    arguments.append(match.arguments);
    db.execute(QStringLiteral("UPDATE email_messages SET ") % localCopyColumnName(column) %
                   QStringLiteral(" = ?, updated_at = ? WHERE ") % match.where,
               arguments);
}

} // namespace orvelle::MessageQueries
