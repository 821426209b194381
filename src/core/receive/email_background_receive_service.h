#pragma once
// EmailBackgroundReceiveService: keeps the inbox of every enabled account current without the
// user asking. Passes over the enabled accounts run 3 s after start ("startup"), 300 s after the
// previous pass ended ("poll", skipping accounts a pass received less than 295 s before), 2 s
// after the store's account list stops changing ("accounts-changed": the list as it stands at
// start, the store's first load when it comes after start, and the same list loaded again are no
// change; 1 s debounce, then a 1 s wait) and on request
// ("manual"). Every pass (re)starts each enabled account's IDLE loop and, when it completes,
// refreshes the badge. An IDLE newMessage starts an incremental receive of that account ("idle"),
// at most one per 60 s per account; triggers inside the window merge into one follow-up at its end.
//
// receiveAccount receives one account's inbox: folders on first use, the baseline of stored
// messages, the fetch (above the highest stored UID for IDLE receives, else the newest 200),
// the save through the store, then the hand-off of the really new messages: a notification and,
// while the setting is on, the automatic reply of each in turn, then one webhook delivery. The
// hand-off uses the store's saved copies; junk and deleted copies get none of it. The first
// receive of an account in a run also starts the background fetch of the inbox's older mail that
// is not stored yet (the rest of a first sync, or what a run before left unfinished).
//
// Main thread: every operation, field, timer (timing seam) and task. IDLE signals arrive through
// queued connections. The collaborators must outlive the service.
#include "model/email_account.h"
#include "model/email_folder.h"
#include "model/email_message.h"
#include "platform/timing.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QMetaObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

