// Shared main of every test executable: runs the registered test classes, or the one named by -class.
#include "test_env.h"
#include "test_registry.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    orvelle::test::setUpIsolatedEnvironment();
    // Services that start background work on their own stay quiet under the tests.
    qputenv("ORVELLE_TEST_RUN", "1");
    QCoreApplication app(argc, argv);
    return orvelle::test::runRegisteredTests(argc, argv);
}
