#pragma once
// EmailWindowManager: the one keeper of the windows that show a single message beside the main
// window. Opening a message whose window is on screen brings that window forward; a window that is
// hidden or minimised is replaced by a new one. Each window remembers its frame under
// "EmailWindow-<UUID>" (WindowFrameStore) and is forgotten once it has closed. A message of a
// locked private account gets no window.
//
// Main thread only; application mode only.
#include "model/email_message.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QUuid>
#include <QWidget>
#include <functional>

namespace orvelle::ui {

class WindowFrameStore;

// The top-level window of one message.
class EmailWindow : public QWidget
{
    Q_OBJECT
public:
    EmailWindow(QUuid messageId, QString frameName, WindowFrameStore &frames);
    const QUuid &messageId() const { return m_messageId; }
    const QString &frameName() const { return m_frameName; }

Q_SIGNALS:
    void closing(const QUuid &messageId);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QUuid m_messageId;
    QString m_frameName;
    WindowFrameStore &m_frames;
};

class EmailWindowManager : public QObject
{
    Q_OBJECT
public:
    // Builds the message view shown in a window.
    using ViewFactory = std::function<QWidget *(const EmailMessage &message, bool showChat)>;
    // True when the message's account is a private one that is still locked.
    using LockGate = std::function<bool(const QUuid &accountId)>;

    static constexpr int defaultWidth = 1000;
    static constexpr int defaultHeight = 700;
    static constexpr int minimumWidth = 700;
    static constexpr int minimumHeight = 450;

    // Frames of WindowFrameStore::shared(), the privacy lock service's gate, the installed view
    // factory (else the stand-in view).
    static EmailWindowManager &shared();
    // The message view of managers made without a factory of their own; installed at start-up
    // by the view groups above the shell, before the first manager is made.
    static void setDefaultViewFactory(ViewFactory makeView);

    EmailWindowManager(WindowFrameStore &frames, LockGate isLocked, ViewFactory makeView = {},
                       QObject *parent = nullptr);
    ~EmailWindowManager() override;

    // "EmailWindow-" and the upper-case hyphenated id.
    static QString frameName(const QUuid &messageId);
    // The title of a message's window: its subject, or "email.window.untitled" ("(无主题)").
    static QString windowTitle(const EmailMessage &message);

    void openWindow(const EmailMessage &message, bool showChat = true);

    // The open windows by message id.
    QHash<QUuid, EmailWindow *> windows() const;

Q_SIGNALS:
    // A message of a locked private account was asked for; no window was opened.
    void refusedLocked(const QUuid &messageId);

private:
    WindowFrameStore &m_frames;
    LockGate m_isLocked;
    ViewFactory m_makeView;
    QHash<QUuid, QPointer<EmailWindow>> m_windows;
};

} // namespace orvelle::ui
