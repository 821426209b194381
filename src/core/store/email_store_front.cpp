// The store's operations, forwarded to the part that does each job.
#include "store/email_store.h"

#include "store/email_store_accounts_folders.h"
#include "store/email_store_counts.h"
#include "store/email_store_drafts.h"
#include "store/email_store_loading.h"
#include "store/email_store_read_state.h"
#include "store/email_store_receiving.h"
#include "store/email_store_updates.h"
#include "store/email_store_upkeep.h"

namespace orvelle {

// The forwards here are not coroutines themselves: they hand back the task the part created, which
// QCoro starts running at the call, up to its first suspension. By-value arguments are moved on,
// so lists and strings are not copied again on the way. For this one, a failed read is logged and
// leaves the accounts in memory as they were.
QCoro::Task<> EmailStore::loadAccounts()
{
    return m_loading->loadAccounts();
}

// Also recounts the folders once the new list is set, so awaiting this covers both.
QCoro::Task<> EmailStore::loadFolders()
{
    return m_loading->loadFolders();
}

// With nullopt the folders of all accounts in memory are counted, otherwise just those of the one
// given.
QCoro::Task<> EmailStore::refreshFolderCounts(std::optional<QUuid> accountId)
{
    return m_loading->refreshFolderCounts(std::move(accountId));
}

// Touches the folders of the account whose lists are in memory; a folder not loaded yet stays
// unloaded.
QCoro::Task<> EmailStore::reloadFolderMessages(QUuid accountId)
{
    return m_loading->reloadFolderMessages(std::move(accountId));
}

// Without loadMore a folder that already holds messages is not read again. To force a fresh first
// page, its list has to be removed first, as reloadFolderMessages does.
QCoro::Task<> EmailStore::loadMessages(QUuid folderId, bool loadMore)
{
    return m_loading->loadMessages(std::move(folderId), loadMore);
}

QCoro::Task<std::optional<EmailMessage>> EmailStore::storedMessage(QUuid id)
{
    return m_loading->storedMessage(std::move(id));
}

// Takes a folder id, while getTotalMessageCountAsync takes an account id. Both are QUuid, so a
// mix-up compiles.
qint64 EmailStore::getTotalMessageCount(const QUuid &folderId)
{
    return m_counts->getTotalMessageCount(folderId);
}

qint64 EmailStore::getAccountMessageCount(const QUuid &accountId)
{
    return m_counts->getAccountMessageCount(accountId);
}

// The id is an account's here, in spite of the name shared with the folder count above.
QCoro::Task<qint64> EmailStore::getTotalMessageCountAsync(QUuid accountId)
{
    return m_counts->getTotalMessageCountAsync(std::move(accountId));
}

qint64 EmailStore::getVirtualFolderMessageCount(const QUuid &accountId, EmailVirtualFolderKind kind)
{
    return m_counts->getVirtualFolderMessageCount(accountId, kind);
}

// Returns a plain number at once, with no task to await, as the virtual folder variant below does.
qint64 EmailStore::accountMessageCountInMemory(const QUuid &accountId) const
{
    return m_counts->accountMessageCountInMemory(accountId);
}

qint64 EmailStore::virtualFolderCountInMemory(const QUuid &accountId, EmailVirtualFolderKind kind) const
{
    return m_counts->virtualFolderCountInMemory(accountId, kind);
}

// The rows alone; a caller that later wants to know whether they are still current needs the
// stamped variant.
QCoro::Task<QList<EmailMessage>> EmailStore::fetchAggregateMessagesFromDatabase(QUuid accountId, int limit)
{
    return m_counts->fetchAggregateMessagesFromDatabase(std::move(accountId), limit);
}

// The rows come with the stamp they were read under, which can be compared with a later
// listedRowsStamp().
QCoro::Task<EmailStore::StampedMessages> EmailStore::fetchStampedAggregateMessages(QUuid accountId, int limit)
{
    return m_counts->fetchStampedAggregateMessages(std::move(accountId), limit);
}

// The result is optional, so a caller has to handle a missing stamp before comparing it with one
// it holds.
QCoro::Task<std::optional<MessageQueries::ListedRowsStamp>> EmailStore::listedRowsStamp()
{
    return m_counts->listedRowsStamp();
}

QCoro::Task<QList<EmailMessage>>
EmailStore::fetchVirtualFolderMessagesFromDatabase(QUuid accountId, EmailVirtualFolderKind kind, int limit)
{
    return m_counts->fetchVirtualFolderMessagesFromDatabase(std::move(accountId), kind, limit);
}

// Two overloads share this name and differ in the hand-off argument; each goes to the overload of
// the same shape in the receiving part.
QCoro::Task<Result<QList<EmailMessage>, EmailStoreError>> EmailStore::saveFetchedMessages(QList<EmailMessage> messages,
                                                                                          EmailFolder folder)
{
    return m_receiving->saveFetchedMessages(std::move(messages), std::move(folder));
}

QCoro::Task<Result<QList<EmailMessage>, EmailStoreError>>
EmailStore::saveFetchedMessages(QList<EmailMessage> messages, EmailFolder folder, SaveHandOff handOff)
{
    return m_receiving->saveFetchedMessages(std::move(messages), std::move(folder), std::move(handOff));
}

// Synchronous and without a result, so the note is made by the time this returns.
void EmailStore::notePendingServerMove(const EmailMessage &moved, const QUuid &sourceFolderId)
{
    return m_receiving->notePendingServerMove(moved, sourceFolderId);
}

bool EmailStore::isPendingMoveFrom(const EmailMessage &fetched, const QUuid &folderId) const
{
    return m_receiving->isPendingMoveFrom(fetched, folderId);
}

// Names the target folder and an optional new UID. The failure counterpart below takes the source
// folder and a UID that must be given.
QCoro::Task<Status<EmailStoreError>> EmailStore::recordServerMove(QUuid messageId, EmailFolder target,
                                                                  std::optional<quint32> newUid)
{
    return m_receiving->recordServerMove(std::move(messageId), std::move(target), std::move(newUid));
}

// Its task carries no Status, unlike recordServerMove, so the caller is not told through the
// result whether the write worked.
QCoro::Task<> EmailStore::recordServerMoveFailure(QUuid messageId, EmailFolder source, quint32 sourceUid)
{
    return m_receiving->recordServerMoveFailure(std::move(messageId), std::move(source), std::move(sourceUid));
}

void EmailStore::recordReadStateOverride(const EmailMessage &message, bool isRead)
{
    return m_readState->recordReadStateOverride(message, isRead);
}

// The messages come in as a const reference and the caller's list stays unchanged; what was found
// comes back as pairs of a message and a read flag.
QList<QPair<EmailMessage, bool>> EmailStore::applyReadStateOverrides(quint64 revision,
                                                                     const QList<EmailMessage> &messages) const
{
    return m_readState->applyReadStateOverrides(revision, messages);
}

// Works on its own copy of the list, so the caller has to go on with the returned one.
QCoro::Task<QList<EmailMessage>> EmailStore::inheritReadStateFromCopies(QList<EmailMessage> messages)
{
    return m_readState->inheritReadStateFromCopies(std::move(messages));
}

QCoro::Task<Status<EmailStoreError>> EmailStore::persistReadStateChanges(quint64 revision, QList<EmailMessage> messages)
{
    return m_readState->persistReadStateChanges(revision, std::move(messages));
}

// The single-message overload; the list overload below is chosen by argument type, and both return
// a set of ids or an error.
QCoro::Task<Result<QSet<QUuid>, EmailStoreError>> EmailStore::setReadStateForMessageCopies(EmailMessage message,
                                                                                           bool isRead)
{
    return m_readState->setReadStateForMessageCopies(std::move(message), isRead);
}

QCoro::Task<Result<QSet<QUuid>, EmailStoreError>> EmailStore::setReadStateForMessageCopies(QList<EmailMessage> messages,
                                                                                           bool isRead)
{
    return m_readState->setReadStateForMessageCopies(std::move(messages), isRead);
}

// Returns a bare set with no error beside it, where writeReadStateForMessageCopies returns a
// Result. A caller that needs to learn of a failed write must use one of the Result variants.
QCoro::Task<QSet<QUuid>> EmailStore::setLoadedReadStateForMessageCopies(QList<EmailMessage> messages, bool isRead)
{
    return m_readState->setLoadedReadStateForMessageCopies(std::move(messages), isRead);
}

QCoro::Task<Result<QSet<QUuid>, EmailStoreError>>
EmailStore::writeReadStateForMessageCopies(QList<EmailMessage> messages, bool isRead)
{
    return m_readState->writeReadStateForMessageCopies(std::move(messages), isRead);
}

bool EmailStore::messageBelongsInFolder(const EmailMessage &message, const QUuid &folderId) const
{
    return m_updates->messageBelongsInFolder(message, folderId);
}

QCoro::Task<Result<QSet<QUuid>, EmailStoreError>> EmailStore::syncUserStateForMessageCopies(EmailMessage message)
{
    return m_updates->syncUserStateForMessageCopies(std::move(message));
}

// fallbackFolderId may be nullopt and is passed on as it is; no default is filled in here.
QCoro::Task<> EmailStore::updateThreadIds(QString threadId, EmailMessage message, std::optional<QUuid> fallbackFolderId)
{
    return m_updates->updateThreadIds(std::move(threadId), std::move(message), std::move(fallbackFolderId));
}

QCoro::Task<Status<EmailStoreError>> EmailStore::updateMessage(EmailMessage message, UserStateChange userState)
{
    return m_updates->updateMessage(std::move(message), userState);
}

// The changes go with the message id and not with a whole message, so the caller need not hold the
// message to write them.
QCoro::Task<Result<EmailStore::AIFieldsWrite, EmailStoreError>> EmailStore::updateAIFields(QUuid messageId,
                                                                                           AIFieldChanges changes)
{
    return m_updates->updateAIFields(std::move(messageId), std::move(changes));
}

// The withdrawn flag is shared: the caller keeps its own pointer to set it, the store's side sees
// it as const and can just read it. Shared ownership keeps the flag alive while the operation
// waits, even if the caller is gone by then.
QCoro::Task<Status<EmailStoreError>> EmailStore::addAccount(EmailAccount account,
                                                            std::shared_ptr<const std::atomic<bool>> withdrawn)
{
    return m_accountsFolders->addAccount(std::move(account), std::move(withdrawn));
}

QCoro::Task<Status<EmailStoreError>> EmailStore::updateAccount(EmailAccount account,
                                                               std::shared_ptr<const std::atomic<bool>> withdrawn)
{
    return m_accountsFolders->updateAccount(std::move(account), std::move(withdrawn));
}

// Takes no withdrawn flag, so unlike adding or updating, a deletion cannot be taken back through
// one.
QCoro::Task<Status<EmailStoreError>> EmailStore::deleteAccount(EmailAccount account)
{
    return m_accountsFolders->deleteAccount(std::move(account));
}

// The argument is a copy, so the caller's folder stays as it was; the folder to go on with is the
// one in the result.
QCoro::Task<Result<EmailFolder, EmailStoreError>> EmailStore::findOrMergeFolder(EmailFolder folder)
{
    return m_accountsFolders->findOrMergeFolder(std::move(folder));
}

QCoro::Task<Result<EmailFolder, EmailStoreError>> EmailStore::findOrCreateFolderByPath(EmailFolder folder)
{
    return m_accountsFolders->findOrCreateFolderByPath(std::move(folder));
}

QCoro::Task<Status<EmailStoreError>> EmailStore::saveFolder(EmailFolder folder)
{
    return m_accountsFolders->saveFolder(std::move(folder));
}

// EmailStoreError has codes of its own for a folder that is not empty and for a system folder. A
// caller can tell these from a database failure by domain and code, without reading the text.
QCoro::Task<Status<EmailStoreError>> EmailStore::deleteFolder(EmailFolder folder)
{
    return m_accountsFolders->deleteFolder(std::move(folder));
}

// Answers at once and may be nullopt; the ensure call below is the asynchronous one that can
// report an error.
std::optional<EmailFolder> EmailStore::localSentFolder(const QUuid &accountId) const
{
    return m_accountsFolders->localSentFolder(accountId);
}

std::optional<EmailFolder> EmailStore::localDraftsFolder(const QUuid &accountId) const
{
    return m_accountsFolders->localDraftsFolder(accountId);
}

// Reports success or failure but not the folder, unlike ensureLocalDraftsFolder, which returns it.
QCoro::Task<Status<EmailStoreError>> EmailStore::ensureLocalSentFolder(QUuid accountId)
{
    return m_accountsFolders->ensureLocalSentFolder(std::move(accountId));
}

QCoro::Task<Result<EmailFolder, EmailStoreError>> EmailStore::ensureLocalDraftsFolder(QUuid accountId)
{
    return m_accountsFolders->ensureLocalDraftsFolder(std::move(accountId));
}

// EmailStoreDrafts has no field but its reference to the store, so the set of deleted ids is not
// kept in that object.
bool EmailStore::isDeletedDraft(const QUuid &messageId) const
{
    return m_drafts->isDeletedDraft(messageId);
}

QCoro::Task<Status<EmailStoreError>> EmailStore::saveDraft(QUuid draftId, QUuid accountId, QList<EmailContact> to,
                                                           QList<EmailContact> cc, QList<EmailContact> bcc,
                                                           QString subject, QString body,
                                                           std::optional<QString> htmlBody,
                                                           QList<EmailAttachment> attachments)
{
    // The order matters and the compiler does not check it: both ids are QUuid, to, cc and bcc are
    // the same list type, and subject and body are both QString. Swapping two of them would
    // compile and, for instance, put hidden recipients into cc.
    return m_drafts->saveDraft(std::move(draftId), std::move(accountId), std::move(to), std::move(cc), std::move(bcc),
                               std::move(subject), std::move(body), std::move(htmlBody), std::move(attachments));
}

QCoro::Task<std::optional<EmailMessage>> EmailStore::loadDraft(QUuid messageId)
{
    return m_drafts->loadDraft(std::move(messageId));
}

// Look at the Status before treating the draft as gone.
QCoro::Task<Status<EmailStoreError>> EmailStore::deleteDraft(QUuid messageId)
{
    return m_drafts->deleteDraft(std::move(messageId));
}

QCoro::Task<QList<EmailMessage>> EmailStore::listDrafts(QUuid accountId)
{
    return m_drafts->listDrafts(std::move(accountId));
}

// The upkeep calls that return Task<> give the caller a moment to wait for and no result to check.
QCoro::Task<> EmailStore::migrateGmailSMTPSettings()
{
    return m_upkeep->migrateGmailSMTPSettings();
}

QCoro::Task<> EmailStore::migrateOrphanMessagesIfNeeded()
{
    return m_upkeep->migrateOrphanMessagesIfNeeded();
}

QCoro::Task<> EmailStore::preloadImportantFolders()
{
    return m_upkeep->preloadImportantFolders();
}

QCoro::Task<std::optional<EmailMessage>> EmailStore::resolveMessageForBodyFetch(EmailMessage message)
{
    return m_upkeep->resolveMessageForBodyFetch(std::move(message));
}

// Both arguments are optional QUuid values, account first; swapped ones would compile.
QCoro::Task<Result<int, EmailStoreError>> EmailStore::deduplicateFolderMessages(std::optional<QUuid> accountId,
                                                                                std::optional<QUuid> folderId)
{
    return m_upkeep->deduplicateFolderMessages(std::move(accountId), std::move(folderId));
}

QCoro::Task<> EmailStore::runStartupSequence()
{
    return m_upkeep->runStartupSequence();
}

QCoro::Task<> EmailStore::runDatabaseMaintenanceTask()
{
    return m_upkeep->runDatabaseMaintenanceTask();
}

QCoro::Task<> EmailStore::runDuplicateCleanupTask()
{
    return m_upkeep->runDuplicateCleanupTask();
}

// Static, so it is called on the part's class and needs no store; the current time is passed in,
// which lets a caller ask about a chosen moment.
bool EmailStore::isUpkeepDue(const std::optional<QDateTime> &last, const QDateTime &now)
{
    return EmailStoreUpkeep::isUpkeepDue(last, now);
}

// Source comes before destination, both QUuid, so the order has to be kept by hand. adjust gets
// the message by mutable reference and can change it in place.
QCoro::Task<Result<EmailMessage, EmailStoreError>>
EmailStore::moveMessageLocally(EmailMessage message, QUuid sourceFolderId, QUuid destinationFolderId,
                               std::function<void(EmailMessage &)> adjust)
{
    return m_updates->moveMessageLocally(std::move(message), sourceFolderId, destinationFolderId, std::move(adjust));
}

// service is a raw pointer passed straight through. Nothing here extends its life, so its owner
// has to keep it while the sync uses it.
QCoro::Task<Result<EmailStore::FolderSyncOutcome, EmailStoreError>>
EmailStore::syncFolder(EmailAccount account, EmailFolder folder, std::optional<int> limit, EmailService *service,
                       std::optional<FolderCompletion> completion, BeforeFetch beforeFetch)
{
    return m_receiving->syncFolder(std::move(account), std::move(folder), limit, service, std::move(completion),
                                   std::move(beforeFetch));
}

// The service pointer is under the same rule as in syncFolder, and this work may last longer than
// the call that started it.
QCoro::Task<Result<int, EmailStoreError>> EmailStore::completeFolderInBackground(EmailAccount account,
                                                                                 EmailFolder folder,
                                                                                 EmailService *service)
{
    return m_receiving->completeFolderInBackground(std::move(account), std::move(folder), service);
}

} // namespace orvelle
