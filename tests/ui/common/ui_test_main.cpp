// Main of the widget test executables: like the shared test main, with a QApplication in window
// mode, a fixed time zone and locale, and no desktop settings leaking in.
#include "test_env.h"
#include "test_registry.h"
#include "ui/common/window_mode.h"

#include <QApplication>
#include <ctime>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <QByteArrayList>
#include <dlfcn.h>
#include <link.h>

namespace {

// Mesa unloads its GL driver when the X connection closes, before the leak check at exit. What the
// driver keeps for the life of the process in its own globals (the pool for generated vertex code)
// then looks leaked, from a module that no longer exists. Kept mapped, its globals still hold it.
void keepGraphicsDriversMapped()
{
    QByteArrayList drivers;
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            const QByteArray path(info->dlpi_name);
            if (path.contains("/dri/") && path.endsWith("_dri.so"))
                static_cast<QByteArrayList *>(data)->append(path);
            return 0;
        },
        &drivers);
    // Opened again only to mark it: the handle is never closed.
    for (const QByteArray &path : std::as_const(drivers))
        dlopen(path.constData(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

} // namespace
#endif

int main(int argc, char **argv)
{
    orvelle::test::setUpIsolatedEnvironment();
    // Services that start background work on their own stay quiet under the tests.
    qputenv("ORVELLE_TEST_RUN", "1");
    qputenv("TZ", "UTC");
    qputenv("LANG", "C.UTF-8");
    qputenv("LC_ALL", "C.UTF-8");
    qunsetenv("QT_STYLE_OVERRIDE");
    tzset();
    // The engine's sandbox refuses to start as root (containers, CI machines).
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    orvelle::ui::prepareWindowMode();
    QApplication app(argc, argv);

    const int status = orvelle::test::runRegisteredTests(argc, argv);
#if defined(__SANITIZE_ADDRESS__)
    keepGraphicsDriversMapped();
#endif
    return status;
}
