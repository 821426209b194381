#include "ui/common/window_mode.h"

#include "preferences/string_tables.h"
#include "preferences/user_preferences.h"
#include "ui/common/content_id_scheme.h"
#include "ui/common/skin_applier.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/ui_text.h"

#include <QApplication>

namespace orvelle::ui {

void prepareWindowMode()
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    registerContentIdScheme();
}

SkinApplier &installFoundations(QApplication &app, UserPreferences &preferences)
{
    StringTables::install(preferences.defaults());
    useFallbackIconTheme(false);
    static SkinApplier *applier = nullptr;
    delete applier;
    applier = new SkinApplier(app, preferences);
    return *applier;
}

SkinApplier &installFoundations(QApplication &app)
{
    // The language manager is not created here: creating it writes "AppleLanguages", which must
    // happen only once the user has chosen a language (the settings window creates it then).
    return installFoundations(app, UserPreferences::shared());
}

} // namespace orvelle::ui
