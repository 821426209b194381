// Private accounts (the lock service decides; the window asks, touches and unlocks) and the push
// status of every account.
#include "viewmodel/email_view_model.h"

#include "platform/log.h"
#include "platform/uuid.h"
#include "preferences/localization_manager.h"
#include "rules/email_privacy_lock_service.h"
#include "store/email_store.h"

#include <QPointer>

namespace orvelle {

// No account, or one that does not require unlocking, counts as not locked. Otherwise the
// service's set of unlocked ids decides at the moment of the call.
bool EmailViewModel::isAccountLocked(const std::optional<EmailAccount> &account) const
{
    if (!account || !account->requiresBiometricUnlock)
        return false;
    return !m_privacyLockService->unlockedAccountIds().contains(account->id);
}

void EmailViewModel::touchPrivacyLockForSelectedAccount()
{
    touchPrivacyLock(m_selectedAccountId);
}

void EmailViewModel::touchPrivacyLock(const std::optional<QUuid> &accountId)
{
    // With no id, or an id the store does not know, the selected account is used instead. That can
    // be absent too, in which case scheduleRelock is passed an empty value.
    std::optional<EmailAccount> account;
    if (accountId)
        account = m_emailStore->account(*accountId);
    if (!account)
        account = selectedAccount();
    m_privacyLockService->scheduleRelock(account);
}

QCoro::Task<bool> EmailViewModel::unlockPrivateAccount(QUuid accountId)
{
    QPointer<EmailViewModel> self(this);
    bool unlocked = false;
    // An id unknown to the store leaves unlocked at false and ends in the same error message as a
    // refused unlock.
    if (const std::optional<EmailAccount> account = m_emailStore->account(accountId)) {
        auto unlocking = m_privacyLockService->unlock(*account);
        unlocked = co_await std::move(unlocking);
        // The window is gone, so no message can be set, but the caller still gets the service's
        // answer.
        if (!self)
            co_return unlocked;
    }
    if (unlocked) {
        self->setErrorMessage(std::nullopt);
        self->m_privacyLockService->lockAll(accountId);
        co_return true;
    }
    const QString key = QStringLiteral("email.privacy.unlock.failed");
    QString text = LocalizationManager::localizedString(key);
    // An empty result, or the key itself coming back, is treated as a missing translation, and the
    // built-in sentence is shown so the user never sees the raw key.
    if (text.isEmpty() || text == key)
        text = QStringLiteral("未能解锁隐私账号");
    self->setErrorMessage(text);
    co_return false;
}

// Starts push for an enabled account once; m_idleStartedAccounts turns later calls for the same id
// into no-ops.
void EmailViewModel::startIdle(const EmailAccount &account)
{
    if (!account.isEnabled)
        return;
    IdlePushService *idle = m_services.idle;
    // Connected once, on the first start, and before startIdle below so that the first status is
    // not missed. The queued connection runs handleIdleStatus from the event loop of the window's
    // thread, not inside the emitting call.
    if (!m_idleStatusObserver && idle)
        m_idleStatusObserver = connect(idle, &IdlePushService::statusChanged, this, &EmailViewModel::handleIdleStatus,
                                       Qt::QueuedConnection);
    if (m_idleStartedAccounts.contains(account.id))
        return;
    // The account is named by its id: its address is private to a private account.
    log::info("📡", "EmailViewModel", QStringLiteral("启动 IDLE for ") + uuid::toText(account.id));
    if (idle)
        idle->startIdle(account);
    m_idleStartedAccounts.insert(account.id);
}

void EmailViewModel::handleIdleStatus(const QUuid &accountId, const QString &status)
{
    // A null id or a status text that idleStatusFromRawValue does not recognise is ignored, and
    // the last known status of the account stays.
    const std::optional<IdleStatus> parsed = idleStatusFromRawValue(status);
    if (accountId.isNull() || !parsed)
        return;
    modifyIdleStatusByAccount([&](IdleStatusById &statuses) { statuses.insert(accountId, *parsed); });
}

} // namespace orvelle
