// Counts, virtual folders and All Mail, with their in-memory fallbacks.
#include "store/email_store_counts.h"

#include "database/email_database_error.h"
#include "database/message_queries_loading.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/uuid.h"
#include "store/email_store_first_reads.h"
#include "store/folder_message_count_cache.h"

#include <QPointer>

namespace orvelle {

namespace {

bool passes(EmailVirtualFolderKind kind, const EmailMessage &m)
{
    switch (kind) {
    case EmailVirtualFolderKind::unread: return !m.isRead;
    case EmailVirtualFolderKind::attachments: return m.hasAttachments;
    case EmailVirtualFolderKind::starred: return m.isStarred;
    }
    // Reached only by a value outside the three kinds; such a kind matches no message.
    return false;
}

// The in-memory duplicate key, as the SQL one: the trimmed Message-ID, else subject|sender|date.
QString memoryKey(const EmailMessage &m)
{
    if (m.messageId && !m.messageId->trimmed().isEmpty())
        return m.messageId->trimmed();
    // 17 significant digits reproduce a double exactly, so two dates that differ only by a
    // fraction of a second still give different keys.
    return m.subject + QLatin1Char('|') + m.from.email + QLatin1Char('|')
        + QString::number(clock::toSeconds(m.date), 'g', 17);
}

} // namespace

// A successful read also refreshes the count cache, which is the first fallback when a later read
// fails. A cached 0 is treated as unknown: with 0 cached and 30 messages loaded the answer is 30,
// with 120 cached it is 120.
qint64 EmailStoreCounts::getTotalMessageCount(const QUuid &folderId)
{
    try {
        const qint64 n = m_store.m_database.read(
            [folderId](SqliteConnection &db) -> qint64 { return MessageQueries::folderMessageCount(db, folderId); });
        m_store.m_countCache.setCount(n, folderId);
        return n;
    } catch (const std::exception &) {
        const qint64 cached = m_store.m_countCache.count(folderId).value_or(0);
        if (cached > 0)
            return cached;
        return m_store.m_messages.value(folderId).size();
    }
}

// Blocks the caller on the database read. A zero is not taken as final: like a failed read, it
// leads to a count of the loaded messages.
qint64 EmailStoreCounts::getAccountMessageCount(const QUuid &accountId)
{
    try {
        const qint64 n = m_store.m_database.read(
            [&](SqliteConnection &db) { return MessageQueries::accountMessageCount(db, accountId); });
        if (n > 0)
            return n;
    } catch (const std::exception &) {
    }
    return accountMessageCountInMemory(accountId);
}

// Follows the same rule as getAccountMessageCount without blocking: any count from 1 up is
// returned as read, while zero or a failure goes to the loaded messages.
QCoro::Task<qint64> EmailStoreCounts::getTotalMessageCountAsync(QUuid accountId)
{
    QPointer<EmailStore> self(&m_store);
    qint64 n = 0;
    auto read = m_store.m_database.tryReadAsync(
        [accountId](SqliteConnection &db) { return MessageQueries::accountMessageCount(db, accountId); });
    auto done = co_await std::move(read);
    if (!done) {
        log::warning("⚠️", "EmailStore", QStringLiteral("getTotalMessageCountAsync 失败: ") + done.error().message);
        n = 0;
    } else {
        n = std::move(*done);
    }
    // Without the store there is nothing in memory to count, so the database's number is returned,
    // or 0 after a failed read.
    if (!self)
        co_return n;
    if (n >= 1)
        co_return n;
    co_return self->accountMessageCountInMemory(accountId);
}

// Here a zero from the database is accepted as the answer, unlike in the account counts. Only a
// failed read turns to memory.
qint64 EmailStoreCounts::getVirtualFolderMessageCount(const QUuid &accountId, EmailVirtualFolderKind kind)
{
    try {
        return m_store.m_database.read(
            [&](SqliteConnection &db) { return MessageQueries::virtualFolderMessageCount(db, accountId, kind); });
    } catch (const std::exception &e) {
        log::warning("⚠️", "EmailStore", QStringLiteral("getVirtualFolderMessageCount 失败: ") + describe(e));
        return virtualFolderCountInMemory(accountId, kind);
    }
}

// Counts distinct messages over all folders of the account: one key set is shared, so with K1 and
// K2 in one folder and K2 and K3 in another the result is 3. Only loaded lists contribute, so the
// number can be lower than the database's. accept adds the caller's own condition.
template<typename Accept> qint64 EmailStoreCounts::countInMemory(const QUuid &accountId, Accept accept) const
{
    // An account whose folders are not loaded counts as 0.
    const auto folders = m_store.m_folders.constFind(accountId);
    if (folders == m_store.m_folders.constEnd())
        return 0;
    QSet<QString> keys;
    qint64 count = 0;
    for (const EmailFolder &f : *folders) {
        // Whole folders are skipped by type, and the flags are still tested per message below,
        // since a flagged message can also sit in another folder.
        if (f.type == EmailFolderType::drafts || f.type == EmailFolderType::spam || f.type == EmailFolderType::trash)
            continue;
        for (const EmailMessage &m : m_store.m_messages.value(f.id)) {
            // Drafts are left out as in the SQL counts.
            if (m.isDeleted || m.isSpam || m.isDraft || !accept(m))
                continue;
            // The key is recorded only after the copy has passed the tests. When counting unread
            // mail, a read copy in one folder therefore does not hide an unread copy in another.
            const QString key = memoryKey(m);
            if (!keys.contains(key)) {
                keys.insert(key);
                ++count;
            }
        }
    }
    return count;
}

qint64 EmailStoreCounts::accountMessageCountInMemory(const QUuid &accountId) const
{
    return countInMemory(accountId, [](const EmailMessage &) { return true; });
}

qint64 EmailStoreCounts::virtualFolderCountInMemory(const QUuid &accountId, EmailVirtualFolderKind kind) const
{
    return countInMemory(accountId, [kind](const EmailMessage &m) { return passes(kind, m); });
}

// The same read as fetchStampedAggregateMessages, for callers that need the rows but not the
// stamp.
QCoro::Task<QList<EmailMessage>> EmailStoreCounts::fetchAggregateMessagesFromDatabase(QUuid accountId, int limit)
{
    auto read = fetchStampedAggregateMessages(std::move(accountId), limit);
    EmailStore::StampedMessages done = co_await std::move(read);
    co_return std::move(done.rows);
}

// Returns the All Mail rows with a stamp of the stored rows they were read from, which
// onlyOlderRowsInserted can later compare with a newer one. A failed read is logged and gives a
// default-constructed result.
QCoro::Task<EmailStore::StampedMessages> EmailStoreCounts::fetchStampedAggregateMessages(QUuid accountId, int limit)
{
    // The start's first list: read while the window was built.
    auto early = EmailStoreFirstReads::takeAllMail(m_store.m_database, accountId, limit);
    // The prepared list is used when there is one for these arguments; otherwise the rows are read
    // now.
    if (std::optional<EmailStore::StampedMessages> read = co_await std::move(early))
        co_return std::move(*read);
    EmailStore::StampedMessages out;
    auto read = m_store.m_database.tryReadAsync([accountId, limit](SqliteConnection &db) {
        // Taken in the same job: nothing is written between the stamp and the rows.
        EmailStore::StampedMessages stamped;
        stamped.stamp = MessageQueries::listedRowsStamp(db);
        stamped.rows = MessageQueries::aggregateMessages(db, accountId, limit);
        return stamped;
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

// Gives other code the key of the in-memory counts, so that copies of one message are recognised
// the same way everywhere.
QString EmailStore::listKey(const EmailMessage &message)
{
    return memoryKey(message);
}

void EmailStore::noteInsertedRows(InsertedRows rows)
{
    // A few seconds of batches; a list that is further behind reads its rows again.
    constexpr qsizetype kept = 64;
    m_insertedRows.append(std::move(rows));
    // Drops from the front, where the oldest batches are: with 65 held, the first one goes. The
    // order of arrival must be kept, because onlyOlderRowsInserted walks the batches in sequence.
    if (m_insertedRows.size() > kept)
        m_insertedRows.remove(0, m_insertedRows.size() - kept);
}

// Tells whether the change from one stamp to the other consists wholly of noted inserts that are
// older than olderThan and copy no shown message. Batches link up by their stamps: S1 to S2 and
// then S2 to S3 lead from S1 to S3. Any doubt gives false.
bool EmailStore::onlyOlderRowsInserted(const MessageQueries::ListedRowsStamp &from,
                                       const MessageQueries::ListedRowsStamp &to, const QDateTime &olderThan,
                                       const QSet<QString> &shownKeys) const
{
    MessageQueries::ListedRowsStamp at = from;
    for (const InsertedRows &rows : m_insertedRows) {
        // When both stamps are equal from the start, no batch is examined and the answer is true.
        if (at == to)
            break;
        // Skips batches that do not continue from the stamp reached so far, such as those from
        // before the starting stamp.
        if (!(rows.before == at))
            continue;
        // The comparison is strict: a batch whose newest row has exactly the date olderThan is
        // refused, and so is one with no valid date.
        if (!rows.newest.isValid() || !(rows.newest < olderThan))
            return false;
        // Even an old row matters if it is a copy of a message on show, so one shared key is
        // enough for false.
        for (const QString &key : rows.keys)
            if (shownKeys.contains(key))
                return false;
        at = rows.after;
    }
    // If a change in between was not noted, or its batch has been dropped, the chain stops short
    // of the target and the answer is false.
    return at == to;
}

// A failed read gives nullopt, so it cannot be mistaken for a real stamp in a comparison.
QCoro::Task<std::optional<MessageQueries::ListedRowsStamp>> EmailStoreCounts::listedRowsStamp()
{
    auto read =
        m_store.m_database.tryReadAsync([](SqliteConnection &db) { return MessageQueries::listedRowsStamp(db); });
    auto done = co_await std::move(read);
    if (!done)
        co_return std::nullopt;
    co_return *done;
}

// A failed read is logged and returns an empty list, which the caller cannot tell from a virtual
// folder without messages.
QCoro::Task<QList<EmailMessage>>
EmailStoreCounts::fetchVirtualFolderMessagesFromDatabase(QUuid accountId, EmailVirtualFolderKind kind, int limit)
{
    QList<EmailMessage> out;
    auto read = m_store.m_database.tryReadAsync([accountId, kind, limit](SqliteConnection &db) {
        return MessageQueries::virtualFolderMessages(db, accountId, kind, limit);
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
