/*
 * Paints two kinds of card directly from stored values, without child widgets. A figure tile has a
 * fixed height and only repaints when its value changes. A message card first works out its height
 * from its width, and its painting then goes down the same blocks in the same order: sender line,
 * subject, summary box, badges. Both passes use the same padding constants, text styles and
 * wrapping, so a gap changed in one has to change in the other. Clicks go to the callback given at
 * construction.
 */
#include "ui/onboarding/dashboard_cards.h"

#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui/onboarding/card_painting.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>

namespace orvelle::ui::dashboard {

namespace {

constexpr int kPad = 12;
constexpr int kAvatar = 40;

// Lays out text into at most maxLines lines of width; the last is elided. Returns the lines.
QStringList wrap(const QString &text, const QFont &font, qreal width, int maxLines)
{
    QStringList lines;
    QTextLayout layout(text, font);
    layout.beginLayout();
    const QFontMetricsF fm(font);
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // The last permitted line takes the whole rest of the text. With maxLines 2, everything
        // after line one goes through simplified(), which turns line breaks into spaces, and
        // elidedText shortens it only if it is wider than width.
        if (lines.size() + 1 == maxLines) {
            lines.append(fm.elidedText(text.mid(line.textStart()).simplified(), Qt::ElideRight, width));
            break;
        }
        lines.append(text.mid(line.textStart(), line.textLength()));
    }
    layout.endLayout();
    return lines;
}

// A missing and an empty display name are treated alike: both fall back to the address.
QString senderOf(const EmailMessage &m)
{
    return m.from.name && !m.from.name->isEmpty() ? *m.from.name : m.from.email;
}

} // namespace

StatCard::StatCard(QString title, QString value, QString icon, QColor color, QWidget *parent)
    : QWidget(parent), m_title(std::move(title)), m_value(std::move(value)), m_icon(std::move(icon)), m_color(color)
{
    setObjectName(QStringLiteral("statCard"));
    setMinimumHeight(112);
    setAccessibleName(m_title);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void StatCard::setValue(QString value)
{
    m_value = std::move(value);
    // A repaint is enough: sizeHint is constant, so a longer figure does not change the layout.
    update();
}

void StatCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(palette().color(QPalette::Base), 0.5));
    p.drawRoundedRect(r, 12, 12);
    const QFont title3 = textStyleFont(TextStyle::title3);
    // The icon is as tall as a title3 line, and the positions below count from it. With a height
    // of 20 the colour bar covers 38 to 40 and the figure starts at 44.
    const qreal iconSize = QFontMetricsF(title3).height();
    QIcon icon = symbolIcon(m_icon);
    icon.paint(&p, QRectF(16, 16, iconSize, iconSize).toRect());
    QFont big = font();
    big.setPixelSize(32);
    big.setBold(true);
    p.setFont(big);
    p.setPen(palette().color(QPalette::Text));
    const qreal valueTop = 16 + iconSize + 8;
    const qreal valueHeight = QFontMetricsF(big).height();
    p.drawText(QRectF(16, valueTop, width() - 32, valueHeight), Qt::AlignLeft | Qt::AlignVCenter, m_value);
    const QFont sub = textStyleFont(TextStyle::subheadline);
    p.setFont(sub);
    p.setPen(palette().color(QPalette::PlaceholderText));
    p.drawText(QRectF(16, valueTop + valueHeight + 8, width() - 32, QFontMetricsF(sub).height()),
               Qt::AlignLeft | Qt::AlignVCenter, m_title);
    // The symbol's colour, as a small bar under the icon's baseline.
    p.setBrush(withAlpha(m_color, 0.9));
    p.drawRoundedRect(QRectF(16, 16 + iconSize + 2, iconSize, 2), 1, 1);
}

