#include "ui/app/app_resources.h"

#include <QtCore/qresource.h>
#include <mutex>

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

} // namespace orvelle::ui
