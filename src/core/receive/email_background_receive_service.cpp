/*
 * Decides when each enabled account is received and hands the server work to m_receiver, by
 * default receiveAccount. Full passes go through receiveAll, one account after another; IDLE
 * triggers go through scheduleIdleSync, which starts an incremental receive, delays it or merges
 * it into one already due. The work runs as coroutines nobody waits for, so they hold a QPointer
 * to the service and test it after a suspension before touching a field. Stopping works through
 * shared CancelFlags that the sleeping coroutines read when they wake; a receive under way is not
 * interrupted.
 */
#include "receive/email_background_receive_service.h"

#include "database/email_database.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "preferences/user_preferences.h"
#include "receive/email_dock_badge_service.h"
#include "receive/email_idle_service.h"
#include "receive/email_new_mail_hooks.h"
#include "receive/email_notification_service.h"
#include "store/email_store.h"
#include "transport/email_service.h"

#include <QPointer>
#include <QThread>

namespace orvelle {

namespace {

constexpr const char *kComponent = "EmailBackgroundReceiveService";

qint64 msSince(const QDateTime &moment)
{
    return moment.msecsTo(clock::now());
}

} // namespace

EmailBackgroundReceiveService &EmailBackgroundReceiveService::shared()
{
    // Allocated once and not deleted, so the destructor does not run at exit. The object belongs
    // to the thread of the first call, and start() asserts that it runs on that same thread.
    static EmailBackgroundReceiveService *service = new EmailBackgroundReceiveService({});
    return *service;
}

EmailBackgroundReceiveService::EmailBackgroundReceiveService(Dependencies d, QObject *parent)
    : QObject(parent), m_store(d.store ? *d.store : EmailStore::shared()),
      m_mailService(d.mailService ? *d.mailService : EmailService::shared()),
      m_notificationService(d.notificationService ? *d.notificationService : EmailNotificationService::shared()),
      m_idleService(d.idleService ? *d.idleService : EmailIdleService::shared()),
      m_database(d.database ? *d.database : EmailDatabase::shared()),
      m_preferences(d.preferences ? *d.preferences : UserPreferences::shared()),
      m_hooks(d.hooks ? *d.hooks : EmailNewMailHooks::shared()), m_refreshBadge(std::move(d.refreshBadge)),
      m_receiver(std::move(d.receiver)), m_startIdle(std::move(d.startIdle)),
      m_completeInbox(std::move(d.completeInbox)),
      m_accountsDebounce(accountsChangedDebounce, [this] { accountsChanged(); })
{
    // The hooks are called later without a check for an empty function, so each one left empty
    // gets its default here.
    if (!m_refreshBadge)
        m_refreshBadge = [] { EmailDockBadgeService::shared().scheduleRefresh(); };
    if (!m_startIdle)
        m_startIdle = [this](const EmailAccount &account) { m_idleService.startIdle(account); };
    if (!m_completeInbox)
        m_completeInbox = [this](const EmailAccount &account, const EmailFolder &inbox) {
            // The lambda captures nothing and takes its values as parameters, because parameters
            // are copied into the coroutine's frame. Captures would live in the lambda object,
            // which is gone once this function returns, while the coroutine is still suspended.
            auto completing = [](QPointer<EmailBackgroundReceiveService> self, EmailAccount account,
                                 EmailFolder inbox) -> QCoro::Task<void> {
                // Kept apart because account is moved away in the next statement, and the id is
                // needed again on failure.
                const QUuid id = account.id;
                auto starting = self->m_store.completeFolderInBackground(std::move(account), std::move(inbox),
                                                                         &self->m_mailService);
                auto started = co_await std::move(starting);
                if (started || !self)
                    co_return;
                // Not started (offline, say): the next receive tries again.
                self->m_inboxCompletionStarted.remove(id);
                log::warning("⚠️", "EmailBackgroundReceiveService",
                             QStringLiteral("收件箱后台补齐未能开始: ") + started.error().localizedDescription());
            };
            completing(this, account, inbox);
        };
    if (!m_receiver)
        m_receiver = [this](EmailAccount account, QString reason, bool incremental) {
            return receiveAccount(std::move(account), std::move(reason), incremental);
        };
}

EmailBackgroundReceiveService::~EmailBackgroundReceiveService()
{
    stop();
}

// Does nothing while already running. After stop() it can be called again and sets up the
// connections and the polling task anew.
void EmailBackgroundReceiveService::start()
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (m_receiveTask)
        return;
    if (!m_idleConnection)
        m_idleConnection = connect(
            &m_idleService, &EmailIdleService::newMessage, this,
            [this](QUuid accountId) { handleIdleNotification(QVariant::fromValue(accountId)); }, Qt::QueuedConnection);
    if (!m_accountsConnection) {
        // The list as it stands at start is no change, nor is the store's first load when that
        // comes after start; an account added right after start is one and must be received.
        m_seenAccounts.reset();
        if (m_store.accountsPublished())
            m_seenAccounts = seenAccounts(m_store.accounts());
        m_accountsConnection = connect(&m_store, &EmailStore::accountsChanged, this, [this] {
            QList<SeenAccount> now = seenAccounts(m_store.accounts());
            // An empty m_seenAccounts means nothing has been seen yet, so the first signal only
            // records the list. The comparison must come before the assignment below, which
            // overwrites the old list.
            const bool changed = m_seenAccounts && *m_seenAccounts != now;
            m_seenAccounts = std::move(now);
            if (changed)
                m_accountsDebounce.trigger();
        });
    }
    // Each start gets its own flag. If stop() and start() follow each other during the startup
    // delay, the old coroutine still holds its cancelled flag and ends, so two polling loops never
    // run side by side.
    m_receiveTask = std::make_shared<CancelFlag>();
    runReceiveTask(m_receiveTask);
}

