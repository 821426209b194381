/*
 * Hosts the mail window's content, a three column split with an overlay host and a toolbar, and
 * opens the dialogs that belong to it. Buttons, keys, hub signals and links mostly do not open
 * anything themselves: they change a flag in the state object or a value in the view model. The
 * connections made in bindState answer that change by opening or closing the matching dialog or
 * overlay, and a dialog that closes writes its flag back. Composing, deleting and some key
 * handling go through hooks from mainViewActions, which may not be installed. Deleting, syncing
 * and loading run as coroutines whose callers do not wait.
 */
#include "ui/mainwindow/email_view.h"

#include "model/email_deep_link.h"
#include "platform/log.h"
#include "platform/timing.h"
#include "platform/user_defaults.h"
#include "preferences/user_preferences.h"
#include "rules/email_privacy_lock_service.h"
#include "store/email_store.h"
#include "ui/common/app_notifications.h"
#include "ui/common/placeholder_view.h"
#include "ui/common/skin_colors.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/ui_text.h"
#include "ui/mainwindow/main_view_actions.h"
#include "ui/mainwindow/main_view_navigation.h"
#include "ui/mainwindow/main_view_overlay_host.h"
#include "ui/mainwindow/main_view_sheets.h"
#include "ui/mainwindow/main_view_sidebar_widget.h"
#include "ui/mainwindow/main_view_state.h"
#include "ui/mainwindow/message_list_pane.h"
#include "ui/mainwindow/message_list_view.h"
#include "ui/mainwindow/persistent_three_column_split_view.h"
#include "ui/mainwindow/privacy_account_activity_monitor.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QShortcut>
#include <QTextEdit>
#include <QToolBar>
#include <QVBoxLayout>

namespace orvelle::ui {

namespace {
constexpr MainViewSheet allSheets[] = {
    MainViewSheet::accountManagement,  MainViewSheet::statsDashboard,
    MainViewSheet::aiSettings,         MainViewSheet::compose,
    MainViewSheet::messageHeaders,     MainViewSheet::shortcutHelp,
    MainViewSheet::actionInbox,        MainViewSheet::senderProfile,
    MainViewSheet::followUpInbox,      MainViewSheet::notesInbox,
    MainViewSheet::tagCloud,           MainViewSheet::ruleEditor,
    MainViewSheet::deleteConfirmation,
};

// These two sheets share the single dialog in m_settings and never enter m_sheets, so sheet code
// has to branch on this first.
bool isSettings(MainViewSheet sheet)
{
    return sheet == MainViewSheet::accountManagement || sheet == MainViewSheet::aiSettings;
}

// A hook that no part of the program installed: the request does nothing, with one line per hook.
void missing(const char *hook)
{
    // The set is static, so it is shared by all views in the process: a hook missing in two
    // windows is still logged once.
    static QSet<QByteArray> told;
    if (told.contains(hook))
        return;
    told.insert(hook);
    log::info("⚠️", "EmailView", QStringLiteral("%1 is not available in this build").arg(QLatin1String(hook)));
}

// The delete confirmation until the reader's view is composed: the count, the delete-on-server
// switch, cancel and delete.
class DeleteConfirmationStandIn : public QWidget
{
    Q_OBJECT
public:
    // The count and the switch are read once here, so the sheet shows the values from when it
    // opened. The view's delete request must already be set by then, which is why syncSheet stores
    // it before it calls openSheet.
    DeleteConfirmationStandIn(EmailView &view, QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("DeleteConfirmationView"));
        markPlaceholderView(this);
        auto *layout = new QVBoxLayout(this);
        QLabel *count =
            plainLabel(format(countedText(QStringLiteral("email.delete.confirm.count"), view.deleteConfirmationCount(),
                                          QStringLiteral("删除 %lld 封邮件？")),
                              qint64(view.deleteConfirmationCount())),
                       this);
        count->setObjectName(QStringLiteral("deleteCount"));
        layout->addWidget(count);
        auto *onServer =
            new QCheckBox(text(QStringLiteral("email.delete.on.server"), QStringLiteral("同时从服务器删除")), this);
        onServer->setObjectName(QStringLiteral("deleteOnServer"));
        onServer->setChecked(view.state().deleteOnServer());
        // A plain pointer is enough here: the state is a child of the view, and the view's
        // destructor deletes the open sheets, this widget among them, before its children go.
        MainViewState *state = &view.state();
        connect(onServer, &QCheckBox::toggled, this, [state](bool on) { state->setDeleteOnServer(on); });
        layout->addWidget(onServer);
        auto *buttons = new QDialogButtonBox(this);
        QPushButton *cancel = buttons->addButton(text(QStringLiteral("common.cancel"), QStringLiteral("取消")),
                                                 QDialogButtonBox::RejectRole);
        QPushButton *remove = buttons->addButton(text(QStringLiteral("common.delete"), QStringLiteral("删除")),
                                                 QDialogButtonBox::DestructiveRole);
        remove->setObjectName(QStringLiteral("confirmDelete"));
        connect(cancel, &QPushButton::clicked, this, &DeleteConfirmationStandIn::dismissRequested);
        QPointer<EmailView> guard(&view);
        // Nothing closes the sheet from here. confirmDelete lowers the state flag, and syncSheet
        // then rejects the dialog.
        connect(remove, &QPushButton::clicked, this, [guard] {
            if (guard)
                guard->confirmDelete();
        });
        layout->addWidget(buttons);
    }

Q_SIGNALS:
    // openSheet looks this signal up by its text in the meta object, so renaming it or giving it
    // an argument would silently cut the link that closes the dialog.
    void dismissRequested();
};

// Tells whether plain keys typed into the focused widget are text. Without this check a J typed
// into a search field would move the message selection. No focus widget counts as not typing.
bool isTextInput(QWidget *w)
{
    if (!w)
        return false;
    if (qobject_cast<QLineEdit *>(w) || qobject_cast<QTextEdit *>(w) || qobject_cast<QPlainTextEdit *>(w) ||
        qobject_cast<QAbstractSpinBox *>(w))
        return true;
    // A combo box with a fixed list takes no free text, so shortcuts still work while it has the
    // focus.
    if (auto *combo = qobject_cast<QComboBox *>(w))
        return combo->isEditable();
    // Web views (bodies, editors) take their own keys.
    return w->inherits("QWebEngineView") || (w->parentWidget() && w->parentWidget()->inherits("QWebEngineView"));
}
} // namespace

