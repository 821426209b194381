#include "ui/mainwindow/idle_status_badge.h"

#include "ui/common/ui_text.h"
#include "viewmodel/email_view_model.h"

#include <QEasingCurve>
#include <QEvent>
#include <QPainter>
#include <QVariantAnimation>

namespace orvelle::ui {

namespace {
const int kHaloMillis = 1400;
}

IdleStatusBadge::IdleStatusBadge(EmailViewModel &viewModel, QWidget *parent) : QWidget(parent), m_viewModel(viewModel)
{
    setFixedSize(18, 18);
    setAttribute(Qt::WA_TranslucentBackground);
    m_halo = new QVariantAnimation(this);
    m_halo->setDuration(kHaloMillis);
    m_halo->setEasingCurve(QEasingCurve::InOutQuad);
    m_halo->setLoopCount(-1);
    connect(m_halo, &QVariantAnimation::valueChanged, this, [this] { update(); });
    connect(&viewModel, &EmailViewModel::selectedAccountIdChanged, this, &IdleStatusBadge::follow);
    connect(&viewModel, &EmailViewModel::idleStatusByAccountChanged, this, &IdleStatusBadge::follow);
    m_state = currentState();
    setToolTip(toolTipFor(m_state));
    setAccessibleName(toolTipFor(m_state));
}

IdleStatus IdleStatusBadge::currentState() const
{
    const auto &selected = m_viewModel.selectedAccountId();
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
    if (next == m_state)
        return;
    m_state = next;
    m_pulse = !m_pulse;
    setToolTip(toolTipFor(m_state));
    setAccessibleName(toolTipFor(m_state));
    restartHalo();
    update();
}

void IdleStatusBadge::restartHalo()
{
    m_halo->stop();
    if (m_state != IdleStatus::idle || !isVisible())
        return;
    // The halo runs from the old pulse value to the new one, over and over.
    m_halo->setStartValue(m_pulse ? 0.0 : 1.0);
    m_halo->setEndValue(m_pulse ? 1.0 : 0.0);
    m_halo->start();
}

void IdleStatusBadge::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_shownOnce) {
        m_shownOnce = true;
        m_pulse = true;
    }
    restartHalo();
}

void IdleStatusBadge::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_halo->stop();
}

void IdleStatusBadge::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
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
        const double t =
            m_halo->state() == QAbstractAnimation::Running ? m_halo->currentValue().toDouble() : (m_pulse ? 1.0 : 0.0);
        const double diameter = 10.0 + 8.0 * t;
        QColor halo = color;
        halo.setAlphaF(float(0.35 * 0.5 * (1.0 - t)));
        p.setPen(Qt::NoPen);
        p.setBrush(halo);
        p.drawEllipse(centre, diameter / 2.0, diameter / 2.0);
    }
    p.setBrush(color);
    QColor ring(Qt::white);
    ring.setAlphaF(0.6f);
    p.setPen(QPen(ring, 0.5));
    p.drawEllipse(centre, 3.75, 3.75);
}

} // namespace orvelle::ui
