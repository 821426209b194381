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

// A colour role, resolved against the palette when the row is painted.
enum class CommandColor { accent, secondary, blue, green, orange, red, purple, yellow, pink, teal, indigo, gray };

struct Command {
    QString id;
    QString title;
    std::optional<QString> subtitle;
    QString icon;
    CommandColor iconColor = CommandColor::accent;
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

namespace CommandPaletteRegistry {
inline constexpr qsizetype defaultLimit = 40;
// The commands matching every token of the query, best first (stable); the first `limit` of
// the list when the query is blank.
QList<Command> search(const QList<Command> &commands, const QString &query, qsizetype limit = defaultLimit);
} // namespace CommandPaletteRegistry

} // namespace orvelle::ui::search
