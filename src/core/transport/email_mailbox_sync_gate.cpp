/*
 * Admission is decided under one mutex: a key missing from m_activeKeys is taken at once,
 * otherwise the caller queues a promise and suspends on its future. Release either finishes the
 * front promise or removes the key, so a key with waiters is never free in between and a newcomer
 * cannot overtake them.
 */
#include "transport/email_mailbox_sync_gate.h"

#include "platform/uuid.h"

#include <QCoroFuture>

namespace orvelle {

QString EmailMailboxSyncGate::key(const QUuid &accountId, const QUuid &folderId)
{
    return uuid::toText(accountId) + QLatin1Char('|') + uuid::toText(folderId);
}

QCoro::Task<QString> EmailMailboxSyncGate::acquire(QUuid accountId, QUuid folderId)
{
    const QString k = key(accountId, folderId);
    QFuture<void> turn;
    {
        QMutexLocker lock(&m_mutex);
        if (!m_activeKeys.contains(k)) {
            m_activeKeys.insert(k);
            co_return k;
        }
        // Queued under the same lock as the check above, so a release cannot fall between the two
        // and leave this waiter asleep.
        auto promise = std::make_shared<QPromise<void>>();
        promise->start();
        turn = promise->future();
        m_waiters[k].push_back(std::move(promise));
    }
    // The key passes to us in release(); it stays in m_activeKeys meanwhile.
    co_await turn;
    co_return k;
}

void EmailMailboxSyncGate::release(const QString &k)
{
    std::shared_ptr<QPromise<void>> next;
    {
        QMutexLocker lock(&m_mutex);
        auto it = m_waiters.find(k);
        if (it != m_waiters.end() && !it->empty()) {
            next = std::move(it->front());
            it->pop_front();
            if (it->empty())
                m_waiters.erase(it);
        } else {
            m_activeKeys.remove(k);
            m_waiters.remove(k);
        }
    }
    // Finished outside the lock, since the resumed waiter may call back into the gate.
    if (next)
        next->finish();
}

bool EmailMailboxSyncGate::isHeld(const QString &k) const
{
    QMutexLocker lock(&m_mutex);
    return m_activeKeys.contains(k);
}

int EmailMailboxSyncGate::waiterCount(const QString &k) const
{
    QMutexLocker lock(&m_mutex);
    auto it = m_waiters.constFind(k);
    return it == m_waiters.constEnd() ? 0 : int(it->size());
}

} // namespace orvelle
