#pragma once
// Receiving: the merge of fetched batches into the loaded lists and their save, the folder syncs
// that feed it, and the server moves in flight (a moved copy is not brought back by the source's
// next fetch; the server's answer files the row where the copy really is).
#include "database/email_message_rows.h"
#include "store/email_store.h"
#include "transport/email_store_access.h"

namespace orvelle {

namespace MessageQueries {
struct StoredCopy;
struct WriteOutcome;
} // namespace MessageQueries

class EmailStoreReceiving
{
public:
    explicit EmailStoreReceiving(EmailStore &store) : m_store(store) {}

    using SaveHandOff = EmailStore::SaveHandOff;
    using FolderSyncOutcome = EmailStore::FolderSyncOutcome;
    using FolderCompletion = EmailStore::FolderCompletion;

    // See EmailStore::saveFetchedMessages.
    QCoro::Task<Result<QList<EmailMessage>, EmailStoreError>> saveFetchedMessages(QList<EmailMessage> messages,
                                                                                  EmailFolder folder);
    QCoro::Task<Result<QList<EmailMessage>, EmailStoreError>>
    saveFetchedMessages(QList<EmailMessage> messages, EmailFolder folder, SaveHandOff handOff);
    void notePendingServerMove(const EmailMessage &moved, const QUuid &sourceFolderId);
    void clearPendingServerMove(const QUuid &messageId);
    bool isPendingMoveFrom(const EmailMessage &fetched, const QUuid &folderId) const;
    QCoro::Task<Status<EmailStoreError>> recordServerMove(QUuid messageId, EmailFolder target,
                                                          std::optional<quint32> newUid);
    QCoro::Task<> recordServerMoveFailure(QUuid messageId, EmailFolder source, quint32 sourceUid);
    // A move of the row started here and not answered yet (trusted for a while, as above).
    bool hasPendingServerMove(const QUuid &rowId) const;
    // Mail that left a folder on the server (email_store_vanished.cpp); see EmailStoreAccess.
    QCoro::Task<EmailStoreAccess::VanishedRows> vanishedRows(EmailFolder folder, QList<quint32> serverUids);
    QCoro::Task<std::optional<qint64>> uidChanges(EmailFolder folder);
    QCoro::Task<QList<EmailStoreAccess::CopyElsewhere>> copiesElsewhere(EmailFolder folder,
                                                                        QList<QPair<quint32, QString>> fresh);
    QCoro::Task<Status<EmailStoreError>> settleVanishedRows(EmailFolder from,
                                                            QList<EmailStoreAccess::VanishedPlacement> placements);
    // See EmailStore::syncFolder.
    QCoro::Task<Result<FolderSyncOutcome, EmailStoreError>> syncFolder(EmailAccount account, EmailFolder folder,
                                                                       std::optional<int> limit = std::nullopt,
                                                                       EmailService *service = nullptr,
                                                                       std::optional<FolderCompletion> completion = {},
                                                                       EmailStore::BeforeFetch beforeFetch = {});
    // The same path for paging: headers of the highest `limit` UIDs below the smallest UID the
    // folder stores (EmailService::syncOlderMessages), or, with fromNewest or when it stores none,
    // the highest `limit` UIDs of the folder; no date bound. An empty `fetched` means the server
    // holds nothing older.
    QCoro::Task<Result<FolderSyncOutcome, EmailStoreError>> syncOlderFolderMessages(EmailAccount account,
                                                                                    EmailFolder folder, int limit = 200,
                                                                                    EmailService *service = nullptr,
                                                                                    bool fromNewest = false);
    // See EmailStore::completeFolderInBackground.
    QCoro::Task<Result<int, EmailStoreError>> completeFolderInBackground(EmailAccount account, EmailFolder folder,
                                                                         EmailService *service = nullptr);
    // The smallest UID stored for the folder; none when no stored copy has one.
    QCoro::Task<std::optional<quint32>> smallestStoredUid(QUuid accountId, QUuid folderId);

private:
    // The folder's sync ended: its last sync date and the server's count, in the row and in memory.
    QCoro::Task<> recordFolderCounted(EmailFolder folder, std::optional<int> serverCount);

