// The store's start-up sequence and its three upkeep tasks (preload, database maintenance with an
// occasional VACUUM, daily duplicate clean-up), and the collaborators these operations use.
#include "store/email_store_upkeep.h"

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

bool EmailStoreUpkeep::isUpkeepDue(const std::optional<QDateTime> &last, const QDateTime &now)
{
    if (!last)
        return true;
    return last->msecsTo(now) > EmailStore::upkeepIntervalSeconds * 1000;
}

void EmailStoreUpkeep::startStartupSequence()
{
    m_store.awaitFirstPage();
    runStartupSequence(); // runs on by itself; nobody waits for it
}

QCoro::Task<> EmailStoreUpkeep::runStartupSequence()
{
    QPointer<EmailStore> self(&m_store);
    // Each step logs its own failure and returns, so a failed step never stops the later ones.
    // A send that a killed process left is settled before anything lists the drafts.
    if (EmailStore::settlesOutboxAtStart())
        co_await self->settleInterruptedSends();
    if (!self)
        co_return;
    co_await self->loadAccounts();
    if (!self)
        co_return;
    co_await self->migrateGmailSMTPSettings();
    if (!self)
        co_return;
    co_await self->loadFolders();
    if (!self)
        co_return;
    // The sends whose fate only the server knows, looked up beside the rest of the start.
    if (EmailStore::settlesOutboxAtStart())
        [](QPointer<EmailStore> store) -> QCoro::Task<> {
            if (store)
                co_await store->settleUnansweredSends();
        }(self);
    // No folder: no list will read a first page.
    if (self->m_folders.isEmpty())
        self->endAwaitingFirstPage();
    co_await self->migrateOrphanMessagesIfNeeded();
    if (!self)
        co_return;
    self->preloadImportantFolders();
    self->runDatabaseMaintenanceTask();
    self->runDuplicateCleanupTask();
}

QCoro::Task<> EmailStoreUpkeep::runDatabaseMaintenanceTask()
{
    QPointer<EmailStore> self(&m_store);
    auto sleeping = timing::sleepFor(m_store.m_services.maintenanceDelay);
    co_await sleeping;
    if (!self)
        co_return;
    UserDefaults &defaults = self->upkeepDefaults();
    const QDateTime now = clock::now();
    // dateForKey answers nullopt for a value of another type: that counts as never done.
    const bool vacuum = isUpkeepDue(defaults.dateForKey(EmailStore::lastSqliteVacuumDateKey), now);
    if (vacuum)
        defaults.setDate(EmailStore::lastSqliteVacuumDateKey, now);
    self->m_database.performMaintenance(vacuum);
}

QCoro::Task<> EmailStoreUpkeep::runDuplicateCleanupTask()
{
    QPointer<EmailStore> self(&m_store);
    auto sleeping = timing::sleepFor(m_store.m_services.cleanupDelay);
    co_await sleeping;
    if (!self)
        co_return;
    UserDefaults &defaults = self->upkeepDefaults();
    const QDateTime now = clock::now();
    if (!isUpkeepDue(defaults.dateForKey(EmailStore::lastDuplicateCleanupDateKey), now))
        co_return;
    defaults.setDate(EmailStore::lastDuplicateCleanupDateKey, now);
    auto cleaning = self->deduplicateFolderMessages(std::nullopt, std::nullopt);
    const auto removed = co_await cleaning;
    if (!removed.ok())
        log::warning("⚠️", "EmailStore", QStringLiteral("后台清理重复邮件失败: ") + removed.error().description);
    else if (*removed >= 1)
        log::info("🧹", "EmailStore", QStringLiteral("后台已清理 %1 封重复邮件").arg(*removed));
}

} // namespace orvelle
