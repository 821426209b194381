#pragma once
// EmailIdleService: one long-lived IMAP connection per account parked in IDLE on its inbox. Any
// data the server sends while idling becomes newMessage(accountId); the connection state of each
// account is kept in statuses() and announced with statusChanged(accountId, raw status).
//
// Threads: startIdle, stopIdle, stopAll and statuses() run on the thread that owns the service
// (the main thread for shared()); none of them waits for a connection. Each loop runs on its own
// thread, where every blocking session call happens. newMessage and statusChanged are emitted on
// the emitting thread (a loop's, or the caller's for stopIdle): receivers that touch state connect
// with Qt::QueuedConnection. statuses() changes only on the owning thread.
//
// A stop ends a loop at once: an IDLE wait is interrupted (DONE and LOGOUT still go out), a
// connect, login or command in progress is aborted, a back-off wait is cut short. Every loop
// carries an owner token, so a replaced or stopped loop never announces anything afterwards.
// Back-off waits go through the timing seam, scheduled on the owning thread.
//
// The mail service (session configuration, password) and the inbox lookup must outlive the
// service; the destructor stops every loop and waits for them to end.
#include "model/email_account.h"
#include "platform/result.h"
#include "platform/timing.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QUuid>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace orvelle {

class EmailService;
class EmailStore;
class LibEtPanIMAPSession;

enum class IdleStatus { idle, connecting, reconnecting, unsupported, stopped };
QString idleStatusRawValue(IdleStatus status);
// Nothing for any other text.
std::optional<IdleStatus> idleStatusFromRawValue(const QString &raw);

class EmailIdleService : public QObject
{
    Q_OBJECT
public:
    static inline const QString newMessageNotification = QStringLiteral("EmailIdleService.newMessage");
    static inline const QString statusChangedNotification = QStringLiteral("EmailIdleService.statusChanged");
    static inline const QString accountIdKey = QStringLiteral("accountId");
    static inline const QString statusKey = QStringLiteral("status");

    // One IDLE wait lasts at most this long before the command is renewed (RFC 2177 §3: servers
    // may drop a client idling for 30 minutes).
    static constexpr int idleRenewalSeconds = 1500;

    struct Dependencies {
        EmailService *mailService = nullptr; // null: EmailService::shared()
        // The name of the account's inbox folder; runs on the owning thread. Default: the first
        // folder of type inbox that EmailStore::shared() holds for the account.
        std::function<std::optional<QString>(const QUuid &accountId)> inboxName;
        // Seconds without progress before a session call fails (connect, login, SELECT, DONE).
        int sessionTimeoutSeconds = 60;
        // Whether the account's server folder list is stored yet; runs on the owning thread. A loop
        // that finds no inbox before it is waits for the list (foldersChanged) up to
        // folderListWait. Default: EmailStore::shared() holds a server folder of the account (only
        // with the default inboxName; a given inboxName alone answers at once).
        std::function<bool(const QUuid &accountId)> folderListStored;
        // Whose foldersChanged()/accountFoldersChanged() announce a stored folder list (default:
        // EmailStore::shared()).
        EmailStore *folderSource = nullptr;
        std::chrono::milliseconds folderListWait{std::chrono::seconds(60)};
        // Test seam: runs on the loop's thread after each DONE was answered, before the next IDLE.
        std::function<void(const QUuid &accountId)> afterIdleDone;
    };

    static EmailIdleService &shared();
    explicit EmailIdleService(Dependencies dependencies, QObject *parent = nullptr);
    ~EmailIdleService() override;

    // Replaces any loop of the account with a new one (a "stopped" is announced first).
    void startIdle(const EmailAccount &account);
    // Ends the account's loop, if any, removes it from statuses() and announces "stopped".
    void stopIdle(const QUuid &accountId);
    void stopAll();

    const QHash<QUuid, IdleStatus> &statuses() const { return m_statuses; }
    // Loops whose threads have not ended yet (replaced and stopped ones included).
    int runningLoopCount() const;
    // Waits until every loop thread has ended (after stopAll); false when some still run after
    // `timeout`. A thread still inside the TLS library when the process exits crashes it.
    bool waitForLoopsToEnd(std::chrono::milliseconds timeout) const;
    // Whether the account has a loop in the table (also one that ended with unsupported).
    bool hasLoop(const QUuid &accountId) const;

    // Seconds before the next attempt after `failureCount` earlier consecutive failures:
    // 10, 20, 40, 80, 160, then 300.
    static int backoffSeconds(int failureCount);

    // The store's stopIdle hook (an account it deletes loses its loop).
    void installStoreHook(EmailStore &store);

Q_SIGNALS:
    void newMessage(QUuid accountId);
    void statusChanged(QUuid accountId, QString status);
    // statuses() changed (owning thread).
    void statusesChanged();

private:
    struct Loop;
    struct IdleError;
    void runIdleLoop(std::shared_ptr<Loop> loop);
    std::optional<IdleError> runIdleSession(Loop &loop);
    void postStatus(Loop &loop, IdleStatus status);
    void postNewMessage(Loop &loop);
    bool isOwner(const Loop &loop) const;
    std::optional<QString> lookUpInbox(Loop &loop);
    void sleepBackoff(Loop &loop, int seconds);
    void loopEnded();

    EmailService &m_mailService;
    Dependencies m_dependencies;
    QHash<QUuid, IdleStatus> m_statuses;

    mutable std::mutex m_tableMutex;
    QHash<QUuid, std::shared_ptr<Loop>> m_table;
    quint64 m_nextToken = 0;
    // Held while a status is checked against the table and announced, so that an announcement of
    // a loop never follows the "stopped" of the stopIdle that ended it.
    std::mutex m_postMutex;

    mutable std::mutex m_liveMutex;
    mutable std::condition_variable m_liveChanged;
    int m_live = 0;
};

} // namespace orvelle