// With empty Dependencies the other constructor falls back to the standard user defaults and the
// shared notification hub.
EmailView::EmailView(QWidget *parent) : EmailView(Dependencies{}, parent) {}

// The order matters. The view model comes first because the state keeps pointers into it, and both
// exist before the columns, which receive this view while it is still being built. The toolbar and
// the overlay host come before bindState, whose slots use them.
EmailView::EmailView(Dependencies dependencies, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("EmailView"));
    setWindowTitle(QString());
    // Lets the view itself hold the focus, so the shortcuts also work when no child has it.
    setFocusPolicy(Qt::StrongFocus);
    m_viewModel = std::make_unique<EmailViewModel>(dependencies.services);
    m_defaults = dependencies.defaults ? dependencies.defaults : &UserDefaults::standard();
    MainViewState::Objects objects;
    objects.viewModel = m_viewModel.get();
    objects.preferences = &m_viewModel->preferences();
    objects.privacyLock = &m_viewModel->privacyLockService();
    objects.actionStore = dependencies.actionStore;
    objects.followUpService = dependencies.followUpService;
    m_state = new MainViewState(objects, this);
    // Seeds the list that the accountsChanged slot compares with, so an announcement of the same
    // accounts in the same order is ignored.
    m_accountIds.clear();
    for (const EmailAccount &a : m_viewModel->accounts())
        m_accountIds << a.id;

    // The sidebar is this window's own; a creator may still replace it.
    QWidget *sidebar = hasColumnCreator(MainViewColumn::sidebar) ? createColumn(MainViewColumn::sidebar, *this, nullptr)
                                                                 : new MainViewSidebar(*this);
    QWidget *list = hasColumnCreator(MainViewColumn::messageList)
        ? createColumn(MainViewColumn::messageList, *this, nullptr)
        : new MessageListPane(*this);
    QWidget *detail = createColumn(MainViewColumn::detail, *this, nullptr);
    m_split = new PersistentThreeColumnSplitView(*m_defaults, QStringLiteral("email.mainWindow"), sidebar, list, detail,
                                                 this);
    m_overlays = new MainViewOverlayHost(*this, this);
    // The host only asks to be closed. Lowering the flag makes the overlay slot in bindState
    // present whatever is wanted next, so flag and overlay cannot drift apart.
    connect(m_overlays, &MainViewOverlayHost::closeRequested, this, [this](MainViewOverlay overlay) {
        if (overlay == MainViewOverlay::quickSearch)
            m_state->setShowQuickSearch(false);
        else
            m_state->setShowQAOverlay(false);
    });

    buildToolBar();
    bindState();
    bindHub(dependencies.notifications ? *dependencies.notifications : AppNotifications::shared());

    m_quickSearchKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_K), this);
    // Limits the key to the moments when the focus is in this view or one of its children, so
    // another view in the program does not answer it as well.
    m_quickSearchKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(m_quickSearchKey, &QShortcut::activated, this,
            [this] { m_state->setShowQuickSearch(!m_state->showQuickSearch()); });
    // Shared by both question keys below. Without a selected message the key does nothing, since
    // the question is about that message.
    auto toggleQuestion = [this] {
        if (m_viewModel->selectedMessage())
            m_state->setShowQAOverlay(!m_state->showQAOverlay());
    };
    m_questionKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Slash), this);
    m_questionKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(m_questionKey, &QShortcut::activated, this, toggleQuestion);
    // Layouts where "/" needs Shift.
    m_questionShiftedKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Slash), this);
    m_questionShiftedKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(m_questionShiftedKey, &QShortcut::activated, this, toggleQuestion);

    // Pressing, typing or scrolling in the window keeps the selected private account unlocked.
    new PrivacyAccountActivityMonitor([this] { reportActivity(); }, this);

    // An application filter sees a key before the focused child does, and it sees the keys of
    // every widget in the program, so eventFilter has to narrow them down. It is installed after
    // the state and the overlay host exist because the key handling uses both.
    qApp->installEventFilter(this);
    // Runs last, so that whatever extends the view finds it fully built and connected.
    extendMainView(*this);
}

EmailView::~EmailView()
{
    // Taken out first, so that no key reaches the view while its dialogs are being deleted.
    qApp->removeEventFilter(this);
    // Dialogs are children of the window, which may outlive this view.
    for (const QPointer<QDialog> &d : std::as_const(m_sheets))
        delete d.data();
    // These pointers turn null when their dialog deletes itself after closing, and deleting null
    // does nothing, so it does not matter which dialogs are still open.
    delete m_settings.data();
    delete m_alert.data();
    // The toolbar works on this view, wherever the window put it.
    delete m_toolBar.data();
}

// The shared settings dialog answers only for the tab last requested: when it was opened for
// account management, asking for the AI settings gives null. Other sheets give null when they are
// not open.
QDialog *EmailView::sheetDialog(MainViewSheet sheet) const
{
    if (isSettings(sheet))
        return m_settings && m_settingsTab == settingsTabOf(sheet) ? m_settings.data() : nullptr;
    return m_sheets.value(int(sheet)).data();
}

// Only the box for the view model's error line. The box made by showMaybeSent is separate and is
// not returned here.
QMessageBox *EmailView::alert() const
{
    return m_alert.data();
}

QToolBar *EmailView::toolBar() const
{
    return m_toolBar.data();
}

QDialog *EmailView::settingsDialog() const
{
    return m_settings.data();
}

// ---- Toolbar ----

