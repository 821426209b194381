/*
 * Builds the surroundings a view-model test needs and drives its asynchronous work from the test's
 * thread. The fixture wires the privacy lock, mail service and preferences to one store, then
 * hands raw pointers to them to each view model it makes, so the fixture has to outlive those view
 * models. Accounts are written to the database first and then loaded through the store, which is
 * how they reach its published list. The latch holds background jobs at a chosen point, while the
 * spin helper keeps events flowing until a condition holds.
 */
#include "view_model_fixture.h"

#include "database/email_account_row.h"
#include "platform/clock.h"
#include "platform/uuid.h"
#include "rules/relock_timer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

namespace orvelle::test {

// The returned closure keeps a pointer to this latch, so the latch must outlive every job that may
// still call it.
std::function<void()> JobLatch::probe()
{
    return [this] {
        // Counted before any waiting, so entered() already includes a job that is being held. With
        // a hold count of 1, the first job gets 1 and waits; the second gets 2 and returns.
        const int number = ++m_entered;
        if (number > m_holdCount)
            return;
        std::unique_lock lock(m_mutex);
        // The predicate covers spurious wake-ups and a release that came first: m_open stays true
        // once set, so a later job doesn't block.
        m_released.wait(lock, [this] { return m_open; });
    };
}

void JobLatch::release()
{
    {
        // Setting the flag under the mutex keeps a job from missing the wake-up between testing
        // m_open and going to sleep.
        std::lock_guard lock(m_mutex);
        m_open = true;
    }
    m_released.notify_all();
}

// The condition is tested before any event is processed, so one that already holds returns true
// without running the loop.
bool spinUntil(const std::function<bool()> &condition)
{
    QDeadlineTimer deadline(20000);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // processEvents() does not deliver deferred deletions here, so objects passed to
        // deleteLater() would otherwise stay alive while spinning.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

EmailService::Options offlineMailOptions()
{
    EmailService::Options o;
    // An empty optional inside a successful result means "no password", which differs from a
    // lookup that failed with an error string.
    o.passwordProvider = [](const QUuid &) -> Result<std::optional<QString>, QString> {
        return std::optional<QString>();
    };
    o.proxyProvider = [] { return MailProxySettings{}; };
    o.store = [] { return EmailStoreAccess::installed(); };
    return o;
}

EmailService::Options rigMailOptions(const QString &password)
{
    EmailService::Options o = offlineMailOptions();
    o.passwordProvider = [password](const QUuid &) -> Result<std::optional<QString>, QString> {
        return std::optional<QString>(password);
    };
    o.imapTimeoutSeconds = 30;
    return o;
}

ViewModelFixture::ViewModelFixture(const QString &name, bool manualClock, EmailService::Options mailOptions,
                                   const QString &databasePath)
    : m_data(name, databasePath)
{
    // Without the manual clock m_clock stays null, and so does the pointer clock() returns.
    if (manualClock)
        m_clock = std::make_unique<timing::VirtualScheduler>(clock::fromSeconds(1'700'000'000.0));
    m_secrets = std::make_shared<MemorySecretStore>();
    m_preferences = std::make_unique<UserPreferences>(m_data.defaults(), m_secrets);
    m_images = std::make_unique<EmailImageDisplayPreferences>(m_data.defaults());
    m_authenticator = std::make_shared<ScriptedAuthenticator>();
    EmailStore *store = &m_data.store();
    // The lookup keeps a raw store pointer; m_data is declared before m_lock and thus destroyed
    // after it.
    m_lock = std::make_unique<EmailPrivacyLockService>(m_authenticator, std::make_shared<QtRelockTimer>(),
                                                       [store](const QUuid &id) { return store->account(id); });
    m_threads = std::make_unique<EmailThreadService>(m_data.db(), nullptr);
    m_mail = std::make_unique<EmailService>(std::move(mailOptions));
    EmailStore::Services storeServices;
    storeServices.mailService = m_mail.get();
    storeServices.defaults = &m_data.defaults();
    m_data.store().setServices(storeServices);
}

ViewModelFixture::~ViewModelFixture()
{
    // The mail service must outlive the work it started: let every session call come back and
    // its task run to the end before the service goes.
    for (int round = 0; round < 50; ++round) {
        // There is no time limit here, so a job still blocked in this pool would hang the
        // teardown; release it first.
        m_mail->threadPool().waitForDone();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();
        // At least four rounds run, because delivering a finished job's result can start further
        // work in the pool. Fifty rounds is the ceiling.
        if (round >= 3 && m_mail->threadPool().activeThreadCount() == 0)
            break;
    }
}

EmailViewModel::Services ViewModelFixture::services()
{
    EmailViewModel::Services s;
    s.store = &m_data.store();
    s.mailService = m_mail.get();
    s.preferences = m_preferences.get();
    s.privacyLock = m_lock.get();
    s.imageDisplayPreferences = m_images.get();
    s.threadService = m_threads.get();
    s.idle = &m_idle;
    s.notifyNewMessage = [this](const EmailMessage &m) { notified.append(m); };
    s.handleAutoReply = [this](EmailMessage m) -> QCoro::Task<> {
        autoReplied.append(m);
        co_return;
    };
    return s;
}

std::unique_ptr<EmailViewModel> ViewModelFixture::makeViewModel(std::function<void(EmailViewModel::Services &)> adjust,
                                                                bool subscribed)
{
    EmailViewModel::Services s = services();
    // Changes must be made now, since the services are moved into the view model next.
    if (adjust)
        adjust(s);
    auto vm = std::make_unique<EmailViewModel>(std::move(s));
    if (!subscribed) {
        // Dropping the handles ends the subscriptions.
        for (const QMetaObject::Connection &c : vm->cancellables())
            QObject::disconnect(c);
        vm->setCancellables({});
        // The start-up's own deliveries are queued: let them land before the test begins.
        QCoreApplication::processEvents();
    }
    return vm;
}

EmailAccount ViewModelFixture::addAccount(std::function<void(EmailAccount &)> adjust)
{
    EmailAccount a({.emailAddress = QStringLiteral("me@example.org"),
                    .imapHost = QStringLiteral("imap.example.org"),
                    .smtpHost = QStringLiteral("smtp.example.org"),
                    .isDefault = true,
                    .applyPreset = false});
    if (adjust)
        adjust(a);
    m_data.db().write([&](SqliteConnection &c) { EmailAccountRow::upsert(c, a); });
    await(m_data.store().loadAccounts());
    return a;
}

EmailFolder ViewModelFixture::addFolder(const QUuid &accountId, const QString &path, EmailFolderType type)
{
    return m_data.addFolder(accountId, path, type);
}

void ViewModelFixture::publishFolders()
{
    await(m_data.store().loadFolders());
}

void ViewModelFixture::loadFolderIntoStore(const QUuid &folderId, int expected)
{
    await(m_data.store().loadMessages(folderId, false));
    // Further pages are fetched until the expected count is reached. A page that adds nothing ends
    // the loop, so too high an expectation stops quietly with fewer messages.
    while (m_data.store().messages().value(folderId).size() < expected) {
        const qsizetype before = m_data.store().messages().value(folderId).size();
        await(m_data.store().loadMessages(folderId, true));
        if (m_data.store().messages().value(folderId).size() == before)
            break;
    }
}

QList<EmailMessage> ViewModelFixture::seedMessages(const QUuid &accountId, const QUuid &folderId, int count,
                                                   const QString &prefix, int readEvery)
{
    QList<EmailMessage> list;
    list.reserve(count);
    for (int i = 0; i < count; ++i) {
        // Message ids depend only on prefix and index, so a second call with the same prefix
        // repeats them.
        EmailMessage m = StoreFixture::message(accountId, folderId, -60.0 * i,
                                               QStringLiteral("<%1-%2@example.org>").arg(prefix).arg(i));
        m.subject = QStringLiteral("%1 %2").arg(prefix).arg(i);
        // With readEvery 3 and count 5, messages 0 and 3 are read. Testing for a positive value
        // first avoids a modulo by zero.
        m.isRead = readEvery > 0 && i % readEvery == 0;
        list.append(m);
    }
    m_data.saveMany(list);
    return list;
}

} // namespace orvelle::test
