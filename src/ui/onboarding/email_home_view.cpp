/*
 * Shows recent messages as cards grouped by day, over a painted backdrop. Each card draws itself
 * once into a pixmap and then only copies that to the screen, until its size, pixel ratio, look or
 * focus changes. The view rebuilds all cards when the model reports a change, and a zero-delay
 * timer draws their pictures in small batches, so that scrolling seldom meets an undrawn card.
 * Height calculation and painting share the wrapped lines kept in the card, which works only while
 * both compute the same text widths.
 */
#include "ui/onboarding/email_home_view.h"

#include "model/email_priority.h"
#include "platform/timing.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"
#include "ui/onboarding/card_painting.h"
#include "viewmodel/home_dashboard.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMarginsF>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QRadialGradient>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cmath>

namespace orvelle::ui {

using namespace dashboard;

namespace {

constexpr int kInset = 20;
constexpr int kAvatarBox = 48;
// Room around the card's outline inside the widget for its shadows, which fall downwards.
const QMarginsF kShadowRoom(10, 6, 10, 14);

QString senderOf(const EmailMessage &m)
{
    return m.from.name && !m.from.name->isEmpty() ? *m.from.name : m.from.email;
}

// Breaks the layout's text into at most maxLines lines and can be called again on the same layout,
// since beginLayout drops the earlier lines. The last permitted line receives all remaining text,
// joined into one line by simplified() and elided if too wide. A width of zero or less gives no
// lines.
QStringList wrapLines(QTextLayout &layout, qreal width, int maxLines)
{
    QStringList lines;
    if (width <= 0)
        return lines;
    const QString text = layout.text();
    const QFont font = layout.font();
    layout.beginLayout();
    const QFontMetricsF fm(font);
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (lines.size() + 1 == maxLines) {
            lines.append(fm.elidedText(text.mid(line.textStart()).simplified(), Qt::ElideRight, width));
            break;
        }
        lines.append(text.mid(line.textStart(), line.textLength()));
    }
    layout.endLayout();
    return lines;
}

struct PriorityLook {
    QString symbol;
    QColor color;
};

// The return after the switch covers a value outside the four enumerators. Without a default
// label, a compiler can warn when an enumerator is added and not handled here.
PriorityLook priorityLook(EmailPriority p)
{
    switch (p) {
    case EmailPriority::low:
        return {QStringLiteral("arrow.down.circle.fill"), systemGray()};
    case EmailPriority::normal:
        return {QStringLiteral("circle.fill"), systemBlue()};
    case EmailPriority::high:
        return {QStringLiteral("arrow.up.circle.fill"), systemOrange()};
    case EmailPriority::urgent:
        return {QStringLiteral("exclamationmark.triangle.fill"), systemRed()};
    }
    return {QStringLiteral("circle.fill"), systemBlue()};
}

// The family comes from the body style, but the pixel size replaces the style's own size, so these
// texts do not follow it.
QFont sized(int px, QFont::Weight weight)
{
    QFont f = textStyleFont(TextStyle::body);
    f.setPixelSize(px);
    f.setWeight(weight);
    return f;
}

// The header's title as a filled path, so a gradient can colour the glyphs.
class GradientTitle : public QWidget
{
public:
    GradientTitle(QString text, QWidget *parent) : QWidget(parent), m_text(std::move(text))
    {
        QFont f = sized(32, QFont::Bold);
        // The text is painted by hand, so the layout learns its size only from these minimums.
        setMinimumHeight(int(QFontMetricsF(f).height()) + 4);
        setMinimumWidth(int(QFontMetricsF(f).horizontalAdvance(m_text)) + 8);
        setAccessibleName(m_text);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QFont f = sized(32, QFont::Bold);
        QPainterPath path;
        // addText places the baseline, not the top, at the given point; moving down by the ascent
        // keeps the glyphs inside the widget.
        path.addText(QPointF(0, QFontMetricsF(f).ascent()), f, m_text);
        QLinearGradient g(path.boundingRect().topLeft(), path.boundingRect().topRight());
        if (isDark(palette())) {
            g.setColorAt(0, Qt::white);
            g.setColorAt(1, QColor::fromRgbF(0.9, 0.9, 0.9));
        } else {
            g.setColorAt(0, QColor::fromRgbF(0.1, 0.1, 0.2));
            g.setColorAt(1, QColor::fromRgbF(0.2, 0.2, 0.3));
        }
        p.fillPath(path, g);
    }

private:
    QString m_text;
};

// A 64-point badge: gradient disc, soft shadow and the symbol.
class Badge : public QWidget
{
public:
    explicit Badge(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("homeBadge"));
        // The disc covers 6 to 70 across and 4 to 68 down. That leaves 6 at each side, 4 above and
        // 12 below, where the shadow falls.
        setFixedSize(76, 80);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF disc(6, 4, 64, 64);
        paintShadow(p, disc, 32, withAlpha(systemBlue(), 0.3), 8, QPointF(0, 4));
        QLinearGradient g(disc.topLeft(), disc.bottomRight());
        g.setColorAt(0, withAlpha(systemBlue(), 0.2));
        g.setColorAt(1, withAlpha(systemPurple(), 0.15));
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawEllipse(disc);
        // The symbol fills its 28-point box, in a blue to purple gradient over its shape.
        const QRectF box = disc.adjusted(18, 18, -18, -18);
        // The symbol is fetched in device pixels to stay sharp: the 28-point box is 64 minus twice
        // 18, and at a ratio of 2 it asks for 56 pixels.
        const qreal dpr = devicePixelRatioF();
        QImage glyph = symbolIcon(QStringLiteral("sparkles.rectangle.stack.fill"))
                           .pixmap(box.size().toSize(), dpr)
                           .toImage()
                           .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        {
            QPainter tint(&glyph);
            // SourceIn keeps the glyph's alpha and replaces its colour, so the fill shows only
            // where the symbol has ink. The inner block ends this painter before the image is used
            // again.
            tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
            QLinearGradient across(0, 0, glyph.width(), 0);
            across.setColorAt(0, systemBlue());
            across.setColorAt(1, systemPurple());
            tint.fillRect(glyph.rect(), across);
        }
        glyph.setDevicePixelRatio(dpr);
        // An icon may deliver a smaller pixmap than requested, so the image is centred by its real
        // size instead of being placed at the box's corner.
        const QSizeF shown = glyph.deviceIndependentSize();
        p.drawImage(QPointF(box.center().x() - shown.width() / 2, box.center().y() - shown.height() / 2), glyph);
    }
};

