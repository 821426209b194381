// The main window with the panels wired in, offscreen: Ctrl+K opens the palette and its commands
// reach the window's view model, the sheets and overlays open their real views, the list pane
// gets the bulk bar and the advanced search panel, and the panels menu opens its windows.
#include "main_view_environment.h"
#include "test_registry.h"
#include "ui_test_fixture.h"

#include "ui/ai/ai_chat_sidebar_view.h"
#include "ui/ai/email_qa_overlay_view.h"
#include "ui/app/email_window_manager.h"
#include "ui/app/window_frame_store.h"
#include "ui/common/app_notifications.h"
#include "ui/followup/action_inbox_view.h"
#include "ui/followup/follow_up_inbox_view.h"
#include "ui/followup/notes_inbox_view.h"
#include "ui/followup/sender_profile_view.h"
#include "ui/followup/tag_cloud_view.h"
#include "ui/mainwindow/email_bulk_action_bar.h"
#include "ui/mainwindow/email_stats_dashboard.h"
#include "ui/mainwindow/email_view.h"
#include "ui/mainwindow/main_view_actions.h"
#include "ui/mainwindow/main_view_overlay_host.h"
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
#include "ui/wiring/panels_wiring.h"

#include <QAction>
#include <QDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

using namespace orvelle;
using namespace orvelle::test;
using namespace orvelle::ui;

namespace {

// Builds a window around an EmailView with the panel wiring installed and a seeded mailbox loaded.
// Member order matters: the view is handed services from env, the defaults of fixture and a
// pointer to hub, so these are declared before window and outlive it. Each test makes its own Rig,
// so no view state carries over from one test to the next.
struct Rig {
    UiTestFixture fixture;
    MainViewEnvironment env{fixture};
    AppNotifications hub;
    MailSeedResult seed;
    QMainWindow window;
    EmailView *view = nullptr;

    Rig()
    {
        // Creators are registered through free functions, outside the Rig, so whatever was
        // registered earlier is dropped first. Both calls come before the EmailView is built, so
        // that creators looked up during its construction are already the wired ones.
        resetMainViewCreators();
        installPanelWiring();
        seed = fixture.seed(20);
        EmailView::Dependencies d;
        d.services = env.services();
        d.defaults = &fixture.defaults();
        d.notifications = &hub;
        view = new EmailView(d);
        window.setCentralWidget(view);
        window.addToolBar(view->toolBar());
        window.resize(1200, 800);
        window.show();
        // Blocks in a nested event loop until the load task ends. The wait after it gives the list
        // time to show more than five of the 20 seeded messages. Its result is dropped, so a
        // timeout does not fail here but in the test that needs the messages.
        QCoro::waitFor(env.loadInbox(&view->viewModel(), seed));
        (void)waitUntil([&] { return vm().displayedMessages().size() > 5; });
    }
    ~Rig()
    {
        // The view goes first, while the services, defaults and notifications it was given still
        // exist. Only then are the registrations cleared, so that the next Rig starts from none.
        delete view;
        resetMainViewCreators();
        setMainViewActions({});
    }
    EmailViewModel &vm() { return view->viewModel(); }
    search::QuickSearchOverlay *palette()
    {
        // The cast gives null both when no panel is up and when the panel belongs to another
        // overlay, so a non-null result also proves which overlay is showing.
        return qobject_cast<search::QuickSearchOverlay *>(view->overlayHost()->panel());
    }
    QAction *menuEntry(const char *name)
    {
        // Looks entries up by object name, not by their visible text, so the tests don't depend on
        // the interface language. Gives null when the button or the action is not found.
        auto *button = view->toolBar()->findChild<QToolButton *>(QStringLiteral("panelsMenu"));
        return button ? button->menu()->findChild<QAction *>(QString::fromLatin1(name)) : nullptr;
    }
};

} // namespace

class TestPanelsWiring : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void ctrlKOpensThePaletteAndItsCommandsReachTheViewModel();
    void paletteMessageCommandActsInTheWindow();
    void sheetsOpenTheirViews_data();
    void sheetsOpenTheirViews();
    void questionOverlayFollowsTheSelection();
    void listPaneGetsBulkBarAndAdvancedSearch();
    void menuOpensHomeDashboardTourAndWelcome();
    void messageWindowShowsTheChat();
};

