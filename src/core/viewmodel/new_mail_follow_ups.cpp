/*
 * Drops junk and deleted mail from a save's answer, then notifies each remaining message and
 * offers it to the automatic reply.
 */
#include "viewmodel/new_mail_follow_ups.h"

#include "preferences/user_preferences.h"
#include "receive/email_notification_service.h"
#include "store/email_store.h"
#include "viewmodel/email_view_model.h"

namespace orvelle::newmail {

QList<EmailMessage> followUpCandidates(const QList<EmailMessage> &saved)
{
    QList<EmailMessage> fresh;
    for (const EmailMessage &m : saved)
        if (!m.isSpam && !m.isDeleted)
            fresh.append(m);
    return fresh;
}

QCoro::Task<> announce(QPointer<EmailViewModel> vm, QList<EmailMessage> fresh, bool offerAutoReply)
{
    for (const EmailMessage &m : fresh) {
        // Checked for every message, because the view model may go away while the previous reply
        // is awaited.
        if (!vm)
            co_return;
        const EmailViewModel::Services &services = vm->services();
        if (services.notifyNewMessage)
            services.notifyNewMessage(m);
        else
            vm->notificationService().notifyNewMessage(m);
        // Read anew each round: switching the setting off midway stops the remaining replies, not
        // the notifications.
        if (!offerAutoReply || !vm->preferences().get<Setting::emailAutoReplyEnabled>() || !services.handleAutoReply)
            continue;
        auto replying = services.handleAutoReply(m);
        co_await std::move(replying);
    }
}

} // namespace orvelle::newmail
