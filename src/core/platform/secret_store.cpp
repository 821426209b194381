/*
 * Keeps the process-wide secret store behind one mutex: shared() builds the libsecret backend on
 * first use, and callers hold their own shared_ptr, so a store replaced by setShared() lives until
 * they let go.
 */
#include "platform/secret_store.h"

#include "platform/libsecret_secret_store.h"

#include <QMutex>

namespace orvelle {

namespace {
QMutex sharedMutex;
std::shared_ptr<SecretStore> &installed()
{
    static std::shared_ptr<SecretStore> store;
    return store;
}
} // namespace

SecretStore::~SecretStore() = default;

std::shared_ptr<SecretStore> SecretStore::shared()
{
    QMutexLocker lock(&sharedMutex);
    if (!installed())
        installed() = std::make_shared<LibsecretSecretStore>();
    return installed();
}

void SecretStore::setShared(std::shared_ptr<SecretStore> store)
{
    QMutexLocker lock(&sharedMutex);
    installed() = std::move(store);
}

} // namespace orvelle
