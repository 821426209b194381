#pragma once
// How a message body looks when read: the user's reading mode, font size and line spacing, the four
// themes a mode resolves to, each theme's web palette and native colours, and the CSS texts that
// carry the palette into the rendered body. The CSS property names and block layout are a contract
// with the body renderer's own style rules (var(--bg), var(--bq-l1), ...).
// Tables and texts are constants (any thread); resolving the automatic mode asks the installed
// AppearanceProvider, on the main thread, at every call.
#include "model/appearance_provider.h"
#include "model/rgba_color.h"

#include <QHash>
#include <QList>
#include <QString>
#include <optional>

namespace orvelle {

enum class EmailReadingThemeMode {
    automatic, // raw value "auto": dark or classic from the application's appearance
    classic,
    dark,
    warmPaper,
    eyeCare,
};

enum class EmailReadingTheme { classic, dark, warmPaper, eyeCare };

enum class EmailLineSpacing { compact, normal, relaxed };

// Raw value = point size.
enum class EmailFontSize { small = 14, medium = 16, large = 18, extraLarge = 20 };

// One theme's web palette: CSS colours "#" + six hex digits, letter case as written in the table.
struct ThemeColors
{
    QString bg;
    QString text;
    QString textSecondary;
    QString link;
    QString codeBg;
    QString blockquoteBorder;
    QString tableStripe;
    QString heading;
    QString hr;
    QString btnBg;
    QString bqL1; // always the theme's link colour
    QString bqL2;
    QString bqL3;
    QString bqL4;
};

// Platform colours the UI resolves itself; `color` then holds a fallback and the opacity to apply.
enum class SystemColor { none, controlBackground, secondary };

// A native colour of a theme, for the views around the body.
struct ReadingThemeColor
{
    SystemColor system = SystemColor::none;
    RgbaColor color;
    bool operator==(const ReadingThemeColor &) const = default;
};

// --- EmailReadingThemeMode
QString rawValue(EmailReadingThemeMode m);
std::optional<EmailReadingThemeMode> emailReadingThemeModeFromRawValue(const QString &raw);
const QList<EmailReadingThemeMode> &allEmailReadingThemeModes();
QString titleKey(EmailReadingThemeMode m);
QString displayName(EmailReadingThemeMode m); // the key itself when the tables have no entry
QString iconName(EmailReadingThemeMode m);
// automatic: dark when the provider's appearance is dark; classic when it is light, unknown, or
// no provider is given. Every call asks again (nothing cached).
EmailReadingTheme resolvedTheme(EmailReadingThemeMode m, const AppearanceProvider *provider);
// The same with the installed provider.
EmailReadingTheme resolvedTheme(EmailReadingThemeMode m);

// --- EmailReadingTheme
QString rawValue(EmailReadingTheme t);
std::optional<EmailReadingTheme> emailReadingThemeFromRawValue(const QString &raw);
const ThemeColors &themeColors(EmailReadingTheme t);
// The ":root {" block: eighteen lines joined by "\n", no line feed before or after. The font size
// (CSS px) passes through unchecked; the line height is written as the shortest decimal that reads
// back the same, always with a fraction ("1.6", "2.0").
QString cssVariables(EmailReadingTheme t, int fontSize, double lineHeight);
// The "@media (prefers-color-scheme: dark)" block with the dark palette: constant text, eighteen
// lines, no line feed before or after.
QString autoDarkCSS();
QString autoDarkCSS(int fontSize, double lineHeight); // both ignored
ReadingThemeColor backgroundColor(EmailReadingTheme t);
ReadingThemeColor textColor(EmailReadingTheme t);
ReadingThemeColor secondaryTextColor(EmailReadingTheme t);
ReadingThemeColor borderColor(EmailReadingTheme t);
// Opacity of the black shadow under the body.
double shadowOpacity(EmailReadingTheme t);
// Background, text, accent.
QList<RgbaColor> previewColors(EmailReadingTheme t);

// Head of the body's style element up to the renderer's own rules: "<style>\n", the variables block
// of the resolved theme, "\n", and in automatic mode only the dark block.
QString readingThemeStyleHead(EmailReadingThemeMode m, int fontSize, double lineHeight,
                              const AppearanceProvider *provider);

// --- EmailLineSpacing
QString rawValue(EmailLineSpacing s);
std::optional<EmailLineSpacing> emailLineSpacingFromRawValue(const QString &raw);
const QList<EmailLineSpacing> &allEmailLineSpacings();
QString titleKey(EmailLineSpacing s);
QString displayName(EmailLineSpacing s);
double lineHeight(EmailLineSpacing s);

// --- EmailFontSize
int rawValue(EmailFontSize f);
// 14, 16, 18 and 20 only.
std::optional<EmailFontSize> emailFontSizeFromRawValue(int raw);
const QList<EmailFontSize> &allEmailFontSizes();
QString titleKey(EmailFontSize f);
QString displayName(EmailFontSize f);
int pointSize(EmailFontSize f);

inline size_t qHash(EmailReadingThemeMode m, size_t seed = 0) { return ::qHash(rawValue(m), seed); }
inline size_t qHash(EmailReadingTheme t, size_t seed = 0) { return ::qHash(rawValue(t), seed); }
inline size_t qHash(EmailLineSpacing s, size_t seed = 0) { return ::qHash(rawValue(s), seed); }
inline size_t qHash(EmailFontSize f, size_t seed = 0) { return ::qHash(rawValue(f), seed); }

} // namespace orvelle