// Drives the palette by keyboard alone, from opening it to running a command. The effect is then
// read from the view model and from the state flag that controls the overlay.
void TestPanelsWiring::ctrlKOpensThePaletteAndItsCommandsReachTheViewModel()
{
    Rig rig;
    QVERIFY(QTest::qWaitForWindowExposed(&rig.window));
    rig.window.activateWindow();
    rig.view->setFocus();
    // Key focus follows the active window, so the test waits for activation before it sends
    // Ctrl+K. Without the wait the key could arrive before the view has focus.
    QVERIFY(QTest::qWaitForWindowActive(&rig.window));
    QTest::keyClick(rig.view, Qt::Key_K, Qt::ControlModifier);
    QVERIFY(rig.view->state().showQuickSearch());
    QCOMPARE(rig.view->overlayHost()->presented(), std::optional(MainViewOverlay::quickSearch));
    search::QuickSearchOverlay *palette = rig.palette();
    QVERIFY(palette);

    // ">" switches to commands; the view-mode command runs in this window's view model.
    const auto modeBefore = rig.vm().viewMode();
    QTest::keyClicks(palette->field(), QStringLiteral(">view mode"));
    QVERIFY(palette->isCommandMode());
    // The command is found by id, since its place in the filtered results is not fixed. The -1
    // stays when there is no match and fails the check below.
    int index = -1;
    for (int i = 0; i < palette->commandResults().size(); ++i)
        if (palette->commandResults().at(i).id == QLatin1String("view.toggle_mode"))
            index = i;
    QVERIFY(index >= 0);
    // One Down per step: for a command at index 2, two presses must take the selection from 0 to
    // 2. The comparison after the loop makes sure Return runs this command and not a neighbour.
    for (int i = 0; i < index; ++i)
        QTest::keyClick(palette->field(), Qt::Key_Down);
    QCOMPARE(palette->selectedIndex(), index);
    QTest::keyClick(palette->field(), Qt::Key_Return);
    QVERIFY(!rig.view->state().showQuickSearch());
    // Compared with the mode read before the command, so the test holds whichever mode the view
    // model starts in.
    QVERIFY(waitUntil([&] { return rig.vm().viewMode() != modeBefore; }));
    QVERIFY(!rig.view->overlayHost()->presented());

    // Ctrl+K again opens a fresh palette, and toggles it away.
    rig.view->setFocus();
    QTest::keyClick(rig.view, Qt::Key_K, Qt::ControlModifier);
    QVERIFY(rig.palette());
    // An empty field shows that the earlier ">view mode" text did not survive the close.
    QVERIFY(rig.palette()->field()->text().isEmpty());
    // Sent to the palette's own field, because that is where the user is typing when closing it.
    // The shortcut has to work from there as well as from the view.
    QTest::keyClick(rig.palette()->field(), Qt::Key_K, Qt::ControlModifier);
    QVERIFY(!rig.view->state().showQuickSearch());
}

void TestPanelsWiring::paletteMessageCommandActsInTheWindow()
{
    Rig rig;
    // A copy, because the displayed list changes once the message is deleted and the id is still
    // needed for the final check.
    const EmailMessage message = rig.vm().displayedMessages().at(1);
    rig.vm().selectMessage(message);
    rig.view->state().setShowQuickSearch(true);
    search::QuickSearchOverlay *palette = rig.palette();
    QVERIFY(palette);
    // The message commands act on the selected message through this window's view model.
    QTest::keyClicks(palette->field(), QStringLiteral(">delete"));
    // The command is copied out of the results, so it does not depend on the palette's list while
    // running it closes the palette.
    std::optional<search::Command> remove;
    for (const search::Command &c : palette->commandResults())
        if (c.id == QLatin1String("message.delete"))
            remove = c;
    QVERIFY(remove);
    palette->runCommand(*remove);
    QVERIFY(!rig.view->state().showQuickSearch());
    // Deletion reaches the list through the event loop, so the list is fetched again on each try
    // until no entry has the deleted id.
    QVERIFY(waitUntil([&] {
        const QList<EmailMessage> shown = rig.vm().displayedMessages();
        return std::none_of(shown.cbegin(), shown.cend(), [&](const EmailMessage &m) { return m.id == message.id; });
    }));
}