void EmailView::buildToolBar()
{
    // Made without a parent, so that the window can place it where it likes. The view still owns
    // it and deletes it in its destructor.
    m_toolBar = new QToolBar;
    m_toolBar->setObjectName(QStringLiteral("mainToolBar"));
    m_toolBar->setMovable(false);
    m_toolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // The badge is optional: a null result leaves the toolbar starting with the new message
    // button.
    if (QWidget *badge = createIdleBadge(*this, m_toolBar))
        m_toolBar->addWidget(badge);
    m_newMessage = m_toolBar->addAction(symbolIcon(QStringLiteral("square.and.pencil")), QString());
    m_newMessage->setObjectName(QStringLiteral("newMessage"));
    connect(m_newMessage, &QAction::triggered, this, [this] { openCompose(ComposeType::newMessage()); });
    m_accounts = m_toolBar->addAction(symbolIcon(QStringLiteral("person.crop.circle.badge.plus")), QString());
    m_accounts->setObjectName(QStringLiteral("accountManagement"));
    connect(m_accounts, &QAction::triggered, this, [this] { m_state->setShowAccountManagement(true); });
    m_sync = m_toolBar->addAction(symbolIcon(QStringLiteral("arrow.clockwise")), QString());
    m_sync->setObjectName(QStringLiteral("sync"));
    connect(m_sync, &QAction::triggered, this, [this] { syncSelectedAccount(); });
    m_stats = m_toolBar->addAction(symbolIcon(QStringLiteral("chart.bar")), QString());
    m_stats->setObjectName(QStringLiteral("stats"));
    connect(m_stats, &QAction::triggered, this, [this] { m_state->setShowStatsDashboard(true); });
    m_viewMode = m_toolBar->addAction(QString());
    m_viewMode->setObjectName(QStringLiteral("viewMode"));
    connect(m_viewMode, &QAction::triggered, this, [this] { m_viewModel->toggleViewMode(); });
    // Fills in the titles left empty above. It touches all five actions, so it can only run once
    // each of them exists.
    retranslate();
}

void EmailView::retranslate()
{
    auto label = [](QAction *action, const QString &key) {
        action->setText(menuText(text(key)));
        // Set apart from the text, which goes through menuText. updateToolBar copies this plain
        // title into the accessible names.
        action->setIconText(text(key));
        action->setToolTip(text(key));
    };
    label(m_newMessage, QStringLiteral("email.new.message"));
    label(m_accounts, QStringLiteral("email.account.management"));
    label(m_sync, QStringLiteral("email.sync"));
    label(m_stats, QStringLiteral("stats.title"));
    // Has to come after the titles: it copies them into the accessible names, and it is also where
    // the view mode button gets its own title, which depends on the current mode.
    updateToolBar();
}

void EmailView::updateToolBar()
{
    m_sync->setEnabled(!m_viewModel->isLoading());
    const ViewModeToggle toggle = viewModeToggle(m_viewModel->viewMode());
    m_viewMode->setText(menuText(text(toggle.titleKey)));
    m_viewMode->setIconText(text(toggle.titleKey));
    m_viewMode->setToolTip(text(toggle.titleKey));
    m_viewMode->setIcon(symbolIcon(toggle.symbol));
    // An icon cannot be asked which symbol it was made from, so the name is kept as a property
    // that can be read back.
    m_viewMode->setProperty("symbol", toggle.symbol);
    // Buttons are named by their titles for assistive technology.
    for (QAction *action : m_toolBar->actions())
        if (QWidget *button = m_toolBar->widgetForAction(action))
            button->setAccessibleName(action->iconText());
}

// Begins running at the call, and dropping the returned task does not stop it, so the toolbar can
// start a sync and forget it. Without a selected account it ends at once.
QCoro::Task<> EmailView::syncSelectedAccount()
{
    const std::optional<EmailAccount> account = m_viewModel->selectedAccount();
    if (!account)
        co_return;
    QPointer<EmailView> self(this);
    // The account is a copy held in the coroutine's frame, so it stays alive through the wait even
    // if the selection changes meanwhile.
    auto syncing = m_viewModel->syncAccount(*account);
    co_await syncing;
    Q_UNUSED(self);
}

// ---- State bindings ----

void EmailView::bindState()
{
    EmailViewModel *vm = m_viewModel.get();
    connect(vm, &EmailViewModel::isLoadingChanged, this, &EmailView::updateToolBar);
    connect(vm, &EmailViewModel::viewModeChanged, this, &EmailView::updateToolBar);
    connect(vm, &EmailViewModel::errorMessageChanged, this, &EmailView::syncAlert);
    // A send cut off while the server was answering: its draft is back, and the person is told
    // that the server may already have the message, so that it is not sent twice unawares. (Its own
    // box: the error line is cleared by every load of the start.)
    connect(&vm->emailStore(), &EmailStore::sendsMaybeDelivered, this, &EmailView::showMaybeSent);
    // The question overlay belongs to a selected message; it goes when the selection does.
    connect(vm, &EmailViewModel::selectedMessageIdChanged, this, [this] {
        // Connected before the overlay slot on the same signal, and Qt calls slots in the order of
        // connection, so the flag is already down when the overlay is chosen again.
        if (!m_viewModel->selectedMessage() && m_state->showQAOverlay())
            m_state->setShowQAOverlay(false);
    });
    // A change of the selected account reloads the accounts; the view model announces every
    // write, also of the same value, and that must not start a load.
    m_lastSelectedAccountId = vm->selectedAccountId();
    // Only a real change passes: selecting account A while A is selected is announced but ends at
    // the comparison, and going from A to B starts one load.
    connect(vm, &EmailViewModel::selectedAccountIdChanged, this, [this] {
        if (m_viewModel->selectedAccountId() == m_lastSelectedAccountId)
            return;
        // Stored before the load starts, so that a repeated announcement during its start finds
        // equal ids and does not begin another load.
        m_lastSelectedAccountId = m_viewModel->selectedAccountId();
        loadAccountsNow();
    });
    connect(vm, &EmailViewModel::accountsChanged, this, [this] {
        QList<QUuid> ids;
        for (const EmailAccount &a : m_viewModel->accounts())
            ids << a.id;
        // The comparison includes the order, so a mere reordering from A, B to B, A counts as a
        // change.
        if (ids == m_accountIds)
            return;
        m_accountIds = ids;
        // Expands everything only when nothing is expanded, so the person's own choice survives.
        // With A expanded and a new account C arriving, the set stays at A alone and C appears
        // collapsed.
        if (m_state->expandedAccountIds().isEmpty())
            m_state->setExpandedAccountIds(QSet<QUuid>(ids.cbegin(), ids.cend()));
    });

    // Makes one slot per sheet. The sheet is captured by value, so the slots stay valid after this
    // local is gone. They ignore the signal's arguments and read the state afresh in syncSheet.
    auto sync = [this](MainViewSheet sheet) { return [this, sheet] { syncSheet(sheet); }; };
    MainViewState *s = m_state;
    connect(s, &MainViewState::showAccountManagementChanged, this, sync(MainViewSheet::accountManagement));
    connect(s, &MainViewState::showAISettingsChanged, this, sync(MainViewSheet::aiSettings));
    connect(s, &MainViewState::showStatsDashboardChanged, this, sync(MainViewSheet::statsDashboard));
    connect(s, &MainViewState::showComposeWindowChanged, this, sync(MainViewSheet::compose));
    connect(s, &MainViewState::showMessageHeadersChanged, this, sync(MainViewSheet::messageHeaders));
    connect(s, &MainViewState::showCommandShortcutHelpChanged, this, sync(MainViewSheet::shortcutHelp));
    connect(s, &MainViewState::showActionInboxChanged, this, sync(MainViewSheet::actionInbox));
    connect(s, &MainViewState::senderProfileContactChanged, this, sync(MainViewSheet::senderProfile));
    connect(s, &MainViewState::showFollowUpInboxChanged, this, sync(MainViewSheet::followUpInbox));
    connect(s, &MainViewState::showNotesInboxChanged, this, sync(MainViewSheet::notesInbox));
    connect(s, &MainViewState::showTagCloudChanged, this, sync(MainViewSheet::tagCloud));
    connect(s, &MainViewState::ruleComposeContextChanged, this, sync(MainViewSheet::ruleEditor));
    connect(s, &MainViewState::showDeleteConfirmationChanged, this, sync(MainViewSheet::deleteConfirmation));
    // Picks at most one overlay, with quick search before the question. If both flags are up, the
    // question comes into view again once quick search closes. An empty value leaves no overlay
    // presented.
    auto overlays = [this] {
        std::optional<MainViewOverlay> wanted;
        if (m_state->showQuickSearch())
            wanted = MainViewOverlay::quickSearch;
        else if (m_state->showQAOverlay() && m_viewModel->selectedMessage())
            wanted = MainViewOverlay::questionAnswer;
        m_overlays->present(wanted);
    };
    connect(s, &MainViewState::showQuickSearchChanged, this, overlays);
    connect(s, &MainViewState::showQAOverlayChanged, this, overlays);
    // The question overlay needs a selected message as well as its flag, so a change of selection
    // has to repeat the choice too.
    connect(vm, &EmailViewModel::selectedMessageIdChanged, this, overlays);
}

