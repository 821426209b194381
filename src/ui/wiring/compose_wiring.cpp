/*
 * Connects the main window to the compose window: it registers how the compose sheet and the undo
 * toast are created and replaces three opener actions. An opener action changes the view model,
 * and the sheet creator then reads the compose type from the view's state and builds the matching
 * window. A draft that is already open is brought forward instead of being opened twice, which is
 * checked both in the action and in the creator. The first sheet also hooks into application quit,
 * where saveOpenComposeWindows closes the remaining windows and waits for their savers.
 */
#include "ui/wiring/compose_wiring.h"

#include "platform/log.h"
#include "ui/compose/compose_draft_saver.h"
#include "ui/compose/email_compose_window_view.h"
#include "ui/compose/undo_send_toast.h"
#include "ui/mainwindow/email_view.h"
#include "ui/mainwindow/main_view_actions.h"
#include "ui/mainwindow/main_view_sheets.h"
#include "ui/mainwindow/main_view_state.h"
#include "viewmodel/email_view_model.h"

#include <QApplication>
#include <QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QSet>

namespace orvelle::ui {

namespace {

constexpr char component[] = "ComposeWiring";

// A new message leaves the switch and shares the final return, which also covers a value outside
// the enumeration. Without a default label, compilers can warn when a new kind is not handled.
ComposeSlot::Kind slotKind(ComposeType::Kind kind)
{
    switch (kind) {
    case ComposeType::Kind::draft:
        return ComposeSlot::Kind::draft;
    case ComposeType::Kind::reply:
        return ComposeSlot::Kind::reply;
    case ComposeType::Kind::replyAll:
        return ComposeSlot::Kind::replyAll;
    case ComposeType::Kind::forward:
        return ComposeSlot::Kind::forward;
    case ComposeType::Kind::newMessage:
        break;
    }
    return ComposeSlot::Kind::newMessage;
}

// Acts on the top-level window, which is the surrounding dialog when the compose view is embedded.
// show() comes first because a hidden window cannot be brought to the front.
void raise(EmailComposeWindowView &open)
{
    QWidget *top = open.window();
    top->show();
    top->raise();
    top->activateWindow();
}

// Without an application object the flag stays false, so a later call can still connect. Once set,
// it prevents a second connection that would run the quit save twice.
void connectQuitOnce()
{
    static bool connected = false;
    if (connected || !qApp)
        return;
    connected = true;
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [] { saveOpenComposeWindows(); });
}

// Returns a widget on each path, even when there is nothing to compose; parent owns it.
QWidget *createComposeSheet(const ComposeWiringOptions &options, EmailView &view, QWidget *parent)
{
    connectQuitOnce();
    auto *dialog = qobject_cast<QDialog *>(parent);
    const std::optional<ComposeType> type = view.state().composeWindowType();
    if (!type)
        return new QWidget(parent); // an empty sheet, as the opener always sets the type first
    const ComposeSlot::Kind kind = slotKind(type->kind);
    if (kind == ComposeSlot::Kind::draft && type->message) {
        if (EmailComposeWindowView *open = EmailComposeWindowView::windowForDraft(type->message->id)) {
            // One window per draft: the one that has it comes forward and this sheet goes again.
            raise(*open);
            // Queued, so the dialog is rejected only after this function has returned its
            // placeholder and control is back in the event loop, not in the middle of its set-up.
            if (dialog)
                QMetaObject::invokeMethod(dialog, &QDialog::reject, Qt::QueuedConnection);
            return new QWidget(parent);
        }
    }
    const ComposeSession::Services services = options.services ? options.services(view) : ComposeSession::Services{};
    auto *compose = new EmailComposeWindowView(view.viewModel(), kind, type->message, services, parent);
    // Plain widget flags make the compose view part of the sheet instead of a window of its own.
    compose->setWindowFlags(Qt::Widget);
    if (dialog) {
        dialog->setWindowTitle(compose->windowTitle());
        // expandedTo takes the larger value per dimension: a minimum height of 500 gives 700,
        // while 800 stays 800.
        dialog->resize(compose->minimumSize().expandedTo(QSize(EmailComposeWindowView::minimumWindowWidth, 700)));
        // However the sheet goes (Escape, its close button, the main window), the window saves.
        QPointer<EmailComposeWindowView> guard(compose);
        QObject::connect(dialog, &QDialog::finished, compose, [guard] {
            if (guard)
                guard->close();
        });
    }
    return compose;
}

// Starts from the actions already registered and replaces three, so the others survive.
void installOpenerSteps()
{
    MainViewActions actions = mainViewActions();
    actions.editDraft = [](EmailViewModel &vm, const EmailMessage &draft) {
        // A draft open in a window keeps that window's state; the sheet raises it instead.
        if (EmailComposeWindowView::windowForDraft(draft.id)) {
            log::info("🪟", component, QStringLiteral("草稿已在写信窗口中打开"));
            return;
        }
        vm.editDraft(draft);
    };
    actions.makeReplyDraft = [](EmailViewModel &vm, const EmailMessage &message, ReplyDraft::ReplyType type) {
        vm.makeReplyDraft(message, type);
    };
    actions.startNewMessage = [](EmailViewModel &vm) { vm.startNewMessage(); };
    setMainViewActions(std::move(actions));
}

// Runs during static initialisation, normally before the application object exists. Code reached
// from here must not need qApp; the quit connection is made later, by the first sheet.
const bool installed = [] {
    installComposeWiring();
    return true;
}();

} // namespace

void installComposeWiring(ComposeWiringOptions options)
{
    installOpenerSteps();
    setSheetCreator(MainViewSheet::compose,
                    [options](EmailView &view, QWidget *parent) { return createComposeSheet(options, view, parent); });
    // Captured as a bare pointer, so a manager passed in must outlive the toasts created with it.
    UndoSendManager *undo = options.undoSend;
    setOverlayCreator(MainViewOverlay::undoToast,
                      [undo](EmailView &, QWidget *parent) -> QWidget * { return new UndoSendToast(undo, parent); });
}

// Gathers windows and savers before closing anything, because closing can destroy windows and
// their sessions. The guarded pointers skip those already gone, and the set makes a saver shared
// by several windows flush once.
bool saveOpenComposeWindows(std::chrono::milliseconds limit)
{
    QList<QPointer<EmailComposeWindowView>> windows;
    QSet<ComposeDraftSaver *> savers;
    for (QWidget *w : QApplication::allWidgets())
        if (auto *compose = qobject_cast<EmailComposeWindowView *>(w)) {
            windows << compose;
            ComposeDraftSaver *saver = compose->session().services().saver;
            savers.insert(saver ? saver : &ComposeDraftSaver::shared());
        }
    for (const QPointer<EmailComposeWindowView> &compose : std::as_const(windows))
        if (compose)
            compose->close();
    bool finished = true;
    // The limit applies to each saver in turn, so two savers with 3 seconds each may take 6.
    // waitFor stands before the && so that the remaining savers are still waited for after one has
    // failed.
    for (ComposeDraftSaver *saver : std::as_const(savers)) {
        auto flushing = saver->flush(limit);
        finished = QCoro::waitFor(std::move(flushing)) && finished;
    }
    if (!finished)
        log::error("❌", component, QStringLiteral("退出时草稿未能在时限内保存"));
    return finished;
}

} // namespace orvelle::ui
