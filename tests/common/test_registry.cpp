/*
 * Collects test classes as name and factory pairs, then builds and runs the selected ones in turn
 * through QTest.
 */
#include "test_registry.h"

#include <QList>
#include <QPair>
#include <QStringList>
#include <QTest>
#include <cstring>

namespace orvelle::test {

QList<QPair<const char *, TestFactory>> &registry()
{
    // Created on first use, because registrations run during the static initialisation of other
    // source files, whose order is not fixed.
    static QList<QPair<const char *, TestFactory>> tests;
    return tests;
}

bool registerTest(const char *name, TestFactory factory)
{
    registry().append({name, std::move(factory)});
    return true;
}

int runRegisteredTests(int argc, char **argv)
{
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
    for (const auto &[name, factory] : registry()) {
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
    // Collapsed to 0 or 1, since an exit status keeps only eight bits and 256 failures would read
    // as success.
    return failures == 0 ? 0 : 1;
}

} // namespace orvelle::test
