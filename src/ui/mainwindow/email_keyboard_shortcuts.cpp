/*
 * Turns key presses into mail actions in three steps: a Qt key event becomes a plain
 * ShortcutInput, shortcutAction judges it against a freshly read ShortcutState, and run carries
 * out the answer through a hook or the view model. Qt asks twice for a key, first with
 * ShortcutOverride and then with KeyPress; the first pass only claims the key, the second acts. No
 * state is kept between the passes, so a change of focus, modal or selection counts at once.
 */
#include "ui/mainwindow/email_keyboard_shortcuts.h"

#include "viewmodel/email_view_model.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QKeySequenceEdit>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

namespace orvelle::ui {

EmailKeyboardShortcuts::EmailKeyboardShortcuts(QWidget *content, EmailViewModel &viewModel, Hooks hooks, Watch watch)
    : QObject(content), m_content(content), m_viewModel(viewModel), m_hooks(std::move(hooks))
{
    // Key events go to the focused widget inside the content: the filter watches the
    // application and keeps those whose receiver lies in the content. It goes with the content.
    if (watch == Watch::application)
        QCoreApplication::instance()->installEventFilter(this);
}

// Shift is left out of withControl because it is part of typing a character: Shift+R arrives as
// the text "R" with withControl false, while Ctrl+R sets it.
ShortcutInput EmailKeyboardShortcuts::inputOf(const QKeyEvent &event)
{
    ShortcutInput input;
    input.autoRepeat = event.isAutoRepeat();
    input.withControl = event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    switch (event.key()) {
    case Qt::Key_Down:
        input.key = ShortcutKey::down;
        break;
    case Qt::Key_Up:
        input.key = ShortcutKey::up;
        break;
    case Qt::Key_Home:
        input.key = ShortcutKey::home;
        break;
    case Qt::Key_End:
        input.key = ShortcutKey::end;
        break;
    case Qt::Key_Backspace:
        input.key = ShortcutKey::backspace;
        break;
    case Qt::Key_Escape:
        input.key = ShortcutKey::escape;
        break;
    default:
        // A key that produces no text, such as F5, becomes other; one that does becomes character,
        // and its text, not its key code, tells which one, so the keyboard layout is respected.
        input.key = event.text().isEmpty() ? ShortcutKey::other : ShortcutKey::character;
        input.text = event.text();
        break;
    }
    return input;
}

// Answers for the focused widget, so that letters typed into a field are not taken as shortcuts.
// Null, meaning no focus, gives false.
bool EmailKeyboardShortcuts::isTextEntry(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        // A web view (the reply editor) or its render proxy, without linking the engine here.
        if (w->inherits("QWebEngineView") || w->inherits("QtWebEngineCore::RenderWidgetHostViewQtDelegateWidget"))
            return true;
        // Ancestors are tested only for being a web view, whose focus can sit on an inner widget.
        // The field types below are tested on the widget itself, so a button that merely lies
        // inside some other container is not taken for a field.
        if (w != widget)
            continue;
        // There is no read-only test: a focused read-only text view counts as text entry too.
        if (qobject_cast<const QLineEdit *>(w) || qobject_cast<const QTextEdit *>(w) ||
            qobject_cast<const QPlainTextEdit *>(w) || qobject_cast<const QAbstractSpinBox *>(w) ||
            qobject_cast<const QKeySequenceEdit *>(w))
            return true;
        // A combo box with a fixed list takes no free text and does not count.
        if (const auto *combo = qobject_cast<const QComboBox *>(w); combo && combo->isEditable())
            return true;
    }
    // The line edit inside a key sequence editor or an editable combo has focus, not the outer widget.
    if (widget && widget->parentWidget() &&
        (qobject_cast<const QKeySequenceEdit *>(widget->parentWidget()) ||
         qobject_cast<const QAbstractSpinBox *>(widget->parentWidget())))
        return true;
    return false;
}

// Looks the selected id up in messages() and returns a copy. An id that is not in that list gives
// nullopt, the same as no selection.
std::optional<EmailMessage> EmailKeyboardShortcuts::selectedMessage() const
{
    const std::optional<QUuid> id = m_viewModel.selectedMessageId();
    if (!id)
        return std::nullopt;
    for (const EmailMessage &m : m_viewModel.messages())
        if (m.id == *id)
            return m;
    return std::nullopt;
}

ShortcutState EmailKeyboardShortcuts::currentState() const
{
    ShortcutState s;
    // Qt knows only its own modal widgets; the hook adds the overlays the caller draws itself.
    s.modalActive =
        QApplication::activeModalWidget() != nullptr || (m_hooks.isAnyModalActive && m_hooks.isAnyModalActive());
    s.textEntryFocused = isTextEntry(QApplication::focusWidget());
    const std::optional<EmailMessage> message = selectedMessage();
    s.hasSelectedMessage = message.has_value();
    s.selectedIsRead = message && message->isRead;
    s.isMultiSelectMode = m_viewModel.isMultiSelectMode();
    s.hasSelectedIds = !m_viewModel.selectedMessageIds().isEmpty();
    s.showReplyPanel = m_viewModel.showReplyPanel();
    // Without the hook this is false, so the draft is treated as edited.
    s.replyDraftUnchanged = m_hooks.isReplyDraftUnchanged && m_hooks.isReplyDraftUnchanged();
    return s;
}

