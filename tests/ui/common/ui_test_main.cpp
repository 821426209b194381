// Main of the widget test executables: like the shared test main, with a QApplication in window
// mode, a fixed time zone and locale, and no desktop settings leaking in.
#include "test_env.h"
#include "test_registry.h"
#include "ui/common/window_mode.h"

#include <QApplication>
#include <ctime>
#include <unistd.h>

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

    return orvelle::test::runRegisteredTests(argc, argv);
}
