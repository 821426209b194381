#pragma once
// What the window does with fetched mail that the store reported as really new (the store
// threaded it when it saved it): the desktop notification and the automatic reply. Junk and deleted mail get none
// of them, and only an inbox's mail is offered to the automatic reply. Main thread; the tasks end
// once the view model is gone.
#include "model/email_message.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QUuid>

namespace orvelle {
class EmailViewModel;
}

namespace orvelle::newmail {

// The messages of a save's answer that deserve follow-ups (neither junk nor deleted).
QList<EmailMessage> followUpCandidates(const QList<EmailMessage> &saved);
// Notifies each message; with offerAutoReply, also hands it to the automatic reply (when the
// setting is on), one after the other.
QCoro::Task<> announce(QPointer<EmailViewModel> vm, QList<EmailMessage> fresh, bool offerAutoReply);

} // namespace orvelle::newmail
