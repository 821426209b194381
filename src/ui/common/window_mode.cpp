#include "ui/common/window_mode.h"

#include "preferences/string_tables.h"
#include "preferences/user_preferences.h"
#include "store/email_store.h"
#include "ui/common/content_id_scheme.h"
#include "ui/common/skin_applier.h"
#include "ui/common/stand_in_window.h"
#include "ui/common/startup_probe.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/ui_text.h"

#include <QApplication>
#include <QTreeView>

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

int runWindowMode(int argc, char **argv, void (*wireCore)())
{
    prepareWindowMode();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orvelle"));
    QApplication::setDesktopFileName(QStringLiteral("orvelle"));
    installFoundations(app);
    if (wireCore)
        wireCore();

    auto *window = new StandInWindow(EmailStore::shared());
    window->setAttribute(Qt::WA_DeleteOnClose);
    StartupProbe::watch(window->messageList());
    window->show();
    window->load();
    return app.exec();
}

} // namespace orvelle::ui
