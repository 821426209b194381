// The main window over the real view model: the compose opener, the delete confirmation and its
// race, the sheets and the settings dialog, the keys, the overlays, the alert and the event hub.
#include "../../core/ai/ai_mail_fixture.h"
#include "main_view_environment.h"
#include "test_registry.h"
#include "ui_test_fixture.h"

#include "content/email_thread_exporter.h"
#include "model/localized_text.h"
#include "platform/log.h"
#include "platform/user_defaults.h"
#include "preferences/string_tables.h"
#include "rules/email_privacy_lock_service.h"
#include "store/email_store.h"
#include "ui/common/app_notifications.h"
#include "ui/mainwindow/email_bulk_action_bar.h"
#include "ui/mainwindow/email_view.h"
#include "ui/mainwindow/main_view_actions.h"
#include "ui/mainwindow/main_view_overlay_host.h"
#include "ui/mainwindow/main_view_sheets.h"
#include "ui/mainwindow/main_view_state.h"
#include "ui/mainwindow/message_list_view.h"
#include "ui/mainwindow/persistent_three_column_split_view.h"
#include "viewmodel/error_sentence.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QWindow>

using namespace orvelle;
using namespace orvelle::test;
using namespace orvelle::ui;

namespace {
// What the hooks were asked, in order.
struct Recorder {
    // Hook names, some with an argument after a colon: "makeReplyDraft:0", "deleteMessage:1",
    // "updateReplyDraft:[later]".
    QStringList calls;
    // Set by a held deleteMessage and usable only while that call waits, because it refers to the
    // event loop on that call's stack.
    std::function<void()> releaseDelete;
    bool holdDelete = false;
    // An id is added only when its deletion gets past the hold, so the size counts finished
    // deletions, while calls also lists one that still waits.
    QList<QUuid> deleted;
};

// The hooks keep a reference to the recorder and are installed for the whole process, so they have
// to be cleared before the recorder goes. ViewRig's destructor does that.
void installRecorder(Recorder &r)
{
    MainViewActions a;
    a.editDraft = [&r](EmailViewModel &, const EmailMessage &) { r.calls << "editDraft"; };
    // The reply type is recorded as its number; composeOpener_data expects 0 for reply, 1 for
    // reply all and 2 for forward.
    a.makeReplyDraft = [&r](EmailViewModel &vm, const EmailMessage &, ReplyDraft::ReplyType type) {
        r.calls << QStringLiteral("makeReplyDraft:%1").arg(int(type));
        // The draft operations may open the inline panel; the opener closes it again.
        vm.setShowReplyPanel(true);
        ReplyDraft draft;
        draft.body = QStringLiteral("quoted");
        vm.setReplyDraft(draft);
    };
    a.startNewMessage = [&r](EmailViewModel &vm) {
        r.calls << "startNewMessage";
        vm.setComposeDraft(ReplyDraft{});
    };
    // Changes the body only if a draft exists; without one the call is still recorded but has no
    // other effect.
    a.updateReplyDraft = [&r](EmailViewModel &vm, const QString &body) {
        r.calls << QStringLiteral("updateReplyDraft:[%1]").arg(body);
        vm.modifyReplyDraft([&](std::optional<ReplyDraft> &d) {
            if (d)
                d->body = body;
        });
    };
    // The message is taken by value, so its id is still there after the wait, whatever the view
    // does with its own copy meanwhile.
    a.deleteMessage = [&r](EmailViewModel &, EmailMessage m, bool onServer) -> QCoro::Task<> {
        r.calls << QStringLiteral("deleteMessage:%1").arg(onServer);
        if (r.holdDelete) {
            // A nested event loop holds the deletion in the middle of the call while timers and
            // window events go on. That lets a test open a second confirmation before the first
            // deletion has finished.
            QEventLoop wait;
            r.releaseDelete = [&wait] { wait.quit(); };
            wait.exec();
        }
        r.deleted << m.id;
        co_return;
    };
    a.deleteSelectedMessages = [&r](EmailViewModel &, bool onServer) -> QCoro::Task<> {
        r.calls << QStringLiteral("deleteSelectedMessages:%1").arg(onServer);
        co_return;
    };
    a.openMessageWindow = [&r](const EmailMessage &, bool) { r.calls << "openMessageWindow"; };
    // Replaces the whole set: hooks not assigned above stay empty.
    setMainViewActions(a);
}

// The id depends on the number alone, so message(3) built twice is the same message wherever ids
// are compared. A higher number is an older message: number 3 is dated 180 seconds before now.
EmailMessage message(int i, bool noReply = false)
{
    EmailMessage m;
    m.id = MailSeed::stableId(QStringLiteral("view:%1").arg(i));
    m.accountId = MailSeed::stableId(QStringLiteral("view-account"));
    m.subject = QStringLiteral("Subject %1").arg(i);
    m.from = EmailContact(QStringLiteral("S"), QStringLiteral("s%1@example.org").arg(i));
    m.date = QDateTime::currentDateTimeUtc().addSecs(-60 * i);
    m.isRead = true;
    m.isNoReply = noReply;
    return m;
}

// Members are destroyed in reverse order, so the view goes first and the fixture, which the
// environment refers to, goes last.
struct ViewRig {
    UiTestFixture fixture;
    MainViewEnvironment env{fixture};
    AppNotifications hub;
    Recorder recorder;
    std::unique_ptr<EmailView> view;

    explicit ViewRig(EmailAIService *ai = nullptr)
    {
        // Installed before the view is built, so whatever the view does from its first moment on
        // is recorded.
        installRecorder(recorder);
        EmailView::Dependencies d;
        d.services = env.services();
        // Null unless a test passes a service, so tests without one run with no AI service at all.
        d.services.aiService = ai;
        d.defaults = &fixture.defaults();
        d.notifications = &hub;
        view = std::make_unique<EmailView>(d);
        view->resize(1200, 800);
        view->show();
        view->activateWindow();
        // Window shortcuts need the active window.
        (void)QTest::qWaitForWindowActive(view.get());
    }
    ~ViewRig()
    {
        // The view goes while the hooks, the hub and the services still exist. Only then are the
        // process-wide hooks and sheet creators cleared, so that the next test does not start with
        // hooks pointing to this recorder or with the creators set by sheets().
        view.reset();
        setMainViewActions({});
        resetMainViewCreators();
    }
    EmailViewModel &vm() { return view->viewModel(); }
    MainViewState &state() { return view->state(); }
};

// A sheet view that can close itself.
class DismissingSheet : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;
Q_SIGNALS:
    void dismissRequested();
};

