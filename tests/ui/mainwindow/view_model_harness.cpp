/*
 * Builds an EmailViewModel over a test fixture, creating the privacy lock, image preferences,
 * thread service and mail service it works with. The view model receives raw pointers to these and
 * to the fixture's store and preferences, so the harness owns the services and the fixture must
 * outlive it.
 */
#include "view_model_harness.h"

#include "rules/relock_timer.h"
#include "store/email_store.h"

#include <QCoreApplication>

namespace orvelle::test {

namespace {
struct NoAuthenticator : DeviceOwnerAuthenticator {
    QCoro::Task<DeviceOwnerAuthentication> authenticate(QString) override
    {
        // Completes without awaiting anything, so an unlock request fails at once instead of
        // prompting.
        co_return DeviceOwnerAuthentication::failure(std::nullopt);
    }
};
} // namespace

ViewModelHarness::ViewModelHarness(UiTestFixture &fixture)
{
    EmailStore *store = &fixture.store();
    m_images = std::make_unique<EmailImageDisplayPreferences>(fixture.defaults());
    m_lock = std::make_unique<EmailPrivacyLockService>(std::make_shared<NoAuthenticator>(),
                                                       std::make_shared<QtRelockTimer>(),
                                                       [store](const QUuid &id) { return store->account(id); });
    m_threads = std::make_unique<EmailThreadService>(fixture.database(), nullptr);
    EmailService::Options options;
    options.passwordProvider = [](const QUuid &) -> Result<std::optional<QString>, QString> {
        return std::optional<QString>();
    };
    options.proxyProvider = [] { return MailProxySettings{}; };
    m_mail = std::make_unique<EmailService>(options);
    EmailViewModel::Services s;
    s.store = store;
    s.mailService = m_mail.get();
    s.preferences = &fixture.preferences();
    s.privacyLock = m_lock.get();
    s.imageDisplayPreferences = m_images.get();
    s.threadService = m_threads.get();
    s.testHost = true;
    s.notifyNewMessage = [](const EmailMessage &) {};
    s.scheduleBadgeRefresh = [] {};
    m_vm = std::make_unique<EmailViewModel>(std::move(s));
    QCoreApplication::processEvents();
}

ViewModelHarness::~ViewModelHarness()
{
    // The view model goes first because it points into the services. The mail pool is then drained
    // while m_mail and the services declared before it still exist.
    m_vm.reset();
    m_mail->threadPool().waitForDone();
}

} // namespace orvelle::test
