#pragma once
// The application's window mode, in start-up order:
//   prepareWindowMode();            // before QApplication exists
//   setWebEngineFlags();            // before QApplication exists
//   QApplication app(argc, argv);
//   installFoundations(app);        // before any widget exists
#include <QByteArray>

class QApplication;

namespace orvelle {
class UserPreferences;
}

namespace orvelle::ui {

class SkinApplier;

// The web engine's command-line flags: the user's (QTWEBENGINE_CHROMIUM_FLAGS) with the
// application's own added where the user set none of the same kind.
QByteArray withWebEngineFlags(const QByteArray &userFlags);
// QTWEBENGINE_CHROMIUM_FLAGS with the application's own.
void setWebEngineFlags();
// Shared GL contexts (the web engine needs them) and the "cid" scheme.
void prepareWindowMode();
// The string tables of the chosen language, the icon fallback theme, and the SkinApplier
// (palette, style sheet, font, appearance provider) on these preferences.
SkinApplier &installFoundations(QApplication &app, UserPreferences &preferences);
// The same on the shared preferences, with the live language switch of the shared manager.
SkinApplier &installFoundations(QApplication &app);

} // namespace orvelle::ui
