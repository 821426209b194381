#pragma once
// The text styles of the views, from largeTitle down to caption2. Sizes are in device-independent
// pixels and follow the interface text size (AppInterfaceFontScale): body is the scale's point
// size, the others keep their ratio to it. Pure; thread-safe.
#include "preferences/app_interface_font_scale.h"

#include <QFont>

namespace orvelle::ui {

enum class TextStyle {
    largeTitle,
    title,
    title2,
    title3,
    headline,
    body,
    callout,
    subheadline,
    footnote,
    caption,
    caption2
};

// Pixel size of a style under a scale (body: pointSize(scale)).
double textStylePixelSize(TextStyle style, AppInterfaceFontScale scale);
// `base` (the application font) at the style's size and weight.
QFont textStyleFont(TextStyle style, AppInterfaceFontScale scale, const QFont &base = QFont());
// The same under the scale the SkinApplier applied last (standard before any).
QFont textStyleFont(TextStyle style);

// The whole pixels a single line of text takes as drawn. QFontMetrics::horizontalAdvance rounds
// to the nearest pixel, while eliding and drawing use the exact advance: a box sized by the
// rounded value can be a fraction too narrow and cut the text it was made for.
int textAdvance(const QFont &font, const QString &text);

} // namespace orvelle::ui
