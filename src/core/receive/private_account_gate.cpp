#include "receive/private_account_gate.h"

namespace orvelle {

PrivateAccountGate &PrivateAccountGate::shared()
{
    static PrivateAccountGate gate;
    return gate;
}

void PrivateAccountGate::install(LockQuery isLocked)
{
    m_isLocked = std::move(isLocked);
    notifyLockStateChanged();
}

bool PrivateAccountGate::isLocked(const EmailAccount &account) const
{
    return m_isLocked && m_isLocked(account);
}

QSet<QUuid> PrivateAccountGate::lockedAccountIds(const QList<EmailAccount> &accounts) const
{
    QSet<QUuid> ids;
    if (!m_isLocked)
        return ids;
    for (const EmailAccount &account : accounts) {
        if (m_isLocked(account))
            ids.insert(account.id);
    }
    return ids;
}

void PrivateAccountGate::notifyLockStateChanged()
{
    Q_EMIT lockStateChanged();
}

} // namespace orvelle