// Reduces the accounts to the fields that count as a change. The lists are compared in order, so a
// reordered list also differs.
QList<EmailBackgroundReceiveService::SeenAccount>
EmailBackgroundReceiveService::seenAccounts(const QList<EmailAccount> &accounts)
{
    QList<SeenAccount> out;
    out.reserve(accounts.size());
    for (const EmailAccount &a : accounts)
        out.append({a.id, a.isEnabled, a.updatedAt});
    return out;
}

void EmailBackgroundReceiveService::stop()
{
    if (m_receiveTask) {
        m_receiveTask->cancelled = true;
        m_receiveTask.reset();
    }
    if (m_idleConnection) {
        disconnect(m_idleConnection);
        m_idleConnection = {};
    }
    if (m_accountsConnection) {
        disconnect(m_accountsConnection);
        m_accountsConnection = {};
    }
    m_accountsDebounce.cancel();
    for (const std::shared_ptr<CancelFlag> &task : std::as_const(m_idleCooldownTasks))
        task->cancelled = true;
    m_idleCooldownTasks.clear();
    // m_idleSyncInFlight is left alone: a receive under way removes its own entry when it ends.
    // With the follow-up mark gone, it then starts nothing further.
    m_idleSyncPendingFollowUp.clear();
}

void EmailBackgroundReceiveService::receiveNow()
{
    // No cancel flag is passed, so a later stop() does not cut a manual pass short.
    receiveAll(QStringLiteral("manual"), nullptr);
}

QCoro::Task<void> EmailBackgroundReceiveService::runReceiveTask(std::shared_ptr<CancelFlag> cancel)
{
    QPointer<EmailBackgroundReceiveService> self(this);
    co_await timing::sleepFor(startupDelay);
    if (!self || cancel->cancelled)
        co_return;
    auto startup = self->receiveAll(QStringLiteral("startup"), cancel);
    co_await startup;
    for (;;) {
        if (!self || cancel->cancelled)
            co_return;
        // The interval counts from the end of the previous pass: if that took 40 s, the passes
        // start 340 s apart.
        co_await timing::sleepFor(pollInterval);
        if (!self || cancel->cancelled)
            co_return;
        auto poll = self->receiveAll(QStringLiteral("poll"), cancel);
        co_await poll;
    }
}

void EmailBackgroundReceiveService::accountsChanged()
{
    runAccountsChangedPass();
}

QCoro::Task<void> EmailBackgroundReceiveService::runAccountsChangedPass()
{
    QPointer<EmailBackgroundReceiveService> self(this);
    co_await timing::sleepFor(accountsChangedWait);
    if (!self)
        co_return;
    auto pass = self->receiveAll(QStringLiteral("accounts-changed"), nullptr);
    co_await pass;
}

// Works on a copy of the enabled accounts taken at the start, so changes to the store's list
// during the pass do not disturb the loop. cancel may be null.
QCoro::Task<void> EmailBackgroundReceiveService::receiveAll(QString reason, std::shared_ptr<CancelFlag> cancel)
{
    QPointer<EmailBackgroundReceiveService> self(this);
    QList<EmailAccount> enabled;
    for (const EmailAccount &a : m_store.accounts())
        if (a.isEnabled)
            enabled.append(a);
    if (enabled.isEmpty()) {
        Q_EMIT passFinished(reason);
        co_return;
    }
    for (const EmailAccount &account : std::as_const(enabled)) {
        if (!self)
            co_return;
        if (cancel && cancel->cancelled) {
            Q_EMIT self->passFinished(reason);
            co_return;
        }
        // Every pass restarts the loop, also of an account the poll skips.
        self->m_startIdle(account);
        // The reason also steers the pass. If a manual pass received the account 120 s ago, a poll
        // skips it (120000 < 295000), while the other reasons receive it regardless. IDLE receives
        // do not set this time and so do not hold back a poll.
        if (reason == QLatin1StringView("poll")) {
            const auto last = self->m_lastAccountPollAt.constFind(account.id);
            if (last != self->m_lastAccountPollAt.cend() && msSince(*last) < pollSkipThreshold.count())
                continue;
        }
        // Set before the receive, so its duration counts towards the threshold, and a failed
        // attempt counts as well.
        self->m_lastAccountPollAt.insert(account.id, clock::now());
        auto receive = self->m_receiver(account, reason, false);
        co_await receive;
        if (!self)
            co_return;
        // Also follows the last account: three received accounts add 4.5 s before the badge
        // refresh. Skipped accounts add no pause.
        co_await timing::sleepFor(accountPause);
    }
    if (!self)
        co_return;
    self->m_refreshBadge();
    Q_EMIT self->passFinished(reason);
}

