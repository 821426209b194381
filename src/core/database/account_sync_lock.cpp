#include "database/account_sync_lock.h"

#include "platform/log.h"
#include "platform/uuid.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace orvelle {

namespace {
constexpr const char *component = "AccountSyncLock";
} // namespace

QString AccountSyncLock::Holder::description() const
{
    return program.isEmpty() ? QStringLiteral("pid %1").arg(pid) : QStringLiteral("pid %1, %2").arg(pid).arg(program);
}

AccountSyncLock::AccountSyncLock(const QString &databasePath, const QUuid &accountId)
    : m_path(pathFor(databasePath, accountId)),
      m_outcomePath(m_path.chopped(int(qstrlen(".lock"))) + QStringLiteral(".outcome")),
      m_file(std::make_unique<QLockFile>(m_path))
{
    // Only a holder that is gone makes the lock stale; its age says nothing about a live sync.
    m_file->setStaleLockTime(0);
}

AccountSyncLock::~AccountSyncLock()
{
    release();
}

QString AccountSyncLock::pathFor(const QString &databasePath, const QUuid &accountId)
{
    return QFileInfo(databasePath).absoluteDir().filePath(uuid::toText(accountId) + QStringLiteral(".sync.lock"));
}

AccountSyncLock::Take AccountSyncLock::tryTake()
{
    if (m_file->isLocked())
        return Take::taken;
    // A holder that is gone is found out here (its pid runs no longer, or runs another program),
    // and its file removed before this one is made.
    if (m_file->tryLock(0)) {
        QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        m_succeeded = false;
        writeOutcome("running");
        return Take::taken;
    }
    if (m_file->error() == QLockFile::LockFailedError)
        return Take::heldElsewhere;
    log::warning("⚠️", component, QStringLiteral("无法创建同步锁文件，本次同步不加锁: ") + m_path);
    return Take::unavailable;
}

bool AccountSyncLock::isHeld() const
{
    return m_file->isLocked();
}

void AccountSyncLock::release()
{
    if (!m_file->isLocked())
        return;
    writeOutcome(m_succeeded ? "ok" : "failed");
    m_file->unlock();
}

void AccountSyncLock::writeOutcome(const char *outcome) const
{
    QFile file(m_outcomePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(outcome) < 0) {
        log::warning("⚠️", component, QStringLiteral("无法写入同步结果: ") + m_outcomePath);
        return;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

bool AccountSyncLock::lastSucceeded(const QString &databasePath, const QUuid &accountId)
{
    const QString lock = pathFor(databasePath, accountId);
    QFile file(lock.chopped(int(qstrlen(".lock"))) + QStringLiteral(".outcome"));
    // A holder that died left "running".
    return file.open(QIODevice::ReadOnly) && file.read(16) == "ok";
}

std::optional<AccountSyncLock::Holder> AccountSyncLock::holder() const
{
    Holder h;
    QString host;
    if (!m_file->getLockInfo(&h.pid, &host, &h.program))
        return std::nullopt;
    return h;
}

QCoro::Task<AccountSyncLock::Wait> AccountSyncLock::waitForOther(QString databasePath, QUuid accountId,
                                                                 timing::Milliseconds limit,
                                                                 std::function<bool()> stillWanted,
                                                                 timing::Milliseconds spacing)
{
    const qint64 begun = timing::scheduler().monotonicMs();
    // A bare probe: taking and letting go here leaves the holder's outcome as it wrote it.
    const QString path = pathFor(databasePath, accountId);
    QLockFile probe(path);
    probe.setStaleLockTime(0);
    for (;;) {
        if (stillWanted && !stillWanted())
            co_return Wait::abandoned;
        if (probe.tryLock(0)) {
            probe.unlock();
            co_return Wait::ended;
        }
        // Nothing can be made here now (a full disk); the holder's file going still tells.
        if (probe.error() != QLockFile::LockFailedError && !QFileInfo::exists(path))
            co_return Wait::ended;
        if (timing::scheduler().monotonicMs() - begun >= limit.count())
            co_return Wait::timedOut;
        co_await timing::sleepFor(spacing);
    }
}

} // namespace orvelle