// Translates each sheet to its place in the state. The sender profile and the rule editor have no
// flag: holding a contact or a context is itself the request, and clearing it closes the sheet.
bool EmailView::isSheetRequested(MainViewSheet sheet) const
{
    const MainViewState &s = *m_state;
    switch (sheet) {
    case MainViewSheet::accountManagement:
        return s.showAccountManagement();
    case MainViewSheet::statsDashboard:
        return s.showStatsDashboard();
    case MainViewSheet::aiSettings:
        return s.showAISettings();
    case MainViewSheet::compose:
        return s.showComposeWindow();
    case MainViewSheet::messageHeaders:
        return s.showMessageHeaders();
    case MainViewSheet::shortcutHelp:
        return s.showCommandShortcutHelp();
    case MainViewSheet::actionInbox:
        return s.showActionInbox();
    case MainViewSheet::senderProfile:
        return s.senderProfileContact().has_value();
    case MainViewSheet::followUpInbox:
        return s.showFollowUpInbox();
    case MainViewSheet::notesInbox:
        return s.showNotesInbox();
    case MainViewSheet::tagCloud:
        return s.showTagCloud();
    case MainViewSheet::ruleEditor:
        return s.ruleComposeContext().has_value();
    case MainViewSheet::deleteConfirmation:
        return s.showDeleteConfirmation();
    }
    return false;
}

// Called when a dialog has closed, to take back the request that opened it. Each setter can lead
// through the change signal into syncSheet again, so the caller removes the dialog from m_sheets
// first.
void EmailView::resetSheetState(MainViewSheet sheet)
{
    MainViewState &s = *m_state;
    switch (sheet) {
    case MainViewSheet::accountManagement:
    case MainViewSheet::aiSettings:
        // Either flag may have opened the shared dialog, so both go down. Only a raised flag is
        // written: lowering the second one can reject the dialog again, and that further pass then
        // finds nothing to write and ends.
        if (s.showAccountManagement())
            s.setShowAccountManagement(false);
        if (s.showAISettings())
            s.setShowAISettings(false);
        break;
    case MainViewSheet::statsDashboard:
        s.setShowStatsDashboard(false);
        break;
    case MainViewSheet::compose:
        s.setShowComposeWindow(false);
        break;
    case MainViewSheet::messageHeaders:
        s.setShowMessageHeaders(false);
        break;
    case MainViewSheet::shortcutHelp:
        s.setShowCommandShortcutHelp(false);
        break;
    case MainViewSheet::actionInbox:
        s.setShowActionInbox(false);
        break;
    case MainViewSheet::senderProfile:
        s.setSenderProfileContact(std::nullopt);
        break;
    case MainViewSheet::followUpInbox:
        s.setShowFollowUpInbox(false);
        break;
    case MainViewSheet::notesInbox:
        s.setShowNotesInbox(false);
        break;
    case MainViewSheet::tagCloud:
        s.setShowTagCloud(false);
        break;
    case MainViewSheet::ruleEditor:
        s.setRuleComposeContext(std::nullopt);
        break;
    case MainViewSheet::deleteConfirmation:
        s.setShowDeleteConfirmation(false);
        break;
    }
}

