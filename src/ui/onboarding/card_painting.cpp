/*
 * Paints the shared pieces of the cards: avatars, shadows and chips, with the colours they use.
 * Shadows take one of three ways: a cached patch cut in nine for large rectangles, a cached whole
 * picture for small ones, and direct layers when the painter scales or rotates or the shape suits
 * neither. Both caches are static and keyed by the shadow's values and the device pixel ratio,
 * with the size added for whole pictures. The avatar goes to an installed painter when there is
 * one.
 */
#include "ui/onboarding/card_painting.h"

#include "ui/common/skin_colors.h"
#include "ui/common/symbol_icon.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QWidget>
#include <cmath>

namespace orvelle::ui::dashboard {

namespace {
AvatarPainter &installedAvatar()
{
    static AvatarPainter painter;
    return painter;
}
} // namespace

// An empty painter brings the built-in circle back, as paintAvatar tests it before calling.
void setAvatarPainter(AvatarPainter painter)
{
    installedAvatar() = std::move(painter);
}

void paintAvatar(QPainter &painter, const QRectF &rect, const QString &email)
{
    // The installed painter gets the QPainter as it stands, outside the save and restore below, so
    // it must put back any state it changes.
    if (installedAvatar()) {
        installedAvatar()(painter, rect, email);
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(SkinColors::avatar(email));
    painter.drawEllipse(rect);
    QFont f = painter.font();
    f.setPixelSize(int(rect.height() * 0.42));
    f.setWeight(QFont::DemiBold);
    painter.setFont(f);
    painter.setPen(Qt::white);
    const QString initial = email.isEmpty() ? QStringLiteral("?") : email.left(1).toUpper();
    painter.drawText(rect, Qt::AlignCenter, initial);
    painter.restore();
}

// Sets the alpha outright, whatever the colour had before.
QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(alpha);
    return color;
}

bool isDark(const QPalette &palette)
{
    return palette.color(QPalette::Window).lightness() < 128;
}

namespace {

void paintShadowLayers(QPainter &painter, const QRectF &rect, qreal radius, const QColor &color, qreal blur,
                       QPointF offset)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const int layers = 4;
    // Blur is imitated by stacked rounded rectangles, largest first, each with a quarter of the
    // alpha. A blur of 8 reaches out by 4, 3, 2 and 1 on each side, so the shadow thickens
    // inwards. The middle ends a little under the asked alpha: 0.4 gives 1 - 0.9^4, about 0.34.
    for (int i = layers; i >= 1; --i) {
        const qreal grow = blur * i / layers;
        QColor c = color;
        c.setAlphaF(color.alphaF() / layers);
        painter.setBrush(c);
        painter.drawRoundedRect(rect.translated(offset).adjusted(-grow / 2, -grow / 2, grow / 2, grow / 2),
                                radius + grow / 2, radius + grow / 2);
    }
    painter.restore();
}

// Shadows drawn once around a small rectangle: their corners and edges are copied (the edges
// stretched along their length, where a shadow does not change) and their uniform middle is one
// fill, so a card-sized shadow costs about as much as a small one.
struct ShadowPatch {
    QPixmap pixmap;
    QColor middle;
    qreal margin = 0; // from the shadows' outer edge to the rectangle's edge
    qreal corner = 0; // the part copied unstretched at each side
};

// Everything that changes the picture has to be in the key, or two different shadows would share
// one entry.
QString shadowKey(qreal radius, const QList<Shadow> &shadows, qreal ratio)
{
    QString key = QString::number(radius) + u'@' + QString::number(ratio);
    for (const Shadow &s : shadows)
        key +=
            QStringLiteral("/%1,%2,%3,%4").arg(s.color.rgba(), 0, 16).arg(s.blur).arg(s.offset.x()).arg(s.offset.y());
    return key;
}

// From the shadows' outer edge to the rectangle's edge.
qreal shadowMargin(const QList<Shadow> &shadows, qreal *blurOut = nullptr, qreal *shiftOut = nullptr)
{
    qreal blur = 0;
    qreal shift = 0;
    for (const Shadow &s : shadows) {
        blur = std::max(blur, s.blur);
        shift = std::max({shift, std::abs(s.offset.x()), std::abs(s.offset.y())});
    }
    if (blurOut)
        *blurOut = blur;
    if (shiftOut)
        *shiftOut = shift;
    // Half the blur plus the largest shift covers the widest layer, with 1 more for the soft edge.
    // Blur 10 and offset (0, 4) give ceil(5 + 4) + 1 = 10.
    return std::ceil(blur / 2 + shift) + 1;
}

// The shadows of a small shape (an avatar, a badge) drawn whole once for its size and copied.
const QPixmap &wholeShadow(const QSizeF &size, qreal radius, const QList<Shadow> &shadows, qreal ratio)
{
    static QHash<QString, QPixmap> pictures;
    const QString key =
        QStringLiteral("%1x%2:").arg(size.width()).arg(size.height()) + shadowKey(radius, shadows, ratio);
    if (const auto it = pictures.constFind(key); it != pictures.cend())
        return *it;
    if (pictures.size() > 64)
        pictures.clear();
    const qreal margin = shadowMargin(shadows);
    const QSizeF whole = size + QSizeF(2 * margin, 2 * margin);
    QPixmap picture(QSize(int(std::ceil(whole.width() * ratio)), int(std::ceil(whole.height() * ratio))));
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    {
        QPainter p(&picture);
        for (const Shadow &s : shadows)
            paintShadowLayers(p, QRectF(QPointF(margin, margin), size), radius, s.color, s.blur, s.offset);
    }
    // The reference points into the hash and a later insert or clear can end it, so it has to be
    // used at once.
    return *pictures.insert(key, std::move(picture));
}

const ShadowPatch &shadowPatch(qreal radius, const QList<Shadow> &shadows, qreal ratio)
{
    static QHash<QString, ShadowPatch> patches;
    const QString key = shadowKey(radius, shadows, ratio);
    if (const auto it = patches.constFind(key); it != patches.cend())
        return *it;
    if (patches.size() > 64)
        patches.clear();
    qreal blur = 0;
    qreal shift = 0;
    ShadowPatch patch;
    patch.margin = shadowMargin(shadows, &blur, &shift);
    // Past this distance the corner curves have ended. With radius 12, blur 10 and shift 4 the
    // margin is 10, the corner 10 + 26 + 1 = 37 and the side 76, which leaves a strip 2 wide in
    // the middle to stretch.
    patch.corner = patch.margin + std::ceil(radius + blur + shift) + 1;
    const qreal side = 2 * patch.corner + 2;
    patch.pixmap = QPixmap(QSize(int(std::ceil(side * ratio)), int(std::ceil(side * ratio))));
    patch.pixmap.setDevicePixelRatio(ratio);
    patch.pixmap.fill(Qt::transparent);
    {
        QPainter p(&patch.pixmap);
        const QRectF inner(patch.margin, patch.margin, side - 2 * patch.margin, side - 2 * patch.margin);
        for (const Shadow &s : shadows)
            paintShadowLayers(p, inner, radius, s.color, s.blur, s.offset);
    }
    const QImage image = patch.pixmap.toImage();
    patch.middle = image.pixelColor(image.width() / 2, image.height() / 2);
    return *patches.insert(key, std::move(patch));
}

} // namespace

