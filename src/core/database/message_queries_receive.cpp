#include "database/message_queries_receive.h"

#include "database/email_database_error.h"
#include "database/email_deduplication_service.h"
#include "database/email_message_row.h"
#include "database/email_message_rows.h"
#include "model/mail_store_keys.h"
#include "platform/log.h"
#include "platform/uuid.h"

#include <QSet>

namespace orvelle::MessageQueries {

namespace {

// Below SQLite's variable limit, whatever the batch size.
constexpr qsizetype kChunk = 500;

using Scope = QPair<QUuid, QUuid>; // account, folder

// The marks of an IN list whose n values end `args`, padded with the last value to a power of two:
// the connection then caches a few statements of each shape, not one per batch size.
QString inList(QList<SqliteValue> &args, qsizetype n)
{
    qsizetype size = 1;
    while (size < n)
        size *= 2;
    const SqliteValue last = args.last();
    for (qsizetype i = n; i < size; ++i)
        args << last;
    return sqlPlaceholders(size);
}

// inList for the stored badge keys of the n Message-ID keys (each non-empty) that end `args`:
// a row's badge_key is 'mid:' || LOWER(TRIM(message_id)) whenever that is not empty, so matching
// it finds the rows LOWER(TRIM(message_id)) = key finds, through idx_messages_badge_key. The keys
// are bound as badge keys: a list of plain parameters compiles in a fraction of the time.
QString messageKeyList(QList<SqliteValue> &args, qsizetype n)
{
    for (qsizetype i = args.size() - n; i < args.size(); ++i)
        args[i] = SqliteValue(QStringLiteral("mid:") + args[i].toText());
    return inList(args, n);
}

// What LOWER(TRIM(message_id)) makes of a stored Message-ID: spaces trimmed, ASCII letters lowered.
QString sqlMessageKey(const QString &raw)
{
    qsizetype start = 0;
    qsizetype end = raw.size();
    while (start < end && raw[start] == QLatin1Char(' '))
        ++start;
    while (end > start && raw[end - 1] == QLatin1Char(' '))
        --end;
    QString out = raw.mid(start, end - start);
    for (QChar &c : out)
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + 32);
    return out;
}

const QString &selectStored()
{
    static const QString sql = QStringLiteral("SELECT rowid AS fetched_row_order, LOWER(TRIM(message_id)) AS "
                                              "fetched_message_key, ") +
        EmailMessageRow::columns() + QStringLiteral(" FROM email_messages ");
    return sql;
}

// The first stored row (lowest rowid) for each key a lookup statement answered.
template<typename Key> class FirstRows
{
public:
    void offer(const Key &key, const SqliteRow &row)
    {
        const qint64 order = row[QStringLiteral("fetched_row_order")].toInteger();
        const auto it = m_rows.constFind(key);
        if (it == m_rows.constEnd() || order < it->first)
            m_rows.insert(key, qMakePair(order, row));
    }
    const SqliteRow *find(const Key &key) const
    {
        const auto it = m_rows.constFind(key);
        return it == m_rows.constEnd() ? nullptr : &it->second;
    }

private:
    QHash<Key, QPair<qint64, SqliteRow>> m_rows;
};

struct Pending {
    const QList<EmailMessage> &batch;
    QList<StoredCopy> &out;
    QList<std::optional<SqliteRow>> &rows;

