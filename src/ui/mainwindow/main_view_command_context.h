#pragma once
// What the command palette may read and do in one main window: the window's view model, the
// settings, the message selected when the context was built, and twenty callbacks. A fresh
// context is built at every opening of the quick-search overlay; each callback names its window by
// QPointer, so a closed window gets nothing and another window is never touched.
// Main thread only.
#include "model/email_account.h"
#include "model/email_folder.h"
#include "model/email_message.h"
#include "model/email_reading_theme.h"
#include "preferences/app_interface_font_scale.h"
#include "preferences/app_visual_skin.h"

#include <functional>
#include <optional>

namespace orvelle {
class EmailViewModel;
class UserPreferences;
} // namespace orvelle

namespace orvelle::ui {

class AppNotifications;
class EmailView;

struct MainViewCommandContext {
    EmailViewModel *viewModel = nullptr;
    UserPreferences *preferences = nullptr;
    std::optional<EmailMessage> selectedMessage;
    std::function<void()> openComposeNew;
    std::function<void(const EmailMessage &)> openComposeReply;
    std::function<void(const EmailMessage &)> openComposeReplyAll;
    std::function<void(const EmailMessage &)> openComposeForward;
    std::function<void()> openSettings;
    std::function<void()> openAISettings;
    std::function<void()> openStatsDashboard;
    std::function<void()> openAccountManagement;
    std::function<void()> openActionInbox;
    std::function<void()> openFollowUpInbox;
    std::function<void()> openNotesInbox;
    std::function<void()> openAIQA;
    std::function<void()> openShortcutHelp;
    std::function<void()> triggerSync;
    std::function<void(const EmailAccount &)> selectAccount;
    std::function<void(const EmailFolder &, const EmailAccount &)> selectFolder;
    std::function<void(AppVisualSkin)> setSkin;
    std::function<void(AppInterfaceFontScale)> setFontScale;
    std::function<void(EmailReadingThemeMode)> setReadingTheme;
    std::function<void()> toggleViewMode;
};

// The context of one opening of the palette in this window; openSettings posts on the hub.
MainViewCommandContext buildCommandContext(EmailView &view, AppNotifications &notifications);

} // namespace orvelle::ui
