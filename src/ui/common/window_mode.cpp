#include "ui/common/window_mode.h"

#include "preferences/string_tables.h"
#include "preferences/user_preferences.h"
#include "ui/common/content_id_scheme.h"
#include "ui/common/skin_applier.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/ui_text.h"

#include <QApplication>

#include <algorithm>

namespace orvelle::ui {

QByteArray withWebEngineFlags(const QByteArray &userFlags)
{
    QByteArray flags = userFlags.trimmed();
    const QList<QByteArray> given = flags.split(' ');
    const auto add = [&flags](const QByteArray &flag) { flags += flags.isEmpty() ? flag : ' ' + flag; };
    // The engine forks its renderers from a zygote and keeps a second one for helpers that run
    // outside the sandbox. Its GPU work and network service run inside this process, so that second
    // zygote would sit idle all session (about 10 MiB); a rare helper that needs it starts on its own.
    if (!given.contains("--no-unsandboxed-zygote"))
        add("--no-unsandboxed-zygote");
    // The reader collects a replaced document's garbage once reading pauses, instead of when the
    // engine's own timer comes round seconds later. The engine takes only the last --js-flags, so
    // the user's own stay whole and the reader then leaves collecting to the engine.
    if (std::none_of(given.cbegin(), given.cend(), [](const QByteArray &f) { return f.startsWith("--js-flags"); }))
        add("--js-flags=--expose-gc");
    return flags;
}

void setWebEngineFlags()
{
    static constexpr char name[] = "QTWEBENGINE_CHROMIUM_FLAGS";
    qputenv(name, withWebEngineFlags(qgetenv(name)));
}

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
