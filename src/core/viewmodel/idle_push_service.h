#pragma once
// What the window's view model needs of the push (IDLE) service: starting an account's push loop
// and the status changes it reports. shared() adapts the process's push service; tests install a
// recording one. statusChanged may be emitted from any
// thread with the raw status text; receivers connect with Qt::QueuedConnection.
#include "model/email_account.h"
#include "receive/email_idle_service.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>
#include <optional>

namespace orvelle {

// The push status of one account is the push service's own `IdleStatus` (raw texts "idle",
// "connecting", "reconnecting", "unsupported", "stopped"; `idleStatusFromRawValue` is exact).
QList<IdleStatus> allIdleStatuses();
inline QString rawValue(IdleStatus status)
{
    return idleStatusRawValue(status);
}

class IdlePushService : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // The push service of the process (EmailIdleService::shared()) behind this interface.
    static IdlePushService &shared();
    // Starts the account's push loop (stopping a running one of the same account first). Never fails.
    virtual void startIdle(const EmailAccount &account) = 0;

Q_SIGNALS:
    void statusChanged(QUuid accountId, QString status);
};

} // namespace orvelle
