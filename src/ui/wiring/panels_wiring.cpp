/*
 * Supplies the main window with the content for its overlays, sheets, bars and panels menu, and
 * the message window with its view. Installation only registers functions; widgets and shared
 * services are reached later, when the window calls a creator with itself and a parent. Menu
 * entries either set a flag in the window's state or open a separate dialog directly. Views report
 * back through signals whose handlers hold a QPointer to the window, since it may be destroyed
 * first. Palette commands carry no window, so they use the one remembered when its palette was
 * last created.
 */
#include "ui/wiring/panels_wiring.h"

#include "aipanels/rule_command.h"
#include "database/contact_store.h"
#include "database/email_stats_service.h"
#include "followup/email_action_store.h"
#include "followup/email_follow_up_service.h"
#include "followup/email_internal_note_service.h"
#include "preferences/user_preferences.h"
#include "receive/private_account_gate.h"
#include "receive/snooze_service.h"
#include "rules/email_privacy_lock_service.h"
#include "rules/email_rule_service.h"
#include "rules/sender_profile_service.h"
#include "store/email_store.h"
#include "ui/ai/ai_chat_sidebar_view.h"
#include "ui/ai/email_qa_overlay_view.h"
#include "ui/app/email_window_manager.h"
#include "ui/common/app_notifications.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/ui_text.h"
#include "ui/followup/action_inbox_view.h"
#include "ui/followup/follow_up_inbox_view.h"
#include "ui/followup/notes_inbox_view.h"
#include "ui/followup/sender_profile_view.h"
#include "ui/followup/tag_cloud_view.h"
#include "ui/mainwindow/email_bulk_action_bar.h"
#include "ui/mainwindow/email_stats_dashboard.h"
#include "ui/mainwindow/email_view.h"
#include "ui/mainwindow/idle_status_badge.h"
#include "ui/mainwindow/main_view_command_context.h"
#include "ui/mainwindow/main_view_sheets.h"
#include "ui/mainwindow/main_view_state.h"
#include "ui/mainwindow/shortcut_help_view.h"
#include "ui/onboarding/email_dashboard_view.h"
#include "ui/onboarding/email_home_view.h"
#include "ui/onboarding/feature_intro_view.h"
#include "ui/onboarding/welcome_view.h"
#include "ui/reader/email_avatar_view.h"
#include "ui/reader/independent_email_view.h"
#include "ui/search/advanced_search_panel.h"
#include "ui/search/quick_search_overlay.h"
#include "viewmodel/home_dashboard.h"

#include <QDialog>
#include <QMenu>
#include <QPointer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvelle::ui {

