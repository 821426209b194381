#include "ui/mainwindow/row_painting.h"

#include "ui/common/symbol_icon.h"

#include <QHash>
#include <QPainter>
#include <QTextLayout>

namespace orvelle::ui {

QColor textColor(const QPalette &palette, TextStrength strength)
{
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
    static QHash<QString, QPixmap> cache;
    const QString key = symbol + QLatin1Char('|') + QString::number(size) + QLatin1Char('|') +
        QString::number(color.rgba(), 16) + QLatin1Char('|') + QString::number(devicePixelRatio);
    const auto found = cache.constFind(key);
    if (found != cache.constEnd())
        return *found;
    const int px = qMax(1, int(size * devicePixelRatio + 0.5));
    QPixmap pixmap = symbolIcon(symbol).pixmap(QSize(px, px));
    if (pixmap.isNull()) {
        pixmap = QPixmap(px, px);
        pixmap.fill(Qt::transparent);
    }
    pixmap = pixmap.scaled(px, px, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    {
        QPainter p(&pixmap);
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(pixmap.rect(), color);
    }
    pixmap.setDevicePixelRatio(devicePixelRatio);
    if (cache.size() > 512)
        cache.clear();
    cache.insert(key, pixmap);
    return pixmap;
}

namespace {
// Lays out at most maxLines lines; true when text remains after them.
bool layoutLines(QTextLayout &layout, int width, int maxLines)
{
    QTextOption option;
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
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QChar(0x2028), QLatin1Char(' '));
    text.replace(QChar(0x2029), QLatin1Char(' '));
    return text;
}
} // namespace

int wrappedLineCount(const QString &text, const QFont &font, int width, int maxLines)
{
    if (maxLines <= 1 || width <= 0)
        return 1;
    const QString flat = singleLine(text);
    QFontMetrics fm(font);
    if (fm.horizontalAdvance(flat) <= width)
        return 1;
    return maxLines; // rows show at most two lines, so anything wider than one takes both
}

void drawElidedText(QPainter &painter, const QRect &rect, const QString &text, const QFont &font, int maxLines)
{
    const QString flat = singleLine(text);
    QFontMetrics fm(font);
    painter.setFont(font);
    if (maxLines <= 1 || fm.horizontalAdvance(flat) <= rect.width()) {
        painter.drawText(rect.left(), rect.top() + fm.ascent(), fm.elidedText(flat, Qt::ElideRight, rect.width()));
        return;
    }
    QTextLayout layout(flat, font);
    layoutLines(layout, rect.width(), maxLines);
    // The line that found the text too long stays in the layout, unplaced at the top: never drawn.
    const int count = qMin(layout.lineCount(), maxLines);
    for (int i = 0; i < count; ++i) {
        const QTextLine line = layout.lineAt(i);
        const int y = rect.top() + int(line.y()) + fm.ascent();
        if (i == count - 1) {
            const QString rest = flat.mid(line.textStart());
            painter.drawText(rect.left(), y, fm.elidedText(rest, Qt::ElideRight, rect.width()));
        } else {
            painter.drawText(rect.left(), y, flat.mid(line.textStart(), line.textLength()));
        }
    }
}

QString avatarInitials(const QString &name, const QString &email)
{
    const QString source = name.trimmed().isEmpty() ? email.section(QLatin1Char('@'), 0, 0) : name.trimmed();
    const QStringList words = source.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QString out;
    for (const QString &w : words) {
        // Whole code points, so a surrogate pair is never split.
        const auto ucs4 = w.toUcs4();
        if (!ucs4.isEmpty())
            out += QString::fromUcs4(&ucs4.front(), 1).toUpper();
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
    f.setPixelSize(qMax(8, rect.height() * 2 / 5));
    f.setWeight(QFont::DemiBold);
    painter.setFont(f);
    painter.setPen(Qt::white);
    painter.drawText(rect, Qt::AlignCenter, initials);
    QPen ring(QColor(255, 255, 255, int(0.35 * 255)));
    ring.setWidthF(0.8);
    painter.setPen(ring);
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QRectF(rect).adjusted(0.4, 0.4, -0.4, -0.4));
    painter.restore();
}

} // namespace orvelle::ui
