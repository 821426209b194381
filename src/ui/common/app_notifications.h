#pragma once
// The application's process-local notifications: one hub that views post to and observe, instead
// of reaching each other. Posting emits at once on the calling (main) thread; a post with no
// observer does nothing.
//   openSettings             the settings shortcut, the delegate, the main view -> the root view
//   openComposeWindow        File > New Message, a stand-alone window's reply   -> the main view
//   openEmailWindow          (nothing posts it yet)                             -> the main view
//   emailDeepLinkOpened      the delegate, 0.1 s after a link arrived           -> the main view
//   shortcutConfigDidChange  the delegate, 0.1 s after any settings change      -> (nobody yet)
// The payloads are typed and never leave the process. Main thread only.
#include "model/email_deep_link.h"
#include "model/email_message.h"

#include <QObject>

namespace orvelle::ui {

class AppNotifications : public QObject
{
    Q_OBJECT
public:
    static AppNotifications &shared();

    void postOpenSettings() { Q_EMIT openSettings(); }
    // A new message.
    void postOpenComposeWindow() { Q_EMIT openComposeWindow(std::nullopt, std::nullopt); }
    // A reply to a message, optionally with a body written elsewhere (a message window's quick reply).
    void postOpenComposeReply(const orvelle::EmailMessage &replyTo, const std::optional<QString> &body)
    {
        Q_EMIT openComposeWindow(replyTo, body);
    }
    void postOpenEmailWindow(const orvelle::EmailMessage &message) { Q_EMIT openEmailWindow(message); }
    void postEmailDeepLinkOpened(const orvelle::EmailDeepLink &link) { Q_EMIT emailDeepLinkOpened(link); }
    void postShortcutConfigDidChange() { Q_EMIT shortcutConfigDidChange(); }

Q_SIGNALS:
    void openSettings();
    void openComposeWindow(const std::optional<orvelle::EmailMessage> &replyTo, const std::optional<QString> &body);
    void openEmailWindow(const orvelle::EmailMessage &message);
    void emailDeepLinkOpened(const orvelle::EmailDeepLink &link);
    void shortcutConfigDidChange();
};

} // namespace orvelle::ui
