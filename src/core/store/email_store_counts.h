/*
 * Answers from the database first and turns to the store's loaded folders and messages when a read
 * fails or, for account counts, finds nothing. The plain counts block the caller, while the
 * coroutines can be awaited. Both in-memory counts run through countInMemory, which counts copies
 * of a message once. The lists, the cache and the database belong to the store.
 */
#pragma once
// Counts and virtual folders: folder, account and virtual-folder counts from the database with
// their in-memory fallbacks, and the All Mail and virtual-folder lists.
#include "store/email_store.h"

namespace orvelle {

class EmailStoreCounts
{
public:
    explicit EmailStoreCounts(EmailStore &store) : m_store(store) {}

    qint64 getTotalMessageCount(const QUuid &folderId);
    qint64 getAccountMessageCount(const QUuid &accountId);
    // Takes an account id, whereas getTotalMessageCount takes a folder id.
    QCoro::Task<qint64> getTotalMessageCountAsync(QUuid accountId);
    qint64 getVirtualFolderMessageCount(const QUuid &accountId, EmailVirtualFolderKind kind);
    qint64 accountMessageCountInMemory(const QUuid &accountId) const;
    qint64 virtualFolderCountInMemory(const QUuid &accountId, EmailVirtualFolderKind kind) const;
    QCoro::Task<QList<EmailMessage>> fetchAggregateMessagesFromDatabase(QUuid accountId, int limit);
    QCoro::Task<QList<EmailMessage>> fetchVirtualFolderMessagesFromDatabase(QUuid accountId,
                                                                            EmailVirtualFolderKind kind, int limit);
    QCoro::Task<EmailStore::StampedMessages> fetchStampedAggregateMessages(QUuid accountId, int limit);
    QCoro::Task<std::optional<MessageQueries::ListedRowsStamp>> listedRowsStamp();

private:
    template<typename Accept> qint64 countInMemory(const QUuid &accountId, Accept accept) const;

    EmailStore &m_store;
};

} // namespace orvelle