    bool open(qsizetype i) const { return !rows[i] && !out[i].failed; }
    void fail(const QList<qsizetype> &indexes, const QString &error)
    {
        for (qsizetype i : indexes) {
            out[i].failed = true;
            out[i].error = error;
        }
    }
};

void findByUid(SqliteConnection &db, Pending &p, const Scope &scope, const QList<qsizetype> &indexes)
{
    for (qsizetype start = 0; start < indexes.size(); start += kChunk) {
        const QList<qsizetype> part = indexes.mid(start, kChunk);
        QList<SqliteValue> args{uuid::toText(scope.first), uuid::toText(scope.second)};
        for (qsizetype i : part)
            args << qint64(*p.batch[i].uid);
        try {
            FirstRows<qint64> found;
            const QString sql = selectStored() + QStringLiteral("WHERE account_id = ? AND folder_id = ? AND uid IN (") +
                inList(args, part.size()) + QLatin1Char(')');
            for (const SqliteRow &row : db.query(sql, SqliteArguments(args)))
                found.offer(row[QStringLiteral("uid")].toInteger(), row);
            for (qsizetype i : part)
                if (const SqliteRow *row = found.find(qint64(*p.batch[i].uid)))
                    p.rows[i] = *row;
        } catch (const std::exception &e) {
            p.fail(part, describe(e));
        }
    }
}

void findByMessageKey(SqliteConnection &db, Pending &p, const Scope &scope, const QList<qsizetype> &indexes)
{
    for (qsizetype start = 0; start < indexes.size(); start += kChunk) {
        const QList<qsizetype> part = indexes.mid(start, kChunk);
        QList<SqliteValue> args{uuid::toText(scope.first), uuid::toText(scope.second)};
        for (qsizetype i : part)
            args << *normalizedMessageId(p.batch[i].messageId);
        try {
            FirstRows<QString> found;
            const QString sql = selectStored() +
                QStringLiteral("WHERE account_id = ? AND folder_id = ? AND badge_key IN (") +
                messageKeyList(args, part.size()) + QLatin1Char(')');
            for (const SqliteRow &row : db.query(sql, SqliteArguments(args)))
                if (const auto key = row[QStringLiteral("fetched_message_key")].text())
                    found.offer(*key, row);
            for (qsizetype i : part)
                if (const SqliteRow *row = found.find(*normalizedMessageId(p.batch[i].messageId)))
                    p.rows[i] = *row;
        } catch (const std::exception &e) {
            p.fail(part, describe(e));
        }
    }
}

// Decodes the rows found, with the attachments of all of them read at once.
void decodeFound(SqliteConnection &db, Pending &p)
{
    QList<QUuid> ids;
    for (const auto &row : std::as_const(p.rows))
        if (row)
            if (const auto text = (*row)[QStringLiteral("id")].text())
                if (const auto id = uuid::parse(*text))
                    ids.append(*id);
    std::optional<QHash<QUuid, QList<EmailAttachment>>> attachments;
    try {
        attachments = EmailMessageRow::loadAttachments(db, ids);
    } catch (const std::exception &) {
        attachments.reset(); // each row reads its own below
    }
    for (qsizetype i = 0; i < p.rows.size(); ++i) {
        if (!p.rows[i] || p.out[i].failed)
            continue;
        try {
            const SqliteRow &row = *p.rows[i];
            const auto id = uuid::parse(row[QStringLiteral("id")].text().value_or(QString()));
            p.out[i].stored = attachments && id ? EmailMessageRow::decode(row, attachments->value(*id))
                                                : EmailMessageRow::decode(row, db);
        } catch (const std::exception &e) {
            p.fail({i}, describe(e));
        }
    }
}

} // namespace

QList<StoredCopy> findStoredCopies(SqliteConnection &db, const QList<EmailMessage> &batch, const QUuid &fetchedFolderId)
{
    QList<StoredCopy> out(batch.size());
    QList<std::optional<SqliteRow>> rows(batch.size());
    Pending p{batch, out, rows};
    auto probeFolder = [&](const EmailMessage &m) -> std::optional<QUuid> {
        const bool routed = m.folderId && *m.folderId != fetchedFolderId;
        return routed ? std::optional<QUuid>(fetchedFolderId) : m.folderId;
    };

    // UID first: within one folder a UID names one message.
    QHash<Scope, QList<qsizetype>> byUid;
    QList<Scope> uidOrder;
    for (qsizetype i = 0; i < batch.size(); ++i) {
        const EmailMessage &m = batch[i];
        if (const auto folder = probeFolder(m); folder && m.uid) {
            const Scope scope(m.accountId, *folder);
            if (!byUid.contains(scope))
                uidOrder.append(scope);
            byUid[scope].append(i);
        }
    }
    for (const Scope &scope : std::as_const(uidOrder))
        findByUid(db, p, scope, byUid.value(scope));

    // Then the Message-ID in the same folder; a filed copy not found there, in its new folder. A
    // message without folder or without Message-ID takes the one-message lookup.
    QList<qsizetype> oneByOne;
    for (const bool inNewFolder : {false, true}) {
        QHash<Scope, QList<qsizetype>> byKey;
        QList<Scope> keyOrder;
        for (qsizetype i = 0; i < batch.size(); ++i) {
            if (!p.open(i))
                continue;
            const EmailMessage &m = batch[i];
            const auto folder = probeFolder(m);
            const bool routed = folder != m.folderId;
            const bool hasKey = normalizedMessageId(m.messageId).has_value();
            std::optional<Scope> scope;
            if (!inNewFolder) {
                if (hasKey && folder)
                    scope = Scope(m.accountId, *folder);
                else if (!hasKey && !(folder && m.uid))
                    oneByOne.append(i); // the content search
                else if (hasKey)
                    oneByOne.append(i); // no folder: account-wide
            } else if (routed && hasKey) {
                scope = Scope(m.accountId, *m.folderId);
            }
            if (!scope)
                continue;
            if (!byKey.contains(*scope))
                keyOrder.append(*scope);
            byKey[*scope].append(i);
        }
        for (const Scope &scope : std::as_const(keyOrder))
            findByMessageKey(db, p, scope, byKey.value(scope));
    }
    decodeFound(db, p);

    for (qsizetype i : std::as_const(oneByOne)) {
        try {
            EmailMessage probe = batch[i];
            probe.folderId = probeFolder(batch[i]);
            out[i].stored = EmailDeduplicationService::findExisting(probe, db);
        } catch (const std::exception &e) {
            out[i].failed = true;
            out[i].error = describe(e);
        }
    }
    return out;
}

