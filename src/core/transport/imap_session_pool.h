#pragma once
// ImapSessionPool: the logged-in IMAP sessions the mail service keeps between short operations
// (bodies, attachments, flags, moves), so that the next one skips connect, login and often SELECT.
// A session is either lent to exactly one operation (taken out of the pool) or idle here; it is
// never in both places. Sessions are keyed by account and by a fingerprint of every setting they
// were opened with (server, encryption, user name, password, proxy, timeout): asking with another
// fingerprint closes the account's idle sessions, so a changed password or server is never served
// by an old connection. An idle session is closed after idleLimit (timing seam), and when the
// account already keeps perAccount idle ones.
// Threads: any; put() schedules the idle timer on the calling thread (production: its event loop).
// close runs the actual disconnect; it must not block the caller (the service hands it to its pool).
#include "platform/timing.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>

namespace orvelle {

class LibEtPanIMAPSession;

class ImapSessionPool
{
public:
    using Session = std::shared_ptr<LibEtPanIMAPSession>;
    // Why an idle session was closed, for the log line.
    enum class CloseReason { idle, settingsChanged, full, dropped };
    using Close = std::function<void(Session session, CloseReason reason)>;

    ImapSessionPool(int perAccount, timing::Milliseconds idleLimit, Close close);
    ~ImapSessionPool();
    ImapSessionPool(const ImapSessionPool &) = delete;
    ImapSessionPool &operator=(const ImapSessionPool &) = delete;

    bool enabled() const { return m_perAccount > 0; }
    // The most recently kept idle session of the account opened with `fingerprint`, now lent to the
    // caller; null when there is none. One that has `folder` selected comes first: selecting a
    // large mailbox costs the server time in proportion to its size. Idle sessions of the account
    // with another fingerprint are closed.
    Session take(const QUuid &accountId, const QByteArray &fingerprint, const QString &folder = QString());
    // Keeps a session that ended its operation in good order for the next one.
    void put(const QUuid &accountId, const QByteArray &fingerprint, Session session);
    // Closes the idle sessions of one account / of every account.
    void drop(const QUuid &accountId);
    void dropAll();
    int idleCount(const QUuid &accountId) const;

    // The fingerprint of a session's settings; a hash, so that the pool keeps no password.
    static QByteArray fingerprint(const QList<QByteArray> &fields);

private:
    struct Entry {
        Session session;
        QByteArray fingerprint;
        quint64 token = 0;
        timing::TimerId timer = 0;
    };
    struct State {
        Close close;
        QMutex mutex;
        QHash<QUuid, QList<Entry>> idle;
        quint64 nextToken = 0;
    };
    // Cancels the entries' timers and closes their sessions, outside the lock.
    void closeAll(QList<Entry> entries, CloseReason reason);
    static void expire(const std::weak_ptr<State> &weak, const QUuid &accountId, quint64 token);

    const int m_perAccount;
    const timing::Milliseconds m_idleLimit;
    std::shared_ptr<State> m_state;
};

} // namespace orvelle