    struct JunkRouting {
        QList<EmailMessage> kept;                // stays in the fetched folder
        QHash<QUuid, QList<EmailMessage>> moved; // filed elsewhere by the junk filter
        QList<QUuid> movedOrder;
    };
    struct LoadedMerge {
        QList<EmailMessage> merged; // every visible message, merged with its listed copy
        bool partial = false;       // the list does not hold the whole folder
        qsizetype leftOut = 0;      // older than the listed mail: listed by paging
    };
    using StoredRewrite = EmailMessageRows::StoredRewrite;
    struct StoredVerdicts {
        QList<EmailMessage> fresh;                 // new, after the receive rules
        QList<StoredRewrite> rewrites;             // stored copies that changed
        QList<QPair<EmailMessage, QUuid>> takeOut; // fetched copy, folder list it leaves
        QHash<QUuid, QUuid> storedIds;             // fetched copy's id -> its stored row's, where they differ
    };
    QCoro::Task<Result<QList<EmailMessage>, EmailStoreError>>
    saveFetchedBatch(QList<EmailMessage> batch, EmailFolder folder, quint64 revision, SaveHandOff handOff);
    QCoro::Task<Result<MessageQueries::WriteOutcome, QString>> writeFreshRows(QList<EmailMessage> fresh,
                                                                              QUuid fetchedId, SaveHandOff handOff);
    QList<EmailFolder> junkRoutingFolders(EmailFolder &folder) const;
    JunkRouting routeJunk(const QList<EmailMessage> &messages, const EmailFolder &folder,
                          const QList<EmailFolder> &junkFolders) const;
    void listRoutedJunk(const JunkRouting &routed);
    QCoro::Task<std::optional<QList<EmailMessage>>> withoutMailMovedAway(QList<EmailMessage> kept, EmailFolder folder);
    void listJunkInSpamFolders(const QList<EmailMessage> &junk, const QUuid &accountId);
    QCoro::Task<std::optional<LoadedMerge>> mergeIntoLoadedList(QList<EmailMessage> visible, QUuid folderId);
    StoredVerdicts judgeAgainstStored(const QList<EmailMessage> &batch,
                                      const QList<MessageQueries::StoredCopy> &lookups) const;
    EmailMessage passReceiveRules(const EmailMessage &message) const;
    void fileNewMailElsewhere(const QList<EmailMessage> &fresh, const QUuid &fetchedId);
    void queueNewMailForAnalysis(const QList<EmailMessage> &fresh);
    QCoro::Task<Result<QList<EmailMessage>, EmailStoreError>>
    failFetchedBatch(quint64 revision, QList<EmailMessage> batch, QString error);
    void replaceInMemory(const EmailMessage &message, const QUuid &fromFolderId, const QUuid &toFolderId);
    // Loaded copies take the ids of the rows they were merged into (one message, one id).
    void useStoredIds(const QHash<QUuid, QUuid> &storedIds);
    // Saves one listed slice of a folder sync through saveFetchedMessages (the tail of every sync).
    QCoro::Task<Result<FolderSyncOutcome, EmailStoreError>>
    saveSyncedSlice(Result<QList<EmailMessage>, EmailServiceError> listed, EmailFolder folder);

    EmailStore &m_store;
    // The lookup index of the open folder list the last batch left unchanged, so that the next
    // batch of a first sync does not index the whole window again.
    struct LoadedListIndex;
    std::shared_ptr<LoadedListIndex> m_loadedListIndex;
    struct PendingMove {
        QUuid accountId;
        QUuid sourceFolderId;
        std::optional<QString> messageKey;
        std::optional<quint32> sourceUid;
        double since = 0;
    };
    QHash<QUuid, PendingMove> m_pendingServerMoves;
};

} // namespace orvelle
