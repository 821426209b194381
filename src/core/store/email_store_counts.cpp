// Counts, virtual folders and All Mail, with their in-memory fallbacks.
#include "store/email_store.h"

#include "database/email_database_error.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/uuid.h"
#include "store/folder_message_count_cache.h"

#include <QPointer>

namespace orvelle {

namespace {

const char kDedupKey[] = "CASE\n"
                         "            WHEN em.message_id IS NOT NULL AND TRIM(em.message_id) != '' THEN TRIM(em.message_id)\n"
                         "            ELSE COALESCE(em.subject, '') || '|' || COALESCE(em.from_email, '') || '|' || "
                         "CAST(em.date AS TEXT)\n"
                         "        END";

QString havingClause(EmailVirtualFolderKind kind)
{
    switch (kind) {
    case EmailVirtualFolderKind::unread: return QStringLiteral("MAX(em.is_read) = 0");
    case EmailVirtualFolderKind::attachments: return QStringLiteral("MAX(em.has_attachments) = 1");
    case EmailVirtualFolderKind::starred: return QStringLiteral("MAX(em.is_starred) = 1");
    }
    return QStringLiteral("0");
}

bool passes(EmailVirtualFolderKind kind, const EmailMessage &m)
{
    switch (kind) {
    case EmailVirtualFolderKind::unread: return !m.isRead;
    case EmailVirtualFolderKind::attachments: return m.hasAttachments;
    case EmailVirtualFolderKind::starred: return m.isStarred;
    }
    return false;
}

// The in-memory duplicate key, as the SQL one: the trimmed Message-ID, else subject|sender|date.
QString memoryKey(const EmailMessage &m)
{
    if (m.messageId && !m.messageId->trimmed().isEmpty())
        return m.messageId->trimmed();
    return m.subject + QLatin1Char('|') + m.from.email + QLatin1Char('|')
        + QString::number(clock::toSeconds(m.date), 'g', 17);
}

QString groupedCandidates(const QString &extraAggregates, const QString &having)
{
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
                          "          AND em.is_deleted = 0\n"
                          "        GROUP BY dedup_key%4\n"
                          "    ) d ON m.id = d.picked_id\n"
                          "    ORDER BY m.date DESC\n"
                          "    LIMIT ?")
        .arg(extraAggregates.isEmpty() ? QString() : QStringLiteral("           d.any_attachments AS agg_has_attachments,\n"),
             QString::fromLatin1(kDedupKey),
             extraAggregates, having.isEmpty() ? QString() : QStringLiteral("\n        HAVING ") + having);
}

void applyAggregate(const SqliteRow &row, const QString &column, bool &flag)
{
    if (!row.contains(column))
        return;
    if (auto i = row[column].integer())
        flag = *i == 1;
}

QList<EmailMessage> decodeAggregated(const QList<SqliteRow> &rows, SqliteConnection &db, bool withAttachments)
{
    QList<EmailMessage> out = EmailStore::decodeMessages(rows, db);
    for (qsizetype i = 0; i < out.size(); ++i) {
        applyAggregate(rows[i], QStringLiteral("agg_is_read"), out[i].isRead);
        applyAggregate(rows[i], QStringLiteral("agg_is_starred"), out[i].isStarred);
        if (withAttachments)
            applyAggregate(rows[i], QStringLiteral("agg_has_attachments"), out[i].hasAttachments);
        applyAggregate(rows[i], QStringLiteral("agg_has_been_replied"), out[i].hasBeenReplied);
    }
    return out;
}

} // namespace

EmailStore::Predicate EmailStore::folderPredicate(const QString &type, const QUuid &accountId, const QUuid &folderId)
{
    if (type == QLatin1String("trash"))
        return {QStringLiteral("account_id = ? AND (folder_id = ? OR is_deleted = 1)"),
                {uuid::toText(accountId), uuid::toText(folderId)}};
    if (type == QLatin1String("spam"))
        return {QStringLiteral("account_id = ? AND is_deleted = 0 AND (folder_id = ? OR is_spam = 1)"),
                {uuid::toText(accountId), uuid::toText(folderId)}};
    return {QStringLiteral("folder_id = ? AND is_deleted = 0 AND is_spam = 0"), {uuid::toText(folderId)}};
}

std::optional<EmailStore::FolderAccountAndType> EmailStore::lookupFolderAccountAndType(const QUuid &folderId,
                                                                                      SqliteConnection &db)
{
    const auto row = db.queryOne(QStringLiteral("SELECT account_id, type FROM email_folders WHERE id = ?"),
                                 {uuid::toText(folderId)});
    if (!row)
        return std::nullopt;
    const auto accountText = (*row)[QStringLiteral("account_id")].text();
    const auto accountId = accountText ? uuid::parse(*accountText) : std::nullopt;
    if (!accountId)
        return std::nullopt;
    return FolderAccountAndType{*accountId, (*row)[QStringLiteral("type")].text().value_or(QStringLiteral("custom"))};
}

qint64 EmailStore::countFolderMessages(SqliteConnection &db, const QUuid &folderId, const QUuid &accountId,
                                       const QString &type)
{
    const Predicate p = folderPredicate(type, accountId, folderId);
    return db.scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE ") + p.sql, p.arguments).toInteger();
}

QString EmailStore::folderPageSql(const QString &predicate)
{
    return QStringLiteral("SELECT * FROM email_messages WHERE ") + predicate
        + QStringLiteral(" ORDER BY date DESC LIMIT ? OFFSET ?");
}

QString EmailStore::accountCountSql()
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