// A thin gradient line.
class Hairline : public QWidget
{
public:
    // The height of 1 is a default; the day headings reuse the class as an upright bar by setting
    // another fixed size.
    Hairline(QList<QColor> stops, QWidget *parent) : QWidget(parent), m_stops(std::move(stops)) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        QLinearGradient g(0, 0, width(), 0);
        // Spreads the stops evenly: four stops land at 0, 1/3, 2/3 and 1. A single stop goes to 0,
        // which avoids dividing by zero.
        for (int i = 0; i < m_stops.size(); ++i)
            g.setColorAt(m_stops.size() == 1 ? 0 : double(i) / (m_stops.size() - 1), m_stops.at(i));
        p.fillRect(rect(), g);
    }

private:
    QList<QColor> m_stops;
};

} // namespace

// ---- HomeCard ----

HomeCard::HomeCard(EmailMessage message, QString dateText, std::function<void()> onClick, QWidget *parent)
    : dashboard::ActivatableCard(parent), m_message(std::move(message)), m_dateText(std::move(dateText)),
      m_onClick(std::move(onClick))
{
    setObjectName(QStringLiteral("homeCard"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(senderOf(m_message) + QStringLiteral(": ") + m_message.subject);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// This is the upper limit on tags; paintTags may show fewer when the row runs out of width.
QStringList HomeCard::shownTags() const
{
    return m_message.aiTags.mid(0, home::homeTagLimit);
}

// Each WrappedText serves one text of the card, subject or summary. heightForWidth usually fills
// it and painting then asks with the same font, width and limit, so it gets the lines without
// breaking them again. The returned reference points into kept and its contents change with the
// next call for another width or text.
const QStringList &HomeCard::wrapped(WrappedText &kept, const QString &text, const QFont &font, qreal width,
                                     int maxLines) const
{
    // The text is shaped once per font; a new width only breaks its lines again.
    if (!kept.layout || kept.layout->text() != text || !(kept.layout->font() == font)) {
        kept.layout = std::make_unique<QTextLayout>(text, font);
        // Makes the next test fail, so that the new layout's lines are broken even if the width is
        // the same as before.
        kept.width = -1;
    }
    if (kept.width != width || kept.maxLines != maxLines) {
        kept.lines = wrapLines(*kept.layout, width, maxLines);
        kept.width = width;
        kept.maxLines = maxLines;
    }
    return kept.lines;
}

void HomeCard::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    // isPrepared does not compare the selection, so the picture, whose border depends on it, has
    // to be dropped here.
    m_rendered = QPixmap();
    update();
}

// Drops the picture on changes that isPrepared cannot detect, because it looks only at size, pixel
// ratio and focus. The base class still gets the event.
void HomeCard::changeEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::FontChange:
    case QEvent::StyleChange:
    case QEvent::LanguageChange:
        m_rendered = QPixmap();
        break;
    default:
        break;
    }
    dashboard::ActivatableCard::changeEvent(event);
}

