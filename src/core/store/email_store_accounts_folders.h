#pragma once
// Accounts and folders: the database is written first, then the published list reloaded. One
// folder row per server mailbox, and the local Sent and Drafts folders of each account.
#include "store/email_store.h"

namespace orvelle {

class EmailStoreAccountsFolders
{
public:
    explicit EmailStoreAccountsFolders(EmailStore &store) : m_store(store) {}

    // withdrawn (both), when given, is read inside the write itself: once it holds, nothing is written and
    // the answer is withdrawnError(), so the asker's change of mind and the commit never cross.
    QCoro::Task<Status<EmailStoreError>> addAccount(EmailAccount account,
                                                    std::shared_ptr<const std::atomic<bool>> withdrawn = {});
    QCoro::Task<Status<EmailStoreError>> updateAccount(EmailAccount account,
                                                       std::shared_ptr<const std::atomic<bool>> withdrawn = {});
    // Stops the account's background work and push loop, removes its password, then its row
    // (folders and mail go by cascade) and its folders and mail from memory.
    QCoro::Task<Status<EmailStoreError>> deleteAccount(EmailAccount account);
    // One row per server mailbox of an account: rows whose trimmed paths are equal (INBOX in any
    // letter case) are merged into the one holding the most messages; returns the stored folder.
    QCoro::Task<Result<EmailFolder, EmailStoreError>> findOrMergeFolder(EmailFolder folder);
    // Never merges: an existing row of the account with the same mailbox path (isSameMailboxPath,
    // the most filled one when several) comes back untouched; otherwise the folder is inserted.
    QCoro::Task<Result<EmailFolder, EmailStoreError>> findOrCreateFolderByPath(EmailFolder folder);
    QCoro::Task<Status<EmailStoreError>> saveFolder(EmailFolder folder);
    // Only empty server custom folders (codes 2 and 1 otherwise).
    QCoro::Task<Status<EmailStoreError>> deleteFolder(EmailFolder folder);
    std::optional<EmailFolder> localSentFolder(const QUuid &accountId) const;
    std::optional<EmailFolder> localDraftsFolder(const QUuid &accountId) const;
    // The local folders exist once per account: a row already stored is reused, also when the
    // folders are not loaded yet.
    QCoro::Task<Status<EmailStoreError>> ensureLocalSentFolder(QUuid accountId);
    QCoro::Task<Result<EmailFolder, EmailStoreError>> ensureLocalDraftsFolder(QUuid accountId);

private:
    QCoro::Task<Result<EmailFolder, EmailStoreError>> ensureLocalFolder(QUuid accountId, QString path);

    EmailStore &m_store;
};

} // namespace orvelle
