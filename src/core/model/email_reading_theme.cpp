/*
 * Supplies the colours, style sheet text and settings values used for reading mail. A mode chosen
 * by the user is resolved to a concrete theme, asking the appearance provider only for the
 * automatic mode; the theme then selects a palette, which is written out as CSS custom properties.
 * Separate functions give colours, borders and shadows for native drawing, with their own
 * literals. Line spacing and font size follow the same pattern as the modes: a raw value for
 * storage, a parser that searches the full list, a title key and a localised name.
 */
#include "model/email_reading_theme.h"

#include "model/localized_text.h"

#include <QLocale>
#include <QStringList>

namespace orvelle {

namespace {

// Takes 13 colours and fills 14 fields: link is used twice, the second time as the first quote
// level (bqL1). In the dark palette, for instance, both --link and --bq-l1 are #64ACFF. The values
// go in by position, so their order must match the fields of ThemeColors.
ThemeColors palette(const char *bg, const char *text, const char *textSecondary, const char *link, const char *codeBg,
                    const char *blockquoteBorder, const char *tableStripe, const char *heading, const char *hr,
                    const char *btnBg, const char *bqL2, const char *bqL3, const char *bqL4)
{
    auto s = [](const char *c) { return QString::fromLatin1(c); };
    return {s(bg),     s(text), s(textSecondary), s(link),  s(codeBg), s(blockquoteBorder), s(tableStripe),
            s(heading), s(hr),  s(btnBg),         s(link),  s(bqL2),   s(bqL3),             s(bqL4)};
}

// Property names in palette order, paired with the field they carry.
struct Property
{
    const char *name;
    QString ThemeColors::*field;
};

// Decides which fields reach the CSS and in what order, for both the normal and the dark block. A
// field added to ThemeColors is not written until it has a row here.
const Property properties[] = {
    {"--bg", &ThemeColors::bg},
    {"--text", &ThemeColors::text},
    {"--text-secondary", &ThemeColors::textSecondary},
    {"--link", &ThemeColors::link},
    {"--code-bg", &ThemeColors::codeBg},
    {"--blockquote-border", &ThemeColors::blockquoteBorder},
    {"--table-stripe", &ThemeColors::tableStripe},
    {"--heading", &ThemeColors::heading},
    {"--hr", &ThemeColors::hr},
    {"--btn-bg", &ThemeColors::btnBg},
    {"--bq-l1", &ThemeColors::bqL1},
    {"--bq-l2", &ThemeColors::bqL2},
    {"--bq-l3", &ThemeColors::bqL3},
    {"--bq-l4", &ThemeColors::bqL4},
};

// Adds one declaration per property, such as "--bg: #ffffff;" after the indent. The indent is a
// parameter because the dark block nests its :root one level deeper.
void appendProperties(QStringList &lines, const ThemeColors &colors, const QString &indent)
{
    // The expression reads the field through the member pointer: p.field is evaluated first, then
    // applied to colors.
    for (const Property &p : properties)
        lines.append(indent + QLatin1String(p.name) + QStringLiteral(": ") + colors.*p.field + QLatin1Char(';'));
}

// Gives the shortest text that reads back as the same double, always with a fraction: 1.6 stays
// "1.6" and 2 becomes "2.0". QString::number ignores the locale, so the separator is a dot, as CSS
// requires.
QString shortestDecimal(double value)
{
    QString s = QString::number(value, 'g', QLocale::FloatingPointShortest);
    // Text that already has a point or an exponent, or stands for infinity or not-a-number, is
    // left alone, since ".0" would make it malformed.
    if (!s.contains(QLatin1Char('.')) && !s.contains(QLatin1Char('e')) && !s.contains(QLatin1String("inf"))
        && !s.contains(QLatin1String("nan")))
        s += QStringLiteral(".0");
    return s;
}

// The text must be a valid hex colour, because the parsed result is dereferenced without a check.
// Pass only literals known to parse. The alpha argument replaces whatever alpha the parsed colour
// has.
RgbaColor hex(const char *text, double alpha = 1)
{
    return RgbaColor::fromHex(QString::fromLatin1(text))->withAlpha(alpha);
}

// For colours that are fixed by the theme and have no system counterpart.
ReadingThemeColor native(const char *text, double alpha = 1)
{
    return {SystemColor::none, hex(text, alpha)};
}

} // namespace

// --- EmailReadingThemeMode

QString rawValue(EmailReadingThemeMode m)
{
    switch (m) {
    // The stored word is "auto", not the enumerator's name; titleKey builds on it, so the key is
    // "theme.auto".
    case EmailReadingThemeMode::automatic: return QStringLiteral("auto");
    case EmailReadingThemeMode::classic: return QStringLiteral("classic");
    case EmailReadingThemeMode::dark: return QStringLiteral("dark");
    case EmailReadingThemeMode::warmPaper: return QStringLiteral("warmPaper");
    case EmailReadingThemeMode::eyeCare: return QStringLiteral("eyeCare");
    }
    return {};
}

// Searches the full list of modes, so a new mode has to be added to that list and to rawValue
// before a stored value can be read back. Matching is exact, and unknown text gives no value.
std::optional<EmailReadingThemeMode> emailReadingThemeModeFromRawValue(const QString &raw)
{
    for (EmailReadingThemeMode m : allEmailReadingThemeModes())
        if (raw == rawValue(m))
            return m;
    return std::nullopt;
}

const QList<EmailReadingThemeMode> &allEmailReadingThemeModes()
{
    static const QList<EmailReadingThemeMode> all{EmailReadingThemeMode::automatic, EmailReadingThemeMode::classic,
                                                  EmailReadingThemeMode::dark, EmailReadingThemeMode::warmPaper,
                                                  EmailReadingThemeMode::eyeCare};
    return all;
}

QString titleKey(EmailReadingThemeMode m)
{
    return QStringLiteral("theme.") + rawValue(m);
}

QString displayName(EmailReadingThemeMode m)
{
    return localized::text(titleKey(m));
}

QString iconName(EmailReadingThemeMode m)
{
    switch (m) {
    case EmailReadingThemeMode::automatic: return QStringLiteral("circle.lefthalf.filled");
    case EmailReadingThemeMode::classic: return QStringLiteral("sun.max");
    case EmailReadingThemeMode::dark: return QStringLiteral("moon.fill");
    case EmailReadingThemeMode::warmPaper: return QStringLiteral("book.fill");
    case EmailReadingThemeMode::eyeCare: return QStringLiteral("leaf.fill");
    }
    return {};
}

// The four fixed modes return at once and never touch the provider. Only the automatic mode goes
// on to ask it, and a null provider or any appearance other than dark gives classic.
EmailReadingTheme resolvedTheme(EmailReadingThemeMode m, const AppearanceProvider *provider)
{
    switch (m) {
    case EmailReadingThemeMode::classic: return EmailReadingTheme::classic;
    case EmailReadingThemeMode::dark: return EmailReadingTheme::dark;
    case EmailReadingThemeMode::warmPaper: return EmailReadingTheme::warmPaper;
    case EmailReadingThemeMode::eyeCare: return EmailReadingTheme::eyeCare;
    case EmailReadingThemeMode::automatic: break;
    }
    if (provider && provider->effectiveAppearance() == Appearance::dark)
        return EmailReadingTheme::dark;
    return EmailReadingTheme::classic;
}

// Uses the application's current provider; the other overload lets the caller supply one.
EmailReadingTheme resolvedTheme(EmailReadingThemeMode m)
{
    return resolvedTheme(m, appearanceProvider());
}

// --- EmailReadingTheme

QString rawValue(EmailReadingTheme t)
{
    switch (t) {
    case EmailReadingTheme::classic: return QStringLiteral("classic");
    case EmailReadingTheme::dark: return QStringLiteral("dark");
    case EmailReadingTheme::warmPaper: return QStringLiteral("warmPaper");
    case EmailReadingTheme::eyeCare: return QStringLiteral("eyeCare");
    }
    return {};
}

std::optional<EmailReadingTheme> emailReadingThemeFromRawValue(const QString &raw)
{
    for (EmailReadingTheme t : {EmailReadingTheme::classic, EmailReadingTheme::dark, EmailReadingTheme::warmPaper,
                                EmailReadingTheme::eyeCare})
        if (raw == rawValue(t))
            return t;
    return std::nullopt;
}

// Returns a reference to a static palette, so it stays valid and repeated calls cost no
// construction. All four palettes are built on the first call.
const ThemeColors &themeColors(EmailReadingTheme t)
{
    static const ThemeColors classic = palette("#ffffff", "#1d1d1f", "#636366", "#007AFF", "#f5f5f7", "#d1d1d6",
                                               "#fafafa", "#000000", "#e5e5e5", "#007AFF", "#34C759", "#FF9500",
                                               "#AF52DE");
    static const ThemeColors dark = palette("#1c1c1e", "#e5e5e7", "#98989d", "#64ACFF", "#2c2c2e", "#48484a",
                                            "#252527", "#f5f5f7", "#3a3a3c", "#0A84FF", "#30D158", "#FFD60A",
                                            "#BF5AF2");
    static const ThemeColors warmPaper = palette("#f5f0e8", "#3d3529", "#8b7d6b", "#8B6914", "#ede6d6", "#c4b896",
                                                 "#f2ece0", "#2d2518", "#d5cbb8", "#8B6914", "#5D7E3E", "#B87333",
                                                 "#7B5EA7");
    static const ThemeColors eyeCare = palette("#e8f0e8", "#2d3a2d", "#5a6e5a", "#2E7D32", "#d4e8d4", "#81c784",
                                               "#e0ece0", "#1b2e1b", "#b8d4b8", "#2E7D32", "#1565C0", "#E65100",
                                               "#6A1B9A");
    switch (t) {
    case EmailReadingTheme::classic: return classic;
    case EmailReadingTheme::dark: return dark;
    case EmailReadingTheme::warmPaper: return warmPaper;
    case EmailReadingTheme::eyeCare: return eyeCare;
    }
    return classic;
}

// Writes a complete :root block: the palette, then --font-size in px and --line-height without a
// unit, so that it scales with the font. A size of 14 and a height of 2 give "--font-size: 14px;"
// and "--line-height: 2.0;". There is no newline after the closing brace.
QString cssVariables(EmailReadingTheme t, int fontSize, double lineHeight)
{
    QStringList lines{QStringLiteral(":root {")};
    appendProperties(lines, themeColors(t), QStringLiteral("    "));
    lines.append(QStringLiteral("    --font-size: ") + QString::number(fontSize) + QStringLiteral("px;"));
    lines.append(QStringLiteral("    --line-height: ") + shortestDecimal(lineHeight) + QLatin1Char(';'));
    lines.append(QStringLiteral("}"));
    return lines.join(QLatin1Char('\n'));
}

// Holds only colours, so the font size and line height of the block from cssVariables remain in
// force when the media query applies.
QString autoDarkCSS()
{
    // Built once by the lambda and kept. That is sound because the dark palette is constant; a
    // palette that could change at run time would not show up here.
    static const QString block = [] {
        QStringList lines{QStringLiteral("@media (prefers-color-scheme: dark) {"), QStringLiteral("    :root {")};
        appendProperties(lines, themeColors(EmailReadingTheme::dark), QStringLiteral("        "));
        lines.append(QStringLiteral("    }"));
        lines.append(QStringLiteral("}"));
        return lines.join(QLatin1Char('\n'));
    }();
    return block;
}

// Ignores both arguments, because the dark block contains no size or height.
QString autoDarkCSS(int, double)
{
    return autoDarkCSS();
}

// The fixed values repeat the --bg entries of the palettes by hand, so a change there has to be
// made here too. Classic also names a system colour beside its white.
ReadingThemeColor backgroundColor(EmailReadingTheme t)
{
    switch (t) {
    case EmailReadingTheme::classic: return {SystemColor::controlBackground, hex("#ffffff")};
    case EmailReadingTheme::dark: return native("#1c1c1e");
    case EmailReadingTheme::warmPaper: return native("#f5f0e8");
    case EmailReadingTheme::eyeCare: return native("#e8f0e8");
    }
    return {};
}

// Same values as --text in each palette, kept in step by hand.
ReadingThemeColor textColor(EmailReadingTheme t)
{
    switch (t) {
    case EmailReadingTheme::classic: return native("#1d1d1f");
    case EmailReadingTheme::dark: return native("#e5e5e7");
    case EmailReadingTheme::warmPaper: return native("#3d3529");
    case EmailReadingTheme::eyeCare: return native("#2d3a2d");
    }
    return {};
}

// Same values as --text-secondary in each palette.
ReadingThemeColor secondaryTextColor(EmailReadingTheme t)
{
    switch (t) {
    case EmailReadingTheme::classic: return native("#636366");
    case EmailReadingTheme::dark: return native("#98989d");
    case EmailReadingTheme::warmPaper: return native("#8b7d6b");
    case EmailReadingTheme::eyeCare: return native("#5a6e5a");
    }
    return {};
}

ReadingThemeColor borderColor(EmailReadingTheme t)
{
    switch (t) {
    // Pairs the system's secondary colour with a grey at 15 percent opacity.
    case EmailReadingTheme::classic: return {SystemColor::secondary, hex("#808080", 0.15)};
    case EmailReadingTheme::dark: return native("#ffffff", 0.08);
    // Warm paper and eye care take their palette's blockquote border colour at half opacity, while
    // dark uses faint white.
    case EmailReadingTheme::warmPaper: return native("#c4b896", 0.5);
    case EmailReadingTheme::eyeCare: return native("#81c784", 0.5);
    }
    return {};
}

double shadowOpacity(EmailReadingTheme t)
{
    switch (t) {
    case EmailReadingTheme::classic: return 0.08;
    case EmailReadingTheme::dark: return 0.3;
    case EmailReadingTheme::warmPaper:
    case EmailReadingTheme::eyeCare: return 0.06;
    }
    return 0;
}

// Three colours per theme in a fixed order: background, text, accent. The first and last equal
// --bg and --link, but classic and dark show pure black and pure white text instead of their
// --text value, so the list cannot simply be taken from the palette.
QList<RgbaColor> previewColors(EmailReadingTheme t)
{
    switch (t) {
    case EmailReadingTheme::classic: return {hex("#ffffff"), hex("#000000"), hex("#007aff")};
    case EmailReadingTheme::dark: return {hex("#1c1c1e"), hex("#ffffff"), hex("#64acff")};
    case EmailReadingTheme::warmPaper: return {hex("#f5f0e8"), hex("#3d3529"), hex("#8b6914")};
    case EmailReadingTheme::eyeCare: return {hex("#e8f0e8"), hex("#2d3a2d"), hex("#2e7d32")};
    }
    return {};
}

// Returns the start of a style element and leaves it open, so whoever uses the text has to add the
// closing tag, after any further rules.
QString readingThemeStyleHead(EmailReadingThemeMode m, int fontSize, double lineHeight,
                              const AppearanceProvider *provider)
{
    QString head = QStringLiteral("<style>\n") + cssVariables(resolvedTheme(m, provider), fontSize, lineHeight)
        + QLatin1Char('\n');
    // The dark block has to follow the base block. Both use :root with equal specificity, and a
    // media query adds none, so the later one wins. Fixed modes leave it out, which keeps a chosen
    // light theme light on a dark system.
    if (m == EmailReadingThemeMode::automatic)
        head += autoDarkCSS();
    return head;
}

// --- EmailLineSpacing

QString rawValue(EmailLineSpacing s)
{
    switch (s) {
    case EmailLineSpacing::compact: return QStringLiteral("compact");
    case EmailLineSpacing::normal: return QStringLiteral("normal");
    case EmailLineSpacing::relaxed: return QStringLiteral("relaxed");
    }
    return {};
}

// Exact match against the listed spacings; anything else gives no value, and the choice of a
// default is left to the caller.
std::optional<EmailLineSpacing> emailLineSpacingFromRawValue(const QString &raw)
{
    for (EmailLineSpacing s : allEmailLineSpacings())
        if (raw == rawValue(s))
            return s;
    return std::nullopt;
}

const QList<EmailLineSpacing> &allEmailLineSpacings()
{
    static const QList<EmailLineSpacing> all{EmailLineSpacing::compact, EmailLineSpacing::normal,
                                             EmailLineSpacing::relaxed};
    return all;
}

QString titleKey(EmailLineSpacing s)
{
    return QStringLiteral("lineSpacing.") + rawValue(s);
}

QString displayName(EmailLineSpacing s)
{
    return localized::text(titleKey(s));
}

// A multiple of the font size, to be handed to cssVariables, which writes 1.8 as "1.8". A value
// outside the enum gets the same 1.6 as normal.
double lineHeight(EmailLineSpacing s)
{
    switch (s) {
    case EmailLineSpacing::compact: return 1.4;
    case EmailLineSpacing::normal: return 1.6;
    case EmailLineSpacing::relaxed: return 1.8;
    }
    return 1.6;
}

// --- EmailFontSize

int rawValue(EmailFontSize f)
{
    return static_cast<int>(f);
}

// Compares with the listed sizes instead of casting, since a cast would accept any integer and
// produce a value that titleKey has no case for.
std::optional<EmailFontSize> emailFontSizeFromRawValue(int raw)
{
    for (EmailFontSize f : allEmailFontSizes())
        if (raw == rawValue(f))
            return f;
    return std::nullopt;
}

const QList<EmailFontSize> &allEmailFontSizes()
{
    static const QList<EmailFontSize> all{EmailFontSize::small, EmailFontSize::medium, EmailFontSize::large,
                                          EmailFontSize::extraLarge};
    return all;
}

// Spelled out case by case because the raw value is a number here and cannot be appended to a
// prefix as it is for modes and spacings.
QString titleKey(EmailFontSize f)
{
    switch (f) {
    case EmailFontSize::small: return QStringLiteral("fontSize.small");
    case EmailFontSize::medium: return QStringLiteral("fontSize.medium");
    case EmailFontSize::large: return QStringLiteral("fontSize.large");
    case EmailFontSize::extraLarge: return QStringLiteral("fontSize.extraLarge");
    }
    return {};
}

// Looked up on every call, so the name is not held over from an earlier lookup.
QString displayName(EmailFontSize f)
{
    return localized::text(titleKey(f));
}

int pointSize(EmailFontSize f)
{
    return rawValue(f);
}

} // namespace orvelle
