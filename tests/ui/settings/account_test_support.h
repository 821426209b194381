#pragma once
// An account view model over a UiTestFixture's store, with an in-memory keychain (used by the store
// too), an offline mail service (or the rig's), and a privacy lock whose authenticator a test
// scripts.
#include "ui_test_fixture.h"

#include "database/email_credential_store.h"
#include "platform/memory_secret_store.h"
#include "rules/email_privacy_lock_service.h"
#include "transport/email_service.h"
#include "viewmodel/email_account_view_model.h"

#include <memory>

namespace orvelle::test {

class ScriptedOwner : public DeviceOwnerAuthenticator
{
public:
    bool allow = true;
    int asked = 0;
    QCoro::Task<DeviceOwnerAuthentication> authenticate(QString) override
    {
        ++asked;
        co_return allow ? DeviceOwnerAuthentication::success() : DeviceOwnerAuthentication::failure(std::nullopt);
    }
};

struct AccountRig {
    AccountRig();
    ~AccountRig();
    EmailAccount addStoredAccount(std::function<void(EmailAccount &)> adjust = {});
    qint64 count(const QString &sql, const QString &accountId);

    UiTestFixture fixture;
    std::shared_ptr<MemorySecretStore> secrets;
    EmailCredentialStore credentials;
    std::unique_ptr<EmailService> mail;
    std::shared_ptr<ScriptedOwner> owner;
    std::unique_ptr<EmailPrivacyLockService> lock;
    std::unique_ptr<EmailAccountViewModel> vm;
};

} // namespace orvelle::test
