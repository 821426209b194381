#pragma once
// The palette's values: the section a command belongs to, the command record, and the context
// the main mail view hands to the palette (its state and actions). Commands own copies of what
// their handler needs. Main thread only.
#include "model/email_account.h"
#include "model/email_folder.h"
#include "model/email_message.h"
#include "model/email_reading_theme.h"
#include "model/email_template.h"
#include "preferences/app_interface_font_scale.h"
#include "preferences/app_visual_skin.h"

#include <QString>
#include <array>
#include <functional>
#include <optional>

namespace orvelle {
class EmailViewModel;
class UserPreferences;
} // namespace orvelle

namespace orvelle::ui::search {

enum class PaletteSection { message, compose, navigation, view, templates, settings };

inline constexpr std::array<PaletteSection, 6> allPaletteSections{PaletteSection::message,    PaletteSection::compose,
                                                                  PaletteSection::navigation, PaletteSection::view,
                                                                  PaletteSection::templates,  PaletteSection::settings};
QString rawValue(PaletteSection section);
// Exactly the six case names ("Message" gives none).
std::optional<PaletteSection> paletteSectionFromRaw(const QString &raw);
// Looked up afresh on every call ("command.section.message", fallback "当前邮件", …).
QString title(PaletteSection section);

// A colour role, resolved against the palette when the row is painted; skinAccent is the accent
// of `skin`.
enum class CommandColor {
    accent,
    secondary,
    blue,
    green,
    orange,
    red,
    purple,
    yellow,
    pink,
    teal,
    indigo,
    gray,
    skinAccent
};
struct PaletteColor {
    CommandColor role = CommandColor::accent;
    AppVisualSkin skin = AppVisualSkin::mist;
    PaletteColor(CommandColor r = CommandColor::accent, AppVisualSkin s = AppVisualSkin::mist) : role(r), skin(s) {}
};

struct Command {
    QString id;
    QString title;
    std::optional<QString> subtitle;
    QString icon;
    PaletteColor iconColor;
    PaletteSection group = PaletteSection::message;
    QString keywords;
    std::optional<QString> shortcutHint;
    std::function<void()> handler;
};

// Built by the main mail view whenever it shows the overlay; dropped with it.
struct CommandContext {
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
    // Counts the use, opens a new message and inserts the template there.
    std::function<void(const EmailTemplate &)> openComposeWithTemplate;
};

// What the message commands do, installed by the composition (the view model's message actions
// and the follow-up service); a missing one makes its command do nothing. Each starts its work
// and returns at once.
struct PaletteMessageActions {
    std::function<void(const EmailMessage &)> archive;
    std::function<void(const EmailMessage &)> toggleStar;
    // Acts on the window's selected message.
    std::function<void()> markSelectedAsUnread;
    std::function<void(const EmailMessage &)> markAsRead;
    std::function<void(const EmailMessage &, const QDateTime &)> snooze;
    std::function<void(const EmailMessage &)> unsnooze;
    std::function<void(const EmailMessage &, const QDateTime &)> setReplyLater;
    std::function<void(const EmailMessage &)> clearReplyLater;
    std::function<void(const EmailMessage &, const QDateTime &)> setWaitingOn;
    std::function<void(const EmailMessage &)> clearWaitingOn;
    // Deletes without deleting on the server.
    std::function<void(const EmailMessage &)> deleteMessage;
};
void installPaletteMessageActions(PaletteMessageActions actions);
// The templates the catalogue offers (TemplateStore::shared() unless a test installs others).
void installPaletteTemplateSource(std::function<QList<EmailTemplate>()> templates);

namespace CommandPaletteRegistry {
inline constexpr qsizetype defaultLimit = 40;
// Every command for the context: message (only with a selected message), compose, navigation,
// view, templates and settings, in this order.
QList<Command> commands(const CommandContext &context);
// The commands matching every token of the query, best first (stable); the first `limit` of
// the list when the query is blank.
QList<Command> search(const QList<Command> &commands, const QString &query, qsizetype limit = defaultLimit);
} // namespace CommandPaletteRegistry

} // namespace orvelle::ui::search
