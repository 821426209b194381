#pragma once
// Generic-password items keyed by (service, account), as kept by the desktop's Secret Service.
// SecretStore is the interface; LibsecretSecretStore (libsecret_secret_store.h) is the real backend
// and MemorySecretStore (memory_secret_store.h) the one for tests. There is no plain-text fallback:
// without a Secret Service every call fails with a readable error.
// Calls block (D-Bus round trips): run them off the GUI thread. Backends are thread-safe.
// Secrets never appear in error texts or log lines.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>

namespace orvelle {

// Outcome of store/remove: ok, or failed with a readable reason.
struct SecretStatus {
    QString error;
    bool ok() const { return error.isEmpty(); }
    static SecretStatus success() { return {}; }
    static SecretStatus failure(const QString &text) { return {text}; }
};

// Outcome of read: found (with the secret), not found, or failed (locked, no service, ...).
struct SecretReadResult {
    enum class Status { found, notFound, failed };
    Status status = Status::notFound;
    QByteArray secret;
    QString error;

    bool found() const { return status == Status::found; }
    bool notFound() const { return status == Status::notFound; }
    bool failed() const { return status == Status::failed; }
    // The secret as UTF-8 text (found only).
    QString text() const { return QString::fromUtf8(secret); }

    static SecretReadResult makeFound(QByteArray secret) { return {Status::found, std::move(secret), {}}; }
    static SecretReadResult makeNotFound() { return {Status::notFound, {}, {}}; }
    static SecretReadResult makeFailed(const QString &text) { return {Status::failed, {}, text}; }
};

class SecretStore
{
public:
    virtual ~SecretStore();

    // Creates the item or replaces its secret in place (one call; never delete-then-add).
    virtual SecretStatus store(const QString &service, const QString &account, const QByteArray &secret,
                               const QString &label = QString()) = 0;
    SecretStatus store(const QString &service, const QString &account, const QString &secret,
                       const QString &label = QString())
    {
        return store(service, account, secret.toUtf8(), label);
    }
    virtual SecretReadResult read(const QString &service, const QString &account) = 0;
    // Removing a missing item succeeds.
    virtual SecretStatus remove(const QString &service, const QString &account) = 0;

    // Process-wide store: the libsecret backend unless setShared() installed another (tests).
    static std::shared_ptr<SecretStore> shared();
    // Installs a store for shared(); nullptr goes back to the libsecret backend.
    static void setShared(std::shared_ptr<SecretStore> store);
};

} // namespace orvelle
