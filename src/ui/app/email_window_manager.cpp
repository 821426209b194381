/*
 * Opens, reuses and tracks one window per message, keyed by message id. openWindow() asks the lock
 * gate first, then either raises the visible window or builds a new one from the view factory and
 * the saved frame. When a window closes, it stores its frame and emits closing, and the manager
 * drops its entry from the event loop. The entries are guarded pointers because the windows delete
 * themselves on close, so each reader has to expect a null one.
 */
#include "ui/app/email_window_manager.h"

#include "model/localized_text.h"
#include "rules/email_privacy_lock_service.h"
#include "ui/app/window_frame_store.h"
#include "ui/common/placeholder_view.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>
#include <QVBoxLayout>

namespace orvelle::ui {

namespace {

// Stands in for the reader's stand-alone message view until that view exists: the header and the
// plain text, with the chat panel shown or hidden as asked.
QWidget *standInView(const EmailMessage &message, bool showChat)
{
    // Made without a parent: the layout of the window it is put into takes it over.
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("independentEmailView"));
    auto *layout = new QVBoxLayout(view);
    auto *header = new QLabel(EmailWindowManager::windowTitle(message), view);
    header->setObjectName(QStringLiteral("subject"));
    header->setTextFormat(Qt::PlainText);
    layout->addWidget(header);
    auto *body = new QPlainTextEdit(view);
    body->setReadOnly(true);
    body->setPlainText(message.textBody.value_or(message.preview));
    layout->addWidget(body, 1);
    auto *chat = new QWidget(view);
    chat->setObjectName(QStringLiteral("chatPanel"));
    chat->setVisible(showChat);
    layout->addWidget(chat);
    return markPlaceholderView(view);
}

} // namespace

EmailWindow::EmailWindow(QUuid messageId, QString frameName, WindowFrameStore &frames)
    : QWidget(nullptr, Qt::Window), m_messageId(messageId), m_frameName(std::move(frameName)), m_frames(frames)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(m_frameName);
}

void EmailWindow::closeEvent(QCloseEvent *event)
{
    // Minimised or not, the normal frame is the one to come back to.
    const QRect frame = isMinimized() || isMaximized() ? normalGeometry() : geometry();
    // An invalid rectangle is not stored, so a frame saved earlier stays in place.
    if (frame.isValid())
        m_frames.setFrame(m_frameName, frame);
    Q_EMIT closing(m_messageId);
    QWidget::closeEvent(event);
}

namespace {
EmailWindowManager::ViewFactory &defaultViewFactory()
{
    static EmailWindowManager::ViewFactory factory;
    return factory;
}
} // namespace

// A manager copies the factory when it is constructed, so a later change does not reach managers
// that already exist, shared() included.
void EmailWindowManager::setDefaultViewFactory(ViewFactory makeView)
{
    defaultViewFactory() = std::move(makeView);
}

EmailWindowManager &EmailWindowManager::shared()
{
    static EmailWindowManager manager(WindowFrameStore::shared(), [](const QUuid &accountId) {
        return EmailPrivacyLockService::shared().isLocked(accountId);
    });
    return manager;
}

EmailWindowManager::EmailWindowManager(WindowFrameStore &frames, LockGate isLocked, ViewFactory makeView,
                                       QObject *parent)
    : QObject(parent), m_frames(frames), m_isLocked(std::move(isLocked)),
      m_makeView(makeView                   ? std::move(makeView)
                     : defaultViewFactory() ? defaultViewFactory()
                                            : ViewFactory(standInView))
{}

EmailWindowManager::~EmailWindowManager()
{
    // Deleting a widget sends no close event, so closing is not emitted and the hash does not
    // change during the loop.
    for (const auto &window : std::as_const(m_windows)) {
        if (window)
            delete window.data();
    }
}

QString EmailWindowManager::frameName(const QUuid &messageId)
{
    // This string is also the key of the saved frame; a change in its form would lose the frames
    // already stored.
    return QStringLiteral("EmailWindow-") + messageId.toString(QUuid::WithoutBraces).toUpper();
}

QString EmailWindowManager::windowTitle(const EmailMessage &message)
{
    if (!message.subject.isEmpty())
        return message.subject;
    return localized::text(QStringLiteral("email.window.untitled"), QStringLiteral("(无主题)"));
}

void EmailWindowManager::openWindow(const EmailMessage &message, bool showChat)
{
    // A missing gate counts as locked: a manager made without one refuses every message.
    if (!m_isLocked || m_isLocked(message.accountId)) {
        Q_EMIT refusedLocked(message.id);
        return;
    }
    // The pointer may be null here although the entry exists, between a window's deletion and the
    // queued removal. When the window is only raised, showChat has no effect on it.
    if (const auto existing = m_windows.value(message.id); existing) {
        if (existing->isVisible() && !existing->isMinimized()) {
            existing->raise();
            existing->activateWindow();
            return;
        }
    }

    const QString name = frameName(message.id);
    auto *window = new EmailWindow(message.id, name, m_frames);
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_makeView(message, showChat));
    window->setWindowTitle(windowTitle(message));
    window->setMinimumSize(minimumWidth, minimumHeight);
    if (const auto saved = m_frames.frame(name)) {
        window->setGeometry(*saved);
    } else {
        window->resize(defaultWidth, defaultHeight);
        if (const auto *screen = QGuiApplication::primaryScreen()) {
            // Centres the default size on the primary screen's free area. With 1920×1040 available
            // from (0, 0), the 1000×700 window lands at (460, 170).
            QRect frame(QPoint(0, 0), window->size());
            frame.moveCenter(screen->availableGeometry().center());
            window->move(frame.topLeft());
        }
    }

    // Only this window's entry goes, and only after the close has been delivered.
    const QPointer<EmailWindow> guard(window);
    connect(window, &EmailWindow::closing, this, [this, guard](const QUuid &id) {
        QMetaObject::invokeMethod(
            this,
            [this, guard, id] {
                // A replaced window may close after its successor has taken the entry; the
                // comparison then fails and the successor stays listed. If the closed window is
                // already deleted, the entry reads as null and goes.
                if (m_windows.value(id) == guard || !m_windows.value(id))
                    m_windows.remove(id);
            },
            Qt::QueuedConnection);
    });
    // Overwrites the entry of a hidden or minimised window for the same message.
    m_windows.insert(message.id, window);
    window->show();
    window->raise();
    window->activateWindow();
}

QHash<QUuid, EmailWindow *> EmailWindowManager::windows() const
{
    QHash<QUuid, EmailWindow *> out;
    for (auto it = m_windows.cbegin(); it != m_windows.cend(); ++it) {
        if (it.value())
            out.insert(it.key(), it.value().data());
    }
    return out;
}

} // namespace orvelle::ui