void HomeCard::focusInEvent(QFocusEvent *event)
{
    // Focus strengthens the border, which is part of the picture, so the old one is of no more
    // use.
    m_rendered = QPixmap();
    dashboard::ActivatableCard::focusInEvent(event);
}

void HomeCard::focusOutEvent(QFocusEvent *event)
{
    m_rendered = QPixmap();
    dashboard::ActivatableCard::focusOutEvent(event);
}

int HomeCard::heightForWidth(int width) const
{
    // Every font below follows the text styles' base and size as this one does.
    const QFont sub = textStyleFont(TextStyle::subheadline);
    // Layouts ask for the same width repeatedly, and this answers without measuring. The key holds
    // only width and font: code that changed the message's texts would also have to reset
    // m_heightWidth.
    if (width == m_heightWidth && sub == m_heightFont)
        return m_height;
    // The body is laid out on the card's outline, inside the shadow room, as paintCard draws it.
    const qreal cardW = width - kShadowRoom.left() - kShadowRoom.right();
    // For a widget 420 wide the outline is 400, the text starts 84 inside it and is 296 wide.
    // paintHeader reaches the same 296 from the card's edges; if the two differed, the subject
    // could wrap into more lines than were reserved.
    const qreal textX = kInset + kAvatarBox + 16;
    const qreal textW = cardW - textX - kInset;
    const qreal lineH = QFontMetricsF(sized(15, QFont::DemiBold)).height();
    // Follows paintHeader: sender line, subject, date, each with its gap of 8 between.
    qreal h = kInset + lineH + 8;
    h += std::max<qsizetype>(1, wrapped(m_subjectText, m_message.subject, sub, textW, 2).size()) *
        QFontMetricsF(sub).height();
    h += 8 + QFontMetricsF(textStyleFont(TextStyle::caption)).height();
    // A short text column still has to clear the avatar, which ends at 68.
    h = std::max<qreal>(h, kInset + kAvatarBox);
    h += 16 + 4 + 1 + 4; // hairline and its insets
    // Each line takes the font's height plus 6. At a font height of 18, four lines need 96, but a
    // single one needs only 24, so the 28-high symbol disc sets the height.
    if (home::hasSummary(m_message)) {
        const QFont summary = sized(14, QFont::Normal);
        const qsizetype lines =
            wrapped(m_summaryText, *m_message.aiSummary, summary, cardW - kInset * 2 - 40, 4).size();
        h += 16 + std::max<qreal>(28, lines * (QFontMetricsF(summary).height() + 6));
    }
    // The 12 is the chip's vertical padding, 6 above and 6 below, as paintTags passes it to
    // paintChip.
    if (!m_message.aiTags.isEmpty())
        h += 16 + QFontMetricsF(textStyleFont(TextStyle::caption)).height() + 12;
    m_heightWidth = width;
    m_heightFont = sub;
    // Rounded up, so that a fractional height does not cut off the last row; the shadow room adds
    // 20.
    m_height = int(std::ceil(h + kInset + kShadowRoom.top() + kShadowRoom.bottom()));
    return m_height;
}

void HomeCard::click()
{
    if (m_onClick)
        m_onClick();
}

// Tells whether the kept picture still fits the widget. Sizes are compared in device pixels: a
// card of 420 by 200 at a ratio of 1.5 needs 630 by 300, so a move to a screen with another ratio
// makes the picture stale.
bool HomeCard::isPrepared() const
{
    const qreal ratio = devicePixelRatioF();
    return !m_rendered.isNull() && m_rendered.size() == (QSizeF(size()) * ratio).toSize() &&
        m_rendered.devicePixelRatio() == ratio && m_renderedFocus == hasFocus();
}

QPixmap HomeCard::backdropPicture(QSize pixels, qreal ratio)
{
    // Cards of one height look alike behind their content: the shadows, the material and the
    // border are drawn once per look, and a card's picture starts as a copy of that.
    static QHash<QString, QPixmap> pictures;
    const bool dark = isDark(palette());
    const QString key = QStringLiteral("%1x%2@%3/%4%5%6/%7")
                            .arg(pixels.width())
                            .arg(pixels.height())
                            .arg(ratio)
                            .arg(int(dark))
                            .arg(int(m_selected))
                            .arg(int(hasFocus()))
                            .arg(palette().color(QPalette::Base).rgba(), 0, 16);
    if (const auto found = pictures.constFind(key); found != pictures.cend())
        return *found;
    // Resizing creates a new key for each size, so the cache is emptied at 32 entries. Cards keep
    // their pictures, because a QPixmap's data is shared and outlives its entry here.
    if (pictures.size() >= 32)
        pictures.clear();
    QPixmap picture(pixels);
    picture.setDevicePixelRatio(ratio);
    // A new pixmap has undefined content, and the corners and the area around the shadows must
    // stay see-through.
    picture.fill(Qt::transparent);
    {
        // The block ends the painter before the pixmap is moved into the cache.
        QPainter p(&picture);
        p.setRenderHint(QPainter::Antialiasing);
        paintBackdrop(p, cardRect(), dark);
    }
    return *pictures.insert(key, std::move(picture));
}

