// EmailService: server move and background move.
#include "transport/email_service.h"

#include "platform/log.h"
#include "platform/uuid.h"

#include <QPointer>

namespace orvelle {

namespace {

constexpr const char *kComponent = "EmailService";

struct MoveOutcome {
    std::optional<LibEtPanError> error;
    std::optional<quint32> newUid;
};

// Runs on the pool with the session of one move.
MoveOutcome moveOnServer(LibEtPanIMAPSession &s, const QString &source, quint32 uid, const QString &target)
{
    MoveOutcome o;
    if (auto selected = s.ensureSelected(source); !selected) {
        o.error = selected.error();
        return o;
    }
    auto moved = s.moveMessageWithUID(uid, target);
    if (moved) {
        o.newUid = moved.value();
        return o;
    }
    // Only a missing mailbox is worth a second attempt: when the target exists, the first attempt
    // may already have copied the message, and trying again would file it twice.
    const auto listed = s.fetchFolders();
    if (listed && listed->contains(target)) {
        o.error = moved.error();
        return o;
    }
    log::info("ℹ️", kComponent, QStringLiteral("MOVE 失败，尝试在服务器创建目标 mailbox「") + target + QStringLiteral("」后重试"));
    (void)s.createFolder(target); // a failure shows in the retry
    auto retried = s.moveMessageWithUID(uid, target);
    if (retried)
        o.newUid = retried.value();
    else
        o.error = retried.error();
    return o;
}

QCoro::Task<void> runBackgroundMove(QPointer<EmailService> service, QUuid accountId, QUuid targetFolderId,
                                    QList<EmailMessage> messages, std::optional<QUuid> sourceFolderId,
                                    std::function<void()> completion)
{
    auto finish = [&completion] {
        if (completion)
            completion();
    };
    if (!service) {
        finish();
        co_return;
    }
    const auto store = service->store();
    const std::optional<EmailAccount> account = store ? store->account(accountId) : std::nullopt;
    if (!account) {
        log::warning("⚠️", kComponent, QStringLiteral("后台 IMAP 移动跳过: 账户不存在 ") + uuid::toText(accountId));
        finish();
        co_return;
    }
    std::optional<EmailFolder> target;
    for (const EmailFolder &f : store->folders(accountId)) {
        if (f.id == targetFolderId) {
            target = f;
            break;
        }
    }
    if (!target || target->isLocalFolder()) {
        finish();
        co_return;
    }

    int succeeded = 0;
    int failed = 0;
    QList<QUuid> failedIds;
    for (const EmailMessage &original : std::as_const(messages)) {
        if (!service)
            break;
        EmailMessage copy = original;
        if (sourceFolderId)
            copy.folderId = *sourceFolderId;
        if (copy.folderId == targetFolderId)
            continue;
        const auto moved = co_await service->moveMessage(*account, copy, *target);
        if (moved) {
            ++succeeded;
            continue;
        }
        ++failed;
        failedIds.append(copy.id);
        log::warning("⚠️", kComponent,
                     QStringLiteral("后台 IMAP 移动失败: ") + copy.subject + QStringLiteral(" → ") + target->name
                         + QStringLiteral(": ") + moved.error().localizedDescription());
        // The store may already have filed the copy under the target: tell it where it still is,
        // or, when the server no longer finds it there, where it came from.
        if (service) {
            std::optional<EmailService::ResolvedFolder> source = co_await service->resolveFolder(*account, copy);
            if (!source && copy.folderId && copy.uid) {
                for (const EmailFolder &f : store->folders(accountId)) {
                    if (f.id == *copy.folderId)
                        source = EmailService::ResolvedFolder{f, *copy.uid};
                }
            }
            if (source && service)
                if (auto s = service->store())
                    co_await s->recordServerMoveFailure(copy.id, source->folder, source->uid);
        }
    }
    if (succeeded > 0 || failed > 0)
        log::info("📤", kComponent,
                  QStringLiteral("后台 IMAP 移动完成: 成功 %1 封、失败 %2 封 → ").arg(succeeded).arg(failed) + target->name);
    if (service)
        Q_EMIT service->backgroundMoveFinished(accountId, targetFolderId, succeeded, failed, failedIds);
    finish();
}

} // namespace

EmailService::Reply<std::optional<quint32>> EmailService::moveMessage(EmailAccount account, EmailMessage message,
                                                                      EmailFolder target)
{
    const auto resolved = co_await resolveFolder(account, message);
    if (!resolved)
        co_return EmailServiceError::invalidConfiguration(QStringLiteral("找不到源文件夹"));
    if (resolved->folder.id == target.id) {
        log::info("ℹ️", kComponent, QStringLiteral("moveMessage 源/目标相同，跳过"));
        co_return std::optional<quint32>(resolved->uid);
    }
    if (resolved->folder.isLocalFolder() || target.isLocalFolder())
        co_return std::optional<quint32>();

    auto lease = co_await leaseSession(account);
    if (!lease)
        co_return lease.error();
    const QString source = resolved->folder.name;
    const quint32 uid = resolved->uid;
    const QString targetName = target.name;
    auto job = [source, uid, targetName](LibEtPanIMAPSession &s) { return moveOnServer(s, source, uid, targetName); };
    const MoveOutcome outcome = co_await runOnSession(lease->session, std::move(job));
    co_await endLease(std::move(*lease), !outcome.error, QStringLiteral("moveMessage"));
    if (outcome.error)
        co_return EmailServiceError::networkError(*outcome.error);

    // The copy now lives in the target: it takes the UID the server gave it there, or none until
    // the next sync, never the old folder's UID.
    if (auto store = this->store()) {
        const auto recorded = co_await store->recordServerMove(message.id, target, outcome.newUid);
        if (!recorded)
            log::warning("⚠️", kComponent, QStringLiteral("记录服务器移动失败: ") + recorded.error());
    }
    co_return outcome.newUid;
}

void EmailService::moveMessagesInBackground(QUuid accountId, QUuid targetFolderId, QList<EmailMessage> messages,
                                            std::optional<QUuid> sourceFolderId, std::function<void()> completion)
{
    if (messages.isEmpty()) {
        if (completion)
            completion();
        return;
    }
    // Not awaited: the batch runs on after this returns and reports through its signal.
    runBackgroundMove(QPointer<EmailService>(this), accountId, targetFolderId, std::move(messages), sourceFolderId,
                      std::move(completion));
}

} // namespace orvelle
