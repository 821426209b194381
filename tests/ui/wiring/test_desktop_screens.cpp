// The window the program builds, offscreen: the same composition and shell wiring as a launch
// (composeDesktop with the application's core wiring) over a seeded mailbox. Every screen is
// opened the way a user reaches it (toolbar, menus, the panels menu, keys, the settings sidebar,
// the reader's commands) and must show its real view: no stand-in of a view that was never
// installed, and no operation of the window left without its handler.
#include "composition/app_composition.h"
#include "database/email_database.h"
#include "mail_seed.h"
#include "preferences/user_preferences.h"
#include "test_registry.h"
#include "ui/app/app_service_hooks.h"
#include "ui/app/application.h"
#include "ui/app/content_view.h"
#include "ui/app/email_window_manager.h"
#include "ui/app/main_window.h"
#include "ui/app/status_bar_manager.h"
#include "ui/common/placeholder_view.h"
#include "ui/mainwindow/email_view.h"
#include "ui/mainwindow/main_view_actions.h"
#include "ui/mainwindow/main_view_overlay_host.h"
#include "ui/mainwindow/main_view_state.h"
#include "ui/settings/settings_tab.h"
#include "ui/settings/settings_view.h"
#include "ui_test_fixture.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QToolBar>

using namespace orvelle;
using namespace orvelle::test;
using namespace orvelle::ui;

namespace {

// Composes the desktop once over seeded mail and then walks through its screens, looking for
// placeholder widgets where a real view belongs. The tests share one main window with a selected
// message, so a step has to close what it opened before the next one runs. A step notes the
// visible top-level windows, triggers its command, lets the event loop run, and searches the main
// window and the newcomers for placeholders. Further tests follow a prepared reply text into the
// draft and check that the window's and the application's hooks are filled.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 5000)
{
    // The event loop keeps running during the wait, so timers, queued calls and loading can go on.
    // It returns as soon as the condition holds, or false once the time is up.
    return QTest::qWaitFor(condition, timeoutMs);
}

// "Kind:objectName" of every stand-in inside the widget, itself included.
QStringList placeholdersIn(const QWidget *root)
{
    QStringList found;
    // A null root gives an empty list, which reads the same as a widget without placeholders;
    // callers that need the widget have to check for it themselves.
    if (!root)
        return found;
    // findChildren() returns descendants without the root, so the root is put in first. The search
    // is recursive and also enters dialogs that are children of the root.
    QList<const QWidget *> widgets{root};
    for (const QWidget *w : root->findChildren<QWidget *>())
        widgets.append(w);
    for (const QWidget *w : widgets)
        if (isPlaceholderView(w)) {
            QString name = w->objectName();
            const QVariant tab = w->property("selectedTab");
            // The property is invalid on widgets that do not carry it. Where it is set, it tells
            // placeholders of the same name apart: name "page" with tab "rules" is reported as
            // "page(rules)".
            if (tab.isValid())
                name += u'(' + tab.toString() + u')';
            found.append(name);
        }
    return found;
}

QList<QWidget *> visibleTopLevels()
{
    QList<QWidget *> list;
    // Hidden top-level widgets are left out, so one that existed before but is shown later counts
    // as new in newWindows().
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible())
            list.append(w);
    return list;
}

// The top-level windows that came up since `before`, and every dialog among the window's children.
QList<QWidget *> newWindows(const QList<QWidget *> &before)
{
    QList<QWidget *> list;
    for (QWidget *w : visibleTopLevels())
        if (!before.contains(w))
            list.append(w);
    return list;
}

void closeWindows(const QList<QWidget *> &windows)
{
    for (QWidget *w : windows) {
        // A dialog is rejected, so it ends as cancelled and does not apply its contents; other
        // windows get a normal close.
        if (auto *dialog = qobject_cast<QDialog *>(w))
            dialog->reject();
        else
            w->close();
    }
    // Lets close events and deferred deletions run, so the next look at the top-level windows does
    // not meet windows that are on their way out.
    QTest::qWait(20);
}