// The outline inside the widget: a widget of 420 by 220 gives a card at (10, 6) of 400 by 200.
// Painting takes its coordinates from this rectangle.
QRectF HomeCard::cardRect() const
{
    return QRectF(rect()) - kShadowRoom;
}

// Draws the picture if it is missing or stale and returns true only when it did, which
// prepareCardsLater uses to count its work. A card without a size yet is left alone.
bool HomeCard::prepare()
{
    if (isPrepared() || size().isEmpty())
        return false;
    const qreal ratio = devicePixelRatioF();
    // Shared with the other cards of this look until the painter below takes its own copy.
    m_rendered = backdropPicture((QSizeF(size()) * ratio).toSize(), ratio);
    m_renderedFocus = hasFocus();
    QPainter cardPainter(&m_rendered);
    paintCard(cardPainter);
    return true;
}

void HomeCard::paintEvent(QPaintEvent *)
{
    // Normally this does nothing; it draws at once when the card comes on screen before its turn
    // in the batches. For an empty widget the pixmap stays null and nothing is painted.
    prepare();
    QPainter p(this);
    p.drawPixmap(0, 0, m_rendered);
}

// Each step takes the y where the previous one ended and returns its own end; a card without a
// summary passes y on unchanged. The gaps inside the steps must add up to what heightForWidth
// reserved.
void HomeCard::paintCard(QPainter &p)
{
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = cardRect();
    qreal y = paintHeader(p, card);
    y = paintHairline(p, card, y);
    y = paintSummary(p, card, y);
    paintTags(p, card, y);
}

void HomeCard::paintBackdrop(QPainter &p, const QRectF &card, bool dark)
{
    // Three shadows, then the backdrop gradient, the translucent material and the border.
    paintShadows(p, card, 16,
                 {{QColor(0, 0, 0, int(255 * (dark ? 0.3 : 0.08))), 12, QPointF(0, 4)},
                  {QColor(0, 0, 0, int(255 * (dark ? 0.2 : 0.04))), 4, QPointF(0, 2)},
                  {withAlpha(systemBlue(), 0.1), 8, QPointF(0, 2)}});
    // The backdrop gradient with the translucent material over it, in one fill.
    const QColor material = withAlpha(palette().color(QPalette::Base), dark ? 0.25 : 0.35);
    QLinearGradient backdrop(card.topLeft(), card.bottomRight());
    // The conversion to int truncates: 0.7 gives an alpha of 178 and 0.05 gives 12.
    backdrop.setColorAt(0, over(material, QColor(255, 255, 255, int(255 * (dark ? 0.05 : 0.7)))));
    backdrop.setColorAt(1, over(material, QColor(255, 255, 255, int(255 * (dark ? 0.02 : 0.5)))));
    p.setPen(Qt::NoPen);
    p.setBrush(backdrop);
    p.drawRoundedRect(card, 16, 16);
    QLinearGradient border(card.topLeft(), card.bottomRight());
    // Selection and focus both strengthen the starting colour, but only selection also doubles the
    // line width below, so the two can still be told apart.
    border.setColorAt(0, withAlpha(systemBlue(), m_selected || hasFocus() ? 0.6 : 0.2));
    border.setColorAt(0.5, withAlpha(systemPurple(), 0.15));
    border.setColorAt(1, withAlpha(systemBlue(), 0.1));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QBrush(border), m_selected ? 2 : 1));
    p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
}