// Opens or closes a sheet the way the program does, through the state. Two sheets have no boolean:
// the sender profile and the rule editor are open while their optional value is set. The switch
// has no default label, so a compiler can warn when a new sheet is not handled here.
void setFlag(MainViewState &s, MainViewSheet sheet, bool on)
{
    switch (sheet) {
    case MainViewSheet::accountManagement:
        s.setShowAccountManagement(on);
        break;
    case MainViewSheet::statsDashboard:
        s.setShowStatsDashboard(on);
        break;
    case MainViewSheet::aiSettings:
        s.setShowAISettings(on);
        break;
    case MainViewSheet::compose:
        s.setShowComposeWindow(on);
        break;
    case MainViewSheet::messageHeaders:
        s.setShowMessageHeaders(on);
        break;
    case MainViewSheet::shortcutHelp:
        s.setShowCommandShortcutHelp(on);
        break;
    case MainViewSheet::actionInbox:
        s.setShowActionInbox(on);
        break;
    case MainViewSheet::senderProfile:
        s.setSenderProfileContact(on ? std::optional(IdentifiedContact{EmailContact(std::nullopt, "a@b.c")})
                                     : std::nullopt);
        break;
    case MainViewSheet::followUpInbox:
        s.setShowFollowUpInbox(on);
        break;
    case MainViewSheet::notesInbox:
        s.setShowNotesInbox(on);
        break;
    case MainViewSheet::tagCloud:
        s.setShowTagCloud(on);
        break;
    case MainViewSheet::ruleEditor:
        s.setRuleComposeContext(on ? std::optional(RuleComposeContext{}) : std::nullopt);
        break;
    case MainViewSheet::deleteConfirmation:
        s.setShowDeleteConfirmation(on);
        break;
    }
}
} // namespace

// Qt Test runs the private slots in the order declared, and one with a _data partner once for each
// row. Each test but destroyedSoonAfterShow builds a ViewRig of its own. What they share is
// process-wide: the hooks, the sheet creators, the language and the log sink, so a test that
// changes one of these has to put it back.
class TestEmailView : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void composeOpener_data();
    void composeOpener();
    void deleteCountAndRace();
    void deleteOfTheSelection();
    void sheets_data();
    void sheets();
    void oneSettingsDialog();
    void keys();
    void keysTakenByTheWindowMoveTheList();
    void quickSearchAndQuestions();
    void alert();
    void serviceTextsSpeakTheInterfaceLanguage_data();
    void serviceTextsSpeakTheInterfaceLanguage();
    void aiFailureNamesTheMigratedServiceInTheInterfaceLanguage_data();
    void aiFailureNamesTheMigratedServiceInTheInterfaceLanguage();
    void hub_data();
    void hub();
    void toolbar();
    void unsetHooksLogOnce();
    void destroyedSoonAfterShow_data();
    void destroyedSoonAfterShow();
};

void TestEmailView::composeOpener_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("noReply");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<bool>("selects");
    using K = ComposeType::Kind;
    // Five kinds for two senders give ten rows. Only reply and reply all depend on the sender: for
    // a no-reply sender they expect no hook call, no compose window and no selection. A forward
    // goes to somebody else, so it opens in both cases.
    for (bool noReply : {false, true}) {
        const char *suffix = noReply ? ", no-reply sender" : "";
        QTest::addRow("draft%s", suffix) << int(K::draft) << noReply << QStringList{"editDraft"} << true << false;
        QTest::addRow("reply%s", suffix) << int(K::reply) << noReply
                                         << (noReply ? QStringList{} : QStringList{"makeReplyDraft:0"}) << !noReply
                                         << !noReply;
        QTest::addRow("reply all%s", suffix)
            << int(K::replyAll) << noReply << (noReply ? QStringList{} : QStringList{"makeReplyDraft:1"}) << !noReply
            << !noReply;
        QTest::addRow("forward%s", suffix)
            << int(K::forward) << noReply << QStringList{"makeReplyDraft:2"} << true << true;
        QTest::addRow("new%s", suffix) << int(K::newMessage) << noReply << QStringList{"startNewMessage"} << true
                                       << false;
    }
}

// Checks which draft hook runs for a kind and in what order the state changes. For a refused reply
// it checks that nothing changes except the error message.
void TestEmailView::composeOpener()
{
    QFETCH(int, kind);
    QFETCH(bool, noReply);
    QFETCH(QStringList, calls);
    QFETCH(bool, opens);
    QFETCH(bool, selects);
    ViewRig rig;
    const EmailMessage m = message(1, noReply);
    // Both panels start open. Closing them then emits a change that can be recorded, and a refused
    // reply can be seen to leave them open.
    rig.vm().setShowReplyPanel(true);
    rig.vm().setShowComposePanel(true);
    QStringList order;
    // Makes a slot that adds the given name to the list. The slot keeps the pointer, not a copy of
    // the text, which is fine for the string literals used below.
    auto note = [&](const char *what) { return [&order, what] { order << QString::fromLatin1(what); }; };
    connect(&rig.vm(), &EmailViewModel::showReplyPanelChanged, this, note("replyPanel"));
    connect(&rig.vm(), &EmailViewModel::showComposePanelChanged, this, note("composePanel"));
    connect(&rig.state(), &MainViewState::composeWindowTypeChanged, this, note("type"));
    connect(&rig.state(), &MainViewState::showComposeWindowChanged, this, note("show"));
    // A new message refers to no other message, so it has its own maker; the other kinds carry m.
    const auto type = ComposeType::Kind(kind) == ComposeType::Kind::newMessage
        ? ComposeType::newMessage()
        : ComposeType::of(ComposeType::Kind(kind), m);
    rig.view->openCompose(type);
    QCOMPARE(rig.recorder.calls, calls);
    QCOMPARE(rig.state().showComposeWindow(), opens);
    // Compares two truth values: the message is selected exactly when the row expects it.
    QCOMPARE(rig.vm().selectedMessageId() == std::optional(m.id), selects);
    if (opens) {
        // Only the last four changes count, because a draft hook may switch a panel earlier. The
        // type has to be set before the window is shown: whoever reacts to the show change reads
        // the type then.
        QCOMPARE(order.mid(order.size() - 4), (QStringList{"replyPanel", "composePanel", "type", "show"}));
        QVERIFY(!rig.vm().showReplyPanel() && !rig.vm().showComposePanel());
        QCOMPARE(rig.state().composeWindowType()->kind, ComposeType::Kind(kind));
        QVERIFY(rig.view->sheetDialog(MainViewSheet::compose));
    } else {
        // The expected text is the bare key, as this test installs no string table.
        QCOMPARE(rig.vm().errorMessage(), std::optional<QString>(QStringLiteral("email.reply.no_reply")));
        QVERIFY(rig.vm().showReplyPanel() && rig.vm().showComposePanel());
        QVERIFY(!rig.vm().replyDraft());
        // The refusal comes before any panel, type or window change, so none of the four signals
        // was emitted.
        QVERIFY(order.isEmpty());
        QVERIFY(rig.view->alert());
    }
}