// Brings one sheet in line with the state and can be called at any time: it opens a requested
// sheet that is missing, closes an open one no longer requested and otherwise leaves things alone.
void EmailView::syncSheet(MainViewSheet sheet)
{
    if (isSettings(sheet)) {
        // The dialog closes only when both flags are down. Lowering account management while the
        // AI settings are still requested leaves it open.
        if (isSheetRequested(sheet))
            openSettings(settingsTabOf(sheet));
        else if (!m_state->showAccountManagement() && !m_state->showAISettings() && m_settings)
            m_settings->reject();
        return;
    }
    const QPointer<QDialog> open = m_sheets.value(int(sheet));
    if (isSheetRequested(sheet)) {
        if (open) {
            // An item sheet given a new item shows the new one.
            if (sheet == MainViewSheet::senderProfile || sheet == MainViewSheet::ruleEditor) {
                // reject runs the finished handler before it returns. Without this mark the
                // handler would clear the contact or context just set, and the sheet opened next
                // would have no item to show.
                m_closingSheet = true;
                open->reject();
                m_closingSheet = false;
                openSheet(sheet);
            }
            return;
        }
        // Fixes what is to be deleted at the moment of asking, so a later change of the pending
        // message does not alter what the open sheet confirms. A request without a message stands
        // for the selection.
        if (sheet == MainViewSheet::deleteConfirmation)
            m_deleteRequest = DeleteRequest{m_state->messageToDelete()};
        openSheet(sheet);
    } else if (open) {
        // The flag is already down here, so the finished handler skips the reset.
        open->reject();
    }
}

// Wraps the content for a sheet in a window-modal dialog and records it in m_sheets. It does not
// check for an open dialog of the same kind: syncSheet has done so.
void EmailView::openSheet(MainViewSheet sheet)
{
    // The parent is the window and not this view, so the dialog blocks the whole window. It can
    // therefore outlive the view, which is why the destructor deletes it.
    auto *dialog = new QDialog(window());
    dialog->setObjectName(sheetObjectName(sheet) + QStringLiteral("Sheet"));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    // The built-in confirmation is used only while no creator is registered for that sheet.
    QWidget *content = sheet == MainViewSheet::deleteConfirmation && !hasSheetCreator(sheet)
        ? new DeleteConfirmationStandIn(*this, dialog)
        : createSheet(sheet, *this, dialog);
    layout->addWidget(content, 1);
    // The content is known only as a QWidget, so its signal is looked up by name and connected by
    // text. Content without the signal relies on the close button or Escape.
    if (content->metaObject()->indexOfSignal("dismissRequested()") >= 0)
        connect(content, SIGNAL(dismissRequested()), dialog, SLOT(reject()));
    if (sheetNeedsCloseButton(sheet)) {
        auto *buttons = new QDialogButtonBox(dialog);
        QPushButton *close = buttons->addButton(text(QStringLiteral("common.close"), QStringLiteral("关闭")),
                                                QDialogButtonBox::RejectRole);
        close->setObjectName(QStringLiteral("closeSheet"));
        connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
        buttons->setContentsMargins(12, 0, 12, 12);
        layout->addWidget(buttons);
    }
    // A size that is not valid means no limit or no preference. The limits go in before the ideal
    // size because Qt bounds a resize to the limits in force.
    const SheetSize size = sheetSize(sheet);
    if (size.minimum.isValid())
        dialog->setMinimumSize(size.minimum);
    if (size.maximum.isValid())
        dialog->setMaximumSize(size.maximum);
    if (size.ideal.isValid())
        dialog->resize(size.ideal);
    QPointer<EmailView> self(this);
    // Every way of closing ends here, whether by the person, by the content or by a lowered flag.
    // The steps below depend on their order.
    connect(dialog, &QDialog::finished, this, [self, sheet, dialog] {
        if (!self)
            return;
        // Removed before the state is reset: the reset leads back into syncSheet, which must not
        // find this dialog and reject it again. The comparison protects a newer dialog that
        // already holds the place.
        if (self->m_sheets.value(int(sheet)) == dialog)
            self->m_sheets.remove(int(sheet));
        if (self->m_closingSheet)
            return;
        if (sheet == MainViewSheet::deleteConfirmation)
            self->m_deleteRequest.reset();
        // Still requested means that the person closed the dialog. When the state asked for the
        // closing, the request is already gone.
        if (self->isSheetRequested(sheet))
            self->resetSheetState(sheet);
        // Has to follow the reset: while the compose flag is up, compose would see a draft in use
        // and put the waiting request off again.
        if (sheet == MainViewSheet::compose)
            self->runPendingCompose();
    });
    m_sheets.insert(int(sheet), dialog);
    // Returns at once instead of waiting for an answer. The result arrives through the finished
    // signal connected above.
    dialog->open();
}

// An empty tab means no preference: an open dialog keeps its tab, and a new one starts with
// account management. The requested size counts only when this call creates the dialog.
void EmailView::openSettings(const QString &tab, const std::optional<SheetSize> &requestedSize)
{
    // One settings dialog per window: a second request switches its tab and raises it.
    if (m_settings) {
        if (!tab.isEmpty() && tab != m_settingsTab) {
            m_settingsTab = tab;
            QWidget *content = m_settings->findChild<QWidget *>(QStringLiteral("SettingsView"));
            // The content's type is not known here, so the method is searched for by its exact
            // signature. Content without it gets the tab as a property.
            if (content && content->metaObject()->indexOfMethod("selectTab(QString)") >= 0)
                QMetaObject::invokeMethod(content, "selectTab", Q_ARG(QString, tab));
            else if (content)
                content->setProperty("selectedTab", tab);
        }
        m_settings->raise();
        m_settings->activateWindow();
        return;
    }
    // Only the aiModel tab leads to the AI sheet. Any other name keeps its own tab but takes the
    // sizes of account management.
    const MainViewSheet sheet =
        tab == QLatin1String("aiModel") ? MainViewSheet::aiSettings : MainViewSheet::accountManagement;
    m_settingsTab = tab.isEmpty() ? settingsTabOf(sheet) : tab;
    auto *dialog = new QDialog(window());
    dialog->setObjectName(QStringLiteral("SettingsViewSheet"));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    QWidget *content = createSettingsView(*this, m_settingsTab, dialog);
    // A later request finds the content by this name to switch its tab, so it has to be set
    // whatever name the creator gave.
    content->setObjectName(QStringLiteral("SettingsView"));
    content->setProperty("selectedTab", m_settingsTab);
    if (content->metaObject()->indexOfSignal("dismissRequested()") >= 0)
        connect(content, SIGNAL(dismissRequested()), dialog, SLOT(reject()));
    layout->addWidget(content, 1);
    // The sizes of the request that opened it.
    const SheetSize size = requestedSize.value_or(sheetSize(sheet));
    if (size.minimum.isValid())
        dialog->setMinimumSize(size.minimum);
    if (size.maximum.isValid())
        dialog->setMaximumSize(size.maximum);
    if (size.ideal.isValid())
        dialog->resize(size.ideal);
    QPointer<EmailView> self(this);
    connect(dialog, &QDialog::finished, this, [self] {
        if (!self)
            return;
        // Naming either settings sheet is enough here, as the reset lowers both flags.
        self->resetSheetState(MainViewSheet::accountManagement);
    });
    m_settings = dialog;
    dialog->open();
}