// Draws avatar, sender line, subject and date, and returns the y below the lower of the two
// columns.
qreal HomeCard::paintHeader(QPainter &p, const QRectF &card)
{
    const QPalette &pal = palette();
    const qreal left = card.left() + kInset;
    qreal y = card.top() + kInset;
    // Avatar.
    const QRectF avatarBox(left, y, kAvatarBox, kAvatarBox);
    paintShadow(p, avatarBox, kAvatarBox / 2.0, withAlpha(systemBlue(), 0.2), 4, QPointF(0, 2));
    QLinearGradient avatarFill(avatarBox.topLeft(), avatarBox.bottomRight());
    avatarFill.setColorAt(0, withAlpha(systemBlue(), 0.1));
    avatarFill.setColorAt(1, withAlpha(systemPurple(), 0.1));
    p.setPen(Qt::NoPen);
    p.setBrush(avatarFill);
    p.drawEllipse(avatarBox);
    // The inset of 2 leaves a ring of the gradient visible around a 44-wide avatar.
    paintAvatar(p, avatarBox.adjusted(2, 2, -2, -2), m_message.from.email);

    // Sender, star, priority.
    const qreal textX = left + kAvatarBox + 16;
    const qreal textW = card.right() - kInset - textX;
    const QFont senderFont = sized(15, QFont::DemiBold);
    const qreal lineH = QFontMetricsF(senderFont).height();
    const QFont caption = textStyleFont(TextStyle::caption);
    const QFont caption2 = textStyleFont(TextStyle::caption2);
    qreal x = textX;
    const QString sender = senderOf(m_message);
    // The name gets at most 60 percent of the line, 177.6 of 296, which leaves room for the star
    // and the priority chip. The extra 1 below keeps rounding from eliding a name that just fits.
    const qreal senderW = std::min(textW * 0.6, QFontMetricsF(senderFont).horizontalAdvance(sender));
    p.setFont(senderFont);
    p.setPen(pal.color(QPalette::Text));
    p.drawText(QRectF(x, y, senderW + 1, lineH), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(senderFont).elidedText(sender, Qt::ElideRight, senderW + 1));
    x += senderW + 8;
    if (m_message.isStarred) {
        const qreal s = QFontMetricsF(caption2).height();
        symbolIcon(QStringLiteral("star.fill")).paint(&p, QRectF(x, y + (lineH - s) / 2, s, s).toRect());
        x += s + 8;
    }
    if (m_message.aiPriority) {
        const PriorityLook look = priorityLook(*m_message.aiPriority);
        // The 8 is twice the vertical padding of 4 given to paintChip. The chip may be taller than
        // the line: with heights of 23 and 20 it starts 1.5 above it and stays centred.
        const qreal chipH = QFontMetricsF(caption).height() + 8;
        paintChip(p, QPointF(x, y + (lineH - chipH) / 2), displayName(*m_message.aiPriority), caption,
                  withAlpha(look.color, 0.2), look.color, withAlpha(look.color, 0.4), 8, 4, look.symbol);
    }
    y += lineH + 8;
    // Subject.
    const QFont sub = textStyleFont(TextStyle::subheadline);
    p.setFont(sub);
    p.setPen(pal.color(QPalette::PlaceholderText));
    for (const QString &line : wrapped(m_subjectText, m_message.subject, sub, textW, 2)) {
        p.drawText(QRectF(textX, y, textW, QFontMetricsF(sub).height()), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += QFontMetricsF(sub).height();
    }
    if (m_message.subject.isEmpty())
        y += QFontMetricsF(sub).height();
    y += 8;
    // Date.
    const qreal capH = QFontMetricsF(caption).height();
    // The clock takes 0.8 of the caption height and the text starts a full height in: at 15 the
    // symbol is 12 wide with a gap of 3.
    symbolIcon(QStringLiteral("clock")).paint(&p, QRectF(textX, y, capH * 0.8, capH * 0.8).toRect());
    p.setFont(caption);
    p.setPen(withAlpha(pal.color(QPalette::PlaceholderText), 0.7));
    p.drawText(QRectF(textX + capH, y, textW - capH, capH), Qt::AlignLeft | Qt::AlignVCenter, m_dateText);
    y += capH;
    // The same lower bound as in heightForWidth, so that the hairline does not cross the avatar
    // when the text is short.
    y = std::max<qreal>(y, card.top() + kInset + kAvatarBox);
    return y;
}

qreal HomeCard::paintHairline(QPainter &p, const QRectF &card, qreal y)
{
    // The gap of 20, the line and the 4 after it make the 25 that heightForWidth adds.
    y += 16 + 4;
    QLinearGradient hair(card.left() + kInset, 0, card.right() - kInset, 0);
    hair.setColorAt(0, Qt::transparent);
    hair.setColorAt(0.5, withAlpha(systemBlue(), 0.2));
    hair.setColorAt(1, Qt::transparent);
    p.fillRect(QRectF(card.left() + kInset, y, card.width() - kInset * 2, 1), hair);
    y += 1 + 4;
    return y;
}

// Draws the symbol disc with the summary beside it and returns the y below the taller of the two.
qreal HomeCard::paintSummary(QPainter &p, const QRectF &card, qreal y)
{
    const QPalette &pal = palette();
    const qreal left = card.left() + kInset;
    if (home::hasSummary(m_message)) {
        y += 16;
        const QRectF spark(left, y, 28, 28);
        QLinearGradient sg(spark.topLeft(), spark.bottomRight());
        sg.setColorAt(0, withAlpha(systemBlue(), 0.15));
        sg.setColorAt(1, withAlpha(systemPurple(), 0.15));
        p.setPen(Qt::NoPen);
        p.setBrush(sg);
        p.drawEllipse(spark);
        symbolIcon(QStringLiteral("sparkles")).paint(&p, spark.adjusted(8, 8, -8, -8).toRect());
        const QFont summaryFont = sized(14, QFont::Normal);
        const qreal step = QFontMetricsF(summaryFont).height() + 6;
        p.setFont(summaryFont);
        p.setPen(pal.color(QPalette::Text));
        // The disc is 28 wide, so 40 leaves a gap of 12. heightForWidth subtracts the same 40,
        // which keeps the wrapped lines reusable.
        const qreal sx = left + 40;
        const QStringList lines =
            wrapped(m_summaryText, *m_message.aiSummary, summaryFont, card.right() - kInset - sx, 4);
        for (int i = 0; i < lines.size(); ++i)
            p.drawText(QRectF(sx, y + i * step, card.right() - kInset - sx, step), Qt::AlignLeft | Qt::AlignVCenter,
                       lines.at(i));
        y += std::max<qreal>(28, lines.size() * step);
    }
    return y;
}

void HomeCard::paintTags(QPainter &p, const QRectF &card, qreal y)
{
    const qreal left = card.left() + kInset;
    const QFont caption = textStyleFont(TextStyle::caption);
    if (!m_message.aiTags.isEmpty()) {
        y += 16;
        qreal tx = left;
        // Chips go in one row. With the limit at 390, a chip of 60 starting at 340 would end at
        // 400, so it and the tags after it are left out. The padding of 10 and the symbol flag
        // must match the paintChip call.
        for (const QString &tag : shownTags()) {
            if (tx + chipWidth(tag, caption, 10, true) > card.right() - kInset)
                break;
            tx += paintChip(p, QPointF(tx, y), tag, caption, withAlpha(systemBlue(), 0.15), systemBlue(),
                            withAlpha(systemPurple(), 0.25), 10, 6, QStringLiteral("tag.fill")) +
                8;
        }
    }
}

// ---- EmailHomeView ----

EmailHomeView::EmailHomeView(HomeDashboardModel &model, QWidget *parent) : QWidget(parent), m_model(model)
{
    setObjectName(QStringLiteral("emailHomeView"));
    // The backdrop covers the whole view in opaque colours: nothing needs painting beneath it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The painted backdrop shows through.
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);
    auto *content = new QWidget(scroll);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 32, 24, 32);
    column->setSpacing(32);

    auto *header = new QVBoxLayout;
    header->setSpacing(16);
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(16);
    titleRow->addWidget(new Badge(content));
    auto *titles = new QVBoxLayout;
    titles->setSpacing(6);
    titles->addWidget(new GradientTitle(text(QStringLiteral("邮箱概览")), content));
    auto *subtitle = new QHBoxLayout;
    subtitle->setSpacing(8);
    auto *spark = new QLabel(content);
    spark->setTextFormat(Qt::PlainText);
    setSymbolPixmap(spark, QStringLiteral("sparkle"), 12);
    subtitle->addWidget(spark);
    QLabel *subtitleText = plainLabel(text(QStringLiteral("基于最近邮件的AI摘要整理")), content);
    subtitleText->setFont(textStyleFont(TextStyle::subheadline));
    subtitleText->setForegroundRole(QPalette::PlaceholderText);
    subtitle->addWidget(subtitleText);
    subtitle->addStretch();
    titles->addLayout(subtitle);
    titleRow->addLayout(titles);
    titleRow->addStretch();
    header->addLayout(titleRow);
    header->addSpacing(8);
    header->addWidget(new Hairline(
        {Qt::transparent, withAlpha(systemBlue(), 0.3), withAlpha(systemPurple(), 0.3), Qt::transparent}, content));
    column->addLayout(header);

    m_states = new QStackedWidget(content);
    // Loading.
    auto *loading = new QWidget(m_states);
    auto *l = new QVBoxLayout(loading);
    l->setContentsMargins(0, 60, 0, 60);
    l->setSpacing(20);
    auto *busy = new QProgressBar(loading);
    // An empty range makes the bar show activity instead of progress.
    busy->setRange(0, 0);
    busy->setMaximumWidth(120);
    l->addWidget(busy, 0, Qt::AlignHCenter);
    QLabel *loadingText = plainLabel(text(QStringLiteral("正在加载邮件摘要...")), loading);
    loadingText->setAlignment(Qt::AlignCenter);
    loadingText->setForegroundRole(QPalette::PlaceholderText);
    l->addWidget(loadingText);
    // Groups.
    auto *groups = new QWidget(m_states);
    m_groups = new QVBoxLayout(groups);
    m_groups->setContentsMargins(0, 0, 0, 0);
    m_groups->setSpacing(32);
    // Empty.
    auto *empty = new QWidget(m_states);
    empty->setObjectName(QStringLiteral("homeEmpty"));
    auto *e = new QVBoxLayout(empty);
    e->setContentsMargins(0, 80, 0, 80);
    e->setSpacing(24);
    auto *envelope = new QLabel(empty);
    envelope->setTextFormat(Qt::PlainText);
    setSymbolPixmap(envelope, QStringLiteral("envelope.badge.fill"), 64);
    envelope->setAlignment(Qt::AlignCenter);
    e->addWidget(envelope);
    QLabel *emptyTitle = plainLabel(text(QStringLiteral("暂无邮件摘要")), empty);
    QFont emptyFont = textStyleFont(TextStyle::title2);
    emptyFont.setWeight(QFont::DemiBold);
    emptyTitle->setFont(emptyFont);
    emptyTitle->setAlignment(Qt::AlignCenter);
    e->addWidget(emptyTitle);
    QLabel *emptyHint = plainLabel(text(QStringLiteral("当邮件生成AI摘要后，将在这里显示精美的概览")), empty);
    emptyHint->setFont(textStyleFont(TextStyle::subheadline));
    emptyHint->setForegroundRole(QPalette::PlaceholderText);
    emptyHint->setAlignment(Qt::AlignCenter);
    emptyHint->setWordWrap(true);
    e->addWidget(emptyHint);
    // The order sets the page numbers that rebuild and showsEmptyState use: 0 loading, 1 groups, 2
    // empty.
    m_states->addWidget(loading);
    m_states->addWidget(groups);
    m_states->addWidget(empty);
    column->addWidget(m_states);
    column->addStretch();
    scroll->setWidget(content);
    // setWidget turns the content's own fill on, which would cover the backdrop.
    content->setAutoFillBackground(false);

    // rebuild needs m_states and m_groups, so it is connected and first run at the end of
    // construction.
    connect(&m_model, &HomeDashboardModel::homeChanged, this, &EmailHomeView::rebuild);
    rebuild();
}

