#pragma once
// EmailCredentialStore: the secrets of the system, kept out of the database in the Secret Service
// (platform/secret_store): account passwords under "com.pellor.email", webhook signing secrets
// under "com.pellor.email.webhook" and AI provider keys under "com.pellor.email.ai"; the account
// attribute is the owner's UUID text (canonical upper case), or "aiAPIToken" for the legacy AI key.
//
// A cache in front of the backend answers repeated reads (key "<service>|<account>"); absence is
// never cached. Saving replaces the item in place in one backend call, so a failed save leaves the
// previous secret as it was. A read that fails (locked keyring, no Secret Service) throws
// readFailed: it is never reported as "no secret".
// Thread-safe: the cache has its own lock, never held during a backend call. Backend calls block
// on D-Bus; callers on the GUI thread should run them in a worker. Secrets never reach log lines
// or error texts.
#include "platform/secret_store.h"

#include <QHash>
#include <QMutex>
#include <QString>
#include <QUuid>
#include <exception>
#include <memory>
#include <optional>

namespace orvelle {

class EmailCredentialError : public std::exception
{
public:
    enum class Code { saveFailed, readFailed, invalidData };

    EmailCredentialError(Code code, QString reason = QString());
    Code code() const { return m_code; }
    // The backend's reason (no secret in it).
    QString reason() const { return m_reason; }
    QString description() const;
    const char *what() const noexcept override { return m_what.constData(); }

private:
    Code m_code;
    QString m_reason;
    QByteArray m_what;
};

class EmailCredentialStore
{
public:
    static const QString service;        // "com.pellor.email"
    static const QString webhookService; // "com.pellor.email.webhook"
    static const QString aiKeyService;   // "com.pellor.email.ai"
    // Account text of the legacy single AI token.
    static const QString legacyAIKeyAccount; // "aiAPIToken"

    // Process-wide store over SecretStore::shared(), created on first use.
    static EmailCredentialStore &shared();
    explicit EmailCredentialStore(std::shared_ptr<SecretStore> backend);

    // Throw EmailCredentialError::saveFailed.
    void savePassword(const QString &password, const QUuid &accountId);
    // nullopt when no item exists; throws readFailed or invalidData (not UTF-8).
    std::optional<QString> password(const QUuid &accountId);
    // Removes the item and the cache entry; a missing item is no error. False when the backend
    // failed (logged); the cache entry is dropped either way.
    bool deletePassword(const QUuid &accountId);

    void saveWebhookSecret(const QString &secret, const QUuid &webhookId);
    std::optional<QString> webhookSecret(const QUuid &webhookId);
    bool deleteWebhookSecret(const QUuid &webhookId);

    // AI keys: account = the profile's UUID text, or legacyAIKeyAccount.
    void saveAIKey(const QString &key, const QString &account);
    std::optional<QString> aiKey(const QString &account);
    bool deleteAIKey(const QString &account);

    static QString cacheKey(const QString &service, const QString &account);

private:
    void save(const QString &service, const QString &account, const QString &value, const QString &label);
    std::optional<QString> read(const QString &service, const QString &account);
    bool remove(const QString &service, const QString &account);

    std::shared_ptr<SecretStore> m_backend;
    QMutex m_cacheLock;
    QHash<QString, QString> m_cache;
};

} // namespace orvelle
