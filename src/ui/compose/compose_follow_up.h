#pragma once
// After a reply or reply to all was accepted by the server (never earlier, never for a forward or
// a scheduled message): the answered message leaves "reply later" and, when the setting asks for
// it, starts "waiting on". Installed once at start-up as the view model's after-reply hook.
#include "model/email_message.h"

#include <QCoroTask>

namespace orvelle {
class EmailStore;
class UserPreferences;
} // namespace orvelle

namespace orvelle::ui {

// store/preferences: null means the process-wide ones.
QCoro::Task<> updateFollowUpAfterReply(EmailMessage message, EmailStore *store = nullptr,
                                       UserPreferences *preferences = nullptr);
// Sets the after-reply hook of the send path (call once, before any compose window opens).
void installComposeHooks();

} // namespace orvelle::ui