void paintShadows(QPainter &painter, const QRectF &rect, qreal radius, const QList<Shadow> &shadows)
{
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const ShadowPatch &patch = shadowPatch(radius, shadows, ratio);
    const QRectF outer = rect.adjusted(-patch.margin, -patch.margin, patch.margin, patch.margin);
    const qreal c = patch.corner;
    // Copied pixels would blur or skew under scaling or rotation, so the layers are drawn afresh.
    if (painter.transform().type() > QTransform::TxTranslate) {
        for (const Shadow &s : shadows)
            paintShadowLayers(painter, rect, radius, s.color, s.blur, s.offset);
        return;
    }
    // Too small for two corners and the strip: with a corner of 37, an outer side under 76. Shapes
    // over 256 on a side are drawn directly, which keeps big pictures out of the cache.
    if (outer.width() < 2 * c + 2 || outer.height() < 2 * c + 2) {
        if (rect.width() > 256 || rect.height() > 256) {
            for (const Shadow &s : shadows)
                paintShadowLayers(painter, rect, radius, s.color, s.blur, s.offset);
            return;
        }
        painter.drawPixmap(outer.topLeft(), wholeShadow(rect.size(), radius, shadows, ratio));
        return;
    }
    const qreal xs[4] = {outer.left(), outer.left() + c, outer.right() - c, outer.right()};
    const qreal ys[4] = {outer.top(), outer.top() + c, outer.bottom() - c, outer.bottom()};
    // Cuts in the patch that match xs and ys: for a corner of 37 they are 0, 37, 39 and 76. They
    // are scaled by the ratio below because drawPixmap reads source rectangles in device pixels.
    const qreal source[4] = {0, c, c + 2, 2 * c + 2};
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) {
            const QRectF target(QPointF(xs[col], ys[row]), QPointF(xs[col + 1], ys[row + 1]));
            if (row == 1 && col == 1) {
                painter.fillRect(target, patch.middle);
                continue;
            }
            const QRectF from(QPointF(source[col] * ratio, source[row] * ratio),
                              QPointF(source[col + 1] * ratio, source[row + 1] * ratio));
            painter.drawPixmap(target, patch.pixmap, from);
        }
    painter.restore();
}