namespace {

// A dialog-shaped view shown inside a sheet: it becomes a plain child, and its own close
// (done/accept/reject) closes the sheet.
class SheetHolder : public QWidget
{
    Q_OBJECT
public:
    // Takes over a dialog that was created without a parent. Whatever way the dialog finishes,
    // accepted or rejected, leads to the same dismissRequested signal, so the result code is not
    // passed on.
    SheetHolder(QDialog *content, QWidget *parent) : QWidget(parent)
    {
        // Derived from the content's name, so a dialog called "stats" gets a holder called
        // "statsHolder".
        setObjectName(content->objectName() + QStringLiteral("Holder"));
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        // Qt::Widget replaces the dialog's window flags; with them it would remain a top-level
        // window instead of filling the layout. The holder also becomes its owner here.
        content->setParent(this, Qt::Widget);
        layout->addWidget(content);
        connect(content, &QDialog::finished, this, &SheetHolder::dismissRequested);
    }

Q_SIGNALS:
    void dismissRequested();
};

// The window whose palette ran last: the palette's message commands act in it.
QPointer<EmailView> &paletteWindow()
{
    // A QPointer, so closing the remembered window leaves null here and not a dangling address.
    static QPointer<EmailView> view;
    return view;
}

// Collects the accounts that are locked at the time of the call, in account order. The result is a
// copy: a lock set or lifted afterwards does not change a list already handed out.
QList<QUuid> lockedAccountIds(EmailView &view)
{
    QList<QUuid> out;
    for (const EmailAccount &a : view.viewModel().accounts())
        if (view.viewModel().privacyLockService().isLocked(a.id))
            out << a.id;
    return out;
}

QWidget *quickSearch(EmailView &view, QWidget *parent)
{
    // Must be set whenever a palette is created, because the message actions in
    // installPaletteActions look up their view model through it. With two windows open, they act
    // on the one whose palette was created last.
    paletteWindow() = &view;
    EmailViewModel &vm = view.viewModel();
    // The lock test can be called long after this function returns, so the service is held by a
    // guarded pointer. Once the service is gone, the test answers false for every account.
    QPointer<EmailPrivacyLockService> lock(&vm.privacyLockService());
    auto *overlay = new search::QuickSearchOverlay(
        search::QuickSearchMail::of(vm, [lock](const QUuid &id) { return lock && lock->isLocked(id); }),
        buildCommandContext(view, AppNotifications::shared()), parent);
    QPointer<EmailView> w(&view);
    // Closing goes through the window's state: the overlay asks, and the state flag is what
    // changes. The overlay is the connection's context object, so the connection ends with it.
    QObject::connect(overlay, &search::QuickSearchOverlay::closeRequested, overlay, [w] {
        if (w)
            w->state().setShowQuickSearch(false);
    });
    return overlay;
}

QWidget *questionAnswer(EmailView &view, QWidget *parent)
{
    // The overlay needs a message to ask about. With nothing selected the creator returns null, so
    // callers must accept that no widget was made.
    const std::optional<EmailMessage> message = view.viewModel().selectedMessage();
    if (!message)
        return nullptr;
    return new EmailQAOverlayView(*message, view.viewModel().selectedFolderId(), nullptr, parent);
}

void installPaletteActions()
{
    // Resolved on each call and not captured once, because the palette's window changes. It yields
    // null before any palette has been created and after the remembered window is destroyed; the
    // actions built on it then do nothing.
    auto vm = []() -> EmailViewModel * { return paletteWindow() ? &paletteWindow()->viewModel() : nullptr; };
    search::PaletteMessageActions a;
    a.archive = [vm](const EmailMessage &m) {
        if (EmailViewModel *v = vm())
            v->archiveMessage(m);
    };
    a.toggleStar = [vm](const EmailMessage &m) {
        if (EmailViewModel *v = vm())
            v->toggleStar(m);
    };
    a.markSelectedAsUnread = [vm] {
        if (EmailViewModel *v = vm())
            v->markSelectedAsUnread();
    };
    a.markAsRead = [vm](const EmailMessage &m) {
        if (EmailViewModel *v = vm())
            v->markAsRead(m);
    };
    a.deleteMessage = [vm](const EmailMessage &m) {
        if (EmailViewModel *v = vm())
            v->deleteMessage(m, false);
    };
    // From here on the actions go to shared services and need no window, so they work even when
    // vm() would give null.
    a.snooze = [](const EmailMessage &m, const QDateTime &until) { SnoozeService::shared().snooze(m, until); };
    a.unsnooze = [](const EmailMessage &m) { SnoozeService::shared().unsnooze(m); };
    a.setReplyLater = [](const EmailMessage &m, const QDateTime &until) {
        EmailFollowUpService::shared().setReplyLater(m, until);
    };
    a.clearReplyLater = [](const EmailMessage &m) { EmailFollowUpService::shared().clearReplyLater(m); };
    a.setWaitingOn = [](const EmailMessage &m, const QDateTime &since) {
        EmailFollowUpService::shared().setWaitingOn(m, since);
    };
    a.clearWaitingOn = [](const EmailMessage &m) { EmailFollowUpService::shared().clearWaitingOn(m); };
    search::installPaletteMessageActions(std::move(a));
}

void installSheets()
{
    setSheetCreator(MainViewSheet::statsDashboard, [](EmailView &view, QWidget *parent) -> QWidget * {
        // The locked accounts are gathered anew each time the sheet is created. The dashboard gets
        // no parent here because SheetHolder adopts it.
        return new SheetHolder(new EmailStatsDashboard(EmailStatsService::shared(), lockedAccountIds(view)), parent);
    });
    setSheetCreator(MainViewSheet::shortcutHelp, [](EmailView &, QWidget *parent) -> QWidget * {
        return new SheetHolder(new ShortcutHelpView, parent);
    });
    setSheetCreator(MainViewSheet::followUpInbox, [](EmailView &view, QWidget *parent) -> QWidget * {
        auto *inbox = new FollowUpInboxView(EmailFollowUpService::shared(), SnoozeService::shared(),
                                            view.viewModel().emailStore(), view.viewModel().preferences(),
                                            PrivateAccountGate::shared(), parent);
        QPointer<EmailView> w(&view);
        // The inbox emits the whole message, while the notes and action inboxes below hand over an
        // id only; the window has a separate selection method for each. The inbox is the context
        // object, so the connection is dropped with it.
        QObject::connect(inbox, &FollowUpInboxView::messageSelected, inbox, [w](const EmailMessage &m) {
            if (w)
                w->selectFromFollowUpInbox(m);
        });
        return inbox;
    });
    setSheetCreator(MainViewSheet::notesInbox, [](EmailView &view, QWidget *parent) -> QWidget * {
        auto *inbox = new NotesInboxView(EmailInternalNoteService::shared(), view.viewModel().emailStore(),
                                         PrivateAccountGate::shared(), parent);
        QPointer<EmailView> w(&view);
        QObject::connect(inbox, &NotesInboxView::messageSelected, inbox, [w](const QUuid &id) {
            if (w)
                w->selectFromNotesInbox(id);
        });
        return inbox;
    });
    setSheetCreator(MainViewSheet::actionInbox, [](EmailView &view, QWidget *parent) -> QWidget * {
        auto *inbox = new ActionInboxView(EmailActionStore::shared(), view.viewModel().emailStore(),
                                          PrivateAccountGate::shared(), parent);
        QPointer<EmailView> w(&view);
        QObject::connect(inbox, &ActionInboxView::itemSelected, inbox, [w](const EmailActionItem &item) {
            if (w)
                w->selectFromActionInbox(item.messageId);
        });
        return inbox;
    });
    setSheetCreator(MainViewSheet::senderProfile, [](EmailView &view, QWidget *parent) -> QWidget * {
        // The contact has to be in the window's state before this sheet is created; without one
        // there is nothing to show and the creator returns null. The value is copied, so clearing
        // the state later leaves it intact while the view is being built.
        const auto contact = view.state().senderProfileContact();
        if (!contact)
            return nullptr;
        SenderProfileView::Services services{SenderProfileService::shared(), ContactStore::shared(),
                                             view.viewModel().preferences(), view.viewModel().emailStore(),
                                             PrivateAccountGate::shared()};
        // The flag before the parent is the super privacy setting negated: mode on passes false,
        // mode off passes true. It is read once, so a change made while the sheet is open does not
        // alter the value given here.
        auto *profile =
            new SenderProfileView(services, contact->contact, view.state().senderProfileAccountId(),
                                  !view.viewModel().preferences().boolValue(Setting::emailSuperPrivacyMode), parent);
        QPointer<EmailView> w(&view);
        QObject::connect(profile, &SenderProfileView::messageSelected, profile, [w](const QUuid &id) {
            if (w)
                w->selectFromSenderProfile(id);
        });
        QObject::connect(profile, &SenderProfileView::writeToAddressRequested, profile, [w](const EmailContact &c) {
            if (!w)
                return;
            // The steps depend on their order. The profile contact is cleared before composing
            // starts, and the draft is prepared by openCompose before the address is put into it;
            // filling in the recipient first would leave it to be overtaken by the new draft.
            w->state().setSenderProfileContact(std::nullopt);
            w->openCompose(ComposeType::newMessage());
            w->viewModel().updateComposeDraft(QList<EmailContact>{c}, std::nullopt, std::nullopt, std::nullopt,
                                              std::nullopt);
        });
        return profile;
    });
    setSheetCreator(MainViewSheet::tagCloud, [](EmailView &view, QWidget *parent) -> QWidget * {
        return new TagCloudView(tagCloudSource(view.viewModel()), view.viewModel().preferences(), parent);
    });
}

void installOverlaysAndBars()
{
    // Both overlay creators are plain functions. They are called anew for each overlay, which is
    // why quickSearch can record its window at that point.
    setOverlayCreator(MainViewOverlay::quickSearch, quickSearch);
    setOverlayCreator(MainViewOverlay::questionAnswer, questionAnswer);
    // The push state of the selected account, first in the toolbar.
    setIdleBadgeCreator(
        [](EmailView &view, QWidget *parent) -> QWidget * { return new IdleStatusBadge(view.viewModel(), parent); });
    setBulkActionBarCreator([](EmailView &view, QWidget *parent) -> QWidget * {
        QPointer<EmailView> w(&view);
        return new EmailBulkActionBar(
            view.viewModel(),
            [w] {
                // nullopt stands in place of a particular message, so the request names none.
                if (w)
                    w->requestDelete(std::nullopt);
            },
            parent);
    });
    setAdvancedSearchPanelCreator([](EmailView &view, QWidget *parent) -> QWidget * {
        // The panel's close callback needs the view model and not the window, so that is the
        // object guarded here.
        QPointer<EmailViewModel> vm(&view.viewModel());
        return new search::AdvancedSearchPanel(
            search::AdvancedFilterAccess::of(view.viewModel()),
            [vm] {
                if (vm)
                    vm->setShowAdvancedSearch(false);
            },
            parent);
    });
}

// The rule commands typed into a message window's chat (reloading the account's lists after a run).
RuleCommandExecutor &chatRuleCommands()
{
    // One executor serves the chats of all message windows and lasts until the program exits, so
    // the pointer passed to a chat stays valid. The account id is taken by value because a
    // coroutine keeps its parameters in its own frame; a reference could dangle once the co_await
    // suspends.
    static RuleCommandExecutor executor(EmailRuleService::shared(), [](QUuid accountId) -> QCoro::Task<> {
        auto reloading = EmailStore::shared().reloadFolderMessages(accountId);
        co_await reloading;
    });
    return executor;
}

// A message in a window of its own, with the AI chat beside it; the chat's answers can become the
// quick reply, which the main window sends as a reply.
QWidget *messageWindowView(const EmailMessage &message, bool showChat)
{
    auto *view = new IndependentEmailView(message, showChat, UserPreferences::shared(), EmailStore::shared(),
                                          EmailPrivacyLockService::shared());
    // Signals link the two halves: a reply taken from the chat goes to the message view's
    // useAsReply, and sending it from there emits quickReplyRequested.
    auto *chat = new AIChatSidebarView(message, &chatRuleCommands(), nullptr, true);
    view->setChatPanel(chat);
    QObject::connect(chat, &AIChatSidebarView::replyRequested, view, &IndependentEmailView::useAsReply);
    QObject::connect(view, &IndependentEmailView::quickReplyRequested, view,
                     [](const EmailMessage &replyTo, const QString &body) {
                         // This view knows no main window, so the reply text and the message it
                         // answers are posted as an application notification.
                         AppNotifications::shared().postOpenComposeReply(replyTo, body);
                     });
    return view;
}

// One window of a kind per main window, raised when asked again.
QDialog *openWindow(EmailView &view, const QString &name, const QString &title, QSize size,
                    const std::function<QWidget *(QDialog *)> &make)
{
    // The object name is the key for "one of each kind", so two kinds must not share a name. Only
    // direct children of the top-level window are searched, so another main window can have its
    // own. When a dialog is found, title, size and make are ignored.
    if (auto *open = view.window()->findChild<QDialog *>(name, Qt::FindDirectChildrenOnly)) {
        open->raise();
        open->activateWindow();
        return open;
    }
    auto *dialog = new QDialog(view.window());
    dialog->setObjectName(name);
    dialog->setWindowTitle(title);
    // A closed dialog must be destroyed, not just hidden: a hidden one would still be found above
    // and raised without being shown.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(make(dialog));
    dialog->resize(size);
    dialog->show();
    return dialog;
}

// Home and dashboard read the window's loaded page through a model bound to its view model.
QWidget *homeContent(EmailView &view, QDialog *dialog, bool dashboard)
{
    // The dialog owns the model, so each opened window has its own and closing it frees both.
    // Binding comes before the view is built on the model.
    auto *model = new HomeDashboardModel({}, dialog);
    model->bind(view.viewModel());
    if (dashboard)
        return new EmailDashboardView(*model, dialog);
    return new EmailHomeView(*model, dialog);
}

QDialog *openTour(EmailView &view)
{
    // Found by type, as an empty name matches any tour. An open one is raised, so repeated
    // requests do not stack up tours.
    if (auto *open = view.window()->findChild<FeatureIntroView *>(QString(), Qt::FindDirectChildrenOnly)) {
        open->raise();
        return open;
    }
    auto *tour = new FeatureIntroView(view.window());
    tour->setAttribute(Qt::WA_DeleteOnClose);
    // Window modality blocks the main window behind the tour but not other main windows. open()
    // returns at once, so the caller gets the dialog while it is still showing.
    tour->setWindowModality(Qt::WindowModal);
    tour->open();
    return tour;
}

QDialog *openWelcome(EmailView &view)
{
    if (auto *open = view.window()->findChild<WelcomeView *>(QString(), Qt::FindDirectChildrenOnly)) {
        open->raise();
        return open;
    }
    // Unlike the tour, this view gets the window's preferences, by pointer.
    auto *welcome = new WelcomeView(&view.viewModel().preferences(), view.window());
    welcome->setAttribute(Qt::WA_DeleteOnClose);
    welcome->setWindowModality(Qt::WindowModal);
    welcome->open();
    return welcome;
}

} // namespace

