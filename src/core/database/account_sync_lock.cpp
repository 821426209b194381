#include "database/account_sync_lock.h"

#include "platform/log.h"
#include "platform/uuid.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSet>

namespace orvelle {

namespace {
constexpr const char *component = "AccountSyncLock";
// An outcome file is a word and a short line; anything longer is not one this program wrote.
constexpr qint64 outcomeReadLimit = 256;

// The locks this process holds, for releaseEveryHeld().
QMutex heldMutex;
QSet<AccountSyncLock *> &heldLocks()
{
    static QSet<AccountSyncLock *> held;
    return held;
}

QString outcomePathFor(const QString &lockPath)
{
    return lockPath.chopped(int(qstrlen(".lock"))) + QStringLiteral(".outcome");
}

std::optional<int> positive(QByteArrayView word)
{
    bool ok = false;
    const int n = QByteArray(word.data(), word.size()).toInt(&ok);
    return ok && n > 0 ? std::optional<int>(n) : std::nullopt;
}
} // namespace

bool AccountSyncLock::Reach::covers(const Reach &wanted) const
{
    if (newest < wanted.newest)
        return false;
    // Any date reaches past every date bound; a bound reaches as far as a nearer one only.
    return !days || (wanted.days && *days >= *wanted.days);
}

QByteArray AccountSyncLock::Reach::text() const
{
    QByteArray out = "newest " + QByteArray::number(newest);
    if (days)
        out += " days " + QByteArray::number(*days);
    return out;
}

std::optional<AccountSyncLock::Reach> AccountSyncLock::Reach::parse(QByteArrayView text)
{
    const QList<QByteArray> words = QByteArray(text.data(), text.size()).simplified().split(' ');
    if ((words.size() != 2 && words.size() != 4) || words.at(0) != "newest")
        return std::nullopt;
    Reach reach;
    const std::optional<int> newest = positive(words.at(1));
    if (!newest)
        return std::nullopt;
    reach.newest = *newest;
    if (words.size() == 4) {
        reach.days = positive(words.at(3));
        if (words.at(2) != "days" || !reach.days)
            return std::nullopt;
    }
    return reach;
}

AccountSyncLock::Outcome AccountSyncLock::Outcome::parse(QByteArrayView text)
{
    const QList<QByteArray> lines = QByteArray(text.data(), text.size()).split('\n');
    const QByteArray word = lines.value(0).trimmed();
    Outcome out;
    if (word == "running")
        out.state = State::running;
    else if (word == "ok")
        out.state = State::ok;
    else if (word == "partial")
        out.state = State::partial;
    else if (word == "failed")
        out.state = State::failed;
    // An "ok" written before reaches were recorded says nothing of how far it went.
    if (out.state == State::ok && lines.size() >= 2)
        out.reach = Reach::parse(lines.at(1));
    return out;
}

bool AccountSyncLock::Outcome::canBeJoinedFor(const Reach &wanted) const
{
    return state == State::ok && reach && reach->covers(wanted);
}

QString AccountSyncLock::Holder::description() const
{
    return program.isEmpty() ? QStringLiteral("pid %1").arg(pid) : QStringLiteral("pid %1, %2").arg(pid).arg(program);
}

AccountSyncLock::AccountSyncLock(const QString &databasePath, const QUuid &accountId)
    : m_path(pathFor(databasePath, accountId)), m_outcomePath(outcomePathFor(m_path)),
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
        m_succeeded.reset();
        m_partial = false;
        writeOutcome("running");
        QMutexLocker lock(&heldMutex);
        heldLocks().insert(this);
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
    {
        QMutexLocker lock(&heldMutex);
        heldLocks().remove(this);
    }
    if (!m_file->isLocked())
        return;
    if (m_succeeded)
        writeOutcome("ok\n" + m_succeeded->text() + "\n");
    else
        writeOutcome(m_partial ? "partial" : "failed");
    m_file->unlock();
}

void AccountSyncLock::releaseEveryHeld()
{
    QList<AccountSyncLock *> held;
    {
        QMutexLocker lock(&heldMutex);
        held = heldLocks().values();
    }
    for (AccountSyncLock *lock : std::as_const(held)) {
        log::warning("⚠️", component, QStringLiteral("进程结束时同步仍未完成，释放同步锁: ") + lock->m_path);
        lock->m_succeeded.reset();
        lock->m_partial = false;
        lock->release();
    }
}

void AccountSyncLock::writeOutcome(const QByteArray &outcome) const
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
    return lastOutcome(databasePath, accountId).state == Outcome::State::ok;
}

AccountSyncLock::Outcome AccountSyncLock::lastOutcome(const QString &databasePath, const QUuid &accountId)
{
    QFile file(outcomePathFor(pathFor(databasePath, accountId)));
    // A holder that died left "running".
    if (!file.open(QIODevice::ReadOnly))
        return Outcome();
    return Outcome::parse(file.read(outcomeReadLimit));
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