// Starts a second deletion while the first is still running. The end of the first must not clear
// or replace the message that the second confirmation is about.
void TestEmailView::deleteCountAndRace()
{
    ViewRig rig;
    const EmailMessage a = message(1);
    const EmailMessage b = message(2);
    rig.vm().setMessages({a, b, message(3)});
    // Three messages are selected, yet a request that names one message counts 1: the named
    // message wins over the selection.
    rig.vm().setSelectedMessageIds({a.id, b.id, message(3).id});
    // A: confirmed; its deletion is held.
    rig.view->requestDelete(a);
    QCOMPARE(rig.view->deleteConfirmationCount(), 1);
    // Has to be set before confirmDelete, since the hook looks at it once, when it is called.
    rig.recorder.holdDelete = true;
    rig.state().setDeleteOnServer(true);
    // Queued before confirmDelete, so that it fires inside the nested loop of the held deletion.
    // releaseDelete exists only there, and calling it is what lets that deletion finish.
    QTimer::singleShot(0, [&] {
        // While A's deletion runs, B's confirmation opens.
        rig.view->requestDelete(b);
        QVERIFY(rig.view->sheetDialog(MainViewSheet::deleteConfirmation));
        rig.recorder.releaseDelete();
    });
    rig.view->confirmDelete();
    QVERIFY(waitUntil([&] { return rig.recorder.deleted.size() == 1; }));
    QCOMPARE(rig.recorder.deleted.at(0), a.id);
    // A finished: B is still the message the open confirmation names.
    QCOMPARE(rig.state().messageToDelete()->id, b.id);
    QCOMPARE(rig.view->deleteConfirmationCount(), 1);
    rig.recorder.holdDelete = false;
    // The second deletion goes through the dialog's own button, so the link from the button to the
    // deletion is covered too.
    auto *confirm = rig.view->sheetDialog(MainViewSheet::deleteConfirmation)->findChild<QPushButton *>("confirmDelete");
    QVERIFY(confirm);
    confirm->click();
    QVERIFY(waitUntil([&] { return rig.recorder.deleted.size() == 2; }));
    QCOMPARE(rig.recorder.deleted.at(1), b.id);
    QVERIFY(!rig.state().messageToDelete());
    // Three messages stayed selected all along; neither confirmation may have fallen back to
    // deleting the selection.
    QVERIFY(!rig.recorder.calls.contains(QStringLiteral("deleteSelectedMessages:1")));
    // The switch is never reset here.
    QVERIFY(rig.state().deleteOnServer());
    QVERIFY(!rig.state().showDeleteConfirmation());
}

// A request without a message means the selection, limited to the messages that are listed: three
// ids are selected, two of them are listed, so the count is 2.
void TestEmailView::deleteOfTheSelection()
{
    ViewRig rig;
    const EmailMessage a = message(1);
    const EmailMessage b = message(2);
    const EmailMessage hidden = message(9);
    rig.vm().setMessages({a, b});
    // A selected id that is not shown is not counted.
    rig.vm().setSelectedMessageIds({a.id, b.id, hidden.id});
    rig.view->requestDelete(std::nullopt);
    QCOMPARE(rig.view->deleteConfirmationCount(), 2);
    auto *count = rig.view->sheetDialog(MainViewSheet::deleteConfirmation)->findChild<QLabel *>("deleteCount");
    // Looks for the digit only, so the wording around it is free to change.
    QVERIFY(count && count->text().contains(QLatin1Char('2')));
    rig.view->confirmDelete();
    // The 0 at the end is the delete-on-server switch, which this test leaves as it starts.
    QVERIFY(waitUntil([&] { return rig.recorder.calls.contains(QStringLiteral("deleteSelectedMessages:0")); }));
}