// ---- Alert ----

void EmailView::syncAlert()
{
    const std::optional<QString> error = m_viewModel->errorMessage();
    if (!error) {
        // The error is already gone, so the finished handler below has nothing left to clear.
        if (m_alert)
            m_alert->done(QMessageBox::Cancel);
        return;
    }
    // One box serves successive errors: a second error arriving while it is open replaces the text
    // instead of stacking another box.
    if (!m_alert) {
        auto *box = new QMessageBox(window());
        box->setObjectName(QStringLiteral("errorAlert"));
        box->setWindowModality(Qt::WindowModal);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setIcon(QMessageBox::Warning);
        // Shows the error literally, so angle brackets in a message appear as characters and not
        // as markup.
        box->setTextFormat(Qt::PlainText);
        QPushButton *ok =
            box->addButton(text(QStringLiteral("common.ok"), QStringLiteral("好")), QMessageBox::RejectRole);
        box->setEscapeButton(ok);
        QPointer<EmailView> self(this);
        // Every way of closing clears the error.
        connect(box, &QMessageBox::finished, this, [self] {
            // Clearing the error announces a change that comes back to syncAlert, which may close
            // the box once more. The check ends that round, since the error is then already empty.
            if (self && self->m_viewModel->errorMessage())
                self->m_viewModel->setErrorMessage(std::nullopt);
        });
        m_alert = box;
    }
    m_alert->setWindowTitle(text(QStringLiteral("email.notice.title"), QStringLiteral("提示")));
    m_alert->setText(*error);
    if (!m_alert->isVisible())
        m_alert->open();
}

// ---- Compose ----

void EmailView::openCompose(const ComposeType &type, const std::optional<QString> &replyBody)
{
    compose(type, replyBody, std::nullopt);
}

// Opens a new message to one contact. The address is trimmed first, and a contact whose address is
// blank is ignored without a message to the person.
void EmailView::writeTo(const EmailContact &contact, const QString &subject)
{
    const QString address = contact.email.trimmed();
    if (address.isEmpty())
        return;
    compose(ComposeType::newMessage(), std::nullopt, WriteTo{EmailContact(contact.name, address), subject});
}

// The one path by which every compose request passes: it decides whether the request may run now,
// prepares the draft through a hook, fills in given fields and only then raises the flag that
// opens the sheet.
void EmailView::compose(const ComposeType &type, const std::optional<QString> &replyBody,
                        const std::optional<WriteTo> &writeTo)
{
    const ComposeOpenerPlan plan = planComposeOpener(type, m_state->showComposeWindow());
    if (plan.deferred) {
        // A draft in use is never replaced: this request waits for the sheet to close.
        if (m_pendingCompose)
            log::info("📝", "EmailView", QStringLiteral("替换等待中的写信请求"));
        // Only one request waits, and the newest wins. If B and then C are asked for while A is
        // being written, closing A opens C and B is dropped.
        m_pendingCompose = PendingCompose{type, replyBody, writeTo};
        if (QDialog *open = m_sheets.value(int(MainViewSheet::compose)))
            open->raise();
        return;
    }
    if (plan.refused) {
        m_viewModel->setErrorMessage(text(QStringLiteral("email.reply.no_reply")));
        return;
    }
    const MainViewActions &actions = mainViewActions();
    if (plan.selectsMessage && type.message)
        m_viewModel->selectMessage(*type.message);
    // The plan names which hook prepares the draft. A hook that is not installed is only logged,
    // and the sheet is still presented afterwards.
    switch (plan.draft) {
    case ComposeOpenerPlan::Draft::editDraft:
        if (actions.editDraft)
            actions.editDraft(*m_viewModel, *type.message);
        else
            missing("editDraft");
        break;
    case ComposeOpenerPlan::Draft::makeReplyDraft:
        if (actions.makeReplyDraft)
            actions.makeReplyDraft(*m_viewModel, *type.message, plan.replyType);
        else
            missing("makeReplyDraft");
        break;
    case ComposeOpenerPlan::Draft::startNewMessage:
        if (actions.startNewMessage)
            actions.startNewMessage(*m_viewModel);
        else
            missing("startNewMessage");
        break;
    case ComposeOpenerPlan::Draft::none:
        break;
    }
    // Runs after the draft was started, so that the contact lands in the new draft. An empty
    // subject is passed as no value and not as an empty string.
    if (writeTo)
        m_viewModel->updateComposeDraft(
            QList<EmailContact>{writeTo->contact}, std::nullopt, std::nullopt,
            writeTo->subject.isEmpty() ? std::nullopt : std::optional<QString>(writeTo->subject), std::nullopt);
    // The body is used only for a plain reply. One made of nothing but spaces counts as absent,
    // and other kinds of message drop it.
    if (replyBody && !replyBody->trimmed().isEmpty() && type.kind == ComposeType::Kind::reply) {
        if (actions.updateReplyDraft)
            actions.updateReplyDraft(*m_viewModel, *replyBody);
        else
            missing("updateReplyDraft");
    }
    m_viewModel->setShowReplyPanel(false);
    m_viewModel->setShowComposePanel(false);
    // Set before the flag goes up, because raising the flag builds the sheet, and its content
    // needs to find the right type.
    m_state->setComposeWindowType(type);
    // A view that is its own window is left alone here. Otherwise the window is brought forward
    // first, so that its modal sheet does not open behind something else.
    if (QWidget *w = window(); w && w != this) {
        w->show();
        w->raise();
        w->activateWindow();
    }
    m_state->setShowComposeWindow(true);
    Q_EMIT composePresented();
}

