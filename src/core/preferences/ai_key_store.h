#pragma once
// The API keys of the AI settings in the SecretStore, under one service, with what is known of
// each item: its stored value, or "unknown" when reading it failed (locked keyring, no Secret
// Service). sync() never deletes an item whose value is unknown, so a failed read at start can
// never wipe stored keys. Main thread; the SecretStore calls are synchronous.
#include "platform/secret_store.h"

#include <QHash>
#include <QString>
#include <memory>

namespace orvelle {

class AIKeyStore
{
public:
    AIKeyStore(std::shared_ptr<SecretStore> store, QString service);

    // Reads the item and records what is now known of it.
    SecretReadResult load(const QString &account);
    // Makes the item hold `key`: a non-empty key is stored when it differs from the known value;
    // an empty key removes a known non-empty item and leaves an unknown one alone. True when the
    // store holds `key` afterwards (or, for an unknown item and an empty key, was left as it was).
    bool sync(const QString &account, const QString &key);
    // Stores a non-empty key, or removes the item for an empty one, whatever is known (an explicit
    // choice of the user). True on success.
    bool put(const QString &account, const QString &key);
    // Removes the item (its owner was deleted). True on success.
    bool remove(const QString &account);
    bool isUnknown(const QString &account) const { return !m_known.contains(account); }

private:
    std::shared_ptr<SecretStore> m_store;
    QString m_service;
    QHash<QString, QString> m_known; // account -> stored value ("" = no item)
};

} // namespace orvelle
