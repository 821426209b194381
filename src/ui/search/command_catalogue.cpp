// The palette's catalogue: every command with its id, title (key and fallback), symbol, colour,
// search words, badge and action, built from the context at the moment of the call.
#include "database/template_store.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "platform/uuid.h"
#include "preferences/setting_table.h"
#include "preferences/user_preferences.h"
#include "receive/snooze_duration.h"
#include "ui/common/ui_text.h"
#include "ui/search/palette_command.h"
#include "viewmodel/email_view_model.h"

#include <QPointer>

namespace orvelle::ui::search {

namespace {

// Holds the one set of actions that the message handlers share. Being a function-local static, it
// is built on first use, whatever the order of static initialisation. Until
// installPaletteMessageActions() fills it, its functions are empty and those handlers do nothing.
PaletteMessageActions &messageActions()
{
    static PaletteMessageActions actions;
    return actions;
}

// Holds the template provider in the same way. The default lambda reaches TemplateStore::shared()
// only when it is called, so a source installed before the first commands() call keeps the
// catalogue away from the store.
std::function<QList<EmailTemplate>()> &templateSource()
{
    static std::function<QList<EmailTemplate>()> source = [] { return TemplateStore::shared().templates(); };
    return source;
}

// Keys are ASCII while fallbacks hold Chinese text, hence the two decoders: Latin-1 would turn
// each UTF-8 byte of a fallback into a character of its own.
QString t(const char *key, const char *fallback)
{
    return text(QString::fromLatin1(key), QString::fromUtf8(fallback));
}

// The text is looked up first and the argument filled in afterwards, so the translation decides
// where the name stands in the title.
QString formatted(const char *key, const char *fallback, const QString &argument)
{
    return format(t(key, fallback), argument);
}

// Callers whose id, icon or keywords are computed pass "" and assign those fields on the returned
// command. The hint is stored as display text; no key is bound here.
Command make(const char *id, QString title, std::optional<QString> subtitle, const char *icon, PaletteColor color,
             PaletteSection group, const char *keywords, const char *hint, std::function<void()> handler)
{
    Command c;
    c.id = QString::fromLatin1(id);
    c.title = std::move(title);
    c.subtitle = std::move(subtitle);
    c.icon = QString::fromLatin1(icon);
    c.iconColor = color;
    c.group = group;
    c.keywords = QString::fromUtf8(keywords);
    // nullptr means no hint and leaves the optional absent; an empty string would make a hint that
    // is present but blank.
    if (hint)
        c.shortcutHint = QString::fromUtf8(hint);
    c.handler = std::move(handler);
    return c;
}

// Calls an installed message action with the captured message, if one is installed.
template<typename Fn, typename... Args> std::function<void()> call(Fn PaletteMessageActions::*member, Args... args)
{
    // Captures the member pointer and copies of the arguments, not the function itself. The action
    // is looked up when the command runs, so a command built before the actions were installed or
    // replaced still uses the current ones.
    return [member, args...] {
        if (const auto &fn = messageActions().*member)
            fn(args...);
    };
}

// Runs parallel to presetNames: the index joins a preset to its id suffix, so both arrays must
// keep the same order and length.
const std::array<SnoozeDuration::Value, 4> presets{SnoozeDuration::oneHour, SnoozeDuration::tonight,
                                                   SnoozeDuration::tomorrow, SnoozeDuration::nextWeek};
// These names become part of command ids, so they stay independent of the translated preset
// titles.
const std::array<const char *, 4> presetNames{"oneHour", "tonight", "tomorrow", "nextWeek"};

// Builds the commands for the selected message, or none without a selection. Titles, icons and the
// cancel entries reflect the message as it was at this call; a later change shows only in a newly
// built list.
QList<Command> messageCommands(const CommandContext &context)
{
    QList<Command> out;
    if (!context.selectedMessage)
        return out;
    // The handlers capture this copy, so they keep acting on this message even if the selection
    // moves on or the context is gone.
    const EmailMessage m = *context.selectedMessage;
    const QString subject = m.subject;
    const QString sender = m.from.displayString();
    const auto S = PaletteSection::message;
    out.append(make("message.archive", t("command.message.archive", "归档当前邮件"), subject, "archivebox",
                    CommandColor::blue, S, "archive 归档 guidang a e", "E", call(&PaletteMessageActions::archive, m)));
    // Title and icon name the effect of running the command: a starred message offers removal with
    // star.slash. The id stays the same in both states.
    out.append(make("message.toggle_star",
                    m.isStarred ? t("command.message.unstar", "取消星标") : t("command.message.star", "添加星标"),
                    subject, m.isStarred ? "star.slash" : "star", CommandColor::yellow, S, "star 星标 xingbiao s", "S",
                    call(&PaletteMessageActions::toggleStar, m)));
    // The toggle handler may outlive the view model. QPointer becomes null when that object is
    // destroyed, which the handler can test; a raw pointer would dangle.
    QPointer<EmailViewModel> viewModel = context.viewModel;
    out.append(
        make("message.toggle_read",
             m.isRead ? t("command.message.mark_unread", "标记为未读") : t("command.message.mark_read", "标记为已读"),
             subject, m.isRead ? "envelope.badge" : "envelope.open", CommandColor::secondary, S,
             "read unread 已读 未读 u", "U", [m, viewModel] {
                 // The captured read state picks the direction, matching the title shown. Marking
                 // as read takes the captured message and needs no selection check.
                 if (!m.isRead) {
                     if (const auto &fn = messageActions().markAsRead)
                         fn(m);
                     return;
                 }
                 // Only while the message of the command is still the one selected.
                 const auto selected = viewModel ? viewModel->selectedMessage() : std::nullopt;
                 // markSelectedAsUnread takes no message and acts on whatever is selected. Without
                 // the id comparison, a selection that moved from A to B after the list was built
                 // would mark B as unread. With no view model or no selection nothing happens.
                 if (selected && selected->id == m.id)
                     if (const auto &fn = messageActions().markSelectedAsUnread)
                         fn();
             }));
    // Reply and reply all show the sender as subtitle, whereas the other message commands show the
    // subject.
    out.append(make("message.reply", t("command.message.reply", "回复"), sender, "arrowshape.turn.up.left",
                    CommandColor::blue, S, "reply 回复 huifu r", "R", [context, m] {
                        // The context is captured by value, so its callbacks stay callable after
                        // the caller's context is dropped. These compose actions come from the
                        // context, not from the installed message actions.
                        if (context.openComposeReply)
                            context.openComposeReply(m);
                    }));
    out.append(make("message.reply_all", t("command.message.reply_all", "全部回复"), sender,
                    "arrowshape.turn.up.left.2", CommandColor::blue, S, "reply all 全部回复", nullptr, [context, m] {
                        if (context.openComposeReplyAll)
                            context.openComposeReplyAll(m);
                    }));
    out.append(make("message.forward", t("command.message.forward", "转发"), subject, "arrowshape.turn.up.right",
                    CommandColor::blue, S, "forward 转发 zhuanfa f", "F", [context, m] {
                        if (context.openComposeForward)
                            context.openComposeForward(m);
                    }));
    // The handler passes no message: openAIQA takes no argument, so the captured copy plays no
    // part here.
    out.append(make("message.ask_ai", t("command.message.ask_ai", "对这封邮件提问 (AI 问答)"), subject,
                    "sparkles.square.filled.on.square", CommandColor::blue, S, "ai ask question 问答 wenda", "Ctrl+/",
                    [context] {
                        if (context.openAIQA)
                            context.openAIQA();
                    }));
    // Adds one snooze command per preset. With i = 1 the preset is tonight and the id becomes
    // message.snooze.tonight.
    for (size_t i = 0; i < presets.size(); ++i) {
        const SnoozeDuration preset(presets[i]);
        Command c = make("", formatted("command.message.snooze.format", "稍后提醒 · %@", preset.title()), subject, "",
                         CommandColor::purple, S, "snooze 稍后提醒 shaohou", nullptr, [m, preset] {
                             // The wake-up time is taken when the command runs.
                             if (const auto date = preset.date())
                                 if (const auto &fn = messageActions().snooze)
                                     fn(m, *date);
                         });
        // The id and icon were passed as "" because both depend on the preset; they must be set
        // before the command is appended, as append stores a copy.
        c.id = QStringLiteral("message.snooze.") + QLatin1String(presetNames[i]);
        c.icon = preset.icon();
        out.append(c);
    }
    // Offered whenever a snooze time is stored. The time is not compared with the clock, so one
    // already past still brings up the entry.
    if (m.snoozedUntil)
        out.append(make("message.snooze.cancel", text(QStringLiteral("snooze.cancel")), subject, "bell.slash",
                        CommandColor::purple, S, "snooze cancel 取消稍后提醒", nullptr,
                        call(&PaletteMessageActions::unsnooze, m)));
    // Adds the same presets again for replying later, with a fixed icon and the same "L" hint on
    // all four. The ids differ from the snooze ones by their prefix, as in
    // message.reply_later.tonight.
    for (size_t i = 0; i < presets.size(); ++i) {
        const SnoozeDuration preset(presets[i]);
        Command c =
            make("", formatted("command.message.reply_later.format", "稍后回复 · %@", preset.title()), subject,
                 "arrowshape.turn.up.left.circle", CommandColor::blue, S, "reply later 稍后回复 l", "L", [m, preset] {
                     // The date is computed when the command runs, so a palette left open does not
                     // use a stale time. If the preset yields no date, nothing is set.
                     if (const auto date = preset.date())
                         if (const auto &fn = messageActions().setReplyLater)
                             fn(m, *date);
                 });
        c.id = QStringLiteral("message.reply_later.") + QLatin1String(presetNames[i]);
        out.append(c);
    }
    // Depends on the reply-later time alone; a snoozed message without one does not get this
    // entry.
    if (m.replyLaterUntil)
        out.append(make("message.reply_later.cancel", t("followup.reply_later.cancel", "取消「稍后回复」"), subject,
                        "arrow.uturn.backward.circle", CommandColor::blue, S, "reply later cancel 取消稍后回复",
                        nullptr, call(&PaletteMessageActions::clearReplyLater, m)));
    // One id serves both directions; waitingSince, absent or set, picks the title here and the
    // action in the handler.
    out.append(make("message.waiting_on.toggle",
                    m.waitingSince ? t("followup.waiting_on.cancel", "取消「等对方回复」")
                                   : t("followup.waiting_on.title", "等对方回复"),
                    subject, "hourglass", CommandColor::orange, S, "waiting on 等对方 w", "W", [m] {
                        // The direction follows the captured message, so it agrees with the title
                        // even if the state has changed since. The start of waiting is the moment
                        // of running, not of building.
                        if (!m.waitingSince) {
                            if (const auto &fn = messageActions().setWaitingOn)
                                fn(m, clock::now());
                        } else if (const auto &fn = messageActions().clearWaitingOn) {
                            fn(m);
                        }
                    }));
    out.append(make("message.delete", t("command.message.delete", "删除当前邮件"), subject, "trash", CommandColor::red,
                    S, "delete 删除 shanchu", "⌫", call(&PaletteMessageActions::deleteMessage, m)));
    return out;
}

// Wraps a copy of a context action. Unlike call(), it binds the action as it is when the list is
// built. An empty one still gives a listed command, which then does nothing, instead of
// std::function throwing bad_function_call.
std::function<void()> run(const std::function<void()> &action)
{
    return [action] {
        if (action)
            action();
    };
}

// Returns seven fixed entries, followed by one per account in the view model's order.
QList<Command> navigationCommands(const CommandContext &c)
{
    const auto S = PaletteSection::navigation;
    QList<Command> out{
        make("nav.action_inbox", t("action.inbox.title", "行动收件箱"), std::nullopt, "checklist", CommandColor::green,
             S, "action inbox 行动 todo 待办", nullptr, run(c.openActionInbox)),
        make("nav.followup_inbox", t("followup.inbox.title", "跟进收件箱"), std::nullopt, "tray.full",
             CommandColor::orange, S, "followup 跟进 reply later waiting", nullptr, run(c.openFollowUpInbox)),
        make("nav.notes_inbox", t("notes.inbox.title", "内部备注"), std::nullopt, "note.text", CommandColor::indigo, S,
             "notes 备注 内部 note memo", nullptr, run(c.openNotesInbox)),
        make("nav.stats", t("stats.title", "邮件统计"), std::nullopt, "chart.bar", CommandColor::indigo, S,
             "stats 统计 dashboard", nullptr, run(c.openStatsDashboard)),
        make("nav.account_management", t("email.account.management", "账号管理"), std::nullopt,
             "person.crop.circle.badge.plus", CommandColor::blue, S, "account 账号 management", nullptr,
             run(c.openAccountManagement)),
        make("nav.sync", t("email.sync", "同步"), std::nullopt, "arrow.clockwise", CommandColor::secondary, S,
             "sync 同步 refresh", nullptr, run(c.triggerSync)),
        make("nav.shortcuts_help", t("shortcuts.help.title", "键盘快捷键"), std::nullopt, "keyboard",
             CommandColor::secondary, S, "shortcuts help 快捷键 ?", "?", run(c.openShortcutHelp)),
    };
    // Without a view model the account entries are left out, while the fixed ones remain.
    const QList<EmailAccount> accounts = c.viewModel ? c.viewModel->accounts() : QList<EmailAccount>();
    for (const EmailAccount &account : accounts) {
        // The account is captured by value, so the handler does not depend on the accounts list,
        // which ends with this function.
        Command cmd = make("", formatted("command.nav.switch_account", "切换到账号 · %@", account.emailAddress),
                           account.displayName, "tray.full", CommandColor::blue, S, "", nullptr, [c, account] {
                               if (c.selectAccount)
                                   c.selectAccount(account);
                           });
        // The id is built from the account's UUID, so it survives a changed address or display
        // name and stays distinct for accounts that share either.
        cmd.id = QStringLiteral("nav.account.") + uuid::toText(account.id);
        // Both address and display name go into the search words, since the title holds only the
        // address and search() does not look at subtitles.
        cmd.keywords = QStringLiteral("account 账号 ") + account.emailAddress + u' ' + account.displayName;
        out.append(cmd);
    }
    return out;
}

// Lists the skins, font scales and reading themes, then the view mode switch. The current choice
// carries "✓" in the shortcut hint, a slot these commands have no other use for.
QList<Command> viewCommands(const CommandContext &c)
{
    const auto S = PaletteSection::view;
    QList<Command> out;
    // Without preferences mist counts as current and gets the mark, unlike font scale and reading
    // theme, where nothing is marked then.
    const AppVisualSkin current = c.preferences ? c.preferences->visualSkin() : AppVisualSkin::mist;
    for (const AppVisualSkin skin : allAppVisualSkins()) {
        // The skin travels inside the colour, so the row can be painted in the accent of the skin
        // it offers and not of the active one.
        Command cmd =
            make("", formatted("command.view.set_skin", "切换皮肤 · %@", displayName(skin)), localizedDescription(skin),
                 "", PaletteColor(CommandColor::skinAccent, skin), S, "", skin == current ? "✓" : nullptr, [c, skin] {
                     if (c.setSkin)
                         c.setSkin(skin);
                 });
        // The raw value, not the translated name, forms the id, so it does not change with the
        // interface language.
        cmd.id = QStringLiteral("view.skin.") + rawValue(skin);
        cmd.icon = iconName(skin);
        // Holds both the displayed name and the raw value, so a skin is found by either.
        cmd.keywords = QStringLiteral("skin theme 皮肤 ") + displayName(skin) + u' ' + rawValue(skin);
        out.append(cmd);
    }
    // The stored texts are compared, so a text naming no case marks none.
    const QString storedScale =
        c.preferences ? c.preferences->value(Setting::appInterfaceFontScale).toString() : QString();
    for (const AppInterfaceFontScale scale : allAppInterfaceFontScales()) {
        Command cmd = make("", formatted("command.view.set_font_scale", "界面大小 · %@", displayName(scale)),
                           std::nullopt, "textformat.size", CommandColor::secondary, S, "",
                           storedScale == rawValue(scale) ? "✓" : nullptr, [c, scale] {
                               if (c.setFontScale)
                                   c.setFontScale(scale);
                           });
        cmd.id = QStringLiteral("view.font_scale.") + rawValue(scale);
        cmd.keywords = QStringLiteral("font size 字号 界面大小 ") + rawValue(scale);
        out.append(cmd);
    }
    // Read as text and compared like the font scale; without preferences the text is empty.
    const QString storedTheme =
        c.preferences ? c.preferences->value(Setting::emailReadingThemeMode).toString() : QString();
    for (const EmailReadingThemeMode mode : allEmailReadingThemeModes()) {
        // The raw value serves as the suffix of the title key, the fallback for a missing
        // translation, the id suffix, a search word and the text compared with the stored setting.
        const QString raw = rawValue(mode);
        Command cmd = make(
            "", formatted("command.view.set_reading_theme", "阅读主题 · %@", text(QStringLiteral("theme.") + raw, raw)),
            std::nullopt, "doc.text", CommandColor::secondary, S, "", storedTheme == raw ? "✓" : nullptr, [c, mode] {
                if (c.setReadingTheme)
                    c.setReadingTheme(mode);
            });
        cmd.id = QStringLiteral("view.reading_theme.") + raw;
        cmd.keywords = QStringLiteral("reading theme 阅读主题 ") + raw;
        out.append(cmd);
    }
    // A missing view model counts as list mode. The title and icon then name the mode to switch
    // to: in list mode the entry offers the conversation view.
    const bool list = !c.viewModel || c.viewModel->viewMode() == EmailViewModel::ViewMode::list;
    out.append(make("view.toggle_mode",
                    list ? t("view.mode.conversation", "切到会话视图") : t("view.mode.list", "切到列表视图"),
                    std::nullopt, list ? "bubble.left.and.bubble.right" : "list.bullet", CommandColor::secondary, S,
                    "view mode list conversation 列表 会话", nullptr, run(c.toggleViewMode)));
    return out;
}

// Offers the first 20 templates in the order of the source, so with 25 templates the last five are
// absent and no query finds them.
QList<Command> templateCommands(const CommandContext &c)
{
    QList<Command> out;
    // The first call returns the installed function and the second runs it. An empty function
    // gives no templates.
    const QList<EmailTemplate> templates = templateSource() ? templateSource()() : QList<EmailTemplate>();
    for (qsizetype i = 0; i < templates.size() && i < 20; ++i) {
        const EmailTemplate tpl = templates[i];
        // A template without a subject shows the start of its body, cut at 40, so the row still
        // tells templates with similar names apart.
        const QString subtitle = !tpl.subject.isEmpty() ? tpl.subject : text::graphemePrefix(tpl.body, 40);
        Command cmd = make("", formatted("command.template.compose_with", "用模板撰写 · %@", tpl.name), subtitle,
                           "doc.text.fill", CommandColor::purple, PaletteSection::templates, "", nullptr, [c, tpl] {
                               // Composes with the template (counted), not an empty message.
                               if (c.openComposeWithTemplate)
                                   c.openComposeWithTemplate(tpl);
                           });
        cmd.id = QStringLiteral("template.insert.") + uuid::toText(tpl.id);
        cmd.keywords = QStringLiteral("template 模板 ") + tpl.name;
        out.append(cmd);
    }
    return out;
}

} // namespace

// Replaces the whole set, not single members: an action left empty in the new set is disabled even
// if the old set had it. Commands already built follow the new set, since they look actions up
// when run.
void installPaletteMessageActions(PaletteMessageActions actions)
{
    messageActions() = std::move(actions);
}

// Takes effect at the next commands() call; template commands already built keep their captured
// copies. An empty function turns the template entries off.
void installPaletteTemplateSource(std::function<QList<EmailTemplate>()> templates)
{
    templateSource() = std::move(templates);
}

// The order of appending matters to search(): a blank query returns the head of this list and
// equal scores keep its order. A selected message with no snooze or reply-later time gives 17
// entries, compose one and navigation seven, so 25 come before any account or view entry, leaving
// 15 places under the default limit of 40.
QList<Command> CommandPaletteRegistry::commands(const CommandContext &c)
{
    QList<Command> all = messageCommands(c);
    all.append(make("compose.new", t("command.compose.new", "新建邮件"), std::nullopt, "square.and.pencil",
                    CommandColor::accent, PaletteSection::compose, "compose new 新建 撰写 xinjian c", "C",
                    run(c.openComposeNew)));
    all += navigationCommands(c);
    all += viewCommands(c);
    all += templateCommands(c);
    all.append(make("settings.open", t("settings.title", "打开设置"), std::nullopt, "gear", CommandColor::secondary,
                    PaletteSection::settings, "settings 设置 prefs", "Ctrl+,", run(c.openSettings)));
    all.append(make("settings.ai", t("command.settings.ai", "AI 服务设置"), std::nullopt, "sparkles",
                    CommandColor::blue, PaletteSection::settings, "ai settings 模型 服务", nullptr,
                    run(c.openAISettings)));
    return all;
}

} // namespace orvelle::ui::search
