/*
 * Shows the selected account's push state as a painted dot and keeps its animation timer in step
 * with visibility. Two view model signals feed follow(), which caches the state in m_state, so
 * tooltip, accessible name and painting all read the same value. restartHalo() is the one place
 * that starts the timer; it is reached from a state change, a show event or a watched window
 * event. Each tick only requests a repaint, and paintEvent() takes the halo's phase from the
 * monotonic clock, so late or dropped ticks do not slow the animation.
 */
#include "ui/mainwindow/idle_status_badge.h"

#include "ui/common/ui_text.h"
#include "viewmodel/email_view_model.h"

#include <QEasingCurve>
#include <QEvent>
#include <QPainter>
#include <QWindow>

namespace orvelle::ui {

IdleStatusBadge::IdleStatusBadge(EmailViewModel &viewModel, QWidget *parent)
    : QWidget(parent), m_viewModel(viewModel), m_frames(this)
{
    setFixedSize(18, 18);
    setAttribute(Qt::WA_TranslucentBackground);
    // Integer division gives 1000 / 8 = 125 ms between ticks.
    m_frames.setInterval(timing::Milliseconds(1000 / haloFramesPerSecond));
    connect(&m_frames, &timing::Timer::timeout, this, &IdleStatusBadge::frame);
    connect(&viewModel, &EmailViewModel::selectedAccountIdChanged, this, &IdleStatusBadge::follow);
    connect(&viewModel, &EmailViewModel::idleStatusByAccountChanged, this, &IdleStatusBadge::follow);
    // Taken directly rather than through follow(), which would return early if the state were
    // still stopped and would leave the tooltip unset.
    m_state = currentState();
    setToolTip(toolTipFor(m_state));
    setAccessibleName(toolTipFor(m_state));
}

IdleStatus IdleStatusBadge::currentState() const
{
    const auto &selected = m_viewModel.selectedAccountId();
    // No selected account and an account without an entry in the map both read as stopped.
    if (!selected)
        return IdleStatus::stopped;
    return m_viewModel.idleStatusByAccount().value(*selected, IdleStatus::stopped);
}

QColor IdleStatusBadge::colorFor(IdleStatus status, const QPalette &palette)
{
    switch (status) {
    case IdleStatus::idle:
        return QColor(52, 199, 89);
    case IdleStatus::connecting:
        return QColor(0, 122, 255);
    case IdleStatus::reconnecting:
        return QColor(255, 149, 0);
    case IdleStatus::unsupported:
        return QColor(142, 142, 147);
    case IdleStatus::stopped:
        break;
    }
    // Stopped has no fixed colour; it takes the palette's placeholder colour.
    return palette.color(QPalette::PlaceholderText);
}

QString IdleStatusBadge::toolTipFor(IdleStatus status)
{
    QString part;
    switch (status) {
    case IdleStatus::idle:
        part = QStringLiteral("实时推送已连接：服务器有新邮件会立即送达");
        break;
    case IdleStatus::connecting:
        part = QStringLiteral("正在建立实时推送连接…");
        break;
    case IdleStatus::reconnecting:
        part = QStringLiteral("实时推送已断开，正在自动重连");
        break;
    case IdleStatus::unsupported:
        part = QStringLiteral("该邮箱服务器不支持 IDLE 实时推送，依赖定时同步");
        break;
    case IdleStatus::stopped:
        part = QStringLiteral("实时推送未启用");
        break;
    }
    return text(part, part);
}

void IdleStatusBadge::follow()
{
    const IdleStatus next = currentState();
    // The signals also fire for other accounts or for an equal state; returning here keeps a
    // running halo from jumping back to its start.
    if (next == m_state)
        return;
    m_state = next;
    // Flipping the pulse reverses the halo's direction: it grows while m_pulse is true and shrinks
    // while it is false.
    m_pulse = !m_pulse;
    setToolTip(toolTipFor(m_state));
    setAccessibleName(toolTipFor(m_state));
    restartHalo();
    update();
}

double IdleStatusBadge::haloValue() const
{
    if (!m_frames.isActive())
        return m_pulse ? 1.0 : 0.0;
    // For example, 1750 ms after the start the remainder is 350 of 1400, so linear progress is
    // 0.25 and the eased value 0.125; the result is 0.125 with m_pulse true and 0.875 with it
    // false.
    const qint64 elapsed = timing::scheduler().monotonicMs() - m_haloStartMs;
    const double progress =
        QEasingCurve(QEasingCurve::InOutQuad).valueForProgress(double(elapsed % haloMillis) / haloMillis);
    // From the old pulse value to the new one.
    return m_pulse ? progress : 1.0 - progress;
}

bool IdleStatusBadge::isOnScreen(bool exposedYet) const
{
    if (!isVisible() || window()->isMinimized())
        return false;
    const QWindow *handle = window()->windowHandle();
    // A window without a native handle counts as exposed, since there is nothing to ask.
    return !exposedYet || !handle || handle->isExposed();
}

void IdleStatusBadge::restartHalo()
{
    // Stopping first means that every early return below leaves the timer off, whichever state it
    // was in before.
    m_frames.stop();
    // A window just shown is exposed a moment later; a frame that finds it still hidden stops.
    if (m_state != IdleStatus::idle || !isOnScreen(false))
        return;
    m_haloStartMs = timing::scheduler().monotonicMs();
    m_frames.start();
}

void IdleStatusBadge::frame()
{
    if (!isOnScreen(true)) {
        // Shown again (a show, a restore, an expose) starts it anew.
        m_frames.stop();
        return;
    }
    // Only the badge's own rectangle is painted again.
    update();
}

bool IdleStatusBadge::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::WindowStateChange:
    case QEvent::Expose:
    case QEvent::Show:
    case QEvent::Hide:
        // After the event has been handled: the window's state then is the new one.
        if (watched == m_watchedWindow || watched == m_watchedHandle) {
            QPointer<IdleStatusBadge> self(this);
            // Restarts only when visibility and timer disagree, so a halo already running keeps
            // its phase. In a state other than idle they disagree while the badge is visible, but
            // restartHalo() then returns without starting anything.
            timing::Timer::singleShot(timing::Milliseconds(0), this, [self] {
                if (self && self->isOnScreen(true) != self->m_frames.isActive())
                    self->restartHalo();
            });
        }
        break;
    default:
        break;
    }
    // The event is only observed; the base class result lets it go on to the watched object.
    return QWidget::eventFilter(watched, event);
}