// Searches the whole tree under the root and returns the first match, or null if there is none,
// which the callers check before triggering.
QAction *actionNamed(QWidget *root, const QString &name)
{
    for (QAction *a : root->findChildren<QAction *>())
        if (a->objectName() == name)
            return a;
    return nullptr;
}

} // namespace

// Qt Test runs the slots in the order they are declared, on one instance, so the main window and
// its selected message carry over from test to test. The start window is therefore inspected
// before any screen has been opened.
class TestDesktopScreens : public QObject
{
    Q_OBJECT

    QPointer<MainWindow> m_window;
    MailSeedResult m_seed;

    // Follows m_window without a check, so it may be used only after initTestCase() has made the
    // window.
    EmailView &view() const { return *m_window->contentView()->emailView(); }
    MainViewState &state() const { return view().state(); }

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void startWindowHasNoStandIn();
    void screensShowTheirViews_data();
    void screensShowTheirViews();
    void settingsTabsShowTheirPages_data();
    void settingsTabsShowTheirPages();
    void preparedReplyBodyReachesTheDraft();
    void windowOperationsHaveHandlers_data();
    void windowOperationsHaveHandlers();
};

void TestDesktopScreens::initTestCase()
{
    // Seeded before the window exists, so its first load already finds the messages.
    m_seed = MailSeed().seed(EmailDatabase::shared(), 12);
    // The first-run sheet is a screen of its own below, not an interruption of the others.
    UserPreferences::shared().completeOnboarding();
    UserPreferences::shared().markWelcomeShown();
    // The wiring has to be in place before makeMainWindow(), since the window is meant to be built
    // with the real views and handlers.
    composeDesktop(*qApp, &composition::installApplication);
    m_window = makeMainWindow();
    m_window->resize(1280, 860);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    EmailViewModel &vm = view().viewModel();
    // Loading gets 15 seconds here instead of the default 5. A failure in this function makes Qt
    // Test skip the test functions, which could do nothing without a displayed message.
    QVERIFY2(waitUntil([&] { return !vm.displayedMessages().isEmpty(); }, 15000), "the seeded inbox never showed");
    // The reader commands, the rule form and the reply test work on the selected message, so one
    // is chosen here for all of them.
    vm.selectMessage(vm.displayedMessages().first());
    QVERIFY(waitUntil([&] { return vm.selectedMessage().has_value(); }));
}

void TestDesktopScreens::cleanupTestCase()
{
    // The main window is passed as already known, so everything else still visible is closed first
    // and the main window is deleted last.
    closeWindows(newWindows({m_window.data()}));
    delete m_window;
}

void TestDesktopScreens::startWindowHasNoStandIn()
{
    const QStringList found = placeholdersIn(m_window);
    // The picture is taken before the check, so a failing run leaves one too.
    UiTestFixture::grabToArtifact(m_window, QStringLiteral("desktop-main-window"));
    QVERIFY2(found.isEmpty(), qPrintable(QStringLiteral("stand-ins in the main window: ") + found.join(u", ")));
}

void TestDesktopScreens::screensShowTheirViews_data()
{
    QTest::addColumn<QString>("screen");
    // How the user opens it: a toolbar or menu action by object name, a key, or the window's own
    // command for a reader button.
    for (const char *screen : {"toolbar:newMessage",
                               "toolbar:accountManagement",
                               "toolbar:stats",
                               "toolbar:settings",
                               "menu:newMessage",
                               "menu:about",
                               "panels:openHome",
                               "panels:openDashboard",
                               "panels:openFollowUpInbox",
                               "panels:openNotesInbox",
                               "panels:openActionInbox",
                               "panels:openTagCloud",
                               "panels:openCommandPalette",
                               "panels:openFeatureIntro",
                               "panels:openWelcome",
                               "key:Ctrl+K",
                               "key:Ctrl+/",
                               "reader:headers",
                               "reader:senderProfile",
                               "reader:ruleEditor",
                               "reader:delete",
                               "reader:aiSettings",
                               "reader:messageWindow",
                               "list:multiSelect",
                               "list:advancedSearch",
                               "onboarding"})
        QTest::newRow(screen) << QString::fromLatin1(screen);
}