namespace {

void writeOne(SqliteConnection &db, const EmailMessage &m, const QUuid &fetchedFolderId, WriteOutcome &out)
{
    const QString id = uuid::toText(m.id);
    db.execute(QStringLiteral("SAVEPOINT fetched_message"));
    try {
        const bool existed = db.queryOne(QStringLiteral("SELECT 1 FROM email_messages WHERE id = ?"), {id}).has_value();
        EmailMessage row = m;
        if (row.folderId && *row.folderId != fetchedFolderId)
            row.uid.reset();
        EmailMessageRows::saveMessage(row, true, db);
        const bool exists = db.queryOne(QStringLiteral("SELECT 1 FROM email_messages WHERE id = ?"), {id}).has_value();
        db.execute(QStringLiteral("RELEASE fetched_message"));
        if (exists && !existed)
            out.fresh.append(m);
    } catch (const std::exception &e) {
        db.execute(QStringLiteral("ROLLBACK TO fetched_message"));
        db.execute(QStringLiteral("RELEASE fetched_message"));
        ++out.failed;
        log::warning("⚠️", "EmailStore",
                     QStringLiteral("保存邮件失败: ") + m.subject + QStringLiteral(": ") + describe(e));
    }
}

// The ids of `table` among `ids`.
QSet<QUuid> existingIds(SqliteConnection &db, const QString &table, const QList<QUuid> &ids)
{
    QSet<QUuid> out;
    for (qsizetype start = 0; start < ids.size(); start += kChunk) {
        const QList<QUuid> part = ids.mid(start, kChunk);
        QList<SqliteValue> args;
        for (const QUuid &id : part)
            args << uuid::toText(id);
        const QString sql =
            QStringLiteral("SELECT id FROM %1 WHERE id IN (").arg(table) + inList(args, part.size()) + QLatin1Char(')');
        for (const SqliteRow &row : db.query(sql, SqliteArguments(args)))
            if (const auto id = uuid::parse(row.value(0).text().value_or(QString())))
                out.insert(*id);
    }
    return out;
}

// The Message-ID keys of `scope` among `keys` that a stored row holds.
QSet<QString> storedKeys(SqliteConnection &db, const Scope &scope, const QStringList &keys)
{
    QSet<QString> out;
    for (qsizetype start = 0; start < keys.size(); start += kChunk) {
        const QStringList part = keys.mid(start, kChunk);
        QList<SqliteValue> args{uuid::toText(scope.first), uuid::toText(scope.second)};
        for (const QString &k : part)
            args << k;
        const QString sql = QStringLiteral("SELECT DISTINCT LOWER(TRIM(message_id)) FROM email_messages WHERE "
                                           "account_id = ? AND folder_id = ? AND badge_key IN (") +
            messageKeyList(args, part.size()) + QLatin1Char(')');
        for (const SqliteRow &row : db.query(sql, SqliteArguments(args)))
            if (const auto k = row.value(0).text())
                out.insert(*k);
    }
    return out;
}

// Which messages saveMessage would simply insert: no row of their own, a known account and folder,
// a Message-ID that neither a stored row of the folder nor an earlier message of the batch holds.
// Empty when the state cannot be read (every message then takes the one-message path).
QList<bool> plainInserts(SqliteConnection &db, const QList<EmailMessage> &rows)
{
    QList<QUuid> ids;
    QList<QUuid> accounts;
    QList<QUuid> folders;
    QHash<Scope, QStringList> keysByScope;
    for (const EmailMessage &m : rows) {
        ids.append(m.id);
        if (!accounts.contains(m.accountId))
            accounts.append(m.accountId);
        if (m.folderId && !folders.contains(*m.folderId))
            folders.append(*m.folderId);
        if (const auto key = normalizedMessageId(m.messageId); key && m.folderId)
            keysByScope[Scope(m.accountId, *m.folderId)].append(*key);
    }
    QSet<QUuid> ownRows;
    QSet<QUuid> knownAccounts;
    QSet<QUuid> knownFolders;
    QHash<Scope, QSet<QString>> stored;
    try {
        ownRows = existingIds(db, QStringLiteral("email_messages"), ids);
        knownAccounts = existingIds(db, QStringLiteral("email_accounts"), accounts);
        knownFolders = existingIds(db, QStringLiteral("email_folders"), folders);
        for (auto it = keysByScope.cbegin(); it != keysByScope.cend(); ++it)
            stored.insert(it.key(), storedKeys(db, it.key(), it.value()));
    } catch (const std::exception &) {
        return {};
    }
    QList<bool> plain;
    plain.reserve(rows.size());
    QSet<QUuid> seenIds;
    QSet<QPair<QUuid, QString>> seenKeys; // account, key (any folder: an earlier message may be filed elsewhere)
    for (const EmailMessage &m : rows) {
        const auto key = normalizedMessageId(m.messageId);
        const bool ok = key && m.folderId && !ownRows.contains(m.id) && !seenIds.contains(m.id) &&
            knownAccounts.contains(m.accountId) && knownFolders.contains(*m.folderId) &&
            !stored.value(Scope(m.accountId, *m.folderId)).contains(*key) &&
            !seenKeys.contains(qMakePair(m.accountId, *key));
        plain.append(ok);
        seenIds.insert(m.id);
        if (m.messageId) {
            seenKeys.insert(qMakePair(m.accountId, sqlMessageKey(*m.messageId)));
            if (key)
                seenKeys.insert(qMakePair(m.accountId, *key));
        }
    }
    return plain;
}

} // namespace