void EmailHomeView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Coming on screen reloads the recent messages (as the model's other triggers do).
    m_model.setSelectedMessageId(m_model.selectedMessageId());
    // A batch that fires while the view is hidden draws nothing, so cards built in that time are
    // picked up here.
    prepareCardsLater();
}

// Draws the missing card pictures two at a time, returning to the event loop between batches so
// that input is still handled. m_preparing keeps a single batch pending, however often this is
// called.
void EmailHomeView::prepareCardsLater()
{
    if (m_preparing)
        return;
    m_preparing = true;
    timing::Timer::singleShot(timing::Milliseconds(0), this, [this] {
        // Cleared first, because the call at the end would otherwise return without scheduling the
        // next batch.
        m_preparing = false;
        if (!isVisible())
            return;
        // Cards that are already drawn do not count. Two drawn means there may be more, so another
        // batch follows: five undrawn cards take batches of 2, 2 and 1, and the last one ends the
        // chain.
        int drawn = 0;
        for (HomeCard *card : cards())
            if (card->prepare() && ++drawn == 2)
                break;
        if (drawn == 2)
            prepareCardsLater();
    });
}

QList<HomeCard *> EmailHomeView::cards() const
{
    // Cards of earlier layouts left the tree when they were replaced.
    return findChildren<HomeCard *>();
}

