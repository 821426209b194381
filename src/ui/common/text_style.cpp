/*
 * Computes fonts for the text styles from one table of sizes and weights. A size is scaled by the
 * interface text size, rounded to whole pixels and set on a base font; the short overload takes
 * the scale from the installed SkinApplier.
 */
#include "ui/common/text_style.h"

#include "ui/common/skin_applier.h"

#include <QApplication>
#include <QFontMetricsF>
#include <algorithm>
#include <cmath>

namespace orvelle::ui {

namespace {
struct StyleRow {
    double size; // at a body size of 13
    QFont::Weight weight;
};

StyleRow row(TextStyle style)
{
    switch (style) {
    case TextStyle::largeTitle:
        return {26, QFont::Normal};
    case TextStyle::title:
        return {22, QFont::Normal};
    case TextStyle::title2:
        return {17, QFont::Normal};
    case TextStyle::title3:
        return {15, QFont::Normal};
    case TextStyle::headline:
        return {13, QFont::DemiBold};
    case TextStyle::body:
        return {13, QFont::Normal};
    case TextStyle::callout:
        return {12, QFont::Normal};
    case TextStyle::subheadline:
        return {11, QFont::Normal};
    case TextStyle::footnote:
        return {10, QFont::Normal};
    case TextStyle::caption:
        return {10, QFont::Normal};
    case TextStyle::caption2:
        return {9.5, QFont::Normal};
    }
    // Reached by a value outside the enumerators, which is treated as body.
    return {13, QFont::Normal};
}
} // namespace

double textStylePixelSize(TextStyle style, AppInterfaceFontScale scale)
{
    // With a point size of 15, title becomes 22 * 15 / 13, about 25.4.
    return row(style).size * pointSize(scale) / 13.0;
}

QFont textStyleFont(TextStyle style, AppInterfaceFontScale scale, const QFont &base)
{
    QFont font = base;
    // Qt wants a pixel size above zero, hence the floor of 1. Halves round up: caption2 at 13 is
    // 9.5 and becomes 10.
    font.setPixelSize(std::max(1, int(std::lround(textStylePixelSize(style, scale)))));
    font.setWeight(row(style).weight);
    return font;
}

QFont textStyleFont(TextStyle style)
{
    const SkinApplier *applier = SkinApplier::installed();
    return textStyleFont(style, applier ? applier->appliedFontScale() : AppInterfaceFontScale::standard,
                         QApplication::font());
}

int textAdvance(const QFont &font, const QString &text)
{
    return int(std::ceil(QFontMetricsF(font).horizontalAdvance(text)));
}

} // namespace orvelle::ui