void TestDesktopScreens::screensShowTheirViews()
{
    QFETCH(QString, screen);
    // The part before the first colon selects the branch, the rest is its argument: "key:Ctrl+K"
    // gives "key" and "Ctrl+K". "onboarding" has no colon, so it is the whole of `how` and leaves
    // `what` empty.
    const QString how = screen.section(u':', 0, 0);
    const QString what = screen.section(u':', 1);
    // Taken before anything is triggered; what is visible later and not in this list belongs to
    // the step.
    const QList<QWidget *> before = visibleTopLevels();
    EmailView &v = view();
    // A copy, so the step keeps its message even if the command changes the selection.
    const std::optional<EmailMessage> message = v.viewModel().selectedMessage();
    QVERIFY(message);
    QStringList found;

    if (how == QLatin1String("toolbar")) {
        QAction *action = actionNamed(m_window->contentView()->toolBar(), what);
        // The settings action may not be found under this name in the toolbar, so the content view
        // is asked for it directly. A missing action of another name fails the row.
        if (!action && what == QLatin1String("settings"))
            action = m_window->contentView()->settingsAction();
        QVERIFY2(action, qPrintable(what));
        action->trigger();
    } else if (how == QLatin1String("menu")) {
        QAction *action = what == QLatin1String("about") ? m_window->aboutAction() : m_window->newMessageAction();
        action->trigger();
    } else if (how == QLatin1String("panels")) {
        QAction *action = actionNamed(m_window, what);
        QVERIFY2(action, qPrintable(QStringLiteral("no panels menu entry ") + what));
        action->trigger();
    } else if (how == QLatin1String("key")) {
        QWidget *list = m_window->findChild<QWidget *>(QStringLiteral("messageList"));
        QVERIFY(list);
        // Shortcuts are matched for the active window, so the window has to be active before keys
        // are sent. The focus then goes to the message list, away from any text field that would
        // take the keys as input.
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window));
        list->setFocus();
        if (what == QLatin1String("?")) {
            QTest::keyClick(list, Qt::Key_Question, Qt::ShiftModifier);
            if (!mainViewActions().keyboardShortcut)
                found << QStringLiteral("keyboardShortcut hook (the key reached nothing)");
            else if (!waitUntil([&] { return v.sheetDialog(MainViewSheet::shortcutHelp) != nullptr; }, 2000))
                found << QStringLiteral("no shortcut help after the key (focus: %1)")
                             .arg(QApplication::focusWidget() ? QApplication::focusWidget()->objectName()
                                                              : QStringLiteral("none"));
        } else {
            QTest::keySequence(m_window, QKeySequence(what));
        }
    } else if (how == QLatin1String("reader")) {
        if (what == QLatin1String("headers"))
            state().setShowMessageHeaders(true);
        else if (what == QLatin1String("senderProfile")) {
            // The account is set before the contact, so anything that reacts to the contact finds
            // the matching account in place.
            state().setSenderProfileAccountId(message->accountId);
            state().setSenderProfileContact(IdentifiedContact{message->from});
        } else if (what == QLatin1String("ruleEditor")) {
            // The rule form is opened prefilled with the account, sender address and subject of
            // the selected message.
            RuleComposeContext context;
            context.accountId = message->accountId;
            context.fromContains = message->from.email;
            context.subjectContains = message->subject;
            state().setRuleComposeContext(context);
        } else if (what == QLatin1String("delete"))
            v.requestDelete(*message);
        else if (what == QLatin1String("aiSettings"))
            state().setShowAISettings(true);
        else if (what == QLatin1String("messageWindow")) {
            // An unset hook fails the row here instead of being called.
            QVERIFY(mainViewActions().openMessageWindow);
            mainViewActions().openMessageWindow(*message, true);
        }
    } else if (how == QLatin1String("list")) {
        if (what == QLatin1String("multiSelect")) {
            QVERIFY(mainViewActions().toggleMultiSelectMode);
            mainViewActions().toggleMultiSelectMode(v.viewModel());
        } else {
            // The control may be a plain button or an action. Either is enough; if both exist, the
            // button is used.
            QAction *action = actionNamed(m_window, QStringLiteral("advancedSearch"));
            QAbstractButton *button = m_window->findChild<QAbstractButton *>(QStringLiteral("advancedSearch"));
            QVERIFY2(action || button, "no advanced search control");
            if (button)
                button->click();
            else
                action->trigger();
        }
    } else if (how == QLatin1String("onboarding")) {
        m_window->contentView()->openOnboarding();
    }
    // A fixed wait, because the screens share no common sign of being ready. Windows, overlays and
    // sheets get this time to appear before they are searched.
    QTest::qWait(400);

    const QList<QWidget *> opened = newWindows(before);
    // Overlays and sheets inside the main window are reached from the window itself; separate
    // windows are searched one by one below.
    found << placeholdersIn(m_window);
    for (QWidget *w : opened)
        found << placeholdersIn(w);
    // The same call switches the mode off again, after the search, so the next row starts with an
    // ordinary message list.
    if (what == QLatin1String("multiSelect"))
        mainViewActions().toggleMultiSelectMode(v.viewModel());
    closeWindows(opened);
    // Whatever the step left open inside the window (overlays, sheets) goes before the next.
    state().setShowQuickSearch(false);
    state().setShowQAOverlay(false);
    state().setShowMessageHeaders(false);
    state().setShowDeleteConfirmation(false);
    state().setShowCommandShortcutHelp(false);
    QTest::qWait(20);
    // A second sweep, for windows that are still up or came up while the first ones were closing
    // and the flags were being reset.
    closeWindows(newWindows(before));
    // A dialog that is a child of the main window is searched twice, once through its parent and
    // once as a new window, so its placeholders can be listed twice.
    found.removeDuplicates();
    // Checked last, because a failing check leaves the function at once and would skip the
    // clean-up that the next row depends on.
    QVERIFY2(found.isEmpty(), qPrintable(screen + QStringLiteral(" shows stand-ins: ") + found.join(u", ")));
}

