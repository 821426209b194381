/*
 * Paints the pieces of a list row: text colours, tinted symbols, elided or pre-shaped text, fills
 * and avatars. Wrapped text is first flattened to one paragraph; for a positive width,
 * wrappedLineCount and elidedLines apply the same one-line test, so they agree on whether a text
 * wraps, and drawElidedText paints what elidedLines returns. The only state kept between calls is
 * the pixmap cache in tintedSymbol, which has no lock.
 */
#include "ui/mainwindow/row_painting.h"

#include "ui/common/symbol_icon.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <cmath>
#include <unordered_map>

namespace orvelle::ui {

QColor textColor(const QPalette &palette, TextStrength strength)
{
    // Primary keeps the palette's own alpha; the other strengths replace it.
    QColor c = palette.color(QPalette::Text);
    switch (strength) {
    case TextStrength::primary:
        break;
    case TextStrength::secondary:
        c.setAlphaF(0.62f);
        break;
    case TextStrength::tertiary:
        c.setAlphaF(0.42f);
        break;
    }
    return c;
}

QPixmap tintedSymbol(const QString &symbol, int size, const QColor &color, qreal devicePixelRatio)
{
    // Rows ask for the same few symbols many times a frame: the key is built without text.
    struct Key {
        QString symbol;
        int size;
        QRgb rgba;
        qreal ratio;
        bool operator==(const Key &o) const
        {
            return size == o.size && rgba == o.rgba && ratio == o.ratio && symbol == o.symbol;
        }
    };
    struct KeyHash {
        size_t operator()(const Key &k, size_t seed = 0) const
        {
            return qHashMulti(seed, k.symbol, k.size, k.rgba, k.ratio);
        }
    };
    static std::unordered_map<Key, QPixmap, KeyHash> cache;
    // rgba() holds 8 bits per channel, so colours that differ by less share an entry.
    const Key key{symbol, size, color.rgba(), devicePixelRatio};
    const auto found = cache.find(key);
    if (found != cache.end())
        return found->second;
    // Physical pixels, rounded to nearest: size 20 at ratio 1.5 gives 30. The minimum of 1 keeps
    // the pixmap paintable.
    const int px = qMax(1, int(size * devicePixelRatio + 0.5));
    QPixmap pixmap = symbolIcon(symbol).pixmap(QSize(px, px));
    // A symbol without a picture becomes a transparent pixmap, which is cached like the others.
    if (pixmap.isNull()) {
        pixmap = QPixmap(px, px);
        pixmap.fill(Qt::transparent);
    }
    pixmap = pixmap.scaled(px, px, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    {
        QPainter p(&pixmap);
        // SourceIn keeps the symbol's shape from its alpha and takes the colour from the fill, so
        // a translucent colour gives a translucent symbol. The block ends the painter before the
        // pixmap is used further.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(pixmap.rect(), color);
    }
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // Checked before inserting, so the cache holds at most 513 entries. Pixmaps already returned
    // stay valid, since each is a shared copy.
    if (cache.size() > 512)
        cache.clear();
    cache.emplace(key, pixmap);
    return pixmap;
}

namespace {
// Lays out at most maxLines lines; true when text remains after them.
bool layoutLines(QTextLayout &layout, int width, int maxLines)
{
    QTextOption option;
    // Lets a word wider than the line break inside itself instead of running past the edge.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    qreal y = 0;
    bool more = false;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // One line beyond the limit is created just to learn that text remains: with maxLines 2,
        // the third valid line ends the loop and two lines are placed.
        if (lines == maxLines) {
            more = true;
            break;
        }
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
        ++lines;
    }
    layout.endLayout();
    return more;
}

QString singleLine(QString text)
{
    // Line breaks from mail would start lines of their own; rows show one flowing text.
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // Each replacement is one character for one, so a CR LF pair becomes two spaces and the length
    // stays the same.
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QChar(0x2028), QLatin1Char(' '));
    text.replace(QChar(0x2029), QLatin1Char(' '));
    return text;
}
} // namespace

int wrappedLineCount(const QString &text, const QFont &font, int width, int maxLines)
{
    // The result is at least 1, also for an empty text or a width of 0.
    if (maxLines <= 1 || width <= 0)
        return 1;
    const QString flat = singleLine(text);
    QFontMetrics fm(font);
    if (fm.horizontalAdvance(flat) <= width)
        return 1;
    return maxLines; // rows show at most two lines, so anything wider than one takes both
}

QList<ElidedLine> elidedLines(const QString &text, const QFont &font, int width, int maxLines)
{
    const QString flat = singleLine(text);
    QFontMetrics fm(font);
    // elidedText returns a text that fits unchanged, so this one call covers both short texts and
    // the single-line limit.
    if (maxLines <= 1 || fm.horizontalAdvance(flat) <= width)
        return {{fm.elidedText(flat, Qt::ElideRight, width), fm.ascent()}};
    QTextLayout layout(flat, font);
    layoutLines(layout, width, maxLines);
    // The line that found the text too long stays in the layout, unplaced at the top: never drawn.
    const int count = qMin(layout.lineCount(), maxLines);
    QList<ElidedLine> lines;
    lines.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QTextLine line = layout.lineAt(i);
        // With a line height of 17 and an ascent of 13, the first two baselines are 13 and 30.
        const int y = int(line.y()) + fm.ascent();
        // The last line is given all the remaining text, not just its own wrapped part; otherwise
        // it would fit and get no ellipsis.
        if (i == count - 1)
            lines.append({fm.elidedText(flat.mid(line.textStart()), Qt::ElideRight, width), y});
        else
            lines.append({flat.mid(line.textStart(), line.textLength()), y});
    }
    return lines;
}