void IdleStatusBadge::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The first show fixes the pulse at true, so an idle badge begins with a growing halo whatever
    // follow() did earlier.
    if (!m_shownOnce) {
        m_shownOnce = true;
        m_pulse = true;
    }
    QWidget *top = window();
    // The badge may have moved to another top-level widget since the last show, so the filter
    // moves with it. A badge that is itself the top level is not filtered here.
    if (top != this && top != m_watchedWindow) {
        if (m_watchedWindow)
            m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = top;
        top->installEventFilter(this);
    }
    // The native window can be created or replaced after construction, so it is looked up again on
    // each show.
    QWindow *handle = top->windowHandle();
    if (handle && handle != m_watchedHandle) {
        if (m_watchedHandle)
            m_watchedHandle->removeEventFilter(this);
        m_watchedHandle = handle;
        handle->installEventFilter(this);
    }
    restartHalo();
}

void IdleStatusBadge::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_frames.stop();
}

void IdleStatusBadge::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The tooltip and accessible name are stored strings, so they must be looked up again in the
    // new language.
    if (event->type() == QEvent::LanguageChange) {
        setToolTip(toolTipFor(m_state));
        setAccessibleName(toolTipFor(m_state));
    }
}

void IdleStatusBadge::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor color = colorFor(m_state, palette());
    const QPointF centre(width() / 2.0, height() / 2.0);
    if (m_state == IdleStatus::idle) {
        // t = 0: 10 pt at 0.5 opacity; t = 1: 18 pt, transparent.
        const double t = haloValue();
        ++m_paintedFrames;
        const double diameter = 10.0 + 8.0 * t;
        QColor halo = color;
        // Opacity falls as the circle grows: 0.175 at t = 0, about 0.088 at t = 0.5 with a
        // diameter of 14, and 0 at t = 1.
        halo.setAlphaF(float(0.35 * 0.5 * (1.0 - t)));
        p.setPen(Qt::NoPen);
        p.setBrush(halo);
        p.drawEllipse(centre, diameter / 2.0, diameter / 2.0);
    }
    // Drawn in every state and after the halo, so the 7.5-wide dot stays on top of it.
    p.setBrush(color);
    QColor ring(Qt::white);
    ring.setAlphaF(0.6f);
    p.setPen(QPen(ring, 0.5));
    p.drawEllipse(centre, 3.75, 3.75);
}

} // namespace orvelle::ui
