/*
 * Registers the bundled resources once per process and builds the names and paths used to look
 * them up.
 */
#include "ui/app/app_resources.h"

#include <QFile>
#include <QtCore/qresource.h>
#include <mutex>

// Stays outside the namespace because Q_INIT_RESOURCE declares a function that must be found at
// global scope.
static void initAppResources()
{
    Q_INIT_RESOURCE(app);
}

namespace orvelle::ui {

void ensureAppResources()
{
    static std::once_flag once;
    std::call_once(once, initAppResources);
}

QString assetImagePath(const QString &name)
{
    ensureAppResources();
    // Only a plain name is accepted, so the result cannot leave the assets folder.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1String("..")))
        return {};
    const QString path = QStringLiteral(":/orvelle/assets/") + name + QStringLiteral(".svg");
    return QFile::exists(path) ? path : QString();
}

QString penguinWalkFrameName(int frame)
{
    // Pads to two decimal digits: frame 7 gives PenguinWalkAbout07.
    return QStringLiteral("PenguinWalkAbout%1").arg(frame, 2, 10, QLatin1Char('0'));
}

} // namespace orvelle::ui
