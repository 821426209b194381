#pragma once
// EmailStoreAccess: what the mail service needs from the central mail store (subsystem 6), which
// implements it and installs itself at start-up; tests install a fake. Main thread only: the
// service calls both operations on the main thread.
//   folders(accountId): the account's in-memory folder list, in load order (empty when none).
//   saveFetchedMessages(messages, folder): merges and saves one fetched batch; an error text
//     when the save failed (the batch then counts as not saved).
//   saveFetchedMessagesInTurn(messages, folder, queued): the same for batches saved one after
//     another: `queued` is called once, as soon as the next batch's save may start (this batch's
//     row write is on the database queue, which runs the writes in order), at the latest when the
//     save ends. The default saves the batch whole first.
#include "model/email_account.h"
#include "model/email_folder.h"
#include "model/email_message.h"
#include "model/server_flags.h"
#include "platform/result.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

namespace orvelle {

class EmailStoreAccess
{
public:
    virtual ~EmailStoreAccess() = default;

    virtual QList<EmailFolder> folders(const QUuid &accountId) = 0;
    virtual QCoro::Task<Status<QString>> saveFetchedMessages(QList<EmailMessage> messages, EmailFolder folder) = 0;
    virtual QCoro::Task<Status<QString>> saveFetchedMessagesInTurn(QList<EmailMessage> messages, EmailFolder folder,
                                                                   std::function<void()> queued);

    // ---- Server moves (the store overrides these; the defaults keep nothing) ----
    // account(accountId): the account, when the store holds it (background moves look it up).
    // recordServerMove: the server moved the copy `messageId` into `target`; the copy now lies
    //   there under newUid, or has no UID until the next sync when the server reported none. Never
    //   called for a move that did not happen on the server.
    // recordServerMoveFailure: a background move of the copy failed; it is still in `source`
    //   under `sourceUid` on the server, so a copy the store already filed under the target goes back.
    virtual std::optional<EmailAccount> account(const QUuid &accountId);
    virtual QCoro::Task<Status<QString>> recordServerMove(QUuid messageId, EmailFolder target,
                                                          std::optional<quint32> newUid);
    virtual QCoro::Task<void> recordServerMoveFailure(QUuid messageId, EmailFolder source, quint32 sourceUid);

    // ---- Mail that left a folder on the server (the store overrides these; the defaults keep all) ----
    // vanishedRows(folder, serverUids): the folder's stored rows (not deleted locally) whose UID is
    //   not among serverUids, the folder's complete UID listing, except rows with a local operation
    //   still pending; and the account's other server folders to look for them in.
    // settleVanishedRows(from, placements): each row is filed where the server now has it (merged
    //   into the copy already stored there) or, with no placement, removed.
    struct VanishedRow {
        QUuid id;
        quint32 uid = 0;
        std::optional<QString> messageId; // as stored
    };
    // uidChanges(folder): how often a row took a UID in the folder (none: not kept); read before
    //   the stored UIDs, vanishedRows answers it too.
    struct VanishedRows {
        QList<VanishedRow> rows;
        QList<EmailFolder> elsewhere;
        QSet<quint32> stored; // every UID the folder's live rows had
        bool allHeld = false; // the listing holds every stored UID
        std::optional<qint64> uidChanges;
    };
    // copiesElsewhere(folder, fresh): for mail new in `folder` (its UID there, its Message-ID), the
    //   live rows with a UID of the account's other server folders carrying the same Message-ID,
    //   except rows with a local operation pending (a move that ended on the server unrecorded
    //   leaves one of these behind).
    struct CopyElsewhere {
        QUuid rowId;
        EmailFolder folder;
        quint32 uid = 0;
        std::optional<QString> messageId;
        quint32 uidHere = 0;
    };
    virtual QCoro::Task<QList<CopyElsewhere>> copiesElsewhere(EmailFolder folder, QList<QPair<quint32, QString>> fresh);
    struct VanishedPlacement {
        QUuid rowId;
        std::optional<QString> messageId;  // the row's, as stored
        std::optional<EmailFolder> folder; // none: the server holds it nowhere we look
        quint32 uid = 0;
    };
    virtual QCoro::Task<VanishedRows> vanishedRows(EmailFolder folder, QList<quint32> serverUids);
    virtual QCoro::Task<std::optional<qint64>> uidChanges(EmailFolder folder);
    virtual QCoro::Task<Status<QString>> settleVanishedRows(EmailFolder from, QList<VanishedPlacement> placements);

    // ---- Flags both ways (the store overrides these; the defaults keep nothing) ----
    // serverFlagBasis: what the last flag report of the folder left, with `withUids` the folder's
    //   stored UIDs (none: no store to keep it).
    // takeServerFlags: takes the server's report three-way and records `mark`; the local flags
    //   the server does not have yet (an error text when nothing was taken).
    // recordPushedFlags: the server took these flags.
    virtual QCoro::Task<std::optional<FolderFlagBasis>> serverFlagBasis(EmailFolder folder, bool withUids);
    virtual QCoro::Task<Result<QList<FlagPush>, QString>>
    takeServerFlags(EmailFolder folder, QList<ReportedFlags> report, FolderFlagMark mark);
    virtual QCoro::Task<void> recordPushedFlags(EmailFolder folder, QList<FlagPush> pushed);
    // unsentFlags: the account's local flags the server has not been told, by folder id.
    virtual QCoro::Task<QHash<QUuid, QList<FlagPush>>> unsentFlags(QUuid accountId);

    // The process-wide store access; null until one is installed.
    static std::shared_ptr<EmailStoreAccess> installed();
    static void install(std::shared_ptr<EmailStoreAccess> store);
};

} // namespace orvelle