QString EmailStore::virtualFolderCountSql(EmailVirtualFolderKind kind)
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

QString EmailStore::virtualFolderCountsSql()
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

QString EmailStore::aggregateMessagesSql()
{
    return groupedCandidates(QStringLiteral("            MAX(em.has_attachments) AS any_attachments,\n"), QString());
}

QString EmailStore::virtualFolderMessagesSql(EmailVirtualFolderKind kind)
{
    return groupedCandidates(QString(), havingClause(kind));
}

qint64 EmailStore::getTotalMessageCount(const QUuid &folderId)
{
    try {
        const qint64 n = m_database.read([folderId](SqliteConnection &db) -> qint64 {
            const auto found = lookupFolderAccountAndType(folderId, db);
            return found ? countFolderMessages(db, folderId, found->accountId, found->type) : 0;
        });
        m_countCache.setCount(n, folderId);
        return n;
    } catch (const std::exception &) {
        const qint64 cached = m_countCache.count(folderId).value_or(0);
        if (cached > 0)
            return cached;
        return m_messages.value(folderId).size();
    }
}

qint64 EmailStore::getAccountMessageCount(const QUuid &accountId)
{
    try {
        const QString sql = accountCountSql();
        const qint64 n = m_database.read([&](SqliteConnection &db) {
            return db.scalar(sql, {uuid::toText(accountId)}).toInteger();
        });
        if (n > 0)
            return n;
    } catch (const std::exception &) {
    }
    return accountMessageCountInMemory(accountId);
}

QCoro::Task<qint64> EmailStore::getTotalMessageCountAsync(QUuid accountId)
{
    QPointer<EmailStore> self(this);
    const QString sql = accountCountSql();
    qint64 n = 0;
    auto read = m_database.tryReadAsync(
        [sql, accountId](SqliteConnection &db) { return db.scalar(sql, {uuid::toText(accountId)}).toInteger(); });
    auto done = co_await std::move(read);
    if (!done) {
        log::warning("⚠️", "EmailStore", QStringLiteral("getTotalMessageCountAsync 失败: ") + done.error().message);
        n = 0;
    } else {
        n = std::move(*done);
    }
    if (!self)
        co_return n;
    if (n >= 1)
        co_return n;
    co_return self->accountMessageCountInMemory(accountId);
}

qint64 EmailStore::getVirtualFolderMessageCount(const QUuid &accountId, EmailVirtualFolderKind kind)
{
    try {
        const QString sql = virtualFolderCountSql(kind);
        return m_database.read([&](SqliteConnection &db) {
            return db.scalar(sql, {uuid::toText(accountId)}).toInteger();
        });
    } catch (const std::exception &e) {
        log::warning("⚠️", "EmailStore", QStringLiteral("getVirtualFolderMessageCount 失败: ") + describe(e));
        return virtualFolderCountInMemory(accountId, kind);
    }
}

template<typename Accept>
qint64 EmailStore::countInMemory(const QUuid &accountId, Accept accept) const
{
    const auto folders = m_folders.constFind(accountId);
    if (folders == m_folders.constEnd())
        return 0;
    QSet<QString> keys;
    qint64 count = 0;
    for (const EmailFolder &f : *folders) {
        if (f.type == EmailFolderType::drafts || f.type == EmailFolderType::spam || f.type == EmailFolderType::trash)
            continue;
        for (const EmailMessage &m : m_messages.value(f.id)) {
            // Drafts are left out as in the SQL counts.
            if (m.isDeleted || m.isSpam || m.isDraft || !accept(m))
                continue;
            const QString key = memoryKey(m);
            if (!keys.contains(key)) {
                keys.insert(key);
                ++count;
            }
        }
    }
    return count;
}

qint64 EmailStore::accountMessageCountInMemory(const QUuid &accountId) const
{
    return countInMemory(accountId, [](const EmailMessage &) { return true; });
}

qint64 EmailStore::virtualFolderCountInMemory(const QUuid &accountId, EmailVirtualFolderKind kind) const
{
    return countInMemory(accountId, [kind](const EmailMessage &m) { return passes(kind, m); });
}

QCoro::Task<QList<EmailMessage>> EmailStore::fetchAggregateMessagesFromDatabase(QUuid accountId, int limit)
{
    const QString sql = aggregateMessagesSql();
    QList<EmailMessage> out;
    auto read = m_database.tryReadAsync([sql, accountId, limit](SqliteConnection &db) {
        return decodeAggregated(db.query(sql, {uuid::toText(accountId), limit}), db, true);
    });
    auto done = co_await std::move(read);
    if (!done) {
        log::warning("⚠️", "EmailStore",
                     QStringLiteral("fetchAggregateMessagesFromDatabase 失败: ") + done.error().message);
    } else {
        out = std::move(*done);
    }
    co_return out;
}

QCoro::Task<QList<EmailMessage>> EmailStore::fetchVirtualFolderMessagesFromDatabase(QUuid accountId,
                                                                                   EmailVirtualFolderKind kind, int limit)
{
    const QString sql = virtualFolderMessagesSql(kind);
    QList<EmailMessage> out;
    auto read = m_database.tryReadAsync([sql, accountId, limit](SqliteConnection &db) {
        return decodeAggregated(db.query(sql, {uuid::toText(accountId), limit}), db, false);
    });
    auto done = co_await std::move(read);
    if (!done) {
        log::warning("⚠️", "EmailStore",
                     QStringLiteral("fetchVirtualFolderMessagesFromDatabase 失败: ") + done.error().message);
    } else {
        out = std::move(*done);
    }
    co_return out;
}

} // namespace orvelle
