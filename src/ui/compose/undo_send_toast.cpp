#include "ui/compose/undo_send_toast.h"

#include "model/localized_text.h"
#include "receive/undo_send_manager.h"
#include "ui/common/skin_colors.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/ui_text.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvelle::ui {

UndoSendToast::UndoSendToast(UndoSendManager *undoManager, QWidget *parent) : QWidget(parent), m_manager(undoManager)
{
    setObjectName(QStringLiteral("undoSendToast"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(12);
    auto *icon = new QLabel(this);
    icon->setTextFormat(Qt::PlainText);
    setSymbolPixmap(icon, QStringLiteral("paperplane.fill"), 18);
    row->addWidget(icon);
    auto *lines = new QVBoxLayout;
    lines->setSpacing(2);
    m_countdown = new QLabel(this);
    m_countdown->setTextFormat(Qt::PlainText);
    QFont cf = m_countdown->font();
    cf.setPixelSize(13);
    cf.setWeight(QFont::Medium);
    m_countdown->setFont(cf);
    m_subject = new QLabel(this);
    m_subject->setTextFormat(Qt::PlainText);
    QFont sf = m_subject->font();
    sf.setPixelSize(11);
    m_subject->setFont(sf);
    for (QLabel *l : {m_countdown, m_subject}) {
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, l == m_countdown ? QColor(Qt::white) : QColor(255, 255, 255, 204));
        l->setPalette(p);
    }
    lines->addWidget(m_countdown);
    lines->addWidget(m_subject);
    row->addLayout(lines, 1);
    m_undo = new QPushButton(ui::text(QStringLiteral("undo.send.button"), QStringLiteral("撤销")), this);
    m_undo->setObjectName(QStringLiteral("undoSendButton"));
    m_undo->setFlat(true);
    m_undo->setFocusPolicy(Qt::NoFocus);
    m_undo->setStyleSheet(QStringLiteral("QPushButton{color:#ffd60a;font-weight:bold;padding:6px 12px;"
                                         "background:rgba(255,255,255,0.2);border-radius:6px;}"
                                         "QPushButton:disabled{color:rgba(255,255,255,0.5);}"));
    row->addWidget(m_undo);
    connect(m_undo, &QPushButton::clicked, this, [this] { manager().undo(); });
    connect(&manager(), &UndoSendManager::pendingSendChanged, this, &UndoSendToast::refresh);
    connect(&manager(), &UndoSendManager::remainingSecondsChanged, this, &UndoSendToast::refresh);
    if (parent)
        parent->installEventFilter(this);
    setGraphicsEffect(new QGraphicsOpacityEffect(this));
    hide();
    refresh();
}

UndoSendManager &UndoSendToast::manager() const
{
    return m_manager ? *m_manager : UndoSendManager::shared();
}

void UndoSendToast::refresh()
{
    const std::optional<PendingSend> pending = manager().pendingSend();
    if (!pending) {
        if (m_shown) {
            m_shown = false;
            auto *fade = new QPropertyAnimation(graphicsEffect(), "opacity", this);
            fade->setDuration(250);
            fade->setEndValue(0.0);
            connect(fade, &QPropertyAnimation::finished, this, [this] {
                if (!m_shown)
                    hide();
            });
            fade->start(QAbstractAnimation::DeleteWhenStopped);
        }
        return;
    }
    m_countdown->setText(
        localized::format(ui::text(QStringLiteral("undo.send.countdown"), QStringLiteral("%d 秒后发送")),
                          {QString::number(manager().remainingSeconds())}));
    m_subject->setText(pending->subject.isEmpty()
                           ? ui::text(QStringLiteral("email.no.subject"), QStringLiteral("(无主题)"))
                           : pending->subject);
    // Undo works only while the message still waits.
    m_undo->setEnabled(!manager().isSending(pending->id));
    if (!m_shown) {
        m_shown = true;
        place();
        show();
        raise();
        auto *effect = static_cast<QGraphicsOpacityEffect *>(graphicsEffect());
        effect->setOpacity(0.0);
        auto *fade = new QPropertyAnimation(effect, "opacity", this);
        fade->setDuration(400);
        fade->setEndValue(1.0);
        fade->start(QAbstractAnimation::DeleteWhenStopped);
        auto *slide = new QPropertyAnimation(this, "pos", this);
        slide->setDuration(400);
        slide->setEasingCurve(QEasingCurve::OutBack);
        slide->setStartValue(pos() + QPoint(0, 40));
        slide->setEndValue(pos());
        slide->start(QAbstractAnimation::DeleteWhenStopped);
    }
}

void UndoSendToast::place()
{
    if (!parentWidget())
        return;
    const QRect host = parentWidget()->rect();
    const int height = sizeHint().height();
    setGeometry(host.left() + 24, host.bottom() - 16 - height, host.width() - 48, height);
}

bool UndoSendToast::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize && m_shown)
        place();
    return QWidget::eventFilter(watched, event);
}

void UndoSendToast::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = SkinColors::current().accent;
    fill.setAlphaF(0.95f);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 12, 12);
    p.fillPath(path, fill);
}

} // namespace orvelle::ui
