/*
 * Updates the answered message in the store once its reply has gone out. The hook filters on the
 * reply type and starts a coroutine, which edits a copy of the message and writes it back only if
 * something changed. A failed write is logged and goes no further.
 */
#include "ui/compose/compose_follow_up.h"

#include "platform/clock.h"
#include "platform/log.h"
#include "preferences/user_preferences.h"
#include "store/email_store.h"
#include "viewmodel/pending_send_delivery.h"

namespace orvelle::ui {

QCoro::Task<> updateFollowUpAfterReply(EmailMessage message, EmailStore *store, UserPreferences *preferences)
{
    EmailStore &target = store ? *store : EmailStore::shared();
    UserPreferences &settings = preferences ? *preferences : UserPreferences::shared();
    // Prefers the stored message, since the caller's copy may be older; that copy serves when the
    // store returns none.
    EmailMessage current = target.message(message.id).value_or(message);
    bool changed = false;
    if (current.replyLaterUntil) {
        current.replyLaterUntil.reset();
        changed = true;
    }
    // An existing waiting time is kept, so a second reply does not restart it.
    if (settings.get<Setting::followUpAutoWaitingOnReply>() && !current.waitingSince) {
        current.waitingSince = clock::now();
        changed = true;
    }
    if (!changed)
        co_return;
    auto updating = target.updateMessage(current, EmailStore::UserStateChange::apply);
    const auto updated = co_await std::move(updating);
    if (!updated)
        log::error("❌", "EmailComposeWindow", QStringLiteral("更新跟进状态失败: ") + updated.error().description);
}

void installComposeHooks()
{
    setAfterReplySentHook([](const EmailMessage &message, ReplyDraftReplyType type) {
        if (type != ReplyDraftReplyType::reply && type != ReplyDraftReplyType::replyAll)
            return;
        auto updating = updateFollowUpAfterReply(message);
        QCoro::connect(std::move(updating), &EmailStore::shared(), [] {});
    });
}

} // namespace orvelle::ui