// The answer is the decision's, not the action's: a press can count as handled, and be consumed,
// although its hook is empty.
bool EmailKeyboardShortcuts::handle(const ShortcutInput &input)
{
    const ShortcutDecision decision = shortcutAction(input, currentState());
    if (decision.handled)
        run(decision.action);
    return decision.handled;
}

void EmailKeyboardShortcuts::run(ShortcutAction action)
{
    // The message is taken now: a later change of selection does not redirect the action.
    const std::optional<EmailMessage> message = selectedMessage();
    // Runs a hook only when both the hook and a message exist, otherwise does nothing.
    auto withMessage = [&message](const std::function<void(const EmailMessage &)> &hook) {
        if (hook && message)
            hook(*message);
    };
    EmailViewModel &vm = m_viewModel;
    switch (action) {
    case ShortcutAction::none:
        break;
    case ShortcutAction::selectNext:
        vm.selectNextMessage();
        break;
    case ShortcutAction::selectPrevious:
        vm.selectPreviousMessage();
        break;
    case ShortcutAction::selectFirst:
        vm.selectFirstMessage();
        break;
    case ShortcutAction::selectLast:
        vm.selectLastMessage();
        break;
    // Keyboard deletes are always local: deleteOnServer stays false.
    case ShortcutAction::deleteSelection:
        if (m_hooks.deleteSelectedMessages)
            m_hooks.deleteSelectedMessages();
        else
            vm.deleteSelectedMessages(false);
        break;
    case ShortcutAction::deleteMessage:
        // A set hook replaces the view model's call altogether; the two are not both run. Archive
        // and star below follow the same pattern.
        if (m_hooks.deleteMessage)
            withMessage(m_hooks.deleteMessage);
        else if (message)
            vm.deleteMessage(*message, false);
        break;
    case ShortcutAction::leaveMultiSelect:
        // This is a toggle, so it relies on being chosen only while multi-select is on; otherwise
        // it would switch the mode on.
        vm.toggleMultiSelectMode();
        break;
    case ShortcutAction::closeReplyPanel:
        vm.setShowReplyPanel(false);
        vm.setReplyDraft(std::nullopt);
        break;
    case ShortcutAction::reply:
        withMessage(m_hooks.reply);
        break;
    case ShortcutAction::forward:
        withMessage(m_hooks.forward);
        break;
    case ShortcutAction::archive:
        if (m_hooks.archiveMessage)
            withMessage(m_hooks.archiveMessage);
        else if (message)
            vm.archiveMessage(*message);
        break;
    case ShortcutAction::compose:
        if (m_hooks.compose)
            m_hooks.compose();
        break;
    case ShortcutAction::toggleStar:
        if (m_hooks.toggleStar)
            withMessage(m_hooks.toggleStar);
        else if (message)
            vm.toggleStar(*message);
        break;
    case ShortcutAction::markUnread:
        // Works on the view model's own selection, unlike markRead below, which passes the
        // captured message.
        vm.markSelectedAsUnread();
        break;
    case ShortcutAction::markRead:
        if (message)
            vm.markAsRead(*message);
        break;
    case ShortcutAction::toggleSelection:
        if (!message)
            break;
        // The mode is toggled only when it is off, since a second toggle would leave it. The id is
        // toggled afterwards, within the mode.
        if (!vm.isMultiSelectMode())
            vm.toggleMultiSelectMode();
        vm.toggleSelection(message->id);
        break;
    case ShortcutAction::toggleReplyLater:
        withMessage(m_hooks.toggleReplyLater);
        break;
    case ShortcutAction::toggleWaiting:
        withMessage(m_hooks.toggleWaiting);
        break;
    case ShortcutAction::showHelp:
        if (m_hooks.showHelp)
            m_hooks.showHelp();
        break;
    }
}

// As an application filter this sees the events of the whole program, hence the cheap type test
// first.
bool EmailKeyboardShortcuts::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress)
        return QObject::eventFilter(watched, event);
    // Key events also pass through non-widget objects such as the window handle; the cast drops
    // those, so one press is not acted on twice. isAncestorOf stays within one window, so a dialog
    // parented to the content is outside.
    auto *receiver = qobject_cast<QWidget *>(watched);
    if (receiver && (receiver == m_content || m_content->isAncestorOf(receiver))) {
        auto *key = static_cast<QKeyEvent *>(event);
        const ShortcutInput input = inputOf(*key);
        if (event->type() == QEvent::ShortcutOverride) {
            // Claim the key from application shortcuts when it is ours; act on the key press.
            if (shortcutAction(input, currentState()).handled)
                event->accept();
            // Accepting makes Qt deliver the key as an ordinary KeyPress instead of firing a
            // shortcut. The event itself is not filtered out.
            return false;
        }
        // Returning true stops delivery, so the focused widget does not react to the same key as
        // well, for example a list moving its own row on Down.
        if (handle(input))
            return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace orvelle::ui
