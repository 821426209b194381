// Flags both ways between a server folder and the store: the receive's flag report (CHANGEDSINCE
// with CONDSTORE, else a FLAGS fetch of the stored UIDs) and the sending of local \Seen and
// \Flagged changes, recorded once the server took them.
#include "transport/email_service.h"

#include "platform/log.h"

#include <QHash>
#include <QSet>

namespace orvelle {

namespace {

constexpr const char *kComponent = "EmailService";
using Pushed = Result<std::monostate, EmailServiceError>;

// The selected folder's state (HIGHESTMODSEQ, UIDVALIDITY) as its SELECT reported it: no command
// when the session has the folder selected already.
struct SelectedState {
    // Filled only after a successful select. When `error` is set this keeps its defaults, so check
    // `error` first.
    FolderFlagMark mark;
    std::optional<LibEtPanError> error;
};

// The name is captured by value because the job runs after this function has returned. The select
// must come first: both values are read from the session's selected folder.
auto selectedStateJob(QString folderName)
{
    return [folderName](LibEtPanIMAPSession &s) {
        SelectedState out;
        if (auto selected = s.ensureSelected(folderName); !selected) {
            out.error = selected.error();
            return out;
        }
        out.mark.highestModSeq = s.selectedHighestModSeq();
        out.mark.uidValidity = s.selectedUidValidity();
        return out;
    };
}

// One FLAGS fetch: changed since `since` (CONDSTORE), else of the UIDs.
auto flagFetchJob(QList<quint32> uids, std::optional<quint64> since)
{
    return [uids = std::move(uids), since](LibEtPanIMAPSession &s) { return s.fetchFlags(uids, since); };
}

// The pushes sorted into the four stores they take; each UID's part is recorded once its store
// succeeded.
struct PushOutcome {
    // Holds only the parts the server accepted. A message with one accepted and one failed part is
    // listed here and also counted in `failed`.
    QList<FlagPush> taken;
    int failed = 0;
    std::optional<LibEtPanError> lastError;
};

// Sends the pushes as at most four flag stores, one per flag and direction, then goes through the
// pushes again to work out what each message achieved. A failed store does not stop the ones after
// it.
auto pushJob(QString folderName, QList<FlagPush> pushes)
{
    return [folderName, pushes = std::move(pushes)](LibEtPanIMAPSession &s) {
        PushOutcome out;
        if (auto selected = s.ensureSelected(folderName); !selected) {
            // Without the selected folder no store is tried: every message counts as failed and
            // `taken` stays empty.
            out.failed = int(pushes.size());
            out.lastError = selected.error();
            return out;
        }
        using Flag = LibEtPanIMAPSession::StoredFlag;
        // A push with seen = true and flagged = false puts its UID into groups 0 and 3; an unset
        // flag puts it into none. The index also encodes the command below: g < 2 means \Seen, and
        // an even g means set.
        QList<quint32> groups[4]; // seen set, seen cleared, flagged set, flagged cleared
        for (const FlagPush &p : pushes) {
            if (p.seen)
                groups[*p.seen ? 0 : 1].append(p.uid);
            if (p.flagged)
                groups[*p.flagged ? 2 : 3].append(p.uid);
        }
        // Skipped empty groups stay true, which has no effect because no push refers to them.
        bool ok[4] = {true, true, true, true};
        for (int g = 0; g < 4; ++g) {
            if (groups[g].isEmpty())
                continue;
            const LibEtPanStatus stored = s.storeFlags(groups[g], g < 2 ? Flag::seen : Flag::flagged, g % 2 == 0);
            if (!stored) {
                ok[g] = false;
                out.lastError = stored.error();
            }
        }
        for (const FlagPush &p : pushes) {
            // Starts with both flags unset, so that only accepted parts are copied in and later
            // recorded as known to the server.
            FlagPush taken{p.uid, std::nullopt, std::nullopt};
            bool failed = false;
            if (p.seen) {
                if (ok[*p.seen ? 0 : 1])
                    taken.seen = p.seen;
                else
                    failed = true;
            }
            if (p.flagged) {
                if (ok[*p.flagged ? 2 : 3])
                    taken.flagged = p.flagged;
                else
                    failed = true;
            }
            // Counts messages, not flags: if both the \Seen and the \Flagged store of one UID
            // fail, `failed` grows by one.
            if (failed)
                ++out.failed;
            if (taken.seen || taken.flagged)
                out.taken.append(taken);
        }
        return out;
    };
}

} // namespace

// Brings one folder's flags in line in both directions: read the stored basis, ask the session for
// the folder's current state, fetch what may have changed, let the store take it, then push the
// local changes the store reports as unsent. Failures are only logged, since there is no return
// value to carry them.
QCoro::Task<void> EmailService::reconcileFolderFlags(ImapSession session, EmailAccount account, EmailFolder folder)
{
    auto target = store();
    if (!target || folder.isLocalFolder())
        co_return;
    // This first read passes false. The basis is read again with true further down, only when the
    // fetch has to name the stored UIDs.
    auto reading = target->serverFlagBasis(folder, false);
    std::optional<FolderFlagBasis> basis = co_await std::move(reading);
    if (!basis)
        co_return;
    auto stating = selectedStateJob(folder.name);
    const SelectedState state = co_await runOnSession(session, std::move(stating));
    if (state.error) {
        log::warning("⚠️", kComponent,
                     QStringLiteral("获取服务器标记失败: ") +
                         EmailServiceError::networkError(*state.error).localizedDescription());
        co_return;
    }
    // Changes since the last report are enough while the UIDs still name the same messages.
    const FolderFlagMark &mark = state.mark;
    // A folder with no recorded UIDVALIDITY counts as unchanged. A differing value means the
    // server may have given the old UIDs to other messages, so the recorded mod-sequence cannot be
    // used.
    const bool sameUids = !basis->uidValidity || basis->uidValidity == mark.uidValidity;
    // Stays empty unless both sides have a mod-sequence and the UIDs still hold. With 100 stored
    // and 120 on the server, changes since 100 are fetched; with 100 on both sides the fetch is
    // skipped; without a stored value, the stored UIDs are fetched.
    std::optional<quint64> since;
    if (mark.highestModSeq && basis->highestModSeq && sameUids)
        since = basis->highestModSeq;
    QList<FlagPush> pushes;
    if (since && *since == *mark.highestModSeq) {
        // Nothing changed on the server (its SELECT said so): no FETCH, no write; only local
        // changes the server lacks are sent.
        auto unsent = target->unsentFlags(account.id);
        // value() gives an empty list when this folder has nothing unsent, which ends the method
        // below.
        pushes = (co_await std::move(unsent)).value(folder.id);
    } else {
        if (!since) {
            auto all = target->serverFlagBasis(folder, true);
            std::optional<FolderFlagBasis> stored = co_await std::move(all);
            if (!stored)
                co_return;
            // Replaces the first basis, so the fetch below takes its UIDs from the second read.
            basis = std::move(stored);
        }
        auto fetching = flagFetchJob(std::move(basis->storedUids), since);
        auto fetched = co_await runOnSession(session, std::move(fetching));
        if (!fetched) {
            log::warning("⚠️", kComponent,
                         QStringLiteral("获取服务器标记失败: ") +
                             EmailServiceError::networkError(fetched.error()).localizedDescription());
            co_return;
        }
        // The mark goes in together with the flags, and only after the fetch succeeded. It was
        // read before the fetch, so a change arriving in between carries a higher mod-sequence
        // than the mark. The answer is the list of local changes still to be sent.
        auto taking = target->takeServerFlags(folder, std::move(fetched.value()), mark);
        auto taken = co_await std::move(taking);
        if (!taken) {
            log::warning("⚠️", kComponent, QStringLiteral("保存服务器标记失败: ") + taken.error());
            co_return;
        }
        pushes = std::move(taken.value());
    }
    if (pushes.isEmpty())
        co_return;
    // Local changes the server does not have yet (one whose push failed before, too).
    log::info("🔄", kComponent, QStringLiteral("同步本地标记到服务器: %1 封邮件").arg(pushes.size()));
    auto pushing = pushJob(folder.name, std::move(pushes));
    PushOutcome pushed = co_await runOnSession(session, std::move(pushing));
    if (pushed.failed > 0 && pushed.lastError)
        log::warning("⚠️", kComponent,
                     QStringLiteral("有 %1 封邮件未能同步到服务器").arg(pushed.failed) + QStringLiteral(": ") +
                         EmailServiceError::networkError(*pushed.lastError).localizedDescription());
    // Only accepted parts are recorded. A failed one is left out, so it is not marked as known to
    // the server.
    auto recording = target->recordPushedFlags(folder, std::move(pushed.taken));
    co_await std::move(recording);
}

// Pushes one folder's changes on a session leased for it. A partial failure is still answered as
// an error, although the accepted parts have been recorded by then.
EmailService::Reply<std::monostate> EmailService::pushFolderFlags(EmailAccount account, EmailFolder folder,
                                                                  QList<FlagPush> pushes)
{
    // Local folders have no server side, so they succeed without taking a session.
    if (folder.isLocalFolder() || pushes.isEmpty())
        co_return Pushed(std::monostate{});
    auto leasing = leaseSession(account, nullptr, folder.name);
    auto lease = co_await std::move(leasing);
    if (!lease)
        co_return lease.error();
    auto job = pushJob(folder.name, std::move(pushes));
    PushOutcome pushed = co_await runOnSession(lease->session, std::move(job));
    // There is no return between the lease and this call, so a failed push also ends its lease.
    // The lease is moved away here; the recording below needs only the store.
    co_await endLease(std::move(*lease), pushed.failed == 0, QString());
    const std::shared_ptr<EmailStoreAccess> target = store();
    if (target && !pushed.taken.isEmpty()) {
        auto recording = target->recordPushedFlags(folder, pushed.taken);
        co_await std::move(recording);
    }
    if (pushed.failed > 0) {
        // The text overload holds no session error, so the last one from the job is attached
        // separately for callers that read sessionError().
        EmailServiceError error =
            EmailServiceError::networkError(QStringLiteral("有 %1 封邮件未能同步到服务器").arg(pushed.failed));
        if (pushed.lastError)
            error.withSessionError(*pushed.lastError);
        co_return error;
    }
    co_return Pushed(std::monostate{});
}

// Sends what earlier pushes left behind, folder by folder. A failing folder is logged and the loop
// goes on to the next.
QCoro::Task<void> EmailService::pushUnsentFlags(EmailAccount account)
{
    auto target = store();
    if (!target)
        co_return;
    auto reading = target->unsentFlags(account.id);
    const QHash<QUuid, QList<FlagPush>> unsent = co_await std::move(reading);
    if (unsent.isEmpty())
        co_return;
    // A named list: GCC 12 mishandles a range-for temporary across a co_await in the loop.
    const QList<EmailFolder> folders = target->folders(account.id);
    for (const EmailFolder &folder : folders) {
        // The hash is keyed by folder id; entries whose folder the store does not list for this
        // account are not visited.
        const auto it = unsent.constFind(folder.id);
        if (it == unsent.constEnd() || folder.isLocalFolder())
            continue;
        auto pushing = pushFolderFlags(account, folder, *it);
        auto pushed = co_await std::move(pushing);
        if (!pushed)
            log::warning("⚠️", kComponent,
                         QStringLiteral("本地标记同步到服务器失败，将在下次收取时重试: ") +
                             pushed.error().localizedDescription());
    }
}

// Sets the same flags on many messages: resolve each to folder and UID, group by folder, then make
// one pushFolderFlags call per folder. An unset `seen` or `flagged` leaves that flag alone.
EmailService::Reply<std::monostate> EmailService::batchSetFlags(EmailAccount account, QList<EmailMessage> messages,
                                                                std::optional<bool> seen, std::optional<bool> flagged)
{
    const QHash<QUuid, EmailFolder> knownFolders = storedFoldersById(account.id);
    // Keeps folders in the order they first appear, because QHash iteration has no defined order.
    QList<QUuid> order;
    QHash<QUuid, QPair<EmailFolder, QList<FlagPush>>> byFolder;
    QHash<QUuid, QSet<quint32>> queued;
    int unresolved = 0;
    for (const EmailMessage &message : std::as_const(messages)) {
        // Tries the folders read once above; resolveFolder is awaited only for messages this
        // cannot place.
        std::optional<ResolvedFolder> resolved = resolveStored(knownFolders, message);
        if (!resolved)
            resolved = co_await resolveFolder(account, message);
        if (!resolved) {
            ++unresolved;
            continue;
        }
        if (resolved->folder.isLocalFolder())
            continue;
        const QUuid id = resolved->folder.id;
        if (!byFolder.contains(id)) {
            order.append(id);
            byFolder.insert(id, {resolved->folder, {}});
        }
        // UIDs are unique only within a folder, so duplicates are tracked per folder. A message
        // listed twice is sent, and counted, once.
        if (queued[id].contains(resolved->uid))
            continue;
        queued[id].insert(resolved->uid);
        byFolder[id].second.append({resolved->uid, seen, flagged});
    }
    // Example: one unresolved message, one in a local folder, and UIDs 7, 7, 8 and 9 in one server
    // folder. Three pushes are sent; if that folder's push reports an error, failures is 1 + 3 =
    // 4.
    int failures = unresolved;
    std::optional<EmailServiceError> serverError;
    for (const QUuid &id : std::as_const(order)) {
        const auto entry = byFolder.value(id);
        auto pushing = pushFolderFlags(account, entry.first, entry.second);
        auto pushed = co_await std::move(pushing);
        if (!pushed) {
            // How many of the folder's failed is in the error's text; all of them count here.
            failures += int(entry.second.size());
            serverError = pushed.error();
        }
    }
    if (failures == 0)
        co_return Pushed(std::monostate{});
    const QString text = QStringLiteral("有 %1 封邮件未能同步到服务器").arg(failures);
    // One failed folder push makes the whole answer a network error, carrying the session error of
    // the last folder that failed. With unresolved messages alone, the server refused nothing and
    // the answer is invalidConfiguration.
    if (serverError) {
        EmailServiceError error = EmailServiceError::networkError(text);
        if (serverError->sessionError())
            error.withSessionError(*serverError->sessionError());
        co_return error;
    }
    co_return EmailServiceError::invalidConfiguration(text);
}

} // namespace orvelle
