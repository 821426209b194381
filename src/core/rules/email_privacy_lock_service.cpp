/*
 * Tracks which private accounts are open in a set of ids, with one countdown per id beside it.
 * unlock() suspends while the authenticator asks, then adds the id and starts the countdown;
 * expiry, lock() and lockAll() all end in lockNow(), which takes the id out again. Observers are
 * told after the set has changed, so a slot that queries the service sees the new state.
 */
#include "rules/email_privacy_lock_service.h"

#include "rules/polkit_authenticator.h"
#include "store/email_store.h"

#include <QPointer>
#include <cmath>

namespace orvelle {

QString EmailPrivacyLockService::unlockPrompt()
{
    return QString::fromUtf8("验证身份以查看此隐私邮箱账号");
}

QString EmailPrivacyLockService::unavailableMessage()
{
    return QString::fromUtf8("当前设备不可用身份验证");
}

EmailPrivacyLockService &EmailPrivacyLockService::shared()
{
    // Never deleted, so its destructor does not run during static teardown at exit.
    static EmailPrivacyLockService *instance =
        new EmailPrivacyLockService(std::make_shared<PolkitAuthenticator>(), std::make_shared<QtRelockTimer>(),
                                    [](const QUuid &id) { return EmailStore::shared().account(id); });
    return *instance;
}

EmailPrivacyLockService::EmailPrivacyLockService(std::shared_ptr<DeviceOwnerAuthenticator> authenticator,
                                                 std::shared_ptr<RelockTimer> timer, AccountLookup accounts,
                                                 QObject *parent)
    : QObject(parent), m_authenticator(std::move(authenticator)), m_timer(std::move(timer)),
      m_accounts(std::move(accounts))
{}

EmailPrivacyLockService::~EmailPrivacyLockService() = default;

bool EmailPrivacyLockService::isUnlocked(const EmailAccount &account) const
{
    return !account.requiresBiometricUnlock || m_unlockedAccountIds.contains(account.id);
}

bool EmailPrivacyLockService::isLocked(const QUuid &accountId) const
{
    // An open account is answered from the set without a lookup; with no lookup function, nothing
    // counts as locked.
    if (m_unlockedAccountIds.contains(accountId) || !m_accounts)
        return false;
    const auto account = m_accounts(accountId);
    return account && account->requiresBiometricUnlock;
}

// The account is taken by value because the coroutine still reads it after the suspension, when a
// caller's reference could be gone.
QCoro::Task<bool> EmailPrivacyLockService::unlock(EmailAccount account)
{
    if (!account.requiresBiometricUnlock)
        co_return true;
    if (m_unlockedAccountIds.contains(account.id)) {
        scheduleRelock(account);
        co_return true;
    }
    if (!m_authenticator) {
        setLastErrorMessage(unavailableMessage());
        co_return false;
    }
    // The service can be destroyed while the user is being asked; after the wait no member may be
    // touched until this pointer is checked.
    QPointer<EmailPrivacyLockService> self(this);
    // This copy keeps the authenticator alive through the wait even if the service goes first.
    const auto authenticator = m_authenticator;
    const DeviceOwnerAuthentication answer = co_await authenticator->authenticate(unlockPrompt());
    if (!self)
        co_return false;
    switch (answer.outcome) {
    case DeviceOwnerAuthentication::Outcome::notAvailable:
        setLastErrorMessage(answer.reason.value_or(unavailableMessage()));
        co_return false;
    case DeviceOwnerAuthentication::Outcome::failure:
        // A failure without a reason leaves the previous message standing.
        if (answer.reason)
            setLastErrorMessage(*answer.reason);
        co_return false;
    case DeviceOwnerAuthentication::Outcome::success:
        break;
    }
    m_unlockedAccountIds.insert(account.id);
    Q_EMIT unlockedAccountIdsChanged(m_unlockedAccountIds);
    setLastErrorMessage(std::nullopt);
    // Must precede startRelockTask(), which would otherwise read an old override instead of the
    // default.
    m_relockDurations.remove(account.id);
    startRelockTask(account.id);
    co_return true;
}

void EmailPrivacyLockService::scheduleRelock(const std::optional<EmailAccount> &account)
{
    if (!account || !account->requiresBiometricUnlock || !m_unlockedAccountIds.contains(account->id))
        return;
    startRelockTask(account->id);
}

void EmailPrivacyLockService::lock(const std::optional<EmailAccount> &account)
{
    if (!account || !account->requiresBiometricUnlock)
        return;
    lockNow(account->id);
}

void EmailPrivacyLockService::lockAll(const std::optional<QUuid> &except)
{
    // lockNow() removes from the set, so the loop walks a copy of the ids.
    const QList<QUuid> ids(m_unlockedAccountIds.cbegin(), m_unlockedAccountIds.cend());
    for (const QUuid &id : ids)
        if (!except || id != *except)
            lockNow(id);
}

void EmailPrivacyLockService::startRelockTask(const QUuid &accountId)
{
    // The upper bound keeps the conversion to milliseconds within qint64; 300 seconds become
    // 300000.
    double delay = m_relockDurations.value(accountId, unlockDuration);
    // A delay that is not a finite, non-negative number of seconds falls back to the default.
    if (!std::isfinite(delay) || delay < 0 || delay > 9.0e9)
        delay = unlockDuration;
    m_relockTasks.erase(accountId);
    // Without a timer the account has no countdown and stays open until it is locked explicitly.
    if (!m_timer)
        return;
    QPointer<EmailPrivacyLockService> self(this);
    m_relockTasks[accountId] = m_timer->start(qint64(std::llround(delay * 1000)), [self, accountId] {
        if (self)
            self->lockNow(accountId);
    });
}

void EmailPrivacyLockService::lockNow(const QUuid &accountId)
{
    m_relockTasks.erase(accountId);
    m_relockDurations.remove(accountId);
    m_unlockedAccountIds.remove(accountId);
    Q_EMIT unlockedAccountIdsChanged(m_unlockedAccountIds);
}

void EmailPrivacyLockService::setLastErrorMessage(std::optional<QString> message)
{
    // An unchanged message emits nothing, so the same error twice in a row is announced once.
    if (m_lastErrorMessage == message)
        return;
    m_lastErrorMessage = std::move(message);
    Q_EMIT lastErrorMessageChanged(m_lastErrorMessage);
}

} // namespace orvelle
