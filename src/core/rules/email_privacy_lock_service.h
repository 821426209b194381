#pragma once
// EmailPrivacyLockService: keeps every private account (requiresBiometricUnlock) locked until the
// user authenticates as the owner of the session, and locks it again after 300 seconds without
// being touched. Nothing is stored: after a restart every private account is locked. Accounts
// without the flag are never locked.
//
// The gate for notifications, the badge and other readers: isLocked(accountId), with
// unlockedAccountIdsChanged announcing every change of the set (emitted after the change, also
// when a lock found the account already locked).
//
// Main thread: every operation, the signals and the relock countdowns. The authenticator, the
// timer and the account lookup are given at construction; shared() uses polkit, QTimer and the
// central store.
#include "model/email_account.h"
#include "rules/device_owner_authenticator.h"
#include "rules/relock_timer.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QUuid>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace orvelle {

class EmailPrivacyLockService : public QObject
{
    Q_OBJECT
public:
    using AccountLookup = std::function<std::optional<EmailAccount>(const QUuid &)>;

    // Default relock delay in seconds.
    static constexpr double unlockDuration = 300;
    // The fixed texts of the check (not looked up in the string tables).
    static QString unlockPrompt();       // "验证身份以查看此隐私邮箱账号"
    static QString unavailableMessage(); // "当前设备不可用身份验证"

    static EmailPrivacyLockService &shared();
    EmailPrivacyLockService(std::shared_ptr<DeviceOwnerAuthenticator> authenticator, std::shared_ptr<RelockTimer> timer,
                            AccountLookup accounts, QObject *parent = nullptr);
    ~EmailPrivacyLockService() override;

    const QSet<QUuid> &unlockedAccountIds() const { return m_unlockedAccountIds; }
    const std::optional<QString> &lastErrorMessage() const { return m_lastErrorMessage; }

    // True when the account needs no unlock or is unlocked in this run.
    bool isUnlocked(const EmailAccount &account) const;
    // The gate: true for a known private account that is not unlocked; false for any other id.
    bool isLocked(const QUuid &accountId) const;

    // Makes the account usable, asking the authenticator when needed; true when it is usable.
    QCoro::Task<bool> unlock(EmailAccount account);
    // Restarts the countdown of an unlocked private account; nothing for any other account.
    void scheduleRelock(const std::optional<EmailAccount> &account);
    // Locks one private account at once.
    void lock(const std::optional<EmailAccount> &account);
    // Locks every unlocked account but the given one (all when none is given).
    void lockAll(const std::optional<QUuid> &except = std::nullopt);

    // True while the account has a relock countdown.
    bool hasRelockTask(const QUuid &accountId) const { return m_relockTasks.contains(accountId); }

Q_SIGNALS:
    void unlockedAccountIdsChanged(const QSet<QUuid> &unlockedAccountIds);
    void lastErrorMessageChanged(const std::optional<QString> &message);

private:
    void startRelockTask(const QUuid &accountId);
    void lockNow(const QUuid &accountId);
    void setLastErrorMessage(std::optional<QString> message);

    std::shared_ptr<DeviceOwnerAuthenticator> m_authenticator;
    std::shared_ptr<RelockTimer> m_timer;
    AccountLookup m_accounts;
    QSet<QUuid> m_unlockedAccountIds;
    std::optional<QString> m_lastErrorMessage;
    std::map<QUuid, std::unique_ptr<RelockTimer::Pending>> m_relockTasks;
    // Per-account delays (seconds) that override unlockDuration; unlocking and locking remove them.
    QHash<QUuid, double> m_relockDurations;
};

} // namespace orvelle