void paintShadow(QPainter &painter, const QRectF &rect, qreal radius, const QColor &color, qreal blur, QPointF offset)
{
    paintShadows(painter, rect, radius, {Shadow{color, blur, offset}});
}

// Source-over on colours whose channels are not multiplied by alpha, hence the division by a.
// White at 0.5 over opaque black gives a = 1 and channels of 0.5. Two fully transparent colours
// return early, as a would be 0.
QColor over(const QColor &top, const QColor &bottom)
{
    const qreal at = top.alphaF();
    const qreal ab = bottom.alphaF() * (1 - at);
    const qreal a = at + ab;
    if (a <= 0)
        return QColor(0, 0, 0, 0);
    return QColor::fromRgbF(float((top.redF() * at + bottom.redF() * ab) / a),
                            float((top.greenF() * at + bottom.greenF() * ab) / a),
                            float((top.blueF() * at + bottom.blueF() * ab) / a), float(a));
}

// Must stay in step with paintChip, which moves on by the same height + 4 for a symbol. Text 40
// wide, font height 16 and hPad 8 give 16 + 40 + 20 = 76.
qreal chipWidth(const QString &text, const QFont &font, qreal hPad, bool withSymbol)
{
    const QFontMetricsF fm(font);
    return hPad * 2 + fm.horizontalAdvance(text) + (withSymbol ? fm.height() + 4 : 0);
}

qreal paintChip(QPainter &painter, QPointF topLeft, const QString &text, const QFont &font, const QColor &fill,
                const QColor &foreground, const QColor &border, qreal hPad, qreal vPad, const QString &symbol)
{
    const QFontMetricsF fm(font);
    const qreal w = chipWidth(text, font, hPad, !symbol.isEmpty());
    const qreal h = fm.height() + vPad * 2;
    const QRectF r(topLeft, QSizeF(w, h));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // A border with alpha 0 means no outline; the 0.25 inset keeps the 0.5 line inside the chip.
    painter.setPen(border.alpha() ? QPen(border, 0.5) : Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(r.adjusted(0.25, 0.25, -0.25, -0.25), h / 2, h / 2);
    qreal x = r.left() + hPad;
    if (!symbol.isEmpty()) {
        const qreal s = fm.height() * 0.8;
        symbolIcon(symbol).paint(&painter, QRectF(x, r.top() + (h - s) / 2, s, s).toRect());
        x += fm.height() + 4;
    }
    painter.setFont(font);
    // The asked colour where it reads on the fill, else its readable shade.
    const QPalette palette = painter.device() && dynamic_cast<QWidget *>(painter.device())
        ? static_cast<QWidget *>(painter.device())->palette()
        : QApplication::palette();
    // A fully transparent fill tells nothing about what lies behind the text, so the asked colour
    // stays.
    painter.setPen(fill.alpha() ? chipText(foreground, fill, palette) : foreground);
    painter.drawText(QRectF(x, r.top(), r.right() - x, h), Qt::AlignVCenter | Qt::AlignLeft, text);
    painter.restore();
    return w;
}

// Fixed values, like the colours below: they do not follow the palette, so light and dark modes
// share them.
QColor systemBlue()
{
    return QColor(0, 122, 255);
}
QColor systemPurple()
{
    return QColor(175, 82, 222);
}
QColor systemPink()
{
    return QColor(255, 45, 85);
}
QColor systemOrange()
{
    return QColor(255, 149, 0);
}
QColor systemGreen()
{
    return QColor(52, 199, 89);
}
QColor systemYellow()
{
    return QColor(255, 204, 0);
}
QColor systemRed()
{
    return QColor(255, 59, 48);
}
QColor systemGray()
{
    return QColor(142, 142, 147);
}

} // namespace orvelle::ui::dashboard
