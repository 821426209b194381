#pragma once
// SecretStore on the freedesktop Secret Service through libsecret's synchronous API. Items use the
// schema "com.tarnwick.orvelle.GenericPassword" with the string attributes "service" and "account",
// in the default collection. Blocking: never call on the GUI thread. Thread-safe (libsecret is).
#include "platform/secret_store.h"

namespace orvelle {

class LibsecretSecretStore : public SecretStore
{
public:
    SecretStatus store(const QString &service, const QString &account, const QByteArray &secret,
                       const QString &label = QString()) override;
    using SecretStore::store;
    SecretReadResult read(const QString &service, const QString &account) override;
    SecretStatus remove(const QString &service, const QString &account) override;
};

} // namespace orvelle