namespace orvelle {

class EmailDatabase;
class EmailIdleService;
class EmailNewMailHooks;
class EmailNotificationService;
class EmailService;
class EmailStore;
class UserPreferences;

class EmailBackgroundReceiveService : public QObject
{
    Q_OBJECT
public:
    static constexpr timing::Milliseconds startupDelay{3000};
    static constexpr timing::Milliseconds pollInterval{300'000};
    static constexpr timing::Milliseconds pollSkipThreshold{295'000};
    static constexpr timing::Milliseconds idleSyncCooldown{60'000};
    static constexpr timing::Milliseconds accountsChangedDebounce{1000};
    static constexpr timing::Milliseconds accountsChangedWait{1000};
    static constexpr timing::Milliseconds accountPause{1500};
    static constexpr int receiveLimit = 200;


    // One receive of one account; the default is receiveAccount below.
    using AccountReceiver = std::function<QCoro::Task<void>(EmailAccount account, QString reason, bool incremental)>;

    struct Dependencies {
        EmailStore *store = nullptr; // null: the shared instances
        EmailService *mailService = nullptr;
        EmailNotificationService *notificationService = nullptr;
        EmailIdleService *idleService = nullptr;
        EmailDatabase *database = nullptr;
        UserPreferences *preferences = nullptr;
        EmailNewMailHooks *hooks = nullptr;
        // The badge refresh after each pass (default: EmailDockBadgeService::shared()).
        std::function<void()> refreshBadge;
        AccountReceiver receiver; // tests replace the server work
        // (Re)starts an account's IDLE loop (default: idleService->startIdle).
        std::function<void(const EmailAccount &account)> startIdle;
        // Fetches the rest of the inbox in the background after the first receive of the account in
        // this run (default: the store's completeFolderInBackground through mailService).
        std::function<void(const EmailAccount &account, const EmailFolder &inbox)> completeInbox;
    };

    static EmailBackgroundReceiveService &shared();
    explicit EmailBackgroundReceiveService(Dependencies dependencies, QObject *parent = nullptr);
    ~EmailBackgroundReceiveService() override;

    void start();
    void stop();
    void receiveNow();
    bool isRunning() const { return bool(m_receiveTask); }

    // Baseline keys: "mid:" + the Message-ID lower-cased (not trimmed); else "uid:" + UID; else
    // "fallback:" + subject + "|" + sender lower-cased + "|" + whole seconds of the date.
    static QString baselineKey(const std::optional<QString> &messageId, std::optional<qint64> uid,
                               const QString &subject, const QString &fromEmail, double dateSeconds);
    static QString baselineKey(const EmailMessage &message);

    // In email_background_receive_account.cpp; never fails.
    QCoro::Task<void> receiveAccount(EmailAccount account, QString reason, bool incremental);
    // The account's inbox; an account received for the first time gets its folder list first.
    QCoro::Task<std::optional<EmailFolder>> receiveInbox(EmailAccount account);
    QCoro::Task<QSet<QString>> loadBaselineKeys(QUuid accountId, QUuid folderId);
    QCoro::Task<std::optional<quint32>> fetchLocalMaxUID(QUuid accountId, QUuid folderId);
    // The baseline of a receive about to fetch `uids` of the inbox, read before anything of the
    // receive is written. Not read when the inbox stores every one of them and the server reports
    // the UIDVALIDITY the last receive of this run saw (allKnown: none of them is new mail).
    struct Baseline {
        QSet<QString> keys;
        bool allKnown = false;
    };
    QCoro::Task<void> prepareBaseline(QUuid accountId, QUuid folderId, QList<quint32> uids,
                                      std::optional<quint32> uidValidity, Baseline *baseline);
    // fetched: the mail service's copies in fetch order; saved: the store's copies of the really
    // new ones.
    QCoro::Task<void> handleNewMessages(QList<EmailMessage> fetched, QList<EmailMessage> saved, QSet<QString> baseline,
                                        EmailAccount account, EmailFolder inbox);

    // For the tests: what start() registered, and the IDLE scheduling state.
    int idleConnectionCount() const { return m_idleConnection ? 1 : 0; }
    int accountsSubscriptionCount() const { return m_accountsConnection ? 1 : 0; }
    bool isIdleSyncInFlight(const QUuid &id) const { return m_idleSyncInFlight.contains(id); }
    bool hasIdleFollowUpPending(const QUuid &id) const { return m_idleSyncPendingFollowUp.contains(id); }
    bool isIdleCoolingDown(const QUuid &id) const { return m_idleCooldownTasks.contains(id); }

    // The IDLE trigger as it arrives from any thread (a value that is not a QUuid is ignored).
    void handleIdleNotification(const QVariant &accountId);

Q_SIGNALS:
    // A pass ended (also one that stopped early or found no enabled account).
    void passFinished(QString reason);

private:
    struct CancelFlag {
        bool cancelled = false;
    };
    QCoro::Task<void> runReceiveTask(std::shared_ptr<CancelFlag> cancel);
    QCoro::Task<void> receiveAll(QString reason, std::shared_ptr<CancelFlag> cancel);
    QCoro::Task<void> runAccountsChangedPass();
    QCoro::Task<void> runIdleFollowUp(QUuid accountId, timing::Milliseconds delay, std::shared_ptr<CancelFlag> cancel);
    QCoro::Task<void> runIdleSyncTask(QUuid accountId);
    QCoro::Task<void> receiveAccountById(QUuid accountId, QString reason, bool incremental);
    void accountsChanged();
    void scheduleIdleSync(const QUuid &accountId);
    void runIdleSync(const QUuid &accountId);
    void startInboxCompletion(const EmailAccount &account, const EmailFolder &inbox);

    EmailStore &m_store;
    EmailService &m_mailService;
    EmailNotificationService &m_notificationService;
    EmailIdleService &m_idleService;
    EmailDatabase &m_database;
    UserPreferences &m_preferences;
    EmailNewMailHooks &m_hooks;
    std::function<void()> m_refreshBadge;
    AccountReceiver m_receiver;
    // The inbox's UIDVALIDITY at its last receive in this run (prepareBaseline).
    QHash<QUuid, quint32> m_inboxUidValidity;
    std::function<void(const EmailAccount &account)> m_startIdle;
    std::function<void(const EmailAccount &account, const EmailFolder &inbox)> m_completeInbox;
    // Accounts whose inbox completion this run has started.
    QSet<QUuid> m_inboxCompletionStarted;

    std::shared_ptr<CancelFlag> m_receiveTask;
    QMetaObject::Connection m_idleConnection;
    QMetaObject::Connection m_accountsConnection;
    // The account list as last seen by the accounts-changed step (none: the store's first load is
    // still to come): the same list published again is no change.
    struct SeenAccount {
        QUuid id;
        bool isEnabled = false;
        QDateTime updatedAt;
        bool operator==(const SeenAccount &) const = default;
    };
    static QList<SeenAccount> seenAccounts(const QList<EmailAccount> &accounts);
    std::optional<QList<SeenAccount>> m_seenAccounts;
    timing::Debouncer m_accountsDebounce;
    QHash<QUuid, QDateTime> m_lastAccountPollAt;
    QHash<QUuid, QDateTime> m_lastIdleSyncAt;
    QSet<QUuid> m_idleSyncInFlight;
    QSet<QUuid> m_idleSyncPendingFollowUp;
    QHash<QUuid, std::shared_ptr<CancelFlag>> m_idleCooldownTasks;
};

} // namespace orvelle
