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
    // After another process committed to the file: the accounts, the folders and their counts,
    // and every loaded folder list (as many rows as it holds) read again; what differs is
    // published, and the store announces a change once at the end, so the lists read from the
    // database (All Mail, the virtual folders) and the badge are rebuilt too. A list that this
    // process changed while its rows were read keeps its own state; the answer is then false,
    // so the caller follows again.
    QCoro::Task<bool> followDatabase();
    // One stored row by id, decoded by the row decoder, also when its folder is not loaded; none
    // when there is no such row or the read failed (logged).
    QCoro::Task<std::optional<EmailMessage>> storedMessage(QUuid id);

private:
    QCoro::Task<> loadBackgroundRest(QUuid folderId, quint64 generation);

    EmailStore &m_store;
};

} // namespace orvelle
