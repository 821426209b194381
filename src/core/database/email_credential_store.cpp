/*
 * Saves, reads and removes secrets through a SecretStore backend, with an in-memory cache in
 * front. The public methods for passwords, webhook secrets and AI keys only choose the service and
 * account texts; the work is done by the private save, read and remove. A save reaches the cache
 * only after the backend took it, and a read asks the backend only when the cache has no entry.
 * Saving and reading report failure by throwing, removing by returning false.
 */
#include "database/email_credential_store.h"

#include "platform/log.h"
#include "platform/text.h"
#include "platform/uuid.h"

namespace orvelle {

// These texts are part of how a stored item is found: after a change to one, items saved under the
// old text would read as absent.
const QString EmailCredentialStore::service = QStringLiteral("com.pellor.email");
const QString EmailCredentialStore::webhookService = QStringLiteral("com.pellor.email.webhook");
const QString EmailCredentialStore::aiKeyService = QStringLiteral("com.pellor.email.ai");
const QString EmailCredentialStore::legacyAIKeyAccount = QStringLiteral("aiAPIToken");

EmailCredentialError::EmailCredentialError(Code code, QString reason) : m_code(code), m_reason(std::move(reason))
{
    // Built once here because what() returns a bare pointer and may not throw; m_what keeps the
    // bytes alive as long as the error object.
    m_what = description().toUtf8();
    if (!m_reason.isEmpty())
        m_what += ": " + m_reason.toUtf8();
}

QString EmailCredentialError::description() const
{
    switch (m_code) {
    case Code::saveFailed:
        return QStringLiteral("保存密钥失败");
    case Code::readFailed:
        return QStringLiteral("读取密钥失败");
    case Code::invalidData:
        return QStringLiteral("密钥数据无效");
    }
    return QString();
}

EmailCredentialStore &EmailCredentialStore::shared()
{
    static EmailCredentialStore instance(SecretStore::shared());
    return instance;
}

EmailCredentialStore::EmailCredentialStore(std::shared_ptr<SecretStore> backend) : m_backend(std::move(backend)) {}

QString EmailCredentialStore::cacheKey(const QString &service, const QString &account)
{
    // The bar keeps pairs apart: without it, "a" with "bc" and "ab" with "c" would share one
    // entry.
    return service + QLatin1Char('|') + account;
}

void EmailCredentialStore::save(const QString &service, const QString &account, const QString &value,
                                const QString &label)
{
    const SecretStatus status = m_backend->store(service, account, value.toUtf8(), label);
    if (!status.ok()) {
        // The stored item (if any) is unchanged; a cached copy of it stays valid.
        throw EmailCredentialError(EmailCredentialError::Code::saveFailed, status.error);
    }
    QMutexLocker lock(&m_cacheLock);
    m_cache.insert(cacheKey(service, account), value);
}

std::optional<QString> EmailCredentialStore::read(const QString &service, const QString &account)
{
    const QString key = cacheKey(service, account);
    {
        // The block ends the lock before the backend is asked. Two threads that miss the same key
        // at once may therefore both ask it.
        QMutexLocker lock(&m_cacheLock);
        const auto it = m_cache.constFind(key);
        if (it != m_cache.constEnd())
            return *it;
    }
    const SecretReadResult result = m_backend->read(service, account);
    if (result.notFound())
        return std::nullopt;
    if (result.failed())
        throw EmailCredentialError(EmailCredentialError::Code::readFailed, result.error);
    // An item that exists but is empty counts as invalid, not as absent. Bad UTF-8 is refused
    // before the conversion, as fromUtf8 would put replacement characters in and return a wrong
    // secret without an error.
    if (result.secret.isEmpty() || !text::isValidUtf8(result.secret))
        throw EmailCredentialError(EmailCredentialError::Code::invalidData);
    const QString value = QString::fromUtf8(result.secret);
    QMutexLocker lock(&m_cacheLock);
    m_cache.insert(key, value);
    return value;
}

bool EmailCredentialStore::remove(const QString &service, const QString &account)
{
    // The entry is dropped before the status is looked at, so after a failed removal the next read
    // asks the backend again and finds what it really holds.
    const SecretStatus status = m_backend->remove(service, account);
    {
        QMutexLocker lock(&m_cacheLock);
        m_cache.remove(cacheKey(service, account));
    }
    if (!status.ok()) {
        log::warning("⚠️", "EmailCredentialStore", QStringLiteral("删除密钥失败: ") + status.error);
        return false;
    }
    return true;
}

void EmailCredentialStore::savePassword(const QString &password, const QUuid &accountId)
{
    // The label is passed on saving only; reading and removing go by service and account.
    save(service, uuid::toText(accountId), password, QStringLiteral("Orvelle mail account password"));
}

std::optional<QString> EmailCredentialStore::password(const QUuid &accountId)
{
    return read(service, uuid::toText(accountId));
}

bool EmailCredentialStore::deletePassword(const QUuid &accountId)
{
    return remove(service, uuid::toText(accountId));
}

void EmailCredentialStore::saveWebhookSecret(const QString &secret, const QUuid &webhookId)
{
    save(webhookService, uuid::toText(webhookId), secret, QStringLiteral("Orvelle webhook signing secret"));
}

std::optional<QString> EmailCredentialStore::webhookSecret(const QUuid &webhookId)
{
    return read(webhookService, uuid::toText(webhookId));
}

bool EmailCredentialStore::deleteWebhookSecret(const QUuid &webhookId)
{
    return remove(webhookService, uuid::toText(webhookId));
}

// The account text is used as given, so reading and deleting need the very text used here: the
// same UUID in another letter case makes another cache key.
void EmailCredentialStore::saveAIKey(const QString &key, const QString &account)
{
    save(aiKeyService, account, key, QStringLiteral("Orvelle AI service key"));
}

std::optional<QString> EmailCredentialStore::aiKey(const QString &account)
{
    return read(aiKeyService, account);
}

bool EmailCredentialStore::deleteAIKey(const QString &account)
{
    return remove(aiKeyService, account);
}

} // namespace orvelle