void TestEmailView::sheets_data()
{
    QTest::addColumn<int>("sheet");
    QTest::addColumn<QSize>("minimum");
    QTest::addColumn<QSize>("maximum");
    QTest::addColumn<QString>("close"); // escape, button, dismiss
    // A zero minimum and QWIDGETSIZE_MAX are what Qt gives a widget with no size limits, so these
    // rows check that the sheet sets none.
    const QSize none(0, 0);
    const QSize unlimited(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    QTest::newRow("account management") << int(MainViewSheet::accountManagement) << QSize(800, 600) << QSize(1000, 800)
                                        << "escape";
    QTest::newRow("statistics") << int(MainViewSheet::statsDashboard) << QSize(500, 400) << unlimited << "button";
    QTest::newRow("AI settings") << int(MainViewSheet::aiSettings) << QSize(800, 600) << QSize(1000, 800) << "dismiss";
    QTest::newRow("compose") << int(MainViewSheet::compose) << none << unlimited << "dismiss";
    QTest::newRow("headers") << int(MainViewSheet::messageHeaders) << none << unlimited << "escape";
    QTest::newRow("shortcut help") << int(MainViewSheet::shortcutHelp) << none << unlimited << "dismiss";
    QTest::newRow("action inbox") << int(MainViewSheet::actionInbox) << QSize(520, 480) << unlimited << "escape";
    QTest::newRow("sender profile") << int(MainViewSheet::senderProfile) << none << unlimited << "dismiss";
    QTest::newRow("follow-up inbox") << int(MainViewSheet::followUpInbox) << QSize(540, 500) << unlimited << "escape";
    QTest::newRow("notes inbox") << int(MainViewSheet::notesInbox) << QSize(540, 500) << unlimited << "dismiss";
    QTest::newRow("tag cloud") << int(MainViewSheet::tagCloud) << QSize(540, 400) << unlimited << "button";
    QTest::newRow("rule editor") << int(MainViewSheet::ruleEditor) << none << unlimited << "escape";
    QTest::newRow("delete confirmation") << int(MainViewSheet::deleteConfirmation) << none << unlimited << "dismiss";
}

// One run for each sheet: opens it through the state, checks window, parent and size limits,
// closes it in the way the row names, then opens it again.
void TestEmailView::sheets()
{
    QFETCH(int, sheet);
    QFETCH(QSize, minimum);
    QFETCH(QSize, maximum);
    QFETCH(QString, close);
    const auto which = MainViewSheet(sheet);
    setSheetCreator(which, [](EmailView &, QWidget *parent) -> QWidget * { return new DismissingSheet(parent); });
    ViewRig rig;
    setFlag(rig.state(), which, true);
    QDialog *dialog = rig.view->sheetDialog(which);
    QVERIFY(dialog);
    QCOMPARE(dialog->windowModality(), Qt::WindowModal);
    // A window of its own that the desktop keeps above the main window (its transient parent).
    QVERIFY(dialog->isWindow());
    QCOMPARE(dialog->parentWidget(), rig.view->window());
    // A dialog has a window handle only after its native window was created, so the transient
    // parent is compared only when both windows have one.
    if (dialog->isVisible() && rig.view->window()->windowHandle())
        QCOMPARE(dialog->windowHandle()->transientParent(), rig.view->window()->windowHandle());
    QCOMPARE(dialog->minimumSize(), minimum);
    QCOMPARE(dialog->maximumSize(), maximum);
    // The tag cloud and the rule editor do not count as modal in the state, so for these two rows
    // the expected value is false even while they are open.
    QVERIFY(rig.state().isAnyModalActive() == (which != MainViewSheet::tagCloud && which != MainViewSheet::ruleEditor));
    // The dialog may be deleted on closing. The guarded pointer turns null then, and the wait
    // below accepts a deleted dialog as well as a hidden one.
    QPointer<QDialog> guard(dialog);
    if (close == QLatin1String("escape")) {
        QTest::keyClick(dialog, Qt::Key_Escape);
    } else if (close == QLatin1String("button")) {
        auto *button = dialog->findChild<QPushButton *>("closeSheet");
        QVERIFY(button);
        button->click();
    } else {
        // Found by its type, which works because the class has the Q_OBJECT macro.
        auto *content = dialog->findChild<DismissingSheet *>();
        QVERIFY(content);
        Q_EMIT content->dismissRequested();
    }
    QVERIFY(waitUntil([&] { return !guard || !guard->isVisible(); }));
    QVERIFY(!rig.state().isAnyModalActive());
    // isAnyModalActive was false for these two sheets all along, so their own state has to be
    // looked at to know that they closed.
    QVERIFY(!rig.state().showTagCloud() && !rig.state().ruleComposeContext());
    // The next opening works.
    setFlag(rig.state(), which, true);
    QVERIFY(rig.view->sheetDialog(which));
}

// Account management and AI settings are two sheets in the state but share one dialog. Opening the
// second one switches the tab of the dialog that is already there.
void TestEmailView::oneSettingsDialog()
{
    ViewRig rig;
    rig.state().setShowAccountManagement(true);
    QDialog *first = rig.view->sheetDialog(MainViewSheet::accountManagement);
    QVERIFY(first);
    rig.state().setShowAISettings(true);
    // Counts the dialogs below the window rather than trusting sheetDialog, which could return one
    // and leave another behind.
    QCOMPARE(rig.view->window()->findChildren<QDialog *>("SettingsViewSheet").size(), 1);
    QDialog *same = rig.view->sheetDialog(MainViewSheet::aiSettings);
    QCOMPARE(same, first);
    QCOMPARE(same->findChild<QWidget *>("SettingsView")->property("selectedTab").toString(), QStringLiteral("aiModel"));
    rig.view->openSettings();
    QCOMPARE(rig.view->window()->findChildren<QDialog *>("SettingsViewSheet").size(), 1);
    // One Escape has to clear both flags, since both sheets were asked for and the single dialog
    // stands for both.
    QTest::keyClick(same, Qt::Key_Escape);
    QVERIFY(!rig.state().showAccountManagement() && !rig.state().showAISettings());
}

// Sends the keys to the message list and reads the result from the view model. The steps build on
// each other: each expectation depends on the selection the step before left.
void TestEmailView::keys()
{
    ViewRig rig;
    const QList<EmailMessage> list{message(1), message(2), message(3)};
    rig.vm().setMessages(list);
    QWidget *target = rig.view->split()->messageList();
    // Nothing is selected yet, so the first j selects the first message instead of moving past it.
    QTest::keyClick(target, Qt::Key_J);
    QCOMPARE(rig.vm().selectedMessageId(), std::optional(list.at(0).id));
    QTest::keyClick(target, Qt::Key_J);
    QCOMPARE(rig.vm().selectedMessageId(), std::optional(list.at(1).id));
    QTest::keyClick(target, Qt::Key_K);
    QCOMPARE(rig.vm().selectedMessageId(), std::optional(list.at(0).id));
    // Under a sheet nothing moves.
    rig.state().setShowCommandShortcutHelp(true);
    // The key goes straight to the list although a sheet is open, so it is the state that has to
    // stop it, not the keyboard focus.
    QTest::keyClick(target, Qt::Key_J);
    QCOMPARE(rig.vm().selectedMessageId(), std::optional(list.at(0).id));
    rig.state().setShowCommandShortcutHelp(false);
    // Under the question overlay neither; deselecting closes it and j works again.
    rig.state().setShowQAOverlay(true);
    QVERIFY(rig.view->overlayHost()->presented());
    QTest::keyClick(target, Qt::Key_J);
    QCOMPARE(rig.vm().selectedMessageId(), std::optional(list.at(0).id));
    // The overlay asks about the selected message and cannot stay without one. The j below then
    // starts at the first message again, as it did at the beginning.
    rig.vm().setSelectedMessageId(std::nullopt);
    QVERIFY(!rig.state().showQAOverlay());
    QVERIFY(!rig.view->overlayHost()->presented());
    QTest::keyClick(target, Qt::Key_J);
    QCOMPARE(rig.vm().selectedMessageId(), std::optional(list.at(0).id));
    // Backspace asks to delete the selected message.
    QTest::keyClick(target, Qt::Key_Backspace);
    QVERIFY(rig.state().showDeleteConfirmation());
    QCOMPARE(rig.state().messageToDelete()->id, list.at(0).id);
}

// When a window hook handles a key, the list never sees the key and learns of the move only from
// the view model's selection. It has to scroll to that selection all the same.
void TestEmailView::keysTakenByTheWindowMoveTheList()
{
    ViewRig rig;
    // The window's key hook takes End and Home before the list sees them, as the shell's does.
    MainViewActions actions = mainViewActions();
    // Returning true marks the key as handled; false leaves every other key to the usual handling.
    // Only this hook is replaced in the copied set, so the recorder's hooks stay in place.
    actions.keyboardShortcut = [](EmailView &view, QKeyEvent *event) {
        if (event->key() == Qt::Key_End)
            view.viewModel().selectLastMessage();
        else if (event->key() == Qt::Key_Home)
            view.viewModel().selectFirstMessage();
        else
            return false;
        return true;
    };
    setMainViewActions(actions);
    QList<EmailMessage> list;
    // Enough rows to be taller than the 800 pixel window. With a short list the scroll bar would
    // stay at 0 and the test could not tell scrolling from standing still.
    for (int i = 1; i <= 120; ++i)
        list << message(i);
    rig.vm().setMessages(list);
    auto *view = rig.view->findChild<MessageListView *>();
    QVERIFY(view);
    QScrollBar *bar = view->verticalScrollBar();
    // The range of the scroll bar is known only after the list was laid out, so the test waits for
    // it before it reads positions.
    QVERIFY(QTest::qWaitFor([&] { return bar->maximum() > 0; }));
    QCOMPARE(bar->value(), 0);
    QTest::keyClick(view, Qt::Key_End);
    // The last message is taken from displayedMessages, not from the local list, because the
    // displayed order is the view model's to decide.
    QCOMPARE(rig.vm().selectedMessageId(), std::optional(rig.vm().displayedMessages().last().id));
    QCOMPARE(bar->value(), bar->maximum());
    QTest::keyClick(view, Qt::Key_Home);
    QCOMPARE(rig.vm().selectedMessageId(), std::optional(rig.vm().displayedMessages().first().id));
    QCOMPARE(bar->value(), 0);
}

// Covers how the two overlays open and close. They share one host, which is why host is read again
// after each step and the dimming differs by overlay.
void TestEmailView::quickSearchAndQuestions()
{
    ViewRig rig;
    QWidget *target = rig.view->split()->messageList();
    target->setFocus();
    QTest::keyClick(target, Qt::Key_K, Qt::ControlModifier);
    QVERIFY(rig.state().showQuickSearch());
    MainViewOverlayHost *host = rig.view->overlayHost();
    QCOMPARE(host->presented(), std::optional(MainViewOverlay::quickSearch));
    QCOMPARE(host->dimOpacity(), 0.3);
    QVERIFY(host->panel());
    // The panel sits above the middle of the host, not centred.
    QVERIFY(host->panel()->geometry().center().y() < host->rect().center().y());
    // The same keys close it, and they are sent to the panel, so the shortcut has to work from
    // inside the overlay too.
    QTest::keyClick(host->panel(), Qt::Key_K, Qt::ControlModifier);
    QVERIFY(!rig.state().showQuickSearch());
    QVERIFY(!host->presented());
    // A click on the dimmed layer and Escape close.
    rig.state().setShowQuickSearch(true);
    // A point in the corner, outside the panel, so the click reaches the dimmed layer.
    QTest::mouseClick(host, Qt::LeftButton, {}, QPoint(5, 5));
    QVERIFY(!rig.state().showQuickSearch());
    // Ctrl+/ needs a selected message.
    QTest::keyClick(target, Qt::Key_Slash, Qt::ControlModifier);
    QVERIFY(!rig.state().showQAOverlay());
    rig.vm().setMessages({message(1)});
    // Built a second time, but with the same id as the listed message, so the selection finds it.
    rig.vm().selectMessage(message(1));
    QTest::keyClick(target, Qt::Key_Slash, Qt::ControlModifier);
    QVERIFY(rig.state().showQAOverlay());
    // Lighter than the 0.3 under the quick search.
    QCOMPARE(host->dimOpacity(), 0.18);
    QTest::keyClick(host, Qt::Key_Escape);
    QVERIFY(!rig.state().showQAOverlay());
}

// The alert follows the view model's error message: setting one opens it, and closing the alert by
// key or by button clears the message.
void TestEmailView::alert()
{
    ViewRig rig;
    // Text that looks like markup, to prove that the alert shows it letter for letter instead of
    // formatting it.
    rig.vm().setErrorMessage(QStringLiteral("<b>not bold</b>"));
    QMessageBox *box = rig.view->alert();
    QVERIFY(box);
    QCOMPARE(box->textFormat(), Qt::PlainText);
    QCOMPARE(box->text(), QStringLiteral("<b>not bold</b>"));
    QCOMPARE(box->windowModality(), Qt::WindowModal);
    QTest::keyClick(box, Qt::Key_Escape);
    QVERIFY(!rig.vm().errorMessage());
    rig.vm().setErrorMessage(QStringLiteral("again"));
    // A second error after the first was closed must bring up a visible alert again; it may take a
    // turn of the event loop, so the test waits.
    QVERIFY(waitUntil([&] { return rig.view->alert() && rig.view->alert()->isVisible(); }));
    rig.view->alert()->buttons().at(0)->click();
    QVERIFY(!rig.vm().errorMessage());
}

// What a text shown in the language holds that belongs to another: CJK outside the CJK tables,
// an English word (four letters or more, not a name) in Japanese or Korean.
QStringList foreignWords(const QString &language, QString shown, const QStringList &ownWords)
{
    // Words that may stand in the text are cut out first, as plain case-sensitive substrings. What
    // is left is meant to be the program's own wording.
    for (const QString &own : ownWords)
        shown.remove(own);
    QStringList found;
    if (language == QLatin1String("en")) {
        // Matches one character at a time, so each foreign character is an entry of its own in the
        // result.
        static const QRegularExpression cjk(QStringLiteral(R"([\p{Han}\p{Hiragana}\p{Katakana}\p{Hangul}])"));
        for (const auto &m : cjk.globalMatch(shown))
            found << m.captured();
        return found;
    }
    static const QStringList names{QStringLiteral("IMAP"),    QStringLiteral("SMTP"),  QStringLiteral("HTTP"),
                                   QStringLiteral("Orvelle"), QStringLiteral("GNOME"), QStringLiteral("Keyring"),
                                   QStringLiteral("KWallet")};
    // Runs of Latin letters: "AI" is too short to count, "Sent" counts. A run is excused only if
    // it equals a name as a whole, so "IMAP" passes and "IMAPS" is reported.
    static const QRegularExpression word(QStringLiteral("[A-Za-z]{4,}"));
    for (const auto &m : word.globalMatch(shown))
        if (!names.contains(m.captured()))
            found << m.captured();
    return found;
}

// The server's or library's own words at the end of a sentence ("… (details: <words>)").
QString detailsOf(const QString &sentence)
{
    // The template has two places to fill, so splitting gives the text before, between and after
    // them. For "%@ (details: %@)" and "Failed (details: no)" the middle part is found at 6 and is
    // 11 long, so the details start at 17; 20 - 17 - 1 leaves 2 characters, "no".
    const QStringList parts = localized::text(QStringLiteral("error.format.detail")).split(QStringLiteral("%@"));
    // Any other number of places means the template cannot be taken apart this way, and the result
    // is empty.
    if (parts.size() != 3)
        return QString();
    // The last occurrence is taken, since the sentence before the details may contain the same
    // characters.
    const qsizetype at = sentence.lastIndexOf(parts.at(1));
    if (at < 0 || !sentence.endsWith(parts.at(2)))
        return QString();
    const qsizetype from = at + parts.at(1).size();
    return sentence.mid(from, sentence.size() - from - parts.at(2).size());
}

void TestEmailView::aiFailureNamesTheMigratedServiceInTheInterfaceLanguage_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("named");
    // The quotation marks belong to the expected text: each language has its own pair around the
    // name.
    QTest::newRow("en") << QStringLiteral("en") << QStringLiteral("“Default profile (migrated)”");
    QTest::newRow("zh-Hans") << QStringLiteral("zh-Hans") << QStringLiteral("「默认配置（已迁移）」");
}

