/*
 * Builds an EmailViewModel over the fixture's store, with the other services owned by the rig. The
 * constructor makes those services first, hands raw pointers to them to the view model, then loads
 * accounts and folders and sets the accounts. The view model is the last member declared, so it is
 * destroyed before the services it points to.
 */
#include "sidebar_test_support.h"

#include "rules/relock_timer.h"
#include "store/email_store.h"
#include "transport/email_store_access.h"
#include "ui_test_fixture.h"

namespace orvelle::test {

namespace {
class RefusingAuthenticator : public DeviceOwnerAuthenticator
{
public:
    QCoro::Task<DeviceOwnerAuthentication> authenticate(QString) override
    {
        // Refuses at once, with no detail attached.
        co_return DeviceOwnerAuthentication::failure(std::nullopt);
    }
};
} // namespace

SidebarViewModelRig::SidebarViewModelRig(UiTestFixture &fixture, QObject *parent) : QObject(parent)
{
    EmailService::Options options;
    // A success that holds no password, as opposed to a failed lookup.
    options.passwordProvider = [](const QUuid &) -> Result<std::optional<QString>, QString> {
        return std::optional<QString>();
    };
    options.proxyProvider = [] { return MailProxySettings{}; };
    options.store = [] { return EmailStoreAccess::installed(); };
    m_mail = std::make_unique<EmailService>(std::move(options));
    m_images = std::make_unique<EmailImageDisplayPreferences>(fixture.defaults());
    EmailStore *store = &fixture.store();
    m_lock = std::make_unique<EmailPrivacyLockService>(std::make_shared<RefusingAuthenticator>(),
                                                       std::make_shared<QtRelockTimer>(),
                                                       [store](const QUuid &id) { return store->account(id); });
    m_threads = std::make_unique<EmailThreadService>(fixture.database(), nullptr);
    EmailViewModel::Services services;
    services.store = store;
    services.mailService = m_mail.get();
    services.preferences = &fixture.preferences();
    services.privacyLock = m_lock.get();
    services.imageDisplayPreferences = m_images.get();
    services.threadService = m_threads.get();
    services.testHost = true;
    m_viewModel = std::make_unique<EmailViewModel>(std::move(services));
    // The seed wrote rows only: the store publishes them now.
    QCoro::waitFor(store->loadAccounts());
    QCoro::waitFor(store->loadFolders());
    // accounts() is read here once, so both loads have to be finished by now.
    m_viewModel->setAccounts(store->accounts());
}

SidebarViewModelRig::~SidebarViewModelRig() = default;

} // namespace orvelle::test