void TestDesktopScreens::settingsTabsShowTheirPages_data()
{
    QTest::addColumn<QString>("tab");
    // These names are compared with settingsTabIdentity(), so a name that matches no sidebar
    // button fails its row. A new tab is covered only once it is added here.
    for (const char *tab : {"quick", "features", "accounts", "aiModel", "email", "rules", "signatures", "mcp", "data"})
        QTest::newRow(tab) << QString::fromLatin1(tab);
}

void TestDesktopScreens::settingsTabsShowTheirPages()
{
    QFETCH(QString, tab);
    const QList<QWidget *> before = visibleTopLevels();
    m_window->contentView()->settingsAction()->trigger();
    // The dialog pointer may still be null right after the trigger, so the condition tests for it
    // before asking whether the dialog is visible.
    QVERIFY(waitUntil([&] { return view().settingsDialog() && view().settingsDialog()->isVisible(); }));
    QDialog *dialog = view().settingsDialog();
    // The tab's button in the settings sidebar.
    QAbstractButton *button = nullptr;
    for (auto *b : dialog->findChildren<SettingsSidebarButton *>())
        if (settingsTabIdentity(b->tab()) == tab)
            button = b;
    QVERIFY2(button, qPrintable(QStringLiteral("no sidebar button for ") + tab));
    button->click();
    QTest::qWait(200);
    QStringList found = placeholdersIn(dialog);
    for (QWidget *w : newWindows(before))
        if (w != dialog)
            found << placeholdersIn(w);
    // Closed before the check, so a tab with placeholders does not leave the dialog open for the
    // next row.
    closeWindows(newWindows(before));
    QVERIFY2(found.isEmpty(), qPrintable(tab + QStringLiteral(" tab shows stand-ins: ") + found.join(u", ")));
}