void EmailBackgroundReceiveService::handleIdleNotification(const QVariant &accountId)
{
    // Compares the exact type, since QVariant could otherwise convert a string holding UUID text.
    if (accountId.metaType() != QMetaType::fromType<QUuid>())
        return;
    const QUuid id = accountId.value<QUuid>();
    if (QThread::currentThread() == thread()) {
        scheduleIdleSync(id);
        return;
    }
    QMetaObject::invokeMethod(
        this, [this, id] { scheduleIdleSync(id); }, Qt::QueuedConnection);
}

// The order of the tests matters: a running receive takes a follow-up mark, a waiting follow-up
// absorbs the trigger, and only then is the cooldown window checked.
void EmailBackgroundReceiveService::scheduleIdleSync(const QUuid &accountId)
{
    if (m_idleSyncInFlight.contains(accountId)) {
        m_idleSyncPendingFollowUp.insert(accountId);
        return;
    }
    if (m_idleCooldownTasks.contains(accountId))
        return;
    const auto last = m_lastIdleSyncAt.constFind(accountId);
    if (last != m_lastIdleSyncAt.cend()) {
        const qint64 elapsed = msSince(*last);
        if (elapsed < idleSyncCooldown.count()) {
            // A last receive 20 s ago gives a delay of 40000 ms; one 59.5 s ago would leave 500 ms
            // and is raised to 1000.
            const qint64 delayMs = qMax<qint64>(1000, idleSyncCooldown.count() - elapsed);
            log::info("⏳", kComponent,
                      QStringLiteral("IDLE 触发落在冷却窗口内，") + QString::number(delayMs / 1000) +
                          QStringLiteral("s 后合并执行"));
            auto cancel = std::make_shared<CancelFlag>();
            m_idleCooldownTasks.insert(accountId, cancel);
            runIdleFollowUp(accountId, timing::Milliseconds(delayMs), cancel);
            return;
        }
    }
    runIdleSync(accountId);
}

QCoro::Task<void> EmailBackgroundReceiveService::runIdleFollowUp(QUuid accountId, timing::Milliseconds delay,
                                                                 std::shared_ptr<CancelFlag> cancel)
{
    QPointer<EmailBackgroundReceiveService> self(this);
    co_await timing::sleepFor(delay);
    // A cancelled follow-up leaves the table alone: stop() has emptied it, and an entry there now
    // would belong to a newer follow-up.
    if (!self || cancel->cancelled)
        co_return;
    // Must go before the call below, which would otherwise find this entry and return without
    // receiving.
    self->m_idleCooldownTasks.remove(accountId);
    self->scheduleIdleSync(accountId);
}

void EmailBackgroundReceiveService::runIdleSync(const QUuid &accountId)
{
    // Marked before the task starts, because a QCoro task runs at once up to its first suspension.
    // For an unknown account it can finish inside the call, and a mark set afterwards would stay
    // and block later triggers.
    m_idleSyncInFlight.insert(accountId);
    // The window counts from the start of a receive, not from its end.
    m_lastIdleSyncAt.insert(accountId, clock::now());
    runIdleSyncTask(accountId);
}

QCoro::Task<void> EmailBackgroundReceiveService::runIdleSyncTask(QUuid accountId)
{
    QPointer<EmailBackgroundReceiveService> self(this);
    auto receive = receiveAccountById(accountId, QStringLiteral("idle"), true);
    co_await receive;
    if (!self)
        co_return;
    self->m_idleSyncInFlight.remove(accountId);
    // However many triggers came in during the receive, they give one follow-up. After a 10 s
    // receive it waits out the remaining 50 s of the window; after a 70 s one it runs right away.
    if (self->m_idleSyncPendingFollowUp.remove(accountId))
        self->scheduleIdleSync(accountId);
}

QCoro::Task<void> EmailBackgroundReceiveService::receiveAccountById(QUuid accountId, QString reason, bool incremental)
{
    // Looked up only now, as the account may have been removed or disabled while a follow-up
    // waited.
    const std::optional<EmailAccount> account = m_store.account(accountId);
    if (!account || !account->isEnabled)
        co_return;
    auto receive = m_receiver(*account, reason, incremental);
    co_await receive;
}

} // namespace orvelle