QStringList EmailHomeView::groupLabels() const
{
    return m_labels;
}

bool EmailHomeView::showsEmptyState() const
{
    return m_states->currentIndex() == 2;
}

// Removes the old groups first, then picks the page. Loading is tested before emptiness, so a list
// that is empty because it is still being loaded does not show the empty state.
void EmailHomeView::rebuild()
{
    while (QLayoutItem *item = m_groups->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            // Deletion waits for the event loop, since a click on one of these cards may have
            // caused the rebuild and its handler would still be running.
            w->deleteLater();
        }
        delete item;
    }
    m_labels.clear();
    if (m_model.isLoading()) {
        m_states->setCurrentIndex(0);
        return;
    }
    if (m_model.recentSummaries().isEmpty()) {
        m_states->setCurrentIndex(2);
        return;
    }
    m_states->setCurrentIndex(1);
    // Without a selected id, no card is marked as selected.
    const auto selected = m_model.selectedMessageId();
    for (const home::DayGroup &group : m_model.dayGroups()) {
        m_labels.append(group.date);
        // The section has no parent until m_groups->addWidget puts it into the tree, which is also
        // when cards() starts to find its cards.
        auto *section = new QWidget;
        section->setObjectName(QStringLiteral("homeDay"));
        auto *v = new QVBoxLayout(section);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(20);
        auto *head = new QHBoxLayout;
        head->setContentsMargins(4, 0, 4, 0);
        head->setSpacing(12);
        auto *bar = new Hairline({systemBlue(), systemPurple()}, section);
        // Replaces the height of 1 that Hairline sets for itself.
        bar->setFixedSize(4, 24);
        head->addWidget(bar);
        auto *labels = new QVBoxLayout;
        labels->setSpacing(4);
        QLabel *day = plainLabel(group.date, section);
        day->setObjectName(QStringLiteral("homeDayLabel"));
        day->setFont(sized(20, QFont::Bold));
        labels->addWidget(day);
        QLabel *count = plainLabel(
            format(countedText(QStringLiteral("%lld 封邮件"), group.messages.size()), qlonglong(group.messages.size())),
            section);
        count->setFont(textStyleFont(TextStyle::caption));
        count->setForegroundRole(QPalette::PlaceholderText);
        labels->addWidget(count);
        head->addLayout(labels);
        head->addStretch();
        v->addLayout(head);
        for (const EmailMessage &m : group.messages) {
            // The callback owns a copy of the message, because group belongs to the loop and will
            // be gone by the time of a click.
            HomeDashboardModel *model = &m_model;
            auto *card = new HomeCard(
                m, m_model.cardDateText(m.date), [model, m] { model->select(m); }, section);
            // Set before the first drawing, so no picture is made in the wrong state.
            card->setSelected(selected && *selected == m.id);
            v->addWidget(card);
        }
        m_groups->addWidget(section);
    }
    prepareCardsLater();
}

