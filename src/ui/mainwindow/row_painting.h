#pragma once
// Small painting helpers shared by the list rows: text styles in the palette's primary, secondary
// and tertiary strengths, symbols tinted in one colour, plain text elided to a number of lines, and
// initials on an avatar colour. Main thread only.
#include <QColor>
#include <QFont>
#include <QGlyphRun>
#include <QList>
#include <QPalette>
#include <QPixmap>
#include <QRect>
#include <QString>

class QPainter;
class QPaintDevice;

namespace orvelle::ui {

enum class TextStrength { primary, secondary, tertiary };

QColor textColor(const QPalette &palette, TextStrength strength);
// The symbol drawn in one colour at `size` pixels (cached per symbol, size, colour and scale).
QPixmap tintedSymbol(const QString &symbol, int size, const QColor &color, qreal devicePixelRatio);
// The number of lines (1..maxLines) `text` takes at `width`, wrapping at word boundaries.
int wrappedLineCount(const QString &text, const QFont &font, int width, int maxLines);
// Draws `text` as plain text from the top-left of `rect`, at most maxLines lines, the last one elided.
void drawElidedText(QPainter &painter, const QRect &rect, const QString &text, const QFont &font, int maxLines);

// One line of plain text shaped once and drawn as QPainter::drawText(baseline, text) draws it in the
// same font: rows painted again (scrolling, hover) skip the shaping. Right-to-left text is drawn by
// drawText itself, which orders it for the painter's direction.
class ShapedLine
{
public:
    ShapedLine() = default;
    // `font` as the painter holds it after setFont (resolved against its device).
    ShapedLine(const QString &text, const QFont &font, const QPaintDevice *device);
    const QString &text() const { return m_text; }
    void draw(QPainter &painter, const QPointF &baseline) const;

private:
    QString m_text;
    QFont m_font;
    QList<QGlyphRun> m_runs;
    qreal m_ascent = 0;
    bool m_shaped = false;
};

// The lines drawElidedText draws: each line's text and its baseline below the rectangle's top.
struct ElidedLine {
    QString text;
    int baseline = 0;
};
QList<ElidedLine> elidedLines(const QString &text, const QFont &font, int width, int maxLines);
// A rounded rectangle with whole-pixel edges, and a rectangle, filled with the pixels of one
// QPainter::fillPath or fillRect. Qt's raster engine hands a fill of more than about 96 spans to its
// thread pool and waits for it, which costs a row more than the fill itself; these fill in parts
// small enough to stay on the painting thread.
void fillRoundedRect(QPainter &painter, const QRect &rect, qreal radius, const QColor &color);
void fillRect(QPainter &painter, const QRect &rect, const QColor &color);
// Up to two initials of a name or address.
QString avatarInitials(const QString &name, const QString &email);
// A circle of `diameter` with the initials, on the avatar colour of `key`.
void paintInitialsAvatar(QPainter &painter, const QRect &rect, const QString &initials, const QColor &fill);

} // namespace orvelle::ui
