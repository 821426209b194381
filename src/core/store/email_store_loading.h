#pragma once
// Loading of the store's published state: the accounts, their folders and folder counts, and the
// pages of each folder's messages (a first page, then the background rest). Asynchronous; reads
// never throw: failures are logged and the state is left as it was.
#include "store/email_store.h"

namespace orvelle {

class EmailStoreLoading
{
public:
    explicit EmailStoreLoading(EmailStore &store) : m_store(store) {}

    QCoro::Task<> loadAccounts();
    QCoro::Task<> loadFolders();
    QCoro::Task<> refreshFolderCounts(std::optional<QUuid> accountId = std::nullopt);
    QCoro::Task<> reloadFolderMessages(QUuid accountId);
    QCoro::Task<> loadMessages(QUuid folderId, bool loadMore = false);
    QCoro::Task<> preloadAccountFolderMessages(QUuid accountId);
    // One stored row by id, decoded by the row decoder, also when its folder is not loaded; none
    // when there is no such row or the read failed (logged).
    QCoro::Task<std::optional<EmailMessage>> storedMessage(QUuid id);

private:
    QCoro::Task<> loadBackgroundRest(QUuid folderId, quint64 generation);

    EmailStore &m_store;
};

} // namespace orvelle
