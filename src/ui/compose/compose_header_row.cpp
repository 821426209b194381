/*
 * Lays out a row as an optional caption followed by fields, and paints its background by hand. An
 * event filter on one chosen field keeps a focus flag, which picks the border's opacity and width;
 * a focus change schedules a repaint. Without such a field only the card is painted.
 */
#include "ui/compose/compose_header_row.h"

#include "ui/common/skin_colors.h"
#include "ui/compose/compose_layout_metrics.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace orvelle::ui {

namespace M = ComposeLayoutMetrics;

ComposeHeaderRow::ComposeHeaderRow(const QString &caption, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("composeHeaderRow"));
    setMinimumHeight(M::fieldMinHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_layout = new QHBoxLayout(this);
    m_layout->setContentsMargins(M::fieldHorizontalInset, M::fieldVerticalInset, M::fieldHorizontalInset,
                                 M::fieldVerticalInset);
    m_layout->setSpacing(M::fieldSpacing);
    m_layout->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    if (!caption.isEmpty()) {
        m_caption = new QLabel(caption, this);
        m_caption->setTextFormat(Qt::PlainText);
        // The fixed width lines up the fields of captioned rows: they start at 12 + 64 + 8 = 84
        // px.
        m_caption->setFixedWidth(M::labelWidth);
        m_caption->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
        QFont f = m_caption->font();
        f.setPixelSize(M::labelFontSize);
        f.setWeight(QFont::Medium);
        m_caption->setFont(f);
        m_caption->setForegroundRole(QPalette::PlaceholderText);
        m_layout->addWidget(m_caption);
    }
}

void ComposeHeaderRow::addField(QWidget *field, int stretch)
{
    QFont f = field->font();
    f.setPixelSize(M::fieldFontSize);
    field->setFont(f);
    m_layout->addWidget(field, stretch);
}

void ComposeHeaderRow::setFocusBorderField(QWidget *field)
{
    if (m_borderField)
        m_borderField->removeEventFilter(this);
    m_borderField = field;
    // Read directly because a field that already has the focus sends no new FocusIn; null clears
    // the flag and takes the border away.
    m_focused = field && field->hasFocus();
    if (field)
        field->installEventFilter(this);
    update();
}

qreal ComposeHeaderRow::borderOpacity() const
{
    return m_focused ? M::focusBorderFocusedOpacity : M::focusBorderOpacity;
}

qreal ComposeHeaderRow::borderWidth() const
{
    return m_focused ? M::focusBorderFocusedWidth : M::focusBorderWidth;
}

bool ComposeHeaderRow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_borderField && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        m_focused = event->type() == QEvent::FocusIn;
        update();
    }
    // The event is only observed here, so the field still handles it.
    return QWidget::eventFilter(watched, event);
}

void ComposeHeaderRow::paintEvent(QPaintEvent *)
{
    // Fetched at every paint, so no colour of an earlier skin is kept.
    const SkinColors colors = SkinColors::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), M::fieldCornerRadius, M::fieldCornerRadius);
    p.fillPath(card, colors.cardBackground);
    if (!m_borderField)
        return;
    // Stroked inside the edge.
    const qreal width = borderWidth();
    // A pen straddles its path, so the rectangle shrinks by half the width: at 1.5 px each side
    // moves in 0.75 px and the radius becomes 9.25.
    const QRectF inner = QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2);
    QPainterPath border;
    border.addRoundedRect(inner, M::fieldCornerRadius - width / 2, M::fieldCornerRadius - width / 2);
    QColor accent = colors.accent;
    // Scales the skin's own alpha instead of replacing it: an accent at 0.5 gives 0.36 with focus.
    accent.setAlphaF(accent.alphaF() * borderOpacity());
    p.setPen(QPen(accent, width));
    p.setBrush(Qt::NoBrush);
    p.drawPath(border);
}

} // namespace orvelle::ui
