#pragma once
// AccountSyncLock: one full sync of an account at a time across the processes that share a
// profile (the window and `orvelle --mcp-stdio`). The lock is a file beside the database, named by
// the account's UUID text ("<UUID>.sync.lock"), held for the whole sync; the same process's own
// gates (the window's set of running Syncs, the mail service's per-folder gate) stop at the
// process's edge.
// - A lock left by a process that is gone (killed, crashed, its pid now another program's) is
//   broken by the next sync that asks. A live holder is never timed out by age: a long sync is
//   still a sync.
// - When the file cannot be made at all (a read-only or full profile folder) the sync goes on
//   ungated rather than not at all.
// - The holder leaves its outcome beside the lock ("<UUID>.sync.outcome": "running" while it runs,
//   "ok" once it did all its work over every folder, "partial" after a sync of some folders only,
//   "failed" otherwise). After "ok" a second line says how far back it reached in each folder
//   ("newest 200 days 30": the newest 200 of the last 30 days; "newest 500": any date). A sync that
//   waited joins only a sync that succeeded and reached at least as far as it would itself; after
//   any other (one that failed, died, synced some folders, or an "ok" of unknown reach) it runs.
// One object per sync, used on one thread; the files are 0600. A process that ends while one of
// its syncs still holds a lock gives it up with releaseEveryHeld().
#include "platform/timing.h"

#include <QByteArray>
#include <QCoroTask>
#include <QLockFile>
#include <QString>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

namespace orvelle {

class AccountSyncLock
{
public:
    enum class Take { taken, heldElsewhere, unavailable };
    // What the file says of the sync that holds it.
    struct Holder {
        qint64 pid = 0;
        QString program;
        // "pid 1234, orvelle": for log lines and error texts.
        QString description() const;
    };

    // How far back a sync reaches in each folder: the newest `newest` messages, of those dated in
    // the last `days` days (none: any date).
    struct Reach {
        int newest = 0;
        std::optional<int> days;
        // Everything a sync of `wanted` would store, a sync of this reach stored too.
        bool covers(const Reach &wanted) const;
        QByteArray text() const;
        static std::optional<Reach> parse(QByteArrayView text);
        bool operator==(const Reach &) const = default;
    };
    // What the outcome file says.
    struct Outcome {
        enum class State { unknown, running, ok, partial, failed };
        State state = State::unknown;
        std::optional<Reach> reach; // "ok" only, when it said
        static Outcome parse(QByteArrayView text);
        // A sync that wants `wanted` may stand on this one instead of running itself.
        bool canBeJoinedFor(const Reach &wanted) const;
    };

    AccountSyncLock(const QString &databasePath, const QUuid &accountId);
    ~AccountSyncLock(); // lets go when held
    AccountSyncLock(const AccountSyncLock &) = delete;
    AccountSyncLock &operator=(const AccountSyncLock &) = delete;

    static QString pathFor(const QString &databasePath, const QUuid &accountId);
    QString path() const { return m_path; }

    // Never waits: taken, or held by a live sync (this process's other syncs included), or
    // unavailable (the file cannot be made; the reason is in the log).
    Take tryTake();
    bool isHeld() const;
    // The sync did all its work over every folder, reaching as far as `reach`: its outcome reads
    // "ok" and the reach once it lets go.
    void markSucceeded(Reach reach)
    {
        m_succeeded = std::move(reach);
        m_partial = false;
    }
    // The sync did its work over some folders only: "partial", never joined.
    void markPartial()
    {
        m_partial = true;
        m_succeeded.reset();
    }
    // Writes the outcome, then lets go.
    void release();
    // Whether the last sync of the account that let go of the lock did all its work.
    static bool lastSucceeded(const QString &databasePath, const QUuid &accountId);
    static Outcome lastOutcome(const QString &databasePath, const QUuid &accountId);
    // Lets go of every lock this process holds, each recorded "failed" (its sync did not end):
    // for a process that ends while a sync it started still runs. Thread of the locks.
    static void releaseEveryHeld();
    // The holder as its file says; none when the lock is free or the file unreadable.
    std::optional<Holder> holder() const;

    enum class Wait { ended, timedOut, abandoned };
    // Waits until the sync holding the account's lock ended (asking every `spacing` on the timing
    // layer; no event loop is blocked), then answers ended without holding the lock itself. A
    // holder that dies meanwhile ends the wait too. timedOut once `limit` passed; abandoned as soon
    // as `stillWanted` (when given) says no.
    static QCoro::Task<Wait> waitForOther(QString databasePath, QUuid accountId, timing::Milliseconds limit,
                                          std::function<bool()> stillWanted = {},
                                          timing::Milliseconds spacing = timing::Milliseconds(250));

private:
    void writeOutcome(const QByteArray &outcome) const;

    QString m_path;
    QString m_outcomePath;
    std::unique_ptr<QLockFile> m_file;
    std::optional<Reach> m_succeeded;
    bool m_partial = false;
};

} // namespace orvelle