// Builds a button with a drop-down menu and puts it in the window's toolbar. Nothing checks for an
// earlier button, so a second call on the same window would add a second one.
void addPanelMenu(EmailView &view)
{
    // A window without a toolbar gets no panels menu.
    QToolBar *bar = view.toolBar();
    if (!bar)
        return;
    auto *button = new QToolButton(bar);
    button->setObjectName(QStringLiteral("panelsMenu"));
    button->setIcon(symbolIcon(QStringLiteral("square.grid.2x2")));
    // The text is set nowhere else, so tooltip and accessible name, which are copied from it, must
    // stay after setText in this callback.
    followLanguage(button, [button] {
        button->setText(text(QStringLiteral("panels.menu")));
        button->setToolTip(button->text());
        button->setAccessibleName(button->text());
    });
    button->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(button);
    menu->setObjectName(QStringLiteral("panelsMenuList"));
    button->setMenu(menu);
    QPointer<EmailView> w(&view);
    // Creates one entry: the action starts without text and gets its label from the key inside
    // followLanguage. The name is the object name by which an entry can be looked up, so it is not
    // translated.
    auto add = [menu](const char *name, const QString &symbol, const QString &key, std::function<void()> run) {
        QAction *a = menu->addAction(symbolIcon(symbol), QString());
        a->setObjectName(QString::fromLatin1(name));
        followLanguage(a, [a, key] { a->setText(menuText(text(key))); });
        QObject::connect(a, &QAction::triggered, menu, std::move(run));
        return a;
    };
    // Makes a menu handler from a state setter. For example, flag(&MainViewState::setShowTagCloud)
    // returns a function that calls setShowTagCloud(true) on this window's state. It only ever
    // switches on; closing is left to others.
    auto flag = [w](void (MainViewState::*set)(bool)) {
        return [w, set] {
            if (w)
                (w->state().*set)(true);
        };
    };
    // openWindow calls the inner lambda before it returns, so the check on w covers the
    // dereference inside as well. The title is looked up at each click, but a window already open
    // keeps the one it was created with.
    add("openHome", QStringLiteral("tray.full"), QStringLiteral("panels.home"), [w] {
        if (w)
            openWindow(*w, QStringLiteral("homeWindow"), text(QStringLiteral("panels.home")), QSize(760, 820),
                       [w](QDialog *d) { return homeContent(*w, d, false); });
    });
    // Shares homeContent with the entry above; the true flag selects the dashboard view, and the
    // different window name lets both be open together.
    add("openDashboard", QStringLiteral("chart.bar"), QStringLiteral("panels.dashboard"), [w] {
        if (w)
            openWindow(*w, QStringLiteral("dashboardWindow"), text(QStringLiteral("panels.dashboard")), QSize(900, 900),
                       [w](QDialog *d) { return homeContent(*w, d, true); });
    });
    menu->addSeparator();
    add("openFollowUpInbox", QStringLiteral("clock.arrow.circlepath"), QStringLiteral("panels.followUp"),
        flag(&MainViewState::setShowFollowUpInbox));
    add("openNotesInbox", QStringLiteral("note.text"), QStringLiteral("panels.notes"),
        flag(&MainViewState::setShowNotesInbox));
    add("openActionInbox", QStringLiteral("checklist"), QStringLiteral("panels.actions"),
        flag(&MainViewState::setShowActionInbox));
    add("openTagCloud", QStringLiteral("tag"), QStringLiteral("panels.tagCloud"),
        flag(&MainViewState::setShowTagCloud));
    QAction *palette = add("openCommandPalette", QStringLiteral("magnifyingglass"), QStringLiteral("panels.palette"),
                           flag(&MainViewState::setShowQuickSearch));
    palette->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_K));
    palette->setShortcutContext(Qt::WidgetShortcut); // the window's own Ctrl+K toggles; this only shows it
    menu->addSeparator();
    add("openFeatureIntro", QStringLiteral("sparkles"), QStringLiteral("panels.featureIntro"), [w] {
        if (w)
            openTour(*w);
    });
    add("openWelcome", QStringLiteral("info.circle"), QStringLiteral("panels.welcome"), [w] {
        if (w)
            openWelcome(*w);
    });
    bar->addWidget(button);
}

void installPanelWiring()
{
    // The sender profile's header shows the reader's avatar of the address.
    SenderProfileView::setAvatarFactory([](const QString &email, int size, bool networkAllowed, QWidget *parent) {
        // The cast makes the lambda's deduced return type QWidget * and not EmailAvatarView *.
        return static_cast<QWidget *>(new EmailAvatarView(email, size, networkAllowed, parent));
    });
    installOverlaysAndBars();
    installSheets();
    installPaletteActions();
    // Message windows are not tied to a main window's creators, so their view factory is
    // registered separately.
    EmailWindowManager::setDefaultViewFactory(messageWindowView);
    addMainViewExtension(addPanelMenu);
}

namespace {
// Runs the installation while the module loads. This is possible that early because each use of a
// shared service sits in a function that is called later.
const bool installed = [] {
    installPanelWiring();
    return true;
}();
} // namespace

} // namespace orvelle::ui

#include "panels_wiring.moc"