void TestPanelsWiring::sheetsOpenTheirViews_data()
{
    // The enum travels as an int and is cast back in the test. The class names carry their
    // namespaces because that is how Qt's className() reports a Q_OBJECT class.
    QTest::addColumn<int>("sheet");
    QTest::addColumn<QString>("viewClass");
    QTest::newRow("statistics") << int(MainViewSheet::statsDashboard) << "orvelle::ui::EmailStatsDashboard";
    QTest::newRow("shortcut help") << int(MainViewSheet::shortcutHelp) << "orvelle::ui::ShortcutHelpView";
    QTest::newRow("follow-up inbox") << int(MainViewSheet::followUpInbox) << "orvelle::ui::FollowUpInboxView";
    QTest::newRow("notes inbox") << int(MainViewSheet::notesInbox) << "orvelle::ui::NotesInboxView";
    QTest::newRow("action inbox") << int(MainViewSheet::actionInbox) << "orvelle::ui::ActionInboxView";
    QTest::newRow("tag cloud") << int(MainViewSheet::tagCloud) << "orvelle::ui::TagCloudView";
    QTest::newRow("sender profile") << int(MainViewSheet::senderProfile) << "orvelle::ui::SenderProfileView";
}

// Opens one sheet per data row through its state flag, checks that the expected view sits inside
// the dialog, then closes it from within. The close is called by name with invokeMethod, which
// returns false when an object has no such method. The content's parent is therefore tried first
// and the content itself second.
void TestPanelsWiring::sheetsOpenTheirViews()
{
    QFETCH(int, sheet);
    QFETCH(QString, viewClass);
    Rig rig;
    MainViewState &s = rig.view->state();
    switch (MainViewSheet(sheet)) {
    case MainViewSheet::statsDashboard:
        s.setShowStatsDashboard(true);
        break;
    case MainViewSheet::shortcutHelp:
        s.setShowCommandShortcutHelp(true);
        break;
    case MainViewSheet::followUpInbox:
        s.setShowFollowUpInbox(true);
        break;
    case MainViewSheet::notesInbox:
        s.setShowNotesInbox(true);
        break;
    case MainViewSheet::actionInbox:
        s.setShowActionInbox(true);
        break;
    case MainViewSheet::tagCloud:
        s.setShowTagCloud(true);
        break;
    case MainViewSheet::senderProfile:
        // This sheet has no on/off flag: having a contact set is what opens it, and clearing the
        // contact is what closes it.
        s.setSenderProfileContact(IdentifiedContact{rig.vm().displayedMessages().first().from});
        break;
    // A data row added without a case of its own ends here, instead of going on to look for a
    // dialog nobody asked for.
    default:
        QFAIL("not a wired sheet");
    }
    QDialog *dialog = rig.view->sheetDialog(MainViewSheet(sheet));
    QVERIFY(dialog);
    QWidget *content = nullptr;
    // Compares runtime class names, so one loop serves all rows without a cast per view type.
    for (QWidget *w : dialog->findChildren<QWidget *>())
        if (QLatin1String(w->metaObject()->className()) == viewClass)
            content = w;
    QVERIFY2(content, qPrintable(viewClass));
    // The view must be embedded in the dialog and not be a window of its own. isVisibleTo asks
    // whether it would show once the dialog does, so the check does not depend on the dialog being
    // on screen.
    QVERIFY(!content->isWindow());
    QVERIFY(content->isVisibleTo(dialog));
    if (MainViewSheet(sheet) == MainViewSheet::senderProfile) {
        // The header's avatar is the reader's avatar of the address, at the panel's size.
        auto *avatar = content->findChild<EmailAvatarView *>();
        QVERIFY(avatar);
        QCOMPARE(avatar->email(), rig.vm().displayedMessages().first().from.email);
    }
    // The view's own close closes the sheet and clears its flag.
    QVERIFY(QMetaObject::invokeMethod(content->parentWidget(), "dismissRequested") ||
            QMetaObject::invokeMethod(content, "dismissRequested"));
    QVERIFY(waitUntil([&] { return !rig.view->sheetDialog(MainViewSheet(sheet)); }));
    // Checks the state of all seven sheets and not just the one opened, so a close that leaves
    // another sheet requested fails too.
    QVERIFY(!s.showStatsDashboard() && !s.showCommandShortcutHelp() && !s.showFollowUpInbox() && !s.showNotesInbox() &&
            !s.showActionInbox() && !s.showTagCloud() && !s.senderProfileContact());
}

