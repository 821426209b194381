/*
 * Displays a pending send as a strip along the bottom edge of its parent, with a countdown, the
 * subject and an undo button. The state lives in UndoSendManager: its signals lead into refresh(),
 * which reads the pending send anew and then shows, updates or fades the strip. m_shown records
 * whether the strip is wanted, not whether it is visible, and the two differ during the fade-out.
 * Colours follow a separate path: toastFill() derives the background from the skin's accent for
 * both paintEvent() and applySkin(), so the button label is chosen against the ground that is
 * really painted.
 */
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

namespace {
// A little above 4.5:1, so antialiased glyph edges still read.
constexpr double wantedContrast = 4.8;
const QColor subjectWhite(255, 255, 255, 204);
const QColor undoYellow(0xff, 0xd6, 0x0a);
// 51 of 255 is 0.2, the same wash applySkin() writes into the style sheet. Change both together,
// or contrast is measured against a ground that is not shown.
const QColor undoButtonWash(255, 255, 255, 51);

// What the nearly opaque fill shows at its lightest (over a white page).
QColor shownOverWhite(QColor fill)
{
    // Must equal the opacity toastFill() sets on its result. White is the worst page to lie
    // underneath, because it lightens the fill and so weakens white text.
    fill.setAlphaF(0.95f);
    return composited(fill, Qt::white);
}

// The skin's accent, darkened along its own hue until the white lines (the subject's too, at its
// opacity) and a pale shade of the undo label's yellow on the button's wash read on it: some skins'
// accents are light enough that white on them looks disabled, and a mid tone leaves no yellow
// that reads.
QColor toastFill()
{
    const QColor accent = SkinColors::current().accent;
    const QColor paleYellow = mixedColor(undoYellow, Qt::white, 0.5f);
    QColor fill = accent;
    // The first test sees the accent itself, so an accent that already reads is kept unchanged.
    // Each later candidate is mixed from the original accent, not from the previous candidate, so
    // the steps of 0.05 do not compound. If no candidate passes, the last mix is used.
    for (float t = 0.05f; t < 1.0f; t += 0.05f) {
        const QColor ground = shownOverWhite(fill);
        if (contrastRatio(Qt::white, ground) >= wantedContrast &&
            contrastRatio(composited(subjectWhite, ground), ground) >= wantedContrast &&
            contrastRatio(paleYellow, composited(undoButtonWash, ground)) >= wantedContrast)
            break;
        fill = mixedColor(accent, Qt::black, t);
    }
    fill.setAlphaF(0.95f);
    return fill;
}
} // namespace

UndoSendToast::UndoSendToast(UndoSendManager *undoManager, QWidget *parent) : QWidget(parent), m_manager(undoManager)
{
    setObjectName(QStringLiteral("undoSendToast"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(12);
    auto *icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("undoSendIcon"));
    icon->setTextFormat(Qt::PlainText);
    // The symbol's shape in white, whatever colour the skin's icon set draws it in.
    QPixmap plane = symbolIcon(QStringLiteral("paperplane.fill")).pixmap(QSize(18, 18), icon->devicePixelRatioF());
    {
        // SourceIn keeps the pixmap's alpha and replaces its colour, so only the symbol's shape
        // turns white. The inner scope ends the painter before the pixmap is handed to the label.
        QPainter tint(&plane);
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(plane.rect(), Qt::white);
    }
    icon->setPixmap(plane);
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
        p.setColor(QPalette::WindowText, l == m_countdown ? QColor(Qt::white) : subjectWhite);
        l->setPalette(p);
    }
    lines->addWidget(m_countdown);
    lines->addWidget(m_subject);
    row->addLayout(lines, 1);
    m_undo = new QPushButton(ui::text(QStringLiteral("undo.send.button"), QStringLiteral("撤销")), this);
    m_undo->setObjectName(QStringLiteral("undoSendButton"));
    m_undo->setFlat(true);
    m_undo->setFocusPolicy(Qt::NoFocus);
    applySkin();
    row->addWidget(m_undo);
    connect(m_undo, &QPushButton::clicked, this, [this] { manager().undo(); });
    connect(&manager(), &UndoSendManager::pendingSendChanged, this, &UndoSendToast::refresh);
    connect(&manager(), &UndoSendManager::remainingSecondsChanged, this, &UndoSendToast::refresh);
    // A child gets no event when its parent is resized, so the parent's events are watched to keep
    // the strip in place.
    if (parent)
        parent->installEventFilter(this);
    // refresh() casts graphicsEffect() to this type without a check. It has to be installed before
    // the call below, which shows the strip at once if a send is already pending.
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
            // Cleared at the start of the fade, so further signals without a pending send do not
            // start a second one.
            m_shown = false;
            auto *fade = new QPropertyAnimation(graphicsEffect(), "opacity", this);
            // No start value is set, so the fade begins at the current opacity, even if the strip
            // was still fading in.
            fade->setDuration(250);
            fade->setEndValue(0.0);
            // A new send may arrive within these 250 ms and set m_shown again; the strip must then
            // stay visible.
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
    // Only the first refresh of a send places and animates the strip; later countdown ticks just
    // change the texts and the button.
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
        // place() has already put the strip at its final position, so pos() is the target and the
        // slide starts 40 pixels below it. OutBack runs slightly past the target and settles back.
        slide->setStartValue(pos() + QPoint(0, 40));
        slide->setEndValue(pos());
        slide->start(QAbstractAnimation::DeleteWhenStopped);
    }
}

void UndoSendToast::applySkin()
{
    // The label stays yellow, as light or dark a yellow as reads on the button's wash.
    const QColor ground = composited(undoButtonWash, shownOverWhite(toastFill()));
    // The ground is layered as on screen: page, then fill, then the button's wash. The label
    // colour has to be found again whenever the accent changes.
    const QColor label = readableTint(undoYellow, {ground});
    m_undo->setStyleSheet(QStringLiteral("QPushButton{color:%1;font-weight:bold;padding:6px 12px;"
                                         "background:rgba(255,255,255,0.2);border-radius:6px;}"
                                         "QPushButton:disabled{color:rgba(255,255,255,0.5);}")
                              .arg(label.name()));
}

// applySkin() restyles the button only, so the StyleChange it causes goes to the button and does
// not come back here in a loop.
void UndoSendToast::changeEvent(QEvent *event)
{
    // The skin applier sets a new palette and style sheet on a skin change.
    if (m_undo && (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange))
        applySkin();
    QWidget::changeEvent(event);
}

void UndoSendToast::place()
{
    if (!parentWidget())
        return;
    const QRect host = parentWidget()->rect();
    const int height = sizeHint().height();
    // In a host of 800 by 600 with a strip 60 high, bottom() is 599, so the strip sits at x 24, y
    // 523 and is 752 wide.
    setGeometry(host.left() + 24, host.bottom() - 16 - height, host.width() - 48, height);
}

bool UndoSendToast::eventFilter(QObject *watched, QEvent *event)
{
    // A strip that is not wanted is left alone, since refresh() places it before showing it. The
    // event is only observed and still reaches the parent.
    if (watched == parentWidget() && event->type() == QEvent::Resize && m_shown)
        place();
    return QWidget::eventFilter(watched, event);
}

void UndoSendToast::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Worked out at each paint instead of being stored, so a repaint after a skin change picks up
    // the new accent.
    const QColor fill = toastFill();
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 12, 12);
    p.fillPath(path, fill);
}

} // namespace orvelle::ui