void drawElidedText(QPainter &painter, const QRect &rect, const QString &text, const QFont &font, int maxLines)
{
    // The font stays set on the painter after the call.
    painter.setFont(font);
    for (const ElidedLine &line : elidedLines(text, font, rect.width(), maxLines))
        painter.drawText(rect.left(), rect.top() + line.baseline, line.text);
}

namespace {
// A single right-to-left letter, Arabic number or right-to-left control is enough, as ShapedLine
// then leaves the whole text to drawText.
bool hasRightToLeft(const QString &text)
{
    for (const QChar c : text) {
        switch (c.direction()) {
        case QChar::DirR:
        case QChar::DirAL:
        case QChar::DirAN:
        case QChar::DirRLE:
        case QChar::DirRLO:
        case QChar::DirRLI:
            return true;
        default:
            break;
        }
    }
    return false;
}
} // namespace

ShapedLine::ShapedLine(const QString &text, const QFont &font, const QPaintDevice *device) : m_text(text), m_font(font)
{
    // Both cases leave m_shaped false; draw skips the empty text and hands the other to drawText.
    if (text.isEmpty() || hasRightToLeft(text))
        return;
    QTextLayout layout(text, font, device);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (!line.isValid()) {
        layout.endLayout();
        return;
    }
    // Wide enough that ordinary row text never wraps, as only this one line is created.
    line.setLineWidth(1e6);
    layout.endLayout();
    // The line refers to the local layout, so the ascent and glyph runs are copied out before it
    // goes.
    m_ascent = line.ascent();
    m_runs = layout.glyphRuns();
    m_shaped = true;
}

void ShapedLine::draw(QPainter &painter, const QPointF &baseline) const
{
    if (m_text.isEmpty())
        return;
    if (!m_shaped) {
        painter.setFont(m_font);
        painter.drawText(baseline, m_text);
        return;
    }
    // Glyph positions count from the layout's top, not the baseline: a baseline at 30 with an
    // ascent of 12 gives an origin at 18. The runs take the painter's current pen, so the colour
    // can change without shaping again.
    const QPointF origin(baseline.x(), baseline.y() - m_ascent);
    for (const QGlyphRun &run : m_runs)
        painter.drawGlyphRun(origin, run);
}

namespace {
// Lines per part: one span each for a rectangle, so well below the engine's threshold.
constexpr int fillPart = 64;
} // namespace

void fillRect(QPainter &painter, const QRect &rect, const QColor &color)
{
    // A height of 150 is filled as 64, 64 and 22. The parts never overlap, so a translucent colour
    // is blended once per pixel; an empty rectangle draws nothing.
    for (int y = rect.top(); y <= rect.bottom(); y += fillPart)
        painter.fillRect(QRect(rect.left(), y, rect.width(), qMin(fillPart, rect.bottom() + 1 - y)), color);
}

void fillRoundedRect(QPainter &painter, const QRect &rect, qreal radius, const QColor &color)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(rect), radius, radius);
    // The corners' lines hold several spans each and are filled from the path, clipped to them; the
    // lines between them are whole from edge to edge, a plain rectangle.
    const int corner = int(std::ceil(radius));
    // Strips that would meet or overlap, or a rotated or sheared painter, rule out the split, so
    // the whole path is filled at once.
    if (rect.height() <= 2 * corner || painter.transform().type() > QTransform::TxScale) {
        painter.fillPath(path, color);
        return;
    }
    // For a radius of 12 and a height of 100, the path fills rows 0 to 11 and 88 to 99, and the
    // rectangle rows 12 to 87. Restoring after each strip matters, because clips intersect and the
    // second would otherwise be empty.
    for (const int top : {rect.top(), rect.bottom() + 1 - corner}) {
        painter.save();
        painter.setClipRect(QRect(rect.left(), top, rect.width(), corner), Qt::IntersectClip);
        painter.fillPath(path, color);
        painter.restore();
    }
    fillRect(painter, QRect(rect.left(), rect.top() + corner, rect.width(), rect.height() - 2 * corner), color);
}

QString avatarInitials(const QString &name, const QString &email)
{
    // A blank name falls back to the part of the address before the @, which without spaces is one
    // word and gives one initial.
    const QString source = name.trimmed().isEmpty() ? email.section(QLatin1Char('@'), 0, 0) : name.trimmed();
    const QStringList words = source.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QString out;
    for (const QString &w : words) {
        // Whole code points, so a surrogate pair is never split.
        const auto ucs4 = w.toUcs4();
        if (!ucs4.isEmpty())
            out += QString::fromUcs4(&ucs4.front(), 1).toUpper();
        // "red green blue" stops after RG. The size counts UTF-16 units, so a first character
        // outside the basic plane takes two and stands alone. With no words the result is empty.
        if (out.size() >= 2 || words.size() == 1)
            break;
    }
    return out;
}

void paintInitialsAvatar(QPainter &painter, const QRect &rect, const QString &initials, const QColor &fill)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(rect);
    QFont f = painter.font();
    // A height of 40 gives 16 px text; below 20 the minimum of 8 applies.
    f.setPixelSize(qMax(8, rect.height() * 2 / 5));
    f.setWeight(QFont::DemiBold);
    painter.setFont(f);
    painter.setPen(Qt::white);
    painter.drawText(rect, Qt::AlignCenter, initials);
    QPen ring(QColor(255, 255, 255, int(0.35 * 255)));
    ring.setWidthF(0.8);
    painter.setPen(ring);
    painter.setBrush(Qt::NoBrush);
    // The inset is half the 0.8 pen width, so the ring's outer edge meets the circle's edge
    // instead of spilling past the rectangle.
    painter.drawEllipse(QRectF(rect).adjusted(0.4, 0.4, -0.4, -0.4));
    painter.restore();
}

} // namespace orvelle::ui