void TestDesktopScreens::preparedReplyBodyReachesTheDraft()
{
    EmailView &v = view();
    const std::optional<EmailMessage> message = v.viewModel().selectedMessage();
    QVERIFY(message);
    const QList<QWidget *> before = visibleTopLevels();
    // The text goes in with the request to compose. The draft may appear only later, so the test
    // waits for it before comparing the body.
    v.openCompose(ComposeType::of(ComposeType::Kind::reply, *message), QStringLiteral("Thanks, see you on Monday."));
    QVERIFY(waitUntil([&] { return v.viewModel().replyDraft().has_value(); }));
    QCOMPARE(v.viewModel().replyDraft()->body, QStringLiteral("Thanks, see you on Monday."));
    closeWindows(newWindows(before));
}

void TestDesktopScreens::windowOperationsHaveHandlers_data()
{
    QTest::addColumn<bool>("installed");
    // Qt Test calls this function after initTestCase(), so the hooks are read in the state the
    // composition left them in. A row stores whether its hook holds a callable; none of them is
    // called. A hook added later is covered only once it gets a row.
    const MainViewActions &a = mainViewActions();
    QTest::newRow("editDraft") << bool(a.editDraft);
    QTest::newRow("makeReplyDraft") << bool(a.makeReplyDraft);
    QTest::newRow("startNewMessage") << bool(a.startNewMessage);
    QTest::newRow("updateReplyDraft") << bool(a.updateReplyDraft);
    QTest::newRow("deleteMessage") << bool(a.deleteMessage);
    QTest::newRow("deleteSelectedMessages") << bool(a.deleteSelectedMessages);
    QTest::newRow("archiveMessage") << bool(a.archiveMessage);
    QTest::newRow("removeAITag") << bool(a.removeAITag);
    QTest::newRow("markAllMessagesAsRead") << bool(a.markAllMessagesAsRead);
    QTest::newRow("toggleMultiSelectMode") << bool(a.toggleMultiSelectMode);
    QTest::newRow("toggleSelection") << bool(a.toggleSelection);
    QTest::newRow("extendSelection") << bool(a.extendSelection);
    QTest::newRow("openMessageWindow") << bool(a.openMessageWindow);
    QTest::newRow("keyboardShortcut") << bool(a.keyboardShortcut);
    // What the application starts at launch and stops at quit (the shell fills the rest itself).
    const AppServiceHooks &h = AppServiceHooks::installed();
    QTest::newRow("startAIBackground") << bool(h.startAIBackground);
    QTest::newRow("setupNotifications") << bool(h.setupNotifications);
    QTest::newRow("startDockBadge") << bool(h.startDockBadge);
    QTest::newRow("startBackgroundReceive") << bool(h.startBackgroundReceive);
    QTest::newRow("startScheduledSend") << bool(h.startScheduledSend);
    QTest::newRow("startSnooze") << bool(h.startSnooze);
    QTest::newRow("startActionStore") << bool(h.startActionStore);
    QTest::newRow("startFollowUp") << bool(h.startFollowUp);
    QTest::newRow("stopBackgroundReceive") << bool(h.stopBackgroundReceive);
    QTest::newRow("stopDockBadge") << bool(h.stopDockBadge);
    QTest::newRow("stopAllIdle") << bool(h.stopAllIdle);
    QTest::newRow("cleanupBackgroundTasks") << bool(h.cleanupBackgroundTasks);
}

void TestDesktopScreens::windowOperationsHaveHandlers()
{
    QFETCH(bool, installed);
    // The row is named after the hook, so the message says which one is empty.
    QVERIFY2(installed, qPrintable(QStringLiteral("no handler installed for ") + QTest::currentDataTag()));
}

ORVELLE_TEST(TestDesktopScreens)
#include "test_desktop_screens.moc"
