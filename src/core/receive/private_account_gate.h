#pragma once
// PrivateAccountGate: the receive services' question "is this private account locked now?".
// The lock itself lives above this layer; start-up installs its answer with install() and
// forwards its change announcements to notifyLockStateChanged(). Until then (and in MCP mode)
// nothing is locked. Notifications of a locked account show only generic texts; the badge leaves
// locked accounts out and recounts on every lock change. Main thread.
#include "model/email_account.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QUuid>
#include <functional>

namespace orvelle {

class PrivateAccountGate : public QObject
{
    Q_OBJECT
public:
    // True when the account is locked (a private account that is not unlocked in this run).
    using LockQuery = std::function<bool(const EmailAccount &account)>;

    static PrivateAccountGate &shared();
    using QObject::QObject;

    // An empty query means nothing is locked. Announces a lock change.
    void install(LockQuery isLocked);
    bool isInstalled() const { return bool(m_isLocked); }

    bool isLocked(const EmailAccount &account) const;
    QSet<QUuid> lockedAccountIds(const QList<EmailAccount> &accounts) const;

    // Called whenever the lock state of any account changed.
    void notifyLockStateChanged();

Q_SIGNALS:
    void lockStateChanged();

private:
    LockQuery m_isLocked;
};

} // namespace orvelle
