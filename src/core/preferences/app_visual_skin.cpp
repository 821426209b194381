/*
 * Describes each skin as one row of constants and derives the rest from it: gradients are
 * assembled from the row's stops, washes and fills from its accents, and the avatar palette from
 * its colour scheme. Avatar colours go one step further: a text is hashed to an index from 0 to 9,
 * looked up in the palette, and remembered in a cache that serves one skin at a time. Stored raw
 * values are turned back into skins by searching the same table.
 */
#include "preferences/app_visual_skin.h"

#include "model/localized_text.h"

#include <QHash>
#include <array>

namespace orvelle {

namespace {

using K = SkinColor::Kind;
constexpr SkinColor rgb(double r, double g, double b, double a = 1) { return SkinColor::rgb(r, g, b, a); }
constexpr SkinColor platform(K k, double a = 1) { return SkinColor::platform(k, a); }

// The fixed attributes of one skin. Rows are constexpr, so names are plain character pointers that
// become QString only when asked for.
struct SkinRow
{
    AppVisualSkin skin;
    const char *raw;
    const char *icon;
    ColorScheme scheme;
    SkinColor accent;
    SkinColor secondAccent;
    std::array<SkinColor, 3> background; // a third stop of kind rgb with opacity 0 means "two stops"
    // How many entries of background are real. The system row says 2, so its default-constructed
    // third entry never reaches a gradient.
    int backgroundStops;
    SkinColor sidebarTop;
    SkinColor sidebarBottom;
    SkinColor panelFill;
    SkinColor cardBackground;
    SkinColor border;
};

// clang-format off
constexpr std::array<SkinRow, 8> rows = {{
    {AppVisualSkin::system, "system", "macwindow", ColorScheme::none,
     platform(K::accent), platform(K::secondary),
     {platform(K::windowBackground), platform(K::windowBackground), {}}, 2,
     platform(K::controlBackground), platform(K::controlBackground),
     platform(K::controlBackground, 0.58), platform(K::textBackground), platform(K::secondary, 0.12)},
    {AppVisualSkin::mist, "mist", "leaf", ColorScheme::light,
     rgb(0.23, 0.48, 0.42), rgb(0.77, 0.46, 0.35),
     {rgb(0.94, 0.98, 0.95), rgb(0.98, 0.95, 0.91), rgb(0.9, 0.96, 0.98)}, 3,
     rgb(0.9, 0.97, 0.92, 0.92), rgb(0.98, 0.93, 0.88, 0.82),
     platform(K::white, 0.54), platform(K::white, 0.72), rgb(0.28, 0.43, 0.36, 0.18)},
    {AppVisualSkin::ink, "ink", "paintbrush.pointed", ColorScheme::light,
     rgb(0.18, 0.25, 0.31), rgb(0.58, 0.43, 0.23),
     {rgb(0.93, 0.92, 0.88), rgb(0.83, 0.86, 0.84), rgb(0.96, 0.94, 0.89)}, 3,
     rgb(0.88, 0.88, 0.84, 0.95), rgb(0.76, 0.8, 0.78, 0.85),
     rgb(0.98, 0.96, 0.9, 0.48), rgb(0.97, 0.95, 0.88, 0.74), rgb(0.22, 0.25, 0.24, 0.2)},
    {AppVisualSkin::sciFi, "sciFi", "sparkles", ColorScheme::dark,
     rgb(0, 0.58, 0.64), rgb(0.91, 0.45, 0.18),
     {rgb(0.07, 0.1, 0.12), rgb(0.04, 0.17, 0.18), rgb(0.12, 0.11, 0.08)}, 3,
     rgb(0.05, 0.12, 0.14, 0.96), rgb(0.1, 0.09, 0.08, 0.92),
     rgb(0.07, 0.13, 0.14, 0.86), rgb(0.12, 0.2, 0.21, 0.82), rgb(0.15, 0.84, 0.88, 0.24)},
    {AppVisualSkin::midnight, "midnight", "moon.stars", ColorScheme::dark,
     rgb(0.42, 0.52, 0.96), rgb(0.5, 0.68, 1),
     {rgb(0.08, 0.1, 0.17), rgb(0.11, 0.13, 0.23), rgb(0.17, 0.18, 0.29)}, 3,
     rgb(0.07, 0.09, 0.16, 0.96), rgb(0.14, 0.15, 0.24, 0.92),
     rgb(0.1, 0.12, 0.21, 0.88), rgb(0.14, 0.16, 0.27, 0.84), rgb(0.45, 0.55, 0.96, 0.24)},
    {AppVisualSkin::aurora, "aurora", "waveform.path.ecg", ColorScheme::dark,
     rgb(0.2, 0.78, 0.54), rgb(0.22, 0.63, 0.88),
     {rgb(0.04, 0.16, 0.13), rgb(0.08, 0.27, 0.2), rgb(0.04, 0.11, 0.17)}, 3,
     rgb(0.03, 0.15, 0.12, 0.96), rgb(0.05, 0.19, 0.24, 0.92),
     rgb(0.05, 0.18, 0.16, 0.86), rgb(0.08, 0.23, 0.2, 0.84), rgb(0.25, 0.86, 0.62, 0.24)},
    {AppVisualSkin::ember, "ember", "flame", ColorScheme::dark,
     rgb(0.96, 0.49, 0.14), rgb(1, 0.66, 0.18),
     {rgb(0.15, 0.12, 0.1), rgb(0.22, 0.17, 0.13), rgb(0.1, 0.09, 0.08)}, 3,
     rgb(0.18, 0.14, 0.11, 0.96), rgb(0.1, 0.08, 0.07, 0.92),
     rgb(0.18, 0.14, 0.11, 0.88), rgb(0.22, 0.17, 0.13, 0.84), rgb(0.96, 0.5, 0.18, 0.22)},
    {AppVisualSkin::seaSalt, "seaSalt", "water.waves", ColorScheme::light,
     rgb(0.17, 0.52, 0.64), rgb(0.86, 0.57, 0.36),
     {rgb(0.91, 0.97, 0.98), rgb(0.95, 0.96, 0.9), rgb(0.86, 0.94, 0.95)}, 3,
     rgb(0.86, 0.95, 0.97, 0.94), rgb(0.98, 0.94, 0.86, 0.78),
     platform(K::white, 0.58), rgb(0.98, 0.99, 0.96, 0.76), rgb(0.22, 0.46, 0.52, 0.17)},
}};
// clang-format on

const SkinRow &row(AppVisualSkin s)
{
    // The enum's number is the index, so rows must follow the enum's order: ink is 2 and must be
    // the third row. A misplaced row would give one skin the colours and raw value of another.
    return rows[std::size_t(s)];
}

// Must keep ten entries, because avatarColorIndex() gives 0 to 9 and avatarColor() uses the result
// without a range check of its own. Reordering them changes the colour that existing texts get.
const QList<SkinColor> &muted()
{
    static const QList<SkinColor> palette = {
        rgb(0.28, 0.52, 0.48), rgb(0.52, 0.42, 0.3), rgb(0.35, 0.45, 0.56), rgb(0.46, 0.52, 0.34),
        rgb(0.52, 0.36, 0.48), rgb(0.4, 0.52, 0.52),  rgb(0.54, 0.44, 0.34), rgb(0.38, 0.44, 0.52),
        rgb(0.48, 0.38, 0.5),  rgb(0.44, 0.52, 0.4),
    };
    return palette;
}

// Needs ten entries like muted(). A text has the same index in both lists, so index 5 is (0.4,
// 0.52, 0.52) in muted() and (0.6, 0.76, 0.76) here.
const QList<SkinColor> &light()
{
    static const QList<SkinColor> palette = {
        rgb(0.5, 0.75, 0.7),  rgb(0.78, 0.65, 0.48), rgb(0.55, 0.68, 0.82), rgb(0.68, 0.76, 0.5),
        rgb(0.76, 0.55, 0.72), rgb(0.6, 0.76, 0.76),  rgb(0.8, 0.66, 0.5),   rgb(0.58, 0.66, 0.78),
        rgb(0.72, 0.58, 0.74), rgb(0.66, 0.76, 0.6),
    };
    return palette;
}

// Colours already worked out, keyed by the exact text, for the one skin named in it. The key does
// not include the skin, so entries of two skins must never be mixed.
struct AvatarCache
{
    // Empty until the first request, which therefore counts as a change of skin.
    std::optional<AppVisualSkin> skin;
    QHash<QString, SkinColor> colors;
};

AvatarCache &avatarCache()
{
    static AvatarCache cache;
    return cache;
}

} // namespace

QString rawValue(AppVisualSkin s)
{
    return QString::fromLatin1(row(s).raw);
}

std::optional<AppVisualSkin> appVisualSkinFromRawValue(const QString &raw)
{
    // Compares exactly and with case, so "scifi" does not find "sciFi" and gives nullopt.
    for (const SkinRow &r : rows)
        if (raw == QLatin1String(r.raw))
            return r.skin;
    return std::nullopt;
}

const QList<AppVisualSkin> &allAppVisualSkins()
{
    // Built once from the table, so a new row appears in the list without a second place to edit.
    static const QList<AppVisualSkin> all = [] {
        QList<AppVisualSkin> l;
        for (const SkinRow &r : rows)
            l.append(r.skin);
        return l;
    }();
    return all;
}

QString displayName(AppVisualSkin s)
{
    return localized::text(QStringLiteral("appearance.skin.") + rawValue(s));
}

QString localizedDescription(AppVisualSkin s)
{
    return localized::text(QStringLiteral("appearance.skin.") + rawValue(s) + QStringLiteral(".description"));
}

QString iconName(AppVisualSkin s)
{
    return QString::fromLatin1(row(s).icon);
}

ColorScheme preferredColorScheme(AppVisualSkin s)
{
    return row(s).scheme;
}

SkinColor accentColor(AppVisualSkin s)
{
    return row(s).accent;
}

SkinColor secondaryAccentColor(AppVisualSkin s)
{
    return row(s).secondAccent;
}

SkinGradient backgroundGradient(AppVisualSkin s)
{
    // Copies just the declared stops: two for system, three for the other skins.
    const SkinRow &r = row(s);
    SkinGradient g;
    for (int i = 0; i < r.backgroundStops; ++i)
        g.stops.append(r.background[std::size_t(i)]);
    return g;
}

SkinGradient sidebarGradient(AppVisualSkin s)
{
    return SkinGradient{{row(s).sidebarTop, row(s).sidebarBottom}};
}

SkinColor panelFillColor(AppVisualSkin s)
{
    return row(s).panelFill;
}

SkinColor cardBackgroundColor(AppVisualSkin s)
{
    return row(s).cardBackground;
}

SkinColor borderColor(AppVisualSkin s)
{
    return row(s).border;
}

// A translucent accent whose strength is tuned for each skin, from 0.15 for system and ink up to
// 0.24 for midnight. It is a switch and not a table column because it builds on accentColor().
SkinColor accentWashColor(AppVisualSkin s)
{
    switch (s) {
    case AppVisualSkin::system:
        return platform(K::accent, 0.15);
    case AppVisualSkin::mist:
        return accentColor(s).withOpacity(0.17);
    case AppVisualSkin::ink:
        return accentColor(s).withOpacity(0.15);
    case AppVisualSkin::sciFi:
        return accentColor(s).withOpacity(0.22);
    case AppVisualSkin::midnight:
        return accentColor(s).withOpacity(0.24);
    case AppVisualSkin::aurora:
        return accentColor(s).withOpacity(0.2);
    case AppVisualSkin::ember:
        return accentColor(s).withOpacity(0.22);
    case AppVisualSkin::seaSalt:
        return accentColor(s).withOpacity(0.16);
    }
    // Reached only by a number outside the enum. With no default label above, compilers can warn
    // when a new skin lacks a case.
    return accentColor(s);
}

// The base colour differs by skin as well as the opacity: system and ink use neutral gray and
// black, sciFi and aurora their accent, and the others their second accent.
SkinColor subtleFillColor(AppVisualSkin s)
{
    switch (s) {
    case AppVisualSkin::system:
        return platform(K::gray, 0.08);
    case AppVisualSkin::mist:
        return secondaryAccentColor(s).withOpacity(0.1);
    case AppVisualSkin::ink:
        return platform(K::black, 0.07);
    case AppVisualSkin::sciFi:
        return accentColor(s).withOpacity(0.12);
    case AppVisualSkin::midnight:
        return secondaryAccentColor(s).withOpacity(0.13);
    case AppVisualSkin::aurora:
        return accentColor(s).withOpacity(0.12);
    case AppVisualSkin::ember:
        return secondaryAccentColor(s).withOpacity(0.12);
    case AppVisualSkin::seaSalt:
        return secondaryAccentColor(s).withOpacity(0.1);
    }
    return secondaryAccentColor(s);
}

const QList<SkinColor> &mutedAvatarPalette()
{
    return muted();
}

const QList<SkinColor> &lightAvatarPalette()
{
    return light();
}

const QList<SkinColor> &avatarPalette(AppVisualSkin s)
{
    // Only a forced dark scheme selects the light palette. The system skin has the scheme none, so
    // it gets the muted palette even on a dark desktop.
    return preferredColorScheme(s) == ColorScheme::dark ? light() : muted();
}

qint64 avatarHash(const QString &text)
{
    quint64 h = 0; // unsigned arithmetic wraps like the signed 64-bit form, without undefined behaviour
    // The cast keeps bytes from 0x80 up positive; where char is signed they would otherwise be
    // sign-extended and change the hash of non-ASCII texts. For "ab" the steps are 97, then 97 *
    // 31 + 98 = 3105; an empty text gives 0.
    for (const char byte : text.toUtf8())
        h = h * 31u + quint64(static_cast<unsigned char>(byte));
    return qint64(h);
}

int avatarColorIndex(const QString &text)
{
    // The remainder is taken before the sign is dropped, since negating the smallest 64-bit value
    // would overflow while -9 to 9 cannot. A hash of -7 gives index 7; the same bits taken as
    // unsigned would give 9.
    const qint64 remainder = avatarHash(text) % 10; // truncating: the sign of the hash
    return int(remainder < 0 ? -remainder : remainder);
}

SkinColor avatarColor(AppVisualSkin s, const QString &text)
{
    AvatarCache &cache = avatarCache();
    // An empty optional compares unequal to every skin. Clearing must come before the lookup, or a
    // text cached under mist would keep its muted colour under midnight.
    if (cache.skin != s) {
        cache.colors.clear();
        cache.skin = s;
    }
    const auto it = cache.colors.constFind(text);
    if (it != cache.colors.constEnd())
        return *it;
    // The index is within range for both palettes. The colour is held by value, so the caller's
    // copy does not depend on the cache, which a later call may clear.
    const SkinColor color = avatarPalette(s).at(avatarColorIndex(text));
    cache.colors.insert(text, color);
    return color;
}

} // namespace orvelle