void TestPanelsWiring::questionOverlayFollowsTheSelection()
{
    Rig rig;
    rig.vm().selectMessage(rig.vm().displayedMessages().first());
    rig.view->state().setShowQAOverlay(true);
    QCOMPARE(rig.view->overlayHost()->presented(), std::optional(MainViewOverlay::questionAnswer));
    auto *qa = qobject_cast<EmailQAOverlayView *>(rig.view->overlayHost()->panel());
    QVERIFY(qa);
    // Emitted straight from the view, in place of a click on its close control. What is tested is
    // that the wiring turns this signal into a cleared flag.
    Q_EMIT qa->dismissRequested();
    QVERIFY(waitUntil([&] { return !rig.view->state().showQAOverlay(); }));
}

void TestPanelsWiring::listPaneGetsBulkBarAndAdvancedSearch()
{
    Rig rig;
    // Nothing is opened first: both widgets have to exist in the view's tree once it is built,
    // whether or not they are visible yet.
    QVERIFY(rig.view->findChild<EmailBulkActionBar *>());
    QVERIFY(rig.view->findChild<search::AdvancedSearchPanel *>());
}

void TestPanelsWiring::menuOpensHomeDashboardTourAndWelcome()
{
    Rig rig;
    QAction *home = rig.menuEntry("openHome");
    QVERIFY(home);
    home->trigger();
    // Searched from the main window, so the dialog must be its descendant and not a free-standing
    // window.
    auto *homeWindow = rig.window.findChild<QDialog *>(QStringLiteral("homeWindow"));
    QVERIFY(homeWindow && homeWindow->isVisible());
    QVERIFY(homeWindow->findChild<EmailHomeView *>());
    home->trigger(); // raised, not doubled
    QCOMPARE(rig.window.findChildren<EmailHomeView *>().size(), 1);

    rig.menuEntry("openDashboard")->trigger();
    QVERIFY(rig.window.findChild<EmailDashboardView *>());

    rig.menuEntry("openFeatureIntro")->trigger();
    // A QPointer becomes null when its object is deleted. The wait below can therefore accept a
    // tour that deletes itself on closing as well as one that only hides.
    QPointer<FeatureIntroView> tour = rig.window.findChild<FeatureIntroView *>();
    QVERIFY(tour && tour->isVisible());
    tour->skipButton()->click();
    QVERIFY(waitUntil([&] { return !tour || !tour->isVisible(); }));

    rig.menuEntry("openWelcome")->trigger();
    QPointer<WelcomeView> welcome = rig.window.findChild<WelcomeView *>();
    QVERIFY(welcome && welcome->isVisible());
    welcome->startButton()->click();
    QVERIFY(waitUntil([&] { return !welcome || !welcome->isVisible(); }));

    // Unlike the entries above, this one goes through the state flag and opens a sheet of the
    // view, so both the flag and the dialog are checked.
    rig.menuEntry("openFollowUpInbox")->trigger();
    QVERIFY(rig.view->state().showFollowUpInbox());
    QVERIFY(rig.view->sheetDialog(MainViewSheet::followUpInbox));
    rig.view->state().setShowFollowUpInbox(false);
    rig.menuEntry("openCommandPalette")->trigger();
    QVERIFY(rig.palette());
}

void TestPanelsWiring::messageWindowShowsTheChat()
{
    Rig rig;
    QTemporaryDir frames;
    // The window frames go to a file in a temporary directory, which keeps the test away from any
    // saved layout. The directory is declared first, so it is removed only after the store is
    // gone.
    WindowFrameStore store(frames.filePath(QStringLiteral("frames.json")));
    EmailWindowManager manager(store, [](const QUuid &) { return false; });
    const EmailMessage message = rig.vm().displayedMessages().first();
    manager.openWindow(message, true);
    // The manager lists its windows by message id, and value() gives null when there is none for
    // this message.
    QWidget *window = manager.windows().value(message.id);
    QVERIFY(window);
    auto *view = window->findChild<IndependentEmailView *>();
    QVERIFY(view);
    auto *chat = view->findChild<AIChatSidebarView *>();
    QVERIFY(chat);
    QVERIFY(view->isChatVisible());
    // A chat answer taken as the reply fills the quick reply.
    Q_EMIT chat->replyRequested(QStringLiteral("Thanks, see you Monday."));
    QVERIFY(view->replyDialog());
    QCOMPARE(view->replyDraft(), QStringLiteral("Thanks, see you Monday."));
    view->replyDialog()->reject();
    // The test deletes the window itself, after closing the reply dialog and while the manager,
    // the store and the Rig still exist.
    delete window;
}

ORVELLE_TEST(TestPanelsWiring)
#include "test_panels_wiring.moc"
