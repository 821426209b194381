/*
 * Builds an account view model whose store, mail service, credentials and privacy lock are
 * connected without a real keychain or owner prompt. The constructor puts its credentials and mail
 * service into the fixture's store, loads the accounts and only then creates the view model. Tests
 * add accounts through the store and count rows directly in the database.
 */
#include "account_test_support.h"

#include "platform/uuid.h"
#include "rules/relock_timer.h"
#include "store/email_store.h"
#include "transport/email_store_access.h"

namespace orvelle::test {

AccountRig::AccountRig() : secrets(std::make_shared<MemorySecretStore>()), credentials(secrets)
{
    EmailService::Options options;
    // Answers successfully with no password, so a missing password is not reported as an error.
    options.passwordProvider = [](const QUuid &) -> Result<std::optional<QString>, QString> {
        return std::optional<QString>();
    };
    options.proxyProvider = [] { return MailProxySettings{}; };
    options.store = [] { return EmailStoreAccess::installed(); };
    options.imapTimeoutSeconds = 30;
    mail = std::make_unique<EmailService>(std::move(options));
    // The current services are copied and two are replaced, so the fixture's others stay in place.
    EmailStore::Services services = fixture.store().services();
    services.credentials = &credentials;
    services.mailService = mail.get();
    fixture.store().setServices(services);
    owner = std::make_shared<ScriptedOwner>();
    EmailStore *store = &fixture.store();
    lock = std::make_unique<EmailPrivacyLockService>(owner, std::make_shared<QtRelockTimer>(),
                                                     [store](const QUuid &id) { return store->account(id); });
    QCoro::waitFor(store->loadAccounts());
    vm = std::make_unique<EmailAccountViewModel>(EmailAccountViewModel::Services{store, mail.get(), &credentials});
}

AccountRig::~AccountRig() = default;

EmailAccount AccountRig::addStoredAccount(std::function<void(EmailAccount &)> adjust)
{
    EmailAccount a({.emailAddress = QStringLiteral("me@example.org"),
                    .displayName = QStringLiteral("Me"),
                    .serviceType = EmailServiceType::custom,
                    .imapHost = QStringLiteral("imap.example.org"),
                    .smtpHost = QStringLiteral("smtp.example.org"),
                    .applyPreset = false});
    // Changes must come before addAccount, or they would not be stored.
    if (adjust)
        adjust(a);
    QCoro::waitFor(fixture.store().addAccount(a));
    // Refreshes the view model, since the account was added behind its back.
    vm->loadAccounts();
    return a;
}

qint64 AccountRig::count(const QString &sql, const QString &accountId)
{
    return fixture.database().read([&](SqliteConnection &db) { return db.scalar(sql, {accountId}).toInteger(); });
}

} // namespace orvelle::test
