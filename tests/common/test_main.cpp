// Shared main of every test executable: runs the registered test classes, or the one named by -class.
#include "test_env.h"
#include "test_registry.h"

#include <QCoreApplication>
#include <QList>
#include <QPair>
#include <QTest>
#include <cstring>

namespace orvelle::test {
QList<QPair<const char *, TestFactory>> &registry();
}

int main(int argc, char **argv)
{
    orvelle::test::setUpIsolatedEnvironment();
    QCoreApplication app(argc, argv);

    QStringList args;
    const char *only = nullptr;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::strcmp(argv[i], "-class") == 0 && i + 1 < argc) {
            only = argv[++i];
            continue;
        }
        args << QString::fromLocal8Bit(argv[i]);
    }

    int failures = 0;
    bool ran = false;
    for (const auto &[name, factory] : orvelle::test::registry()) {
        if (only && std::strcmp(only, name) != 0)
            continue;
        ran = true;
        auto object = factory();
        failures += QTest::qExec(object.get(), args);
    }
    if (!ran) {
        qWarning("no test class %s", only ? only : "registered");
        return 1;
    }
    return failures == 0 ? 0 : 1;
}
