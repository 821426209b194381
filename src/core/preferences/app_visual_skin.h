#pragma once
// The eight looks of the application. A skin forces a light or dark appearance (or none, following
// the system), and gives the accent colours, the window and sidebar gradients, the surfaces and the
// avatar palette the views draw with. Stored as its raw value under "appVisualSkin".
// Everything is pure except avatarColor(), whose process-wide cache belongs to the main thread.
#include "preferences/skin_color.h"

#include <QString>
#include <optional>

namespace orvelle {

enum class AppVisualSkin { system, mist, ink, sciFi, midnight, aurora, ember, seaSalt };

enum class ColorScheme { none, light, dark };

QString rawValue(AppVisualSkin s);
std::optional<AppVisualSkin> appVisualSkinFromRawValue(const QString &raw);
const QList<AppVisualSkin> &allAppVisualSkins();

// String-table texts of "appearance.skin.<raw>" and "appearance.skin.<raw>.description" (the key
// itself when missing).
QString displayName(AppVisualSkin s);
QString localizedDescription(AppVisualSkin s);
// A symbol name of the icon set ("leaf", "moon.stars", ...).
QString iconName(AppVisualSkin s);
ColorScheme preferredColorScheme(AppVisualSkin s);

SkinColor accentColor(AppVisualSkin s);
SkinColor secondaryAccentColor(AppVisualSkin s);
// Top-leading to bottom-trailing.
SkinGradient backgroundGradient(AppVisualSkin s);
// Top to bottom.
SkinGradient sidebarGradient(AppVisualSkin s);
SkinColor panelFillColor(AppVisualSkin s);
SkinColor cardBackgroundColor(AppVisualSkin s);
SkinColor borderColor(AppVisualSkin s);
SkinColor accentWashColor(AppVisualSkin s);
SkinColor subtleFillColor(AppVisualSkin s);

// The ten avatar colours: the light palette under a forced dark appearance, else the muted one.
const QList<SkinColor> &mutedAvatarPalette();
const QList<SkinColor> &lightAvatarPalette();
const QList<SkinColor> &avatarPalette(AppVisualSkin s);
// A colour of the skin's palette, stable for equal texts (the text is used exactly as given).
// Main thread only: the cache is emptied whenever another skin asks.
SkinColor avatarColor(AppVisualSkin s, const QString &text);
// The palette index for a text: |h mod 10| with h = h*31 + byte over the UTF-8 bytes, in signed
// 64-bit arithmetic that wraps.
int avatarColorIndex(const QString &text);
qint64 avatarHash(const QString &text);

} // namespace orvelle
