/*
 * Builds the services an EmailViewModel needs on top of a test fixture's store and keeps them
 * alive while tests or screenshot scenes use them. The constructor wires them up, services() hands
 * them out as raw pointers, and loadInbox() fills the store before it brings the view model to the
 * seeded inbox. What is built from those pointers must not use them once the environment is gone.
 * The destructor first drains background work and queued events.
 */
#include "main_view_environment.h"

#include "database/email_thread_service.h"
#include "mail_seed.h"
#include "rules/email_image_display_preferences.h"
#include "rules/email_privacy_lock_service.h"
#include "rules/relock_timer.h"
#include "screenshot_registry.h"
#include "store/email_store.h"
#include "transport/email_service.h"
#include "ui_test_fixture.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QDeadlineTimer>
#include <QPointer>

namespace orvelle::test {

// The request is counted before the wait and the answer is read after it, so a test can change the
// answer while a request is pending. Refusal and cancellation give the same failure.
QCoro::Task<DeviceOwnerAuthentication> AnsweringAuthenticator::authenticate(QString)
{
    ++asked;
    if (answerAfterMs > 0)
        co_await timing::sleepFor(timing::Milliseconds(answerAfterMs));
    switch (answer) {
    case Answer::yes:
        co_return DeviceOwnerAuthentication::success();
    case Answer::no:
        co_return DeviceOwnerAuthentication::failure(std::nullopt);
    case Answer::cancel:
        co_return DeviceOwnerAuthentication::failure(std::nullopt);
    }
    co_return DeviceOwnerAuthentication::failure(std::nullopt);
}

MainViewEnvironment::MainViewEnvironment(UiTestFixture &fixture) : m_fixture(fixture)
{
    m_authenticator = std::make_shared<AnsweringAuthenticator>();
    // The lock keeps its lambda beyond this constructor, so the store's pointer is captured by
    // value; the fixture has to outlive the environment.
    EmailStore *store = &fixture.store();
    m_lock = std::make_unique<EmailPrivacyLockService>(m_authenticator, std::make_shared<QtRelockTimer>(),
                                                       [store](const QUuid &id) { return store->account(id); });
    m_images = std::make_unique<EmailImageDisplayPreferences>(fixture.defaults());
    m_threads = std::make_unique<EmailThreadService>(fixture.database(), nullptr);
    EmailService::Options o;
    o.passwordProvider = [](const QUuid &) -> Result<std::optional<QString>, QString> {
        return std::optional<QString>();
    };
    o.proxyProvider = [] { return MailProxySettings{}; };
    o.store = [] { return EmailStoreAccess::installed(); };
    m_mail = std::make_unique<EmailService>(std::move(o));
    EmailStore::Services storeServices;
    storeServices.mailService = m_mail.get();
    storeServices.defaults = &fixture.defaults();
    fixture.store().setServices(storeServices);
}

MainViewEnvironment::~MainViewEnvironment()
{
    // Finished work can post events, and handling those can start new work, so one pass is not
    // enough. At least four rounds run (0 to 3), then the loop ends at the first idle pool, or
    // after 50 rounds.
    for (int round = 0; round < 50; ++round) {
        m_mail->threadPool().waitForDone();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();
        if (round >= 3 && m_mail->threadPool().activeThreadCount() == 0)
            break;
    }
}

EmailViewModel::Services MainViewEnvironment::services()
{
    EmailViewModel::Services s;
    s.store = &m_fixture.store();
    s.mailService = m_mail.get();
    s.preferences = &m_fixture.preferences();
    s.privacyLock = m_lock.get();
    s.imageDisplayPreferences = m_images.get();
    s.threadService = m_threads.get();
    s.notifyNewMessage = [](const EmailMessage &) {};
    s.handleAutoReply = [](EmailMessage) -> QCoro::Task<> { co_return; };
    s.testHost = true;
    return s;
}

std::unique_ptr<EmailViewModel> MainViewEnvironment::makeViewModel()
{
    return std::make_unique<EmailViewModel>(services());
}

// The seed is taken by value since the coroutine can outlive the call's arguments. The view model
// is held by QPointer and checked again after the waits because it may be deleted meanwhile.
QCoro::Task<> MainViewEnvironment::loadInbox(EmailViewModel *viewModel, MailSeedResult seed)
{
    QPointer<EmailViewModel> vm(viewModel);
    EmailStore &store = m_fixture.store();
    co_await store.loadAccounts();
    co_await store.loadFolders();
    co_await store.loadMessages(seed.inbox);
    // The view model takes the store's accounts on queued turns of its own, which may come after
    // the loads above; without its account it finds no folder to select.
    if (vm && !vm->selectedAccountId())
        co_await qCoro(vm.data(), &EmailViewModel::selectedAccountIdChanged, std::chrono::seconds(20));
    if (!vm)
        co_return;
    co_await vm->loadAccounts();
    if (!vm)
        co_return;
    if (const auto inbox = vm->findFolder(seed.inbox); inbox && vm->selectedFolderId() != seed.inbox)
        vm->selectFolder(*inbox);
}

MainViewEnvironment &sceneEnvironment(UiTestFixture &fixture)
{
    // Only the call that creates the environment uses its fixture argument; later calls in the
    // scene get the same object. Resetting the pointer at scene end lets the next scene build one
    // over its own fixture.
    static MainViewEnvironment *env = nullptr;
    if (!env) {
        env = new MainViewEnvironment(fixture);
        ScreenshotRegistry::shared().atSceneEnd([] {
            delete env;
            env = nullptr;
        });
    }
    return *env;
}

bool waitUntil(const std::function<bool()> &condition)
{
    QDeadlineTimer deadline(20000);
    // The condition is tested first, so one that already holds returns true without handling any
    // event.
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

} // namespace orvelle::test
