#pragma once
// EmailMailboxSyncGate: lets one folder sync per key "<account UUID>|<folder UUID>" run at a time.
// acquire() returns the key once the caller holds it; release() hands it straight to the oldest
// waiter, or frees it. Waiters of one key are served first come, first served; different keys never
// wait for each other. No time-out: every holder must release on every way out.
// Thread-safe; a waiter resumes on its own thread (which needs an event loop).
#include <QCoroTask>
#include <QFuture>
#include <QHash>
#include <QMutex>
#include <QPromise>
#include <QSet>
#include <QString>
#include <QUuid>
#include <deque>
#include <memory>

namespace orvelle {

class EmailMailboxSyncGate
{
public:
    static QString key(const QUuid &accountId, const QUuid &folderId);

    QCoro::Task<QString> acquire(QUuid accountId, QUuid folderId);
    void release(const QString &key);

    bool isHeld(const QString &key) const;
    int waiterCount(const QString &key) const;

private:
    mutable QMutex m_mutex;
    QSet<QString> m_activeKeys;
    QHash<QString, std::deque<std::shared_ptr<QPromise<void>>>> m_waiters;
};

} // namespace orvelle