void EmailView::runPendingCompose()
{
    if (!m_pendingCompose)
        return;
    // Copied and cleared before compose runs, since compose may store a new waiting request.
    // Clearing afterwards would wipe that one.
    const PendingCompose next = *m_pendingCompose;
    m_pendingCompose.reset();
    compose(next.type, next.body, next.writeTo);
}

// ---- Delete ----

void EmailView::requestDelete(const std::optional<EmailMessage> &message)
{
    // The message goes in before the flag, because raising the flag makes syncSheet copy it into
    // the delete request. No message means that the selection is to be deleted.
    m_state->setMessageToDelete(message);
    m_state->setShowDeleteConfirmation(true);
}

int EmailView::deleteConfirmationCount() const
{
    // The request fixed at opening takes precedence. The pending message is asked only while no
    // confirmation is open.
    const bool single = m_deleteRequest ? m_deleteRequest->message.has_value() : m_state->messageToDelete().has_value();
    // The namespace is spelled out because inside the class the bare name would find this member
    // and not the free function.
    return orvelle::deleteConfirmationCount(single, m_viewModel->selectedMessageIds(),
                                            m_viewModel->displayedMessages());
}

void EmailView::confirmDelete()
{
    // Copied before the flag goes down: that closes the sheet, and its finished handler clears
    // m_deleteRequest. Without the copy nothing would be deleted.
    const std::optional<DeleteRequest> request = m_deleteRequest;
    m_state->setShowDeleteConfirmation(false);
    // No request means that no confirmation was open, so a stray call deletes nothing.
    if (!request)
        return;
    if (request->message)
        deleteOne(*request->message);
    else
        deleteSelection();
}

// The message is taken by value because the caller's copy is gone once confirmDelete returns,
// while this coroutine still needs the id after the wait.
QCoro::Task<> EmailView::deleteOne(EmailMessage message)
{
    QPointer<EmailView> self(this);
    const auto &hook = mainViewActions().deleteMessage;
    if (!hook) {
        missing("deleteMessage");
        co_return;
    }
    auto deleting = hook(*m_viewModel, message, m_state->deleteOnServer());
    co_await deleting;
    // Only while the pending message is still this one: a later request keeps its own.
    if (self && self->m_state->messageToDelete() && self->m_state->messageToDelete()->id == message.id)
        self->m_state->setMessageToDelete(std::nullopt);
}

// No messages are handed over, so the hook has only the view model to tell it which ones are
// meant. Nothing of the view is used after the wait, so no guard is needed as in deleteOne.
QCoro::Task<> EmailView::deleteSelection()
{
    const auto &hook = mainViewActions().deleteSelectedMessages;
    if (!hook) {
        missing("deleteSelectedMessages");
        co_return;
    }
    auto deleting = hook(*m_viewModel, m_state->deleteOnServer());
    co_await deleting;
}

// ---- Hub ----

void EmailView::bindHub(AppNotifications &hub)
{
    connect(&hub, &AppNotifications::openComposeWindow, this,
            [this](const std::optional<EmailMessage> &replyTo, const std::optional<QString> &body) {
                // Without a message to reply to, a body that came along is dropped and an empty
                // new message opens.
                if (!replyTo) {
                    openCompose(ComposeType::newMessage());
                    return;
                }
                // A refused reply ends here: the body is never put into another draft.
                openCompose(ComposeType::of(ComposeType::Kind::reply, *replyTo), body);
            });
    connect(&hub, &AppNotifications::openEmailWindow, this, [](const EmailMessage &message) {
        if (const auto &open = mainViewActions().openMessageWindow)
            open(message, true);
        else
            missing("openMessageWindow");
    });
    connect(&hub, &AppNotifications::emailDeepLinkOpened, this, &EmailView::handleDeepLink);
}

// ---- Appearance and accounts ----

void EmailView::showMaybeSent()
{
    // Leaves before asking the store, so a hidden view does not take the list and lose the notice.
    // showEvent calls this again.
    if (!isVisible())
        return; // shown with the window
    const QStringList subjects = m_viewModel->emailStore().takeMaybeSentDrafts();
    if (subjects.isEmpty())
        return;
    QStringList named;
    for (const QString &subject : subjects)
        named << QStringLiteral("“%1”").arg(subject.isEmpty() ? text(QStringLiteral("email.no.subject")) : subject);
    // Not kept in m_alert, so that syncAlert neither closes it nor writes an error over its text.
    auto *box = new QMessageBox(window());
    box->setObjectName(QStringLiteral("maybeSentAlert"));
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(text(QStringLiteral("email.notice.title"), QStringLiteral("提示")));
    box->setText(format(text(QStringLiteral("send.maybeSent")), named.join(QStringLiteral(", "))));
    box->setEscapeButton(
        box->addButton(text(QStringLiteral("common.ok"), QStringLiteral("好")), QMessageBox::RejectRole));
    box->open();
}

// Runs at every showing and not just the first, so each step checks whether it is still needed.
// The account load is the exception and is started each time.
void EmailView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Queued, so that the box opens from the event loop after the window has finished showing.
    QMetaObject::invokeMethod(this, &EmailView::showMaybeSent, Qt::QueuedConnection);
    if (m_state->expandedAccountIds().isEmpty() && !m_viewModel->accounts().isEmpty()) {
        QSet<QUuid> all;
        for (const EmailAccount &a : m_viewModel->accounts())
            all.insert(a.id);
        m_state->setExpandedAccountIds(all);
    }
    // All mail is only the fallback: a folder or virtual folder that is already selected stays.
    if (!m_viewModel->selectedFolderId() && !m_viewModel->selectedVirtualFolder())
        m_viewModel->selectAllMail();
    loadAccountsLater();
}

QCoro::Task<> EmailView::loadAccountsLater()
{
    QPointer<EmailView> self(this);
    co_await timing::sleepFor(timing::Milliseconds(50));
    // The view can be destroyed during the pause. The guard lives in the coroutine's frame and not
    // in the view, so it can still be asked.
    if (!self)
        co_return;
    auto loading = self->loadAccountsNow();
    co_await loading;
}