WriteOutcome writeNewMessages(SqliteConnection &db, const QList<EmailMessage> &messages, const QUuid &fetchedFolderId)
{
    WriteOutcome out;
    // The rows share the messages' data; only a message filed elsewhere (its UID dropped) is copied.
    QList<EmailMessage> rows = messages;
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const EmailMessage &m = messages[i];
        if (m.uid && m.folderId && *m.folderId != fetchedFolderId)
            rows[i].uid.reset();
    }
    const QList<bool> plain = plainInserts(db, rows);

    // Runs of plain inserts go in multi-row statements under one savepoint; when a run fails, its
    // messages are written one by one so that only the failing one is lost. A run is a stretch of
    // the batch, written in place.
    qsizetype runStart = 0;
    qsizetype runEnd = 0;
    auto flush = [&] {
        if (runEnd == runStart)
            return;
        const std::span<const EmailMessage> run(rows.constData() + runStart, size_t(runEnd - runStart));
        db.execute(QStringLiteral("SAVEPOINT fetched_batch"));
        try {
            EmailMessageRow::upsert(db, run);
            for (const EmailMessage &row : run)
                if (!row.attachments.isEmpty())
                    EmailMessageRow::upsertAttachments(db, row);
            db.execute(QStringLiteral("RELEASE fetched_batch"));
            if (runStart == 0 && runEnd == messages.size())
                out.fresh = messages;
            else
                out.fresh.append(messages.mid(runStart, runEnd - runStart));
        } catch (const std::exception &) {
            db.execute(QStringLiteral("ROLLBACK TO fetched_batch"));
            db.execute(QStringLiteral("RELEASE fetched_batch"));
            for (qsizetype i = runStart; i < runEnd; ++i)
                writeOne(db, messages[i], fetchedFolderId, out);
        }
        runStart = runEnd;
    };
    for (qsizetype i = 0; i < messages.size(); ++i) {
        if (!plain.isEmpty() && plain[i]) {
            if (runEnd != i)
                runStart = i;
            runEnd = i + 1;
            continue;
        }
        flush();
        writeOne(db, messages[i], fetchedFolderId, out);
        runStart = runEnd = i + 1;
    }
    flush();
    return out;
}

QHash<QString, bool> readFlagsByMessageKey(SqliteConnection &db, const QUuid &accountId, const QStringList &keys)
{
    QHash<QString, bool> out;
    for (qsizetype start = 0; start < keys.size(); start += kChunk) {
        const QStringList part = keys.mid(start, kChunk);
        QList<SqliteValue> args{uuid::toText(accountId)};
        for (const QString &k : part)
            args << k;
        const QString sql = QStringLiteral("SELECT LOWER(TRIM(message_id)) AS k, MAX(is_read) AS r FROM email_messages "
                                           "WHERE account_id = ? AND badge_key IN (") +
            messageKeyList(args, part.size()) + QStringLiteral(") GROUP BY LOWER(TRIM(message_id))");
        for (const SqliteRow &row : db.query(sql, SqliteArguments(args)))
            if (const auto k = row[QStringLiteral("k")].text())
                if (const auto r = row[QStringLiteral("r")].integer())
                    out.insert(*k, *r != 0);
    }
    return out;
}

} // namespace orvelle::MessageQueries
