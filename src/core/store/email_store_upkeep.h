#pragma once
// Start-up and upkeep: the start-up sequence, the one-time repairs, the preload, the delayed
// database maintenance, the daily duplicate clean-up and the body-fetch resolution. They log their
// failures and never fail, but the duplicate clean-up, which answers with an error.
#include "store/email_store.h"

namespace orvelle {

class EmailStoreUpkeep
{
public:
    explicit EmailStoreUpkeep(EmailStore &store) : m_store(store) {}

    QCoro::Task<> migrateGmailSMTPSettings();
    QCoro::Task<> migrateOrphanMessagesIfNeeded();
    QCoro::Task<> preloadImportantFolders();
    // The stored copy to fetch or borrow a body from (own row, else same Message-ID, else same
    // subject, sender and date; only copies whose folder exists). Never fails: none.
    QCoro::Task<std::optional<EmailMessage>> resolveMessageForBodyFetch(EmailMessage message);
    // Duplicate clean-up of the account/folder (none: all), then loads and recounts; the number removed.
    QCoro::Task<Result<int, EmailStoreError>> deduplicateFolderMessages(std::optional<QUuid> accountId = std::nullopt,
                                                                        std::optional<QUuid> folderId = std::nullopt);
    // Start-up: accounts, Gmail fix, folders, orphan migration, then the preload, the delayed
    // maintenance and the daily duplicate clean-up (each started, not awaited).
    QCoro::Task<> runStartupSequence();
    void startStartupSequence();
    QCoro::Task<> runDatabaseMaintenanceTask();
    QCoro::Task<> runDuplicateCleanupTask();
    // Due when never done (no date) or more than the interval ago; a future date is not due.
    static bool isUpkeepDue(const std::optional<QDateTime> &last, const QDateTime &now);

private:
    EmailStore &m_store;
};

} // namespace orvelle
