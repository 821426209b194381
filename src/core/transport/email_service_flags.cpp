// EmailService: read flags, delete, star and the junk moves.
#include "transport/email_service.h"

#include "platform/log.h"

#include <QHash>
#include <QSet>

namespace orvelle {

namespace {

constexpr const char *kComponent = "EmailService";
using Done = Result<std::monostate, EmailServiceError>;

Done done()
{
    return Done(std::monostate{});
}

// The folder the store lists for the message's folderId, if any.
std::optional<EmailFolder> storedFolderOf(const EmailService &service, const EmailAccount &account,
                                          const EmailMessage &message)
{
    // Without a folder id there is nothing to look up; callers then fall back to resolveFolder.
    if (!message.folderId)
        return std::nullopt;
    // The pointer declared in the condition keeps the store alive for the whole loop, and the
    // match is returned as a copy.
    if (auto store = service.store())
        for (const EmailFolder &f : store->folders(account.id))
            if (f.id == *message.folderId)
                return f;
    return std::nullopt;
}

// Shared by markAsRead and setReadState. The account, folder and message are taken by value
// because the coroutine suspends and must not depend on the caller's objects; `service` is a
// reference and has to outlive the task.
QCoro::Task<Done> storeSeenFlag(EmailService &service, EmailAccount account, EmailFolder folder, EmailMessage message,
                                bool isRead, QString operation)
{
    // The local Sent and Drafts folders have nothing on a server.
    if (folder.isLocalFolder())
        co_return done();
    // Checked after the local-folder case, so a local message without a UID still succeeds.
    if (!message.uid)
        co_return EmailServiceError::invalidConfiguration(QStringLiteral("邮件 UID 不存在"));
    auto lease = co_await service.leaseSession(account, nullptr, folder.name);
    if (!lease)
        co_return lease.error();
    const quint32 uid = *message.uid;
    const QString name = folder.name;
    // The job carries its own copies of name and UID. It selects first because a UID means
    // something only within the selected folder; a failed select becomes the job's result and no
    // flag command is sent.
    auto job = [name, uid, isRead](LibEtPanIMAPSession &s) -> LibEtPanStatus {
        if (auto selected = s.ensureSelected(name); !selected)
            return selected;
        return isRead ? s.markAsReadWithUID(uid) : s.markAsUnreadWithUID(uid);
    };
    const LibEtPanStatus stored = co_await service.runOnSession(lease->session, std::move(job));
    // Ended before the result is examined, so the failure path gives up its lease too. The status
    // is passed along to tell how the operation went.
    co_await service.endLease(std::move(*lease), stored.ok(), operation);
    if (!stored)
        co_return EmailServiceError::networkError(stored.error());
    // What the server has now; a failed store is left for the next receive to send again.
    const std::shared_ptr<EmailStoreAccess> target = service.store();
    if (target) {
        // The flagged part stays unset: this command changed only \Seen, and nothing may be
        // recorded about the star.
        auto recording = target->recordPushedFlags(folder, {FlagPush{uid, isRead, std::nullopt}});
        co_await std::move(recording);
    }
    co_return done();
}

// SELECT, then one flag command on the resolved folder; the line names the operation.
template<typename Command>
QCoro::Task<Done> runOnResolvedMessage(EmailService &service, EmailAccount account, EmailMessage message,
                                       QString operation, Command command,
                                       std::optional<bool> flaggedAfter = std::nullopt)
{
    // A copy in a local-only folder never reaches a server (it usually has no UID to resolve).
    if (auto stored = storedFolderOf(service, account, message); stored && stored->isLocalFolder())
        co_return done();
    // Reached when the store does not place the message in a local folder, which includes messages
    // without a folder id.
    const auto resolved = co_await service.resolveFolder(account, message);
    if (!resolved)
        co_return EmailServiceError::invalidConfiguration(QStringLiteral("找不到邮件所在文件夹"));
    // Resolving can itself end at a local folder that the first check could not see, so the test
    // is repeated before a session is leased.
    if (resolved->folder.isLocalFolder())
        co_return done();
    auto lease = co_await service.leaseSession(account, nullptr, resolved->folder.name);
    if (!lease)
        co_return lease.error();
    const QString name = resolved->folder.name;
    const quint32 uid = resolved->uid;
    // Wraps the caller's command so that it runs only after a successful select. The command is
    // copied into the job, and its status decides how the lease ends and what is answered.
    auto job = [name, uid, command](LibEtPanIMAPSession &s) -> LibEtPanStatus {
        if (auto selected = s.ensureSelected(name); !selected)
            return selected;
        return command(s, uid);
    };
    const LibEtPanStatus result = co_await service.runOnSession(lease->session, std::move(job));
    co_await service.endLease(std::move(*lease), result.ok(), operation);
    if (!result)
        co_return EmailServiceError::networkError(result.error());
    const std::shared_ptr<EmailStoreAccess> target = service.store();
    // Only a caller that changed the star passes `flaggedAfter`. Deleting leaves it unset, so
    // nothing is recorded here for it.
    if (target && flaggedAfter) {
        auto recording = target->recordPushedFlags(resolved->folder, {FlagPush{uid, std::nullopt, flaggedAfter}});
        co_await std::move(recording);
    }
    co_return done();
}

// With several folders of one type, the first in the store's order is taken. Nothing is returned
// when there is no store or no match, and the junk moves turn that into a configuration error.
std::optional<EmailFolder> firstFolderOfType(const EmailService &service, const QUuid &accountId, EmailFolderType type)
{
    if (auto store = service.store())
        for (const EmailFolder &f : store->folders(accountId))
            if (f.type == type)
                return f;
    return std::nullopt;
}

// What one folder's part of a batch mark did on the server.
struct SeenMarks {
    // When set, no UID was tried and `failed` is still 0, so the caller has to count the whole
    // folder as failed.
    std::optional<LibEtPanError> selectError;
    int failed = 0;
    std::optional<LibEtPanError> lastError;
    QList<FlagPush> marked;
};

// Marks UIDs one command at a time, so a refused UID does not hold back the rest. For UIDs 4, 5
// and 6 with 5 refused, `failed` is 1, `marked` holds 4 and 6, and `lastError` is the error for 5.
auto seenMarksJob(QString name, QList<quint32> uids)
{
    return [name, uids](LibEtPanIMAPSession &s) {
        SeenMarks o;
        if (auto selected = s.ensureSelected(name); !selected) {
            o.selectError = selected.error();
            return o;
        }
        for (quint32 uid : uids) {
            if (auto marked = s.markAsReadWithUID(uid); !marked) {
                ++o.failed;
                o.lastError = marked.error();
            } else {
                o.marked.append({uid, true, std::nullopt});
            }
        }
        return o;
    };
}

// Turns the batch counts into one answer. `failures` includes `serverFailures`: with 3 and 1 the
// answer is a network error whose text says 3; with 3 and 0 it is invalidConfiguration.
Result<std::monostate, EmailServiceError> batchMarkAnswer(int failures, int serverFailures,
                                                          const std::optional<LibEtPanError> &lastServerError)
{
    if (failures == 0)
        return Result<std::monostate, EmailServiceError>(std::monostate{});
    const QString text = QStringLiteral("有 %1 封邮件未能同步到服务器").arg(failures);
    // A refusal or failure of the server is a server error, not a configuration problem.
    if (serverFailures > 0) {
        EmailServiceError error = EmailServiceError::networkError(text);
        if (lastServerError)
            error.withSessionError(*lastServerError);
        return error;
    }
    return EmailServiceError::invalidConfiguration(text);
}

} // namespace

// Same path as setReadState with the direction fixed to read; the operation name is handed on to
// endLease.
EmailService::Reply<std::monostate> EmailService::markAsRead(EmailAccount account, EmailFolder folder,
                                                             EmailMessage message)
{
    co_return co_await storeSeenFlag(*this, std::move(account), std::move(folder), std::move(message), true,
                                     QStringLiteral("markAsRead"));
}

EmailService::Reply<std::monostate> EmailService::setReadState(EmailAccount account, EmailFolder folder,
                                                               EmailMessage message, bool isRead)
{
    co_return co_await storeSeenFlag(*this, std::move(account), std::move(folder), std::move(message), isRead,
                                     QString());
}

// Works in two passes: the first groups the messages by folder and drops duplicates, the second
// leases a session for each folder and marks its UIDs. A failing folder is counted and the others
// still run, so the answer can be an error although many messages were marked and recorded.
EmailService::Reply<std::monostate> EmailService::batchMarkAsRead(EmailAccount account, QList<EmailMessage> messages)
{
    struct Entry {
        EmailFolder folder;
        QList<quint32> uids;
    };
    // Remembers the order in which folders first appear, since iterating the hash would give no
    // defined order.
    QList<QUuid> order;
    QHash<QUuid, Entry> entries;
    int failures = 0;
    int serverFailures = 0;
    std::optional<LibEtPanError> lastServerError;

    // Mark-all hands over tens of thousands of messages: the common case (folder known to the store,
    // UID set) is looked up here in one pass instead of one resolveFolder call per message.
    const QHash<QUuid, EmailFolder> knownFolders = storedFoldersById(account.id);
    QHash<QUuid, QSet<quint32>> queued;
    for (const EmailMessage &message : std::as_const(messages)) {
        std::optional<ResolvedFolder> resolved = resolveStored(knownFolders, message);
        if (!resolved)
            resolved = co_await resolveFolder(account, message);
        if (!resolved) {
            // An unresolved message counts as a failure but not as a server failure, which decides
            // the kind of error at the end.
            ++failures;
            continue;
        }
        if (resolved->folder.isLocalFolder())
            continue;
        auto it = entries.find(resolved->folder.id);
        if (it == entries.end()) {
            order.append(resolved->folder.id);
            it = entries.insert(resolved->folder.id, Entry{resolved->folder, {}});
        }
        // Despite its name this has nothing to do with the \Seen flag: it is the set of UIDs
        // already queued for this folder, and keeps a message listed twice from being marked and
        // counted twice.
        QSet<quint32> &seen = queued[resolved->folder.id];
        if (!seen.contains(resolved->uid)) {
            seen.insert(resolved->uid);
            it->uids.append(resolved->uid);
        }
    }

    using Outcome = SeenMarks;
    for (const QUuid &id : std::as_const(order)) {
        const Entry entry = entries.value(id);
        // Leased without a folder name, unlike the single-message operations; the job selects the
        // folder itself.
        auto session = co_await leaseSession(account);
        if (!session) {
            log::warning("⚠️", kComponent,
                         QStringLiteral("批量标记已读的文件夹同步失败: ") + session.error().localizedDescription());
            // Without a session none of the folder's UIDs can be marked, so all of them count, in
            // both totals.
            failures += int(entry.uids.size());
            serverFailures += int(entry.uids.size());
            // Overwritten only when this failure carries a session error, so an earlier one is not
            // lost to an error without one.
            if (session.error().sessionError())
                lastServerError = session.error().sessionError();
            continue;
        }
        const QString name = entry.folder.name;
        const QList<quint32> uids = entry.uids;
        const Outcome outcome = co_await runOnSession(session->session, seenMarksJob(name, uids));
        // The lease counts as successful only if the folder was selected and every UID was marked.
        co_await endLease(std::move(*session), !outcome.selectError && outcome.failed == 0, QString());
        const std::shared_ptr<EmailStoreAccess> target = store();
        // Runs before the select error is handled, which is fine because `marked` is empty in that
        // case. After a partial failure, the UIDs that did succeed are recorded here.
        if (target && !outcome.marked.isEmpty()) {
            auto recording = target->recordPushedFlags(entry.folder, outcome.marked);
            co_await std::move(recording);
        }
        if (outcome.selectError) {
            failures += int(uids.size());
            serverFailures += int(uids.size());
            lastServerError = outcome.selectError;
            log::warning("⚠️", kComponent,
                         QStringLiteral("批量标记已读的文件夹同步失败: ")
                             + EmailServiceError::networkError(*outcome.selectError).localizedDescription());
            continue;
        }
        // Example: one unresolved message, a folder of 3 UIDs whose select fails, and a folder of
        // 4 with one refusal give failures = 1 + 3 + 1 = 5 and serverFailures = 4.
        failures += outcome.failed;
        serverFailures += outcome.failed;
        if (outcome.lastError)
            lastServerError = outcome.lastError;
    }

    co_return batchMarkAnswer(failures, serverFailures, lastServerError);
}

// A message in a local folder is answered as success without contacting the server. This method
// does not remove the stored copy; it only issues the server command.
EmailService::Reply<std::monostate> EmailService::deleteMessage(EmailAccount account, EmailMessage message)
{
    co_return co_await runOnResolvedMessage(*this, std::move(account), std::move(message),
                                            QStringLiteral("deleteMessage"),
                                            [](LibEtPanIMAPSession &s, quint32 uid) { return s.deleteAndExpungeWithUID(uid); });
}

EmailService::Reply<std::monostate> EmailService::toggleStar(EmailAccount account, EmailMessage message)
{
    // The direction comes from the local flag only; the server's flags are not read.
    const bool addFlag = !message.isStarred;
    // `addFlag` had to be read before `message` is moved away here. It both selects the command
    // and is passed as `flaggedAfter`, so the recorded state matches what was sent: a starred
    // message gives false, the flag is removed, and flagged = false is recorded.
    co_return co_await runOnResolvedMessage(
        *this, std::move(account), std::move(message), QStringLiteral("toggleStar"),
        [addFlag](LibEtPanIMAPSession &s, quint32 uid) {
            return addFlag ? s.addFlaggedWithUID(uid) : s.removeFlaggedWithUID(uid);
        },
        addFlag);
}

// Checks the UID and finds the target before handing over to moveMessage, whose reply, with its
// optional UID, is returned unchanged. Both checks fail without a session being leased here.
EmailService::Reply<std::optional<quint32>> EmailService::moveToJunk(EmailAccount account, EmailMessage message)
{
    if (!message.uid)
        co_return EmailServiceError::invalidConfiguration(QStringLiteral("邮件 UID 不存在"));
    const auto junk = firstFolderOfType(*this, account.id, EmailFolderType::spam);
    if (!junk)
        co_return EmailServiceError::invalidConfiguration(QStringLiteral("找不到垃圾邮件文件夹"));
    co_return co_await moveMessage(std::move(account), std::move(message), *junk);
}

// The counterpart of moveToJunk: same checks, but the target is the account's first inbox folder
// rather than the folder the message was in before.
EmailService::Reply<std::optional<quint32>> EmailService::moveFromJunk(EmailAccount account, EmailMessage message)
{
    if (!message.uid)
        co_return EmailServiceError::invalidConfiguration(QStringLiteral("邮件 UID 不存在"));
    const auto inbox = firstFolderOfType(*this, account.id, EmailFolderType::inbox);
    if (!inbox)
        co_return EmailServiceError::invalidConfiguration(QStringLiteral("找不到收件箱"));
    co_return co_await moveMessage(std::move(account), std::move(message), *inbox);
}

} // namespace orvelle
