#pragma once
// EmailKeyboardShortcuts: the main window's single-key shortcuts. One event filter takes the
// KeyPress and ShortcutOverride events that go to the main content or a widget inside it, gathers the state (modal up, text entry focused,
// the shown message) and runs what shortcutAction decides; the message is captured at the press.
// Actions of other parts of the window (compose, reply, follow-ups, help) come in through Hooks;
// an empty hook does nothing.
// The view model and the content must outlive the filter. Main thread only.
#include "model/email_message.h"
#include "viewmodel/shortcut_action.h"

#include <QObject>
#include <functional>
#include <optional>

class QKeyEvent;
class QWidget;

namespace orvelle {
class EmailViewModel;
}

namespace orvelle::ui {

class EmailKeyboardShortcuts : public QObject
{
    Q_OBJECT
public:
    struct Hooks {
        std::function<void()> compose;
        std::function<void(const EmailMessage &)> reply;
        std::function<void(const EmailMessage &)> forward;
        // True while the caller shows a sheet, panel or overlay over the window.
        std::function<bool()> isAnyModalActive;
        // True while the reply draft's body is still the generated one (Escape may close it).
        std::function<bool()> isReplyDraftUnchanged;
        // Replacements of the view model's own single-message actions (empty: the view model's,
        // deletes always local).
        std::function<void(const EmailMessage &)> deleteMessage;
        std::function<void()> deleteSelectedMessages;
        std::function<void(const EmailMessage &)> archiveMessage;
        std::function<void(const EmailMessage &)> toggleStar;
        std::function<void(const EmailMessage &)> toggleReplyLater;
        std::function<void(const EmailMessage &)> toggleWaiting;
        std::function<void()> showHelp;
    };

    // application: watches the key presses that reach content or a widget inside it; none: the
    // owner passes them to handle() itself. Removed with content.
    enum class Watch { application, none };
    EmailKeyboardShortcuts(QWidget *content, EmailViewModel &viewModel, Hooks hooks, Watch watch = Watch::application);

    // The key press as the decision sees it.
    static ShortcutInput inputOf(const QKeyEvent &event);
    // True for the widgets that take typed text.
    static bool isTextEntry(const QWidget *widget);
    ShortcutState currentState() const;
    // Decides and runs; answers whether the press was handled.
    bool handle(const ShortcutInput &input);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::optional<EmailMessage> selectedMessage() const;
    void run(ShortcutAction action);

    QWidget *m_content;
    EmailViewModel &m_viewModel;
    Hooks m_hooks;
};

} // namespace orvelle::ui
