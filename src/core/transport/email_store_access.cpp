/*
 * Keeps the one installed mail store behind a mutex and supplies neutral default answers for part
 * of the store interface. Code that needs the store takes a shared pointer through installed(),
 * and install() swaps it. The defaults for server moves, vanished rows and flags answer with
 * "nothing known" or plain success and record nothing, so a caller that gets them finds no work to
 * do.
 */
#include "transport/email_store_access.h"

#include <QMutex>

namespace orvelle {

namespace {
QMutex &lock()
{
    static QMutex m;
    return m;
}
// Read or write this only while holding lock().
std::shared_ptr<EmailStoreAccess> &slot()
{
    static std::shared_ptr<EmailStoreAccess> s;
    return s;
}
} // namespace

// Hands out a copy of the pointer, so a caller's store stays alive even if install() replaces it
// meanwhile; null until one is installed.
std::shared_ptr<EmailStoreAccess> EmailStoreAccess::installed()
{
    QMutexLocker l(&lock());
    return slot();
}

void EmailStoreAccess::install(std::shared_ptr<EmailStoreAccess> store)
{
    QMutexLocker l(&lock());
    slot() = std::move(store);
}

// `queued` runs once the save has finished, whether it worked or not; an empty function is
// skipped.
QCoro::Task<Status<QString>> EmailStoreAccess::saveFetchedMessagesInTurn(QList<EmailMessage> messages,
                                                                         EmailFolder folder,
                                                                         std::function<void()> queued)
{
    auto saving = saveFetchedMessages(std::move(messages), std::move(folder));
    const Status<QString> saved = co_await std::move(saving);
    if (queued)
        queued();
    co_return saved;
}

std::optional<EmailAccount> EmailStoreAccess::account(const QUuid &)
{
    return std::nullopt;
}

QCoro::Task<Status<QString>> EmailStoreAccess::recordServerMove(QUuid, EmailFolder, std::optional<quint32>)
{
    co_return success<QString>();
}

QCoro::Task<void> EmailStoreAccess::recordServerMoveFailure(QUuid, EmailFolder, quint32)
{
    co_return;
}

// With no rows in the answer, EmailService::settleVanishedRows returns before it searches the
// server.
QCoro::Task<EmailStoreAccess::VanishedRows> EmailStoreAccess::vanishedRows(EmailFolder, QList<quint32>)
{
    co_return VanishedRows();
}

QCoro::Task<std::optional<qint64>> EmailStoreAccess::uidChanges(EmailFolder)
{
    co_return std::nullopt;
}

QCoro::Task<QList<EmailStoreAccess::CopyElsewhere>> EmailStoreAccess::copiesElsewhere(EmailFolder,
                                                                                      QList<QPair<quint32, QString>>)
{
    co_return QList<CopyElsewhere>();
}

QCoro::Task<Status<QString>> EmailStoreAccess::settleVanishedRows(EmailFolder, QList<VanishedPlacement>)
{
    co_return success<QString>();
}

QCoro::Task<std::optional<FolderFlagBasis>> EmailStoreAccess::serverFlagBasis(EmailFolder, bool)
{
    co_return std::nullopt;
}

// The empty list counts as success: there are no flags to push.
QCoro::Task<Result<QList<FlagPush>, QString>> EmailStoreAccess::takeServerFlags(EmailFolder, QList<ReportedFlags>,
                                                                                FolderFlagMark)
{
    co_return QList<FlagPush>();
}

QCoro::Task<void> EmailStoreAccess::recordPushedFlags(EmailFolder, QList<FlagPush>)
{
    co_return;
}

QCoro::Task<QHash<QUuid, QList<FlagPush>>> EmailStoreAccess::unsentFlags(QUuid)
{
    co_return QHash<QUuid, QList<FlagPush>>();
}

} // namespace orvelle
