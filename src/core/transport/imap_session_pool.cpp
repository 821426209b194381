/*
 * Keeps idle sessions in one list per account, guarded by one mutex. put() appends an entry with a
 * new token and a timer; take(), expire(), drop() and dropAll() remove entries. Sessions to be
 * closed are collected under the lock and handed to the close callback after it is released, so
 * the callback may call the pool again without deadlock.
 */
#include "transport/imap_session_pool.h"

#include "transport/libetpan/lib_etpan_imap_session.h"

#include <QCryptographicHash>

namespace orvelle {

// A negative perAccount counts as 0, which turns the pool off. The state is shared so that timer
// callbacks can hold a weak reference to it.
ImapSessionPool::ImapSessionPool(int perAccount, timing::Milliseconds idleLimit, Close close)
    : m_perAccount(qMax(0, perAccount)), m_idleLimit(idleLimit), m_state(std::make_shared<State>())
{
    m_state->close = std::move(close);
}

ImapSessionPool::~ImapSessionPool()
{
    dropAll();
}

QByteArray ImapSessionPool::fingerprint(const QList<QByteArray> &fields)
{
    // Fields "ab", "c" are hashed as "2:ab1:c", while "a", "bc" give "1:a2:bc". The order of the
    // fields counts too.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QByteArray &field : fields) {
        // Length-prefixed, so that no two field lists give the same stream.
        hash.addData(QByteArray(QByteArray::number(field.size()) + ':'));
        hash.addData(field);
    }
    return hash.result();
}

ImapSessionPool::Session ImapSessionPool::take(const QUuid &accountId, const QByteArray &fingerprint,
                                               const QString &folder)
{
    if (!enabled())
        return nullptr;
    QList<Entry> stale;
    Session found;
    {
        QMutexLocker lock(&m_state->mutex);
        auto it = m_state->idle.find(accountId);
        if (it == m_state->idle.end())
            return nullptr;
        QList<Entry> &entries = *it;
        // takeAt() moves the next entry to position i, so i advances only past entries that stay.
        for (qsizetype i = 0; i < entries.size();) {
            if (entries.at(i).fingerprint != fingerprint)
                stale.append(entries.takeAt(i));
            else
                ++i;
        }
        // The newest first: the older ones are the first to reach the idle limit.
        if (!entries.isEmpty()) {
            // put() appends, so the last entry is the newest. With folders A, B, A, C selected,
            // asking for A takes index 2; asking for D, or for no folder, takes index 3.
            qsizetype chosen = entries.size() - 1;
            for (qsizetype i = entries.size() - 1; !folder.isEmpty() && i >= 0; --i) {
                const auto &selected = entries.at(i).session->selectedFolder();
                if (selected && *selected == folder) {
                    chosen = i;
                    break;
                }
            }
            Entry entry = entries.takeAt(chosen);
            // If the timer has already fired and expire() is waiting for the mutex, it will no
            // longer find the token and closes nothing.
            timing::scheduler().cancel(entry.timer);
            found = std::move(entry.session);
        }
        if (entries.isEmpty())
            m_state->idle.erase(it);
    }
    closeAll(std::move(stale), CloseReason::settingsChanged);
    return found;
}

void ImapSessionPool::put(const QUuid &accountId, const QByteArray &fingerprint, Session session)
{
    if (!session)
        return;
    QList<Entry> rejected;
    {
        QMutexLocker lock(&m_state->mutex);
        // Creates an empty list for a new account; the full branch below removes it again when the
        // pool is off.
        QList<Entry> &entries = m_state->idle[accountId];
        // Settings changed while the session was lent: the others are as old as it is.
        for (qsizetype i = 0; i < entries.size();) {
            if (entries.at(i).fingerprint != fingerprint)
                rejected.append(entries.takeAt(i));
            else
                ++i;
        }
        // The returning session is the one closed: with a limit of 2 and two idle, the third goes
        // and the two stay.
        if (!enabled() || entries.size() >= m_perAccount) {
            if (entries.isEmpty())
                m_state->idle.remove(accountId);
            lock.unlock();
            closeAll(std::move(rejected), CloseReason::settingsChanged);
            closeAll({Entry{std::move(session), fingerprint, 0, 0}}, CloseReason::full);
            return;
        }
        // Tokens start at 1 and are not reused, so a session that is lent and returned gets a new
        // one.
        Entry entry{std::move(session), fingerprint, ++m_state->nextToken, 0};
        const quint64 token = entry.token;
        // Weak, so that a pending timer neither keeps the state alive nor reaches a destroyed
        // pool.
        std::weak_ptr<State> weak = m_state;
        entry.timer =
            timing::scheduler().schedule(m_idleLimit, [weak, accountId, token] { expire(weak, accountId, token); });
        entries.append(std::move(entry));
    }
    closeAll(std::move(rejected), CloseReason::settingsChanged);
}

void ImapSessionPool::expire(const std::weak_ptr<State> &weak, const QUuid &accountId, quint64 token)
{
    const std::shared_ptr<State> state = weak.lock();
    if (!state)
        return;
    Session expired;
    {
        QMutexLocker lock(&state->mutex);
        auto it = state->idle.find(accountId);
        if (it == state->idle.end())
            return;
        for (qsizetype i = 0; i < it->size(); ++i) {
            // Matched by token, not by session: a late timer from an earlier stay must not close a
            // session that has since been put back.
            if (it->at(i).token == token) {
                expired = it->takeAt(i).session;
                break;
            }
        }
        if (it->isEmpty())
            state->idle.erase(it);
    }
    if (expired && state->close)
        state->close(std::move(expired), CloseReason::idle);
}

// Reaches idle sessions only. One that is lent out can still come back through put().
void ImapSessionPool::drop(const QUuid &accountId)
{
    QList<Entry> entries;
    {
        QMutexLocker lock(&m_state->mutex);
        entries = m_state->idle.take(accountId);
    }
    closeAll(std::move(entries), CloseReason::dropped);
}

void ImapSessionPool::dropAll()
{
    QList<Entry> entries;
    {
        QMutexLocker lock(&m_state->mutex);
        for (QList<Entry> &perAccount : m_state->idle)
            entries.append(std::move(perAccount));
        m_state->idle.clear();
    }
    closeAll(std::move(entries), CloseReason::dropped);
}

int ImapSessionPool::idleCount(const QUuid &accountId) const
{
    QMutexLocker lock(&m_state->mutex);
    // value() yields an empty list for an unknown account without inserting one.
    return int(m_state->idle.value(accountId).size());
}

// Call without holding the mutex. The callback is read unlocked, as it is set only in the
// constructor; timer 0 means that none was scheduled.
void ImapSessionPool::closeAll(QList<Entry> entries, CloseReason reason)
{
    for (Entry &entry : entries) {
        if (entry.timer)
            timing::scheduler().cancel(entry.timer);
        if (m_state->close)
            m_state->close(std::move(entry.session), reason);
    }
}

} // namespace orvelle
