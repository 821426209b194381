#pragma once
// Icons for the symbol names the views use ("trash", "star.fill", ...). One table maps each name
// to a freedesktop icon-theme name, looked up in the desktop's theme with Breeze as the fallback
// (Breeze Dark on a dark window), or to an icon bundled with the program where no theme name fits.
// An unknown name logs one line (once per name) and shows a placeholder: never a null icon.
// Main thread only.
#include <QIcon>
#include <QSize>
#include <QString>
#include <span>
#include <string_view>

class QLabel;

namespace orvelle::ui {

struct SymbolEntry {
    std::string_view symbol;
    // A freedesktop name, or ":bundled" for resources/icons/<symbol>.svg.
    std::string_view themeName;
};

// The whole table, sorted by symbol.
std::span<const SymbolEntry> symbolTable();
// The freedesktop name of a symbol; empty when the table has none or it is bundled.
QString freedesktopIconName(const QString &symbol);
// Drawn from the theme and skin current when it is painted, so an icon on screen follows a skin
// change at once.
QIcon symbolIcon(const QString &symbol);
// A label showing a symbol's picture, drawn again when the skin changes (a plain pixmap would keep
// the colours it was made in). Calling it again changes the symbol.
void setSymbolPixmap(QLabel *label, const QString &symbol, int size);
void setSymbolPixmap(QLabel *label, const QString &symbol, const QSize &size);

// Sets the theme fallback: "breeze-dark" when dark, else "breeze". With no desktop theme at all
// the fallback becomes the theme itself.
void useFallbackIconTheme(bool dark);

} // namespace orvelle::ui