SummaryCard::SummaryCard(EmailMessage message, std::function<void()> onSelect, bool showFullSummary, QWidget *parent)
    : ActivatableCard(parent), m_message(std::move(message)), m_onSelect(std::move(onSelect)),
      m_showFullSummary(showFullSummary)
{
    setObjectName(QStringLiteral("summaryCard"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(senderOf(m_message) + QStringLiteral(": ") + m_message.subject);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void SummaryCard::setDateText(QString text)
{
    // The date shares the sender's line and does not affect its height, so no new layout is
    // needed.
    m_dateText = std::move(text);
    update();
}

// Wraps the summary for real and counts the result, under the same limit as paintEvent: three
// lines in the full form, otherwise two. A missing or empty summary gives 0, and heightForWidth
// then reserves no box.
int SummaryCard::summaryLines(int width) const
{
    if (!m_message.aiSummary || m_message.aiSummary->isEmpty())
        return 0;
    const qreal textWidth = width - kPad * 2 - kAvatar - 12 - 20 - 16;
    return int(wrap(*m_message.aiSummary, textStyleFont(TextStyle::caption), std::max<qreal>(40, textWidth),
                    m_showFullSummary ? 3 : 2)
                   .size());
}

// Adds up the blocks that paintEvent draws. With line heights of 16, 14 and 12 for subheadline,
// caption and caption2, two summary lines and a star need 52 down to the subject's end, 8 + 20 +
// 28 for the box, 8 + 12 + 4 for the badges and 12 of padding: 144.
int SummaryCard::heightForWidth(int width) const
{
    const qreal sub = QFontMetricsF(textStyleFont(TextStyle::subheadline)).height();
    const qreal cap = QFontMetricsF(textStyleFont(TextStyle::caption)).height();
    const qreal cap2 = QFontMetricsF(textStyleFont(TextStyle::caption2)).height();
    qreal h = kPad + sub + 8 + sub;
    const int lines = summaryLines(width);
    if (lines > 0)
        h += 8 + 20 + lines * cap;
    const bool badges = m_message.isStarred || m_message.isImportant || !m_message.aiTags.isEmpty();
    if (badges)
        h += 8 + cap2 + 4;
    // The lower bound keeps the left column whole: the avatar ends at 52, the unread dot at 64,
    // and 12 of padding make 76.
    return int(std::max<qreal>(h + kPad, kPad * 2 + kAvatar + 12));
}

QSize SummaryCard::sizeHint() const
{
    return {480, heightForWidth(480)};
}

void SummaryCard::click()
{
    // Calling an empty std::function throws, so a card without a callback ignores the click.
    if (m_onSelect)
        m_onSelect();
}

void SummaryCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette &pal = palette();
    const bool unread = !m_message.isRead;
    // The half-unit inset puts the one-wide outline on whole pixels and keeps it inside the
    // widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setBrush(unread ? withAlpha(systemBlue(), 0.03) : QColor(Qt::transparent));
    p.setPen(QPen(withAlpha(pal.color(QPalette::Mid), 0.5), 1));
    p.drawRoundedRect(r, 10, 10);
    if (hasFocus()) {
        p.setPen(QPen(pal.color(QPalette::Highlight), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r.adjusted(1, 1, -1, -1), 9, 9);
    }

    paintAvatar(p, QRectF(kPad, kPad, kAvatar, kAvatar), m_message.from.email);
    if (unread) {
        p.setPen(Qt::NoPen);
        p.setBrush(systemBlue());
        p.drawEllipse(QRectF(kPad + kAvatar / 2.0 - 4, kPad + kAvatar + 4, 8, 8));
    }

    const qreal x = kPad + kAvatar + 12;
    const qreal w = width() - x - kPad;
    qreal y = kPad;
    QFont sub = textStyleFont(TextStyle::subheadline);
    const QFont caption = textStyleFont(TextStyle::caption);
    const QFont caption2 = textStyleFont(TextStyle::caption2);
    const qreal subH = QFontMetricsF(sub).height();

    // Sender and date.
    const qreal dateW = QFontMetricsF(caption).horizontalAdvance(m_dateText);
    // The name is elided with the weight it is drawn in, because heavier text is wider.
    QFont senderFont = sub;
    senderFont.setWeight(unread ? QFont::DemiBold : QFont::Normal);
    p.setFont(senderFont);
    p.setPen(pal.color(unread ? QPalette::Text : QPalette::PlaceholderText));
    p.drawText(QRectF(x, y, w - dateW - 8, subH), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(senderFont).elidedText(senderOf(m_message), Qt::ElideRight, w - dateW - 8));
    p.setFont(caption);
    p.setPen(withAlpha(pal.color(QPalette::PlaceholderText), 0.8));
    p.drawText(QRectF(x + w - dateW, y, dateW, subH), Qt::AlignRight | Qt::AlignVCenter, m_dateText);
    y += subH + 8;

    // Subject.
    QFont subjectFont = sub;
    subjectFont.setWeight(unread ? QFont::Medium : QFont::Normal);
    p.setFont(subjectFont);
    p.setPen(pal.color(QPalette::Text));
    p.drawText(QRectF(x, y, w, subH), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(subjectFont).elidedText(m_message.subject, Qt::ElideRight, w));
    y += subH;

    // Summary box.
    if (m_message.aiSummary && !m_message.aiSummary->isEmpty()) {
        y += 8;
        const qreal capH = QFontMetricsF(caption).height();
        // In a card 480 wide, x is 64 and w is 404. With a caption height of 14 the text starts at
        // 94, after the symbol and its gap, and is 364 wide, which is also the wrapping width
        // below.
        const qreal textX = x + 10 + capH + 6;
        const QStringList lines =
            wrap(*m_message.aiSummary, caption, std::max<qreal>(40, w - 20 - capH - 6), m_showFullSummary ? 3 : 2);
        const QRectF box(x, y, w, 20 + lines.size() * capH);
        QLinearGradient fill(box.topLeft(), box.bottomRight());
        fill.setColorAt(0, withAlpha(systemBlue(), 0.08));
        fill.setColorAt(1, withAlpha(systemPurple(), 0.05));
        QLinearGradient stroke(box.topLeft(), box.bottomRight());
        stroke.setColorAt(0, withAlpha(systemBlue(), 0.2));
        stroke.setColorAt(1, withAlpha(systemPurple(), 0.15));
        p.setBrush(fill);
        p.setPen(QPen(QBrush(stroke), 1));
        p.drawRoundedRect(box, 8, 8);
        symbolIcon(QStringLiteral("sparkles")).paint(&p, QRectF(x + 10, y + 10, capH, capH).toRect());
        p.setFont(caption);
        p.setPen(pal.color(QPalette::PlaceholderText));
        for (int i = 0; i < lines.size(); ++i)
            p.drawText(QRectF(textX, y + 10 + i * capH, box.right() - 10 - textX, capH),
                       Qt::AlignLeft | Qt::AlignVCenter, lines.at(i));
        y = box.bottom();
    }

    // Badges and the first three tags.
    if (m_message.isStarred || m_message.isImportant || !m_message.aiTags.isEmpty()) {
        y += 8;
        qreal bx = x;
        const qreal h = QFontMetricsF(caption2).height();
        if (m_message.isStarred) {
            symbolIcon(QStringLiteral("star.fill")).paint(&p, QRectF(bx, y, h, h).toRect());
            bx += h + 6;
        }
        if (m_message.isImportant) {
            symbolIcon(QStringLiteral("exclamationmark.circle.fill")).paint(&p, QRectF(bx, y, h, h).toRect());
            bx += h + 6;
        }
        // mid copes with fewer than three tags. chipWidth needs the same padding and symbol choice
        // as paintChip, or the fit test is off. The first tag that does not fit ends the row, even
        // if a later one is shorter.
        for (const QString &tag : m_message.aiTags.mid(0, 3)) {
            if (bx + chipWidth(tag, caption2, 6, false) > x + w)
                break;
            bx += paintChip(p, QPointF(bx, y), tag, caption2, withAlpha(systemBlue(), 0.1), systemBlue(),
                            QColor(Qt::transparent), 6, 2) +
                6;
        }
    }
}

} // namespace orvelle::ui::dashboard
