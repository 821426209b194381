#include "background_receive_fixture.h"

#include "platform/timing.h"
#include "platform/virtual_scheduler.h"

namespace orvelle::test {

BackgroundReceiveFixture::BackgroundReceiveFixture(bool fakeReceiver, EmailService::Options mailOptions)
{
    if (!mailOptions.proxyProvider)
        mailOptions.proxyProvider = [] { return MailProxySettings{}; };
    if (!mailOptions.passwordProvider)
        mailOptions.passwordProvider = [](const QUuid &) -> Result<std::optional<QString>, QString> {
            return std::optional<QString>();
        };
    if (!mailOptions.database)
        mailOptions.database = &store.db();
    mail = std::make_unique<EmailService>(std::move(mailOptions));

    EmailNotificationService::Dependencies n;
    n.center = &center;
    n.preferences = prefs.get();
    n.store = &store.store();
    n.gate = &gate;
    n.startDetached = [](const QString &, const QStringList &) { return true; };
    n.findExecutable = [](const QString &) { return QString(); };
    n.currentDesktop = [] { return QString(); };
    notifications = std::make_unique<EmailNotificationService>(std::move(n));

    EmailIdleService::Dependencies i;
    i.mailService = mail.get();
    i.inboxName = [](const QUuid &) { return std::optional<QString>(); };
    idle = std::make_unique<EmailIdleService>(std::move(i));

    EmailBackgroundReceiveService::Dependencies d;
    d.store = &store.store();
    d.mailService = mail.get();
    d.notificationService = notifications.get();
    d.idleService = idle.get();
    d.database = &store.db();
    d.preferences = prefs.get();
    d.hooks = &hooks;
    d.refreshBadge = [this] { ++badgeRefreshes; };
    d.startIdle = [this](const EmailAccount &account) { idleStarts.append(account.id); };
    if (fakeReceiver)
        d.receiver = [this](EmailAccount account, QString reason, bool incremental) -> QCoro::Task<void> {
            receives.append({account.id, reason, incremental, timing::scheduler().monotonicMs()});
            if (receiveDuration.count() > 0)
                co_await timing::sleepFor(receiveDuration);
        };
    service = std::make_unique<EmailBackgroundReceiveService>(std::move(d));
}

BackgroundReceiveFixture::~BackgroundReceiveFixture()
{
    service->stop();
    if (auto *time = dynamic_cast<timing::VirtualScheduler *>(&timing::scheduler())) {
        using namespace std::chrono_literals;
        time->advance(24h);
    }
}

QUuid BackgroundReceiveFixture::addAccount(bool enabled)
{
    return store.addAccount(false, enabled);
}

void BackgroundReceiveFixture::publishAccounts()
{
    await(store.store().loadAccounts());
}

int BackgroundReceiveFixture::receivesWith(const QString &reason) const
{
    int n = 0;
    for (const ReceiveCall &c : receives)
        if (c.reason == reason)
            ++n;
    return n;
}

} // namespace orvelle::test