// A failed translation names the service the migration set up in the interface language; its
// stored name stays the program's own text.
void TestEmailView::aiFailureNamesTheMigratedServiceInTheInterfaceLanguage()
{
    QFETCH(QString, language);
    QFETCH(QString, named);
    // Installed before the fixture and the view are made, so that everything they build is already
    // in this language.
    StringTables::installLanguage(language);
    // Declared before the fixture and the rig, so it runs after both are destroyed: the language
    // goes back only when no view is left. It also runs when a check ends the test early.
    const auto restore = qScopeGuard([] {
        localized::setLookup({});
        QLocale::setDefault(QLocale::system());
    });
    test::AIMailFixture ai(QStringLiteral("view-ai-name-") + language);
    // The provider takes the request and answers with an error, which gives the failure sentence
    // something to report.
    ai.fake.setMode(test::FakeAIProvider::Mode::internalError);
    ViewRig rig(&ai.ai());
    QCOMPARE(rig.fixture.preferences().defaultProfile()->name, QStringLiteral("默认配置（已迁移）"));
    const MailSeedResult seed = rig.fixture.seed(3);
    auto loading = rig.env.loadInbox(&rig.vm(), seed);
    QVERIFY(waitUntil([&] { return loading.isReady() && !rig.vm().messages().isEmpty(); }));
    // Collects every error text given to the view model. Another failure may replace the message
    // at any time, so reading the current one later could miss the translation's.
    QStringList given;
    QObject::connect(&rig.vm(), &EmailViewModel::errorMessageChanged, &rig.vm(), [&] {
        // Clearing the message also emits the signal; only real texts are kept.
        if (const std::optional<QString> e = rig.vm().errorMessage())
            given << *e;
    });
    const EmailMessage first = rig.vm().messages().constFirst();
    rig.vm().selectMessage(first);
    rig.vm().toggleTranslation(first, QStringLiteral("en"));
    const QString heading = localized::text(QStringLiteral("ai.operation.translate"));
    // Finds the first collected text that begins with the translated name of the operation. That
    // tells the translation's failure from errors of other work running at the same time.
    const auto failure = [&]() -> QString {
        for (const QString &text : std::as_const(given))
            if (text.startsWith(heading))
                return text;
        return QString();
    };
    QVERIFY(waitUntil([&] { return !failure().isEmpty(); }));
    // A request did reach the provider, so the failure is its answer and not a refusal made before
    // sending.
    QVERIFY(ai.requestCount() > 0);
    const QString shown = failure();
    QVERIFY2(shown.contains(named), qPrintable(shown));
    if (language == QLatin1String("en"))
        QVERIFY2(!shown.contains(QStringLiteral("默认配置")), qPrintable(shown));
    // Translating the name for display must not write the translated name back into the
    // preferences.
    QCOMPARE(rig.fixture.preferences().defaultProfile()->name, QStringLiteral("默认配置（已迁移）"));
}

