/*
 * Filters the events of the whole application, keeps those received by widgets in its own
 * top-level window, and reports them through a throttled callback. Every path returns false, so
 * the events go on to their receivers.
 */
#include "ui/mainwindow/privacy_account_activity_monitor.h"

#include "platform/timing.h"

#include <QCoreApplication>
#include <QEvent>

namespace orvelle::ui {

PrivacyAccountActivityMonitor::PrivacyAccountActivityMonitor(std::function<void()> onActivity, QWidget *parent)
    : QWidget(parent), m_onActivity(std::move(onActivity))
{
    setObjectName(QStringLiteral("privacyActivityMonitor"));
    setFixedSize(0, 0);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Removed from the application's filters when the widget goes.
    QCoreApplication::instance()->installEventFilter(this);
}

bool PrivacyAccountActivityMonitor::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::KeyPress && type != QEvent::Wheel)
        return false;
    // Widgets only: the same press reaches the native window first.
    auto *receiver = qobject_cast<QWidget *>(watched);
    if (!receiver)
        return false;
    QWidget *monitored = window();
    if (!monitored || receiver->window() != monitored)
        return false;
    const qint64 now = timing::scheduler().monotonicMs();
    // After a report at 0 ms, an event at 400 ms is dropped without moving the stored time, so one
    // at 1000 ms is reported.
    if (m_lastActivityMs && now - *m_lastActivityMs < throttleMs)
        return false;
    // Stored before the call, so events delivered while the callback runs are throttled too.
    m_lastActivityMs = now;
    if (m_onActivity)
        m_onActivity();
    return false;
}

} // namespace orvelle::ui
