#pragma once
// SecretStore kept in memory, for tests. setFailure() makes every call fail with the given text
// (a locked or unreachable Secret Service), so callers' failure paths can be tested. Thread-safe.
#include "platform/secret_store.h"

#include <QHash>
#include <QMutex>
#include <QPair>

namespace orvelle {

class MemorySecretStore : public SecretStore
{
public:
    SecretStatus store(const QString &service, const QString &account, const QByteArray &secret,
                       const QString &label = QString()) override;
    using SecretStore::store;
    SecretReadResult read(const QString &service, const QString &account) override;
    SecretStatus remove(const QString &service, const QString &account) override;

    void setFailure(const QString &error);
    int itemCount() const;
    QStringList accounts(const QString &service) const; // sorted
    int storeCount() const; // calls of store() that succeeded
    QString label(const QString &service, const QString &account) const;

private:
    struct Item {
        QByteArray secret;
        QString label;
    };
    mutable QMutex m_mutex;
    QHash<QPair<QString, QString>, Item> m_items;
    QString m_failure;
    int m_storeCount = 0;
};

} // namespace orvelle