void TestEmailView::serviceTextsSpeakTheInterfaceLanguage_data()
{
    QTest::addColumn<QString>("language");
    // English is checked for CJK characters, Japanese and Korean for English words, as
    // foreignWords does it.
    for (const char *language : {"en", "ja", "ko"})
        QTest::newRow(language) << QString::fromLatin1(language);
}

// Provokes one failure after another and reads each text the user would see, then the exported
// thread and the folder names. The steps share one rig and one account, so a pop-up has to be
// closed before the next failure is read.
void TestEmailView::serviceTextsSpeakTheInterfaceLanguage()
{
    QFETCH(QString, language);
    StringTables::installLanguage(language);
    const auto restore = qScopeGuard([] {
        localized::setLookup({});
        QLocale::setDefault(QLocale::system());
    });
    // An AI provider on loopback that answers with an error.
    test::AIMailFixture ai(QStringLiteral("view-language-ai"));
    ai.fake.setMode(test::FakeAIProvider::Mode::internalError);
    ViewRig rig(&ai.ai());
    const MailSeedResult seed = rig.fixture.seed(3);
    auto loading = rig.env.loadInbox(&rig.vm(), seed);
    QVERIFY(waitUntil([&] { return loading.isReady() && !rig.vm().messages().isEmpty(); }));
    // Waits for the alert, keeps its text and presses its button, so that the next failure is not
    // mistaken for this one. Gives a placeholder text when no alert comes in time.
    const auto alertText = [&]() -> QString {
        if (!waitUntil([&] { return rig.view->alert() && rig.view->alert()->isVisible(); }))
            return QStringLiteral("no alert");
        const QString shown = rig.view->alert()->text();
        rig.view->alert()->buttons().at(0)->click();
        return shown;
    };
    // QVERIFY2 returns from this lambda only. A foreign word is recorded as a failure, and the
    // steps after the call still run.
    const auto verify = [&](const QString &shown, const QStringList &own = {}) {
        const QStringList found = foreignWords(language, shown, own);
        QVERIFY2(found.isEmpty(), qPrintable(shown + QStringLiteral("\n") + found.join(u' ')));
    };
    // The pop-up of one failure. Others may come meanwhile (the folder's page load in the
    // background) and take the same pop-up: every text it was given is kept and read.
    QStringList given;
    QObject::connect(&rig.vm(), &EmailViewModel::errorMessageChanged, &rig.vm(), [&] {
        if (const std::optional<QString> e = rig.vm().errorMessage())
            given << *e;
    });
    // Reads from the collected texts instead of the alert, because the alert may show another
    // failure by now. The visible alert is closed only to make room for the next step.
    const auto alertStarting = [&](const QString &heading) -> QString {
        const auto mine = [&]() -> QString {
            for (const QString &text : std::as_const(given))
                if (text.startsWith(heading))
                    return text;
            return QString();
        };
        if (!waitUntil([&] { return !mine().isEmpty(); }))
            return QStringLiteral("no alert");
        if (waitUntil([&] { return rig.view->alert() && rig.view->alert()->isVisible(); }))
            rig.view->alert()->buttons().at(0)->click();
        return mine();
    };

    // The keyring holds no password for the account: the folder list fails before any server is asked.
    const EmailAccount account = *rig.fixture.store().account(seed.account);
    auto listing = rig.vm().loadFolders(account, false);
    QVERIFY(waitUntil([&] { return listing.isReady(); }));
    const QString keyring = alertText();
    // Makes sure it is the missing password that is reported, before the wording as such is
    // judged.
    QVERIFY2(keyring.contains(localized::text(QStringLiteral("error.keyring.notStored"))), qPrintable(keyring));
    verify(keyring);

    // The star of a message the service cannot place: this program's own refusal, translated.
    auto starring = rig.vm().toggleStar(rig.vm().messages().constFirst());
    QVERIFY(waitUntil([&] { return starring.isReady(); }));
    verify(alertText());

    // The server is down (as the mail service reports a refused connection).
    const LibEtPanError refused =
        LibEtPanError::session(QStringLiteral("无法连接 127.0.0.1:1"), LibEtPanError::Cause::refused);
    // The error carries a Chinese description, so the English run shows whether that raw text gets
    // into the sentence. One connection error is put through three actions, as each has its own
    // wording.
    for (const auto action :
         {ErrorSentence::Action::operation, ErrorSentence::Action::archive, ErrorSentence::Action::loadFolders}) {
        rig.vm().setErrorMessage(ErrorSentence::of(
            action, EmailServiceError::connectionFailed(refused.description).withSessionError(refused), account));
        // The sentence may name the server, and the letters of a host name would otherwise count
        // as English words.
        verify(alertText(), {account.imapHost});
    }

    // A send that fails: the account's password is not in the keyring.
    {
        EmailContact to;
        to.email = QStringLiteral("ann@example.org");
        auto sending = rig.vm().sendComposeMessage(account, {to}, {}, {}, QStringLiteral("Plan"),
                                                   QStringLiteral("See you."), std::nullopt, true);
        QVERIFY(waitUntil([&] { return sending.isReady(); }));
        const QString sent = alertStarting(localized::text(QStringLiteral("error.action.send")));
        QVERIFY2(sent.startsWith(localized::text(QStringLiteral("error.action.send"))), qPrintable(sent));
        // Only the quoted details are excused; the sentence around them still has to be in the
        // interface language.
        verify(sent, {detailsOf(sent)});
    }

    // AI polishing of a draft, refused by the provider (HTTP 500, its own words kept).
    rig.vm().startNewMessage();
    // The draft is optional, so the body is set only if startNewMessage left one.
    rig.vm().modifyComposeDraft([](std::optional<ReplyDraft> &d) {
        if (d)
            d->body = QStringLiteral("hello there");
    });
    auto polishing = rig.vm().polishComposeWithAI(EmailViewModel::PolishMode::englishEmail, std::nullopt, std::nullopt);
    QVERIFY(waitUntil([&] { return polishing.isReady(); }));
    // Proves that the polishing reached the provider, so the sentence below reports the provider's
    // answer.
    QVERIFY(ai.requestCount() > 0);
    const QString polished = alertStarting(localized::text(QStringLiteral("error.action.polish")));
    QVERIFY2(polished.startsWith(localized::text(QStringLiteral("error.action.polish"))), qPrintable(polished));
    // The provider's answer is quoted as it came. Without this exception "error", "message" and
    // "internal" would count as English words in Japanese and Korean.
    verify(polished, {QStringLiteral(R"({"error":{"message":"internal"}})")});

    // The exported thread, as the file the user opens.
    {
        EmailMessage first = rig.vm().messages().constFirst();
        const QString markdown = EmailThreadExporter::buildMarkdown({first}, first);
        QTemporaryDir folder;
        const QString path = folder.filePath(EmailThreadExporter::fileName(first));
        QVERIFY(EmailThreadExporter::writeFile(path, markdown));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Read back from the file, so the check covers what was really written and not just the
        // string that was passed in.
        QString content = QString::fromUtf8(file.readAll());
        // The mail's own texts are the mail's; every other line is this program's.
        QStringList own{first.subject, first.from.email, first.preview};
        // Split into lines because the export is checked line by line: a body of several lines
        // could never be found as a whole inside one of them.
        own << first.textBody.value_or(QString()).split(u'\n');
        for (const EmailAttachment &a : first.attachments)
            own << a.filename;
        if (first.from.name)
            own << *first.from.name;
        for (const EmailContact &c : first.to)
            own << c.email << c.name.value_or(QString());
        // Made with the same default locale and local time zone as the rest of the program, so
        // that it is cut out wherever the export writes the date in this form.
        own << QLocale().toString(first.date.toLocalTime(), QStringLiteral("yyyy-MM-dd HH:mm"));
        // Links into the program are addresses, not words.
        static const QRegularExpression link(QStringLiteral(R"(orvelle://\S+)"));
        // Removed before the text is split, so no part of a link is left over as a word.
        content.remove(link);
        for (const QString &line : content.split(u'\n'))
            verify(line, own);
    }

    // Whatever else the pop-up was given meanwhile speaks the same language.
    for (const QString &text : std::as_const(given))
        verify(text, {detailsOf(text), account.imapHost, account.smtpHost});

    // The local Sent folder in the sidebar and in the Move menu.
    QVERIFY(QCoro::waitFor(rig.fixture.store().ensureLocalSentFolder(seed.account)).ok());
    // The folder was just created in the store; the view model gets the fresh list so that the
    // sidebar and the menu can show it.
    rig.vm().setFolders(rig.fixture.store().folders(seed.account));
    const QString localSent = localized::text(QStringLiteral("email.folder.local_sent"));
    auto *tree = rig.view->findChild<QTreeView *>(QStringLiteral("sidebarTree"));
    QVERIFY(tree && tree->model());
    QStringList sidebar;
    // Walks the tree level by level. The invalid index stands for the root, and each row found is
    // queued so that its children are visited later; the walk ends when nothing is queued.
    QList<QModelIndex> pending{QModelIndex()};
    while (!pending.isEmpty()) {
        const QModelIndex parent = pending.takeFirst();
        for (int row = 0; row < tree->model()->rowCount(parent); ++row) {
            const QModelIndex index = tree->model()->index(row, 0, parent);
            sidebar << index.data(Qt::DisplayRole).toString();
            pending << index;
        }
    }
    QVERIFY2(sidebar.contains(localSent), qPrintable(sidebar.join(u'|')));
    // The bar of the multi-selection, as the list pane shows it.
    auto bar = std::make_unique<EmailBulkActionBar>(rig.vm(), [] {});
    // This bar stands alone, outside the view, so the test fills its menu itself before reading
    // the actions.
    bar->rebuildMoveMenu();
    QStringList moveMenu;
    for (QAction *a : bar->moveMenu()->actions())
        moveMenu << a->text();
    // Server folders keep the server's names; everything else in the menu is this program's.
    QStringList serverNames;
    for (const EmailFolder &folder : rig.vm().folders())
        if (!folder.isLocalFolder())
            serverNames << folder.leafName();
    // An entry is skipped only if it equals a server folder's name as a whole; local folders are
    // checked like any other text of the program.
    for (const QString &entry : moveMenu)
        if (!serverNames.contains(entry))
            verify(entry);
}

