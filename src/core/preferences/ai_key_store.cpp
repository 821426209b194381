/*
 * Keeps a map of last known key values beside the secret store, so that saving unchanged keys
 * makes no store call. load() fills the map, sync() compares against it, and put() does the
 * writing for sync() and remove() alike.
 */
#include "preferences/ai_key_store.h"

#include "platform/log.h"

namespace orvelle {

AIKeyStore::AIKeyStore(std::shared_ptr<SecretStore> store, QString service)
    : m_store(std::move(store)), m_service(std::move(service))
{
}

SecretReadResult AIKeyStore::load(const QString &account)
{
    SecretReadResult r = m_store->read(m_service, account);
    if (r.found())
        m_known.insert(account, r.text());
    else if (r.notFound())
        m_known.insert(account, QString());
    else {
        // Dropping a value from an earlier load matters: if it stayed, sync() could take the item
        // for up to date and skip a needed write.
        m_known.remove(account);
        log::warning("⚠️", "UserPreferences", QStringLiteral("无法读取 API Key (") + account + QStringLiteral("): ") + r.error);
    }
    return r;
}

bool AIKeyStore::sync(const QString &account, const QString &key)
{
    const auto known = m_known.constFind(account);
    if (key.isEmpty()) {
        if (known == m_known.constEnd() || known->isEmpty())
            return true;
        return put(account, key);
    }
    if (known != m_known.constEnd() && *known == key)
        return true;
    return put(account, key);
}

bool AIKeyStore::put(const QString &account, const QString &key)
{
    const SecretStatus status = key.isEmpty()
        ? m_store->remove(m_service, account)
        : m_store->store(m_service, account, key, QStringLiteral("Orvelle AI key ") + account);
    if (!status.ok()) {
        log::warning("⚠️", "UserPreferences",
                     QStringLiteral("无法保存 API Key (") + account + QStringLiteral("): ") + status.error);
        return false;
    }
    // Reached only on success, so a changed key whose write failed still differs from the known
    // value and the next sync() tries it again.
    m_known.insert(account, key);
    return true;
}

bool AIKeyStore::remove(const QString &account)
{
    return put(account, QString());
}

} // namespace orvelle
