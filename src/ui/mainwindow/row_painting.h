#pragma once
// Small painting helpers shared by the list rows: text styles in the palette's primary, secondary
// and tertiary strengths, symbols tinted in one colour, plain text elided to a number of lines, and
// initials on an avatar colour. Main thread only.
#include <QColor>
#include <QFont>
#include <QPalette>
#include <QPixmap>
#include <QRect>
#include <QString>

class QPainter;

namespace orvelle::ui {

enum class TextStrength { primary, secondary, tertiary };

QColor textColor(const QPalette &palette, TextStrength strength);
// The symbol drawn in one colour at `size` pixels (cached per symbol, size, colour and scale).
QPixmap tintedSymbol(const QString &symbol, int size, const QColor &color, qreal devicePixelRatio);
// The number of lines (1..maxLines) `text` takes at `width`, wrapping at word boundaries.
int wrappedLineCount(const QString &text, const QFont &font, int width, int maxLines);
// Draws `text` as plain text from the top-left of `rect`, at most maxLines lines, the last one elided.
void drawElidedText(QPainter &painter, const QRect &rect, const QString &text, const QFont &font, int maxLines);
// Up to two initials of a name or address.
QString avatarInitials(const QString &name, const QString &email);
// A circle of `diameter` with the initials, on the avatar colour of `key`.
void paintInitialsAvatar(QPainter &painter, const QRect &rect, const QString &initials, const QColor &fill);

} // namespace orvelle::ui