// The expected body follows from two rules. A blank body counts as none, so the draft keeps the
// "quoted" text the reply hook put there. A body with any text replaces it as it is, outer spaces
// included.
void TestEmailView::hub_data()
{
    QTest::addColumn<bool>("reply");
    QTest::addColumn<QString>("body"); // "-": none
    QTest::addColumn<bool>("composeOpen");
    QTest::addColumn<QString>("expectedBody");
    QTest::newRow("new message") << false << "-" << false << "";
    QTest::newRow("reply, blank body") << true << " \n\t " << false << "quoted";
    QTest::newRow("reply, body with outer spaces") << true << "  thanks!  \n" << false << "  thanks!  \n";
    QTest::newRow("body without reply is never used") << false << "text" << false << "";
    // The expected "kept" is the draft already being written, which the new request must leave
    // alone.
    QTest::newRow("while compose is open") << true << "later" << true << "kept";
}

// Sends compose requests through the hub and checks which draft comes out. A request that arrives
// while compose is open has to wait, without touching the open draft.
void TestEmailView::hub()
{
    QFETCH(bool, reply);
    QFETCH(QString, body);
    QFETCH(bool, composeOpen);
    QFETCH(QString, expectedBody);
    ViewRig rig;
    // Opens compose first and gives it a body and an attachment to lose. The calls are cleared
    // afterwards, so whatever is recorded from here on comes from the hub's request.
    if (composeOpen) {
        rig.view->openCompose(ComposeType::newMessage());
        ReplyDraft kept;
        kept.body = QStringLiteral("kept");
        kept.attachments = {EmailAttachment{.filename = "a.pdf"}};
        rig.vm().setComposeDraft(kept);
        rig.recorder.calls.clear();
    }
    // Turns the "-" of the table into no body at all, which is a different case from a body of
    // spaces.
    const std::optional<QString> b = body == QLatin1String("-") ? std::nullopt : std::optional(body);
    if (reply)
        rig.hub.postOpenComposeReply(message(1), b);
    else
        Q_EMIT rig.hub.openComposeWindow(std::nullopt, b);
    if (composeOpen) {
        // Nothing is touched until compose closes; then the waiting request runs.
        QVERIFY(rig.recorder.calls.isEmpty());
        QCOMPARE(rig.vm().composeDraft()->body, QStringLiteral("kept"));
        QCOMPARE(rig.vm().composeDraft()->attachments.size(), 1);
        // Closing the sheet is what starts the waiting request. The window flag becomes true again
        // for the reply, which is what the wait looks for.
        rig.view->sheetDialog(MainViewSheet::compose)->reject();
        QVERIFY(waitUntil([&] { return rig.state().showComposeWindow(); }));
        // Creating the draft comes first and filling in its body second, because updateReplyDraft
        // changes a draft only if there is one.
        QCOMPARE(rig.recorder.calls, (QStringList{"makeReplyDraft:0", "updateReplyDraft:[later]"}));
        return;
    }
    QVERIFY(rig.state().showComposeWindow());
    if (reply)
        QCOMPARE(rig.vm().replyDraft()->body, expectedBody);
    else
        QCOMPARE(rig.recorder.calls, QStringList{"startNewMessage"});
}

// Reads the actions by object name and checks that they follow the view model, and that triggering
// them changes it.
void TestEmailView::toolbar()
{
    ViewRig rig;
    QToolBar *bar = rig.view->toolBar();
    QAction *mode = bar->findChild<QAction *>("viewMode");
    QAction *sync = bar->findChild<QAction *>("sync");
    QVERIFY(mode && sync);
    // The button names the mode it leads to, not the current one: it says conversation while the
    // list is shown, and list after the switch to threads.
    QCOMPARE(mode->iconText(), QStringLiteral("view.mode.conversation"));
    QCOMPARE(mode->property("symbol").toString(), QStringLiteral("bubble.left.and.bubble.right"));
    mode->trigger();
    QCOMPARE(rig.vm().viewMode(), EmailViewModel::ViewMode::thread);
    QCOMPARE(mode->iconText(), QStringLiteral("view.mode.list"));
    QCOMPARE(mode->toolTip(), QStringLiteral("view.mode.list"));
    rig.vm().setIsLoading(true);
    // The action is off while a load runs, so a second sync cannot be started from here.
    QVERIFY(!sync->isEnabled());
    rig.vm().setIsLoading(false);
    // No account: nothing starts, the button stays enabled.
    sync->trigger();
    QVERIFY(sync->isEnabled());
    bar->findChild<QAction *>("stats")->trigger();
    QVERIFY(rig.state().showStatsDashboard());
    QVERIFY(rig.view->windowTitle().isEmpty());
}