// The gradients are drawn once and kept until size, pixel ratio or palette changes; scrolling and
// card repaints then only copy the exposed part.
void EmailHomeView::paintEvent(QPaintEvent *event)
{
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    if (m_backdrop.size() != pixels || m_backdrop.devicePixelRatio() != ratio ||
        m_backdropPalette != palette().cacheKey()) {
        m_backdrop = QPixmap(pixels);
        m_backdrop.setDevicePixelRatio(ratio);
        m_backdropPalette = palette().cacheKey();
        QPainter backdropPainter(&m_backdrop);
        paintBackdrop(backdropPainter);
    }
    QPainter p(this);
    const QRect dirty = event->rect();
    // The source rectangle is in device pixels: at a ratio of 2, a dirty area at (100, 50) of 200
    // by 80 is copied from (200, 100), 400 by 160.
    p.drawPixmap(dirty, m_backdrop, QRectF(QPointF(dirty.topLeft()) * ratio, QSizeF(dirty.size()) * ratio).toRect());
}

void EmailHomeView::paintBackdrop(QPainter &p)
{
    p.setRenderHint(QPainter::Antialiasing);
    const bool dark = isDark(palette());
    const QColor c1 = dark ? QColor::fromRgbF(0.05, 0.05, 0.1) : QColor::fromRgbF(0.98, 0.99, 1.0);
    const QColor c2 = dark ? QColor::fromRgbF(0.08, 0.08, 0.15) : QColor::fromRgbF(0.95, 0.97, 1.0);
    QLinearGradient bg(rect().topLeft(), rect().bottomRight());
    bg.setColorAt(0, c1);
    bg.setColorAt(0.5, c2);
    bg.setColorAt(1, c1);
    // Both colours are opaque and fill the whole rectangle. The WA_OpaquePaintEvent attribute and
    // the unfilled pixmap in paintEvent rely on this, so it has to come before the translucent
    // circles.
    p.fillRect(rect(), bg);
    const QPointF centre = QRectF(rect()).center();
    // Two soft circles: one around the upper left, one around the lower right.
    const QRectF first(centre.x() - 400 - 200, centre.y() - 400 - 200, 800, 800);
    QRadialGradient g1(first.topLeft(), 400);
    g1.setColorAt(0, withAlpha(systemBlue(), 0.08));
    g1.setColorAt(0.5, withAlpha(systemPurple(), 0.05));
    g1.setColorAt(1, Qt::transparent);
    p.setPen(Qt::NoPen);
    p.setBrush(g1);
    p.drawEllipse(first);
    // The circle is 1000 across and its middle lies 300 to the right of and below the view's
    // centre: for a view of 1200 by 800, at (900, 700).
    const QRectF second(centre.x() - 500 + 300, centre.y() - 500 + 300, 1000, 1000);
    QRadialGradient g2(second.bottomRight(), 500);
    g2.setColorAt(0, withAlpha(systemPurple(), 0.06));
    g2.setColorAt(0.5, withAlpha(systemPink(), 0.04));
    g2.setColorAt(1, Qt::transparent);
    p.setBrush(g2);
    p.drawEllipse(second);
}

} // namespace orvelle::ui
