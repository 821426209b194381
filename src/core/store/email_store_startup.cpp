// The store's start-up sequence and its three upkeep tasks (preload, database maintenance with an
// occasional VACUUM, daily duplicate clean-up), and the collaborators these operations use.
#include "store/email_store.h"

#include "database/email_credential_store.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/timing.h"
#include "platform/user_defaults.h"
#include "transport/email_service.h"

#include <QCoroTimer>
#include <QPointer>

namespace orvelle {

void EmailStore::setServices(Services services)
{
    m_services = std::move(services);
}

EmailService &EmailStore::mailService() const
{
    return m_services.mailService ? *m_services.mailService : EmailService::shared();
}

EmailCredentialStore &EmailStore::credentialStore() const
{
    return m_services.credentials ? *m_services.credentials : EmailCredentialStore::shared();
}

UserDefaults &EmailStore::upkeepDefaults() const
{
    return m_services.defaults ? *m_services.defaults : UserDefaults::standard();
}

bool EmailStore::isUpkeepDue(const std::optional<QDateTime> &last, const QDateTime &now)
{
    if (!last)
        return true;
    return last->msecsTo(now) > upkeepIntervalSeconds * 1000;
}

void EmailStore::startStartupSequence()
{
    runStartupSequence(); // runs on by itself; nobody waits for it
}

QCoro::Task<> EmailStore::runStartupSequence()
{
    QPointer<EmailStore> self(this);
    // Each step logs its own failure and returns, so a failed step never stops the later ones.
    co_await self->loadAccounts();
    if (!self)
        co_return;
    co_await self->migrateGmailSMTPSettings();
    if (!self)
        co_return;
    co_await self->loadFolders();
    if (!self)
        co_return;
    co_await self->migrateOrphanMessagesIfNeeded();
    if (!self)
        co_return;
    self->preloadImportantFolders();
    self->runDatabaseMaintenanceTask();
    self->runDuplicateCleanupTask();
}

QCoro::Task<> EmailStore::runDatabaseMaintenanceTask()
{
    QPointer<EmailStore> self(this);
    auto sleeping = timing::sleepFor(m_services.maintenanceDelay);
    co_await sleeping;
    if (!self)
        co_return;
    UserDefaults &defaults = self->upkeepDefaults();
    const QDateTime now = clock::now();
    // dateForKey answers nullopt for a value of another type: that counts as never done.
    const bool vacuum = isUpkeepDue(defaults.dateForKey(lastSqliteVacuumDateKey), now);
    if (vacuum)
        defaults.setDate(lastSqliteVacuumDateKey, now);
    self->m_database.performMaintenance(vacuum);
}

QCoro::Task<> EmailStore::runDuplicateCleanupTask()
{
    QPointer<EmailStore> self(this);
    auto sleeping = timing::sleepFor(m_services.cleanupDelay);
    co_await sleeping;
    if (!self)
        co_return;
    UserDefaults &defaults = self->upkeepDefaults();
    const QDateTime now = clock::now();
    if (!isUpkeepDue(defaults.dateForKey(lastDuplicateCleanupDateKey), now))
        co_return;
    defaults.setDate(lastDuplicateCleanupDateKey, now);
    auto cleaning = self->deduplicateFolderMessages(std::nullopt, std::nullopt);
    const auto removed = co_await cleaning;
    if (!removed.ok())
        log::warning("⚠️", "EmailStore", QStringLiteral("后台清理重复邮件失败: ") + removed.error().description);
    else if (*removed >= 1)
        log::info("🧹", "EmailStore", QStringLiteral("后台已清理 %1 封重复邮件").arg(*removed));
}

} // namespace orvelle