namespace {
// The sink is a plain function without an object to write to, so the lines are gathered at file
// level; the test clears them before it starts.
QStringList loggedLines;
void keepLine(const QString &line)
{
    loggedLines << line;
}
} // namespace

// With no hooks installed, opening compose twice must work both times and add at most one line to
// the log.
void TestEmailView::unsetHooksLogOnce()
{
    ViewRig rig;
    // Has to follow the rig, whose constructor installs the recorder's hooks.
    setMainViewActions({});
    loggedLines.clear();
    log::setSink(keepLine);
    const auto told = [] { return loggedLines.filter(QStringLiteral("startNewMessage is not available")).size(); };
    // Without a draft operation the sheet still opens, for a new message.
    rig.view->openCompose(ComposeType::newMessage());
    QVERIFY(rig.state().showComposeWindow());
    const qsizetype first = told();
    // Allows 0 as well as 1: a line that is written only once may already have been written before
    // the sink was set.
    QVERIFY(first <= 1);
    rig.view->sheetDialog(MainViewSheet::compose)->reject();
    QTRY_VERIFY(!rig.state().showComposeWindow());
    rig.view->openCompose(ComposeType::newMessage());
    QVERIFY(rig.state().showComposeWindow());
    const qsizetype second = told();
    // Taken out before the comparison, which returns from the test when it fails.
    log::setSink(nullptr);
    // The count after the second opening equals the count after the first, so the second one added
    // no line.
    QCOMPARE(second, first);
}

namespace {
// Takes both arguments by value, so the task and a share of the answer live in the coroutine
// itself. The result can then arrive after the view and its view model are gone. An empty answer
// means not answered yet; false means refused.
QCoro::Task<> keepAnswer(QCoro::Task<bool> task, std::shared_ptr<std::optional<bool>> answer)
{
    *answer = co_await std::move(task);
}
} // namespace

void TestEmailView::destroyedSoonAfterShow_data()
{
    QTest::addColumn<QString>("pending");
    // The empty value matches no branch in the test, so only what show() itself starts is pending
    // here.
    QTest::newRow("the account load") << "";
    QTest::newRow("a delete confirmation") << "delete";
    QTest::newRow("an unlock") << "unlock";
    QTest::newRow("a refused unlock") << "refused unlock";
}

// Destroys the window while work is still pending, three times over the same services. Nothing may
// come back to the destroyed view, delete a message or log an error. ViewRig is not used, because
// the services have to outlive several views.
void TestEmailView::destroyedSoonAfterShow()
{
    QFETCH(QString, pending);
    UiTestFixture fixture;
    MainViewEnvironment env(fixture);
    const MailSeedResult seed = fixture.seed(30);
    // Counts in the database itself, so a deletion shows up whether or not the store has noticed
    // it.
    const auto storedRows = [&] {
        return fixture.database().read([](SqliteConnection &db) {
            return db.scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE is_deleted = 0")).toInteger();
        });
    };
    const qint64 rows = storedRows();
    QVERIFY(rows > 0);
    EmailView::Dependencies d;
    d.services = env.services();
    d.defaults = &fixture.defaults();
    QCoro::waitFor(fixture.store().loadAccounts());
    // Static because the sink below captures nothing. It therefore keeps its content from one data
    // row to the next and is cleared here.
    static QStringList errors;
    errors.clear();
    // Sets the sink for its own lifetime, so the sink is removed also when a check in the middle
    // of the loop ends the test.
    struct ErrorLines {
        ErrorLines()
        {
            log::setSink([](const QString &line) {
                if (line.contains(QStringLiteral("❌")))
                    errors.append(line);
            });
        }
        ~ErrorLines() { log::setSink(nullptr); }
    } errorLines;

    for (int round = 0; round < 3; ++round) {
        auto view = std::make_unique<EmailView>(d);
        // Turns null when the view model is destroyed, which shows that it went together with the
        // view and is not kept alive by the pending work.
        QPointer<EmailViewModel> vm(&view->viewModel());
        view->show();
        auto answer = std::make_shared<std::optional<bool>>();
        std::optional<QCoro::Task<>> unlocking;
        if (pending == QLatin1String("delete")) {
            view->requestDelete(std::nullopt);
        } else if (pending.endsWith(QLatin1String("unlock"))) {
            // The owner answers after the view is gone.
            env.lock().lockAll();
            // Both unlock rows come here, since "refused unlock" ends with "unlock" too; only the
            // exact word gets a yes.
            env.authenticator().answer = pending == QLatin1String("unlock") ? AnsweringAuthenticator::Answer::yes
                                                                            : AnsweringAuthenticator::Answer::no;
            // Later than the 10 ms after which the view is destroyed, and well within the 120 ms
            // waited after that.
            env.authenticator().answerAfterMs = 60;
            // The task is kept outside the branch so that it lasts until the answer is checked;
            // for the other rows it stays empty and the check is skipped.
            unlocking.emplace(keepAnswer(view->viewModel().unlockPrivateAccount(seed.privateAccount), answer));
        }
        // Long enough for pending events to run, but shorter than the 50 ms load and the 60 ms
        // answer, so both are still open when the view goes.
        QTest::qWait(10);
        view.reset();
        QVERIFY(!vm);
        QTest::qWait(120); // the 50 ms account load and the answer of the owner, after the view is gone
        if (unlocking) {
            QVERIFY(waitUntil([&] { return answer->has_value(); }));
            // The first star goes through the shared pointer, the second reads the optional, which
            // has a value after the wait above.
            QCOMPARE(**answer, pending == QLatin1String("unlock"));
            // The answer still takes effect on the lock service without the view: a yes leaves the
            // account unlocked, a no leaves it locked.
            QCOMPARE(env.lock().isLocked(seed.privateAccount), pending != QLatin1String("unlock"));
        }
        // Nothing of the gone view is left on screen, and nothing was deleted or logged as failed.
        for (QWidget *w : QApplication::topLevelWidgets())
            QVERIFY2(!w->isVisible(), qPrintable(w->metaObject()->className()));
        // Equal to the count from before the first round, so a confirmation that was still open
        // when its view went did not count as a yes.
        QCOMPARE(storedRows(), rows);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));
    }
    // The environment lives on past the loop, so later requests are answered without the delay.
    env.authenticator().answerAfterMs = 0;

    // The services the gone views used still serve a new one.
    auto view = std::make_unique<EmailView>(d);
    view->show();
    auto loading = env.loadInbox(&view->viewModel(), seed);
    // Waits for the load to end and for messages to be displayed, so an empty but finished load
    // does not pass.
    QVERIFY(waitUntil([&] { return loading.isReady() && !view->viewModel().displayedMessages().isEmpty(); }));
}

ORVELLE_TEST(TestEmailView)
#include "test_email_view.moc"
