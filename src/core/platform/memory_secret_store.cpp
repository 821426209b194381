/*
 * Keeps secrets in a hash keyed by service and account, with a switch that simulates failure. One
 * mutex guards the items, the failure text and the counter. While the failure text is set, store,
 * read and remove return it and leave the items alone; the inspection methods still answer.
 */
#include "platform/memory_secret_store.h"

#include <algorithm>

namespace orvelle {

SecretStatus MemorySecretStore::store(const QString &service, const QString &account, const QByteArray &secret,
                                      const QString &label)
{
    QMutexLocker lock(&m_mutex);
    if (!m_failure.isEmpty())
        return SecretStatus::failure(m_failure);
    // Replaces an item with the same key, yet the counter still rises: storing one pair twice
    // gives storeCount() 2 and itemCount() 1.
    m_items.insert({service, account}, Item{secret, label});
    ++m_storeCount;
    return SecretStatus::success();
}

SecretReadResult MemorySecretStore::read(const QString &service, const QString &account)
{
    QMutexLocker lock(&m_mutex);
    if (!m_failure.isEmpty())
        return SecretReadResult::makeFailed(m_failure);
    const auto it = m_items.constFind({service, account});
    if (it == m_items.constEnd())
        return SecretReadResult::makeNotFound();
    return SecretReadResult::makeFound(it->secret);
}

SecretStatus MemorySecretStore::remove(const QString &service, const QString &account)
{
    QMutexLocker lock(&m_mutex);
    if (!m_failure.isEmpty())
        return SecretStatus::failure(m_failure);
    m_items.remove({service, account});
    return SecretStatus::success();
}

QStringList MemorySecretStore::accounts(const QString &service) const
{
    QMutexLocker lock(&m_mutex);
    QStringList result;
    for (auto it = m_items.constBegin(); it != m_items.constEnd(); ++it) {
        if (it.key().first == service)
            result << it.key().second;
    }
    // QHash has no stable order, so sorting makes the result repeatable.
    std::sort(result.begin(), result.end());
    return result;
}

// An empty text ends the simulated failure, and the items stored before it are readable again.
void MemorySecretStore::setFailure(const QString &error)
{
    QMutexLocker lock(&m_mutex);
    m_failure = error;
}

int MemorySecretStore::itemCount() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_items.size());
}

int MemorySecretStore::storeCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_storeCount;
}

// An unknown pair gives an empty label, the same as an item stored without one.
QString MemorySecretStore::label(const QString &service, const QString &account) const
{
    QMutexLocker lock(&m_mutex);
    return m_items.value({service, account}).label;
}

} // namespace orvelle