// Callers may drop the task, and a selection change and a showing can each start one. After the
// wait this coroutine uses nothing of the view.
QCoro::Task<> EmailView::loadAccountsNow()
{
    QPointer<EmailViewModel> vm(m_viewModel.get());
    if (!vm)
        co_return;
    auto loading = vm->loadAccounts();
    co_await loading;
}

void EmailView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The split is placed by hand because the view has no layout. The overlays and the toast have
    // to lie over it, not beside it.
    m_split->setGeometry(rect());
    if (m_overlays->presented())
        m_overlays->setGeometry(rect());
    m_overlays->placeToast();
}

void EmailView::paintEvent(QPaintEvent *)
{
    // The skin's background behind the whole content.
    const SkinColors colors = SkinColors::current();
    QPainter p(this);
    // Two colours are the least a gradient can use, as the positions divide by the count less one.
    // Three colours land at 0, 0.5 and 1, while a single one would divide by zero. With fewer than
    // two the palette's window colour fills the view.
    if (colors.backgroundGradient.size() >= 2) {
        QLinearGradient g(rect().topLeft(), rect().bottomRight());
        for (qsizetype i = 0; i < colors.backgroundGradient.size(); ++i)
            g.setColorAt(double(i) / double(colors.backgroundGradient.size() - 1), colors.backgroundGradient.at(i));
        p.fillRect(rect(), g);
    } else {
        p.fillRect(rect(), palette().color(QPalette::Window));
    }
}

void EmailView::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(event);
}

void EmailView::reportActivity()
{
    m_viewModel->touchPrivacyLockForSelectedAccount();
}

// ---- Keys ----

bool EmailView::eventFilter(QObject *watched, QEvent *event)
{
    // Qt offers a key that a widget ignores to its parents in turn, so the same press can pass
    // here several times. Returning true at the first use ends that.
    if (event->type() == QEvent::KeyPress) {
        auto *w = qobject_cast<QWidget *>(watched);
        // Widgets in dialogs have another window and are left out. Those in the same window but
        // outside this view, such as the toolbar, are left out by the ancestor check.
        if (w && w->window() == window() && (w == this || isAncestorOf(w)))
            if (handleShortcutKey(static_cast<QKeyEvent *>(event)))
                return true;
    }
    return QWidget::eventFilter(watched, event);
}

bool EmailView::handleShortcutKey(QKeyEvent *event)
{
    // Under a sheet or an overlay the keys belong to it; in a text field they are typing.
    if (m_state->isAnyModalActive() || m_overlays->presented())
        return false;
    if (isTextInput(QApplication::focusWidget()))
        return false;
    // An installed hook replaces the built-in keys entirely: when it declines a key,
    // defaultShortcut is not tried.
    const auto &hook = mainViewActions().keyboardShortcut;
    if (!(hook ? hook(*this, event) : defaultShortcut(event)))
        return false;
    // The key moved the selection before the list saw it: the list follows, and End at its end
    // asks the server for older mail as scrolling there does.
    if (!(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        switch (event->key()) {
        // defaultShortcut handles only J and K of these, so the arrows, Home and End get here only
        // when the hook took them. Shift does not prevent this step, but Ctrl, Alt and Meta do.
        case Qt::Key_End:
        case Qt::Key_Home:
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_J:
        case Qt::Key_K:
            // A column creator may have supplied a different list, in which case there is nothing
            // to follow with.
            if (auto *list = findChild<MessageListView *>())
                list->followKey(event->key());
            break;
        default:
            break;
        }
    return true;
}

bool EmailView::defaultShortcut(QKeyEvent *event)
{
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    const QList<EmailMessage> &shown = m_viewModel->displayedMessages();
    // Stays at -1 when nothing is selected or when the selected message is not among those shown.
    // Both keys below rely on that value.
    qsizetype at = -1;
    if (const auto id = m_viewModel->selectedMessageId())
        for (qsizetype i = 0; i < shown.size(); ++i)
            if (shown.at(i).id == *id) {
                at = i;
                break;
            }
    switch (event->key()) {
    case Qt::Key_J:
        // From -1 this selects index 0, so J starts at the first message. With five shown and the
        // last selected, 5 is not below 5 and the selection stays.
        if (at + 1 < shown.size())
            m_viewModel->selectMessage(shown.at(at + 1));
        // The key counts as used even at the end of the list, so that it does not go on to the
        // focused widget.
        return true;
    case Qt::Key_K:
        // Does nothing at the first message and also, unlike J, when nothing is selected.
        if (at > 0)
            m_viewModel->selectMessage(shown.at(at - 1));
        return true;
    case Qt::Key_Backspace:
        // Only opens the confirmation for this one message. Deleting waits for confirmDelete.
        if (const auto selected = m_viewModel->selectedMessage())
            requestDelete(*selected);
        return true;
    default:
        return false;
    }
}

// ---- Selections from sheets and links ----

void EmailView::selectById(const QUuid &messageId)
{
    // An id the store does not know is passed over silently. The callers below close their sheet
    // all the same.
    if (const auto message = m_viewModel->emailStore().message(messageId))
        revealMessage(*message);
}

void EmailView::selectFromActionInbox(const QUuid &messageId)
{
    selectById(messageId);
    m_state->setShowActionInbox(false);
}

void EmailView::selectFromFollowUpInbox(const EmailMessage &message)
{
    revealMessage(message);
    m_state->setShowFollowUpInbox(false);
}

void EmailView::selectFromNotesInbox(const QUuid &messageId)
{
    selectById(messageId);
    m_state->setShowNotesInbox(false);
}

void EmailView::selectFromSenderProfile(const QUuid &messageId)
{
    selectById(messageId);
    // The contact is what keeps this sheet requested, so clearing it closes the dialog.
    m_state->setSenderProfileContact(std::nullopt);
}

void EmailView::revealMessage(const EmailMessage &message)
{
    MainViewNavigation::revealMessage(this, message);
}

// Here the window is only made visible if it was hidden. Acting on the link is left to the shared
// navigation, as in revealMessage.
void EmailView::handleDeepLink(const EmailDeepLink &link)
{
    // Shown and raised before the link acts.
    if (QWidget *w = window(); w && w != this && !w->isVisible())
        w->show();
    MainViewNavigation::handleDeepLink(this, link);
}

} // namespace orvelle::ui

#include "email_view.moc"
