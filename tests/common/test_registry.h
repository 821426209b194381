#pragma once
// Test classes register themselves so that one executable per subsystem runs all of them.
//   class TestThing : public QObject { Q_OBJECT ... };
//   ORVELLE_TEST(TestThing)
// Run one class only: ./tst_x -class TestThing [qtest options...]
#include <QObject>
#include <functional>
#include <memory>

namespace orvelle::test {

using TestFactory = std::function<std::unique_ptr<QObject>()>;
bool registerTest(const char *name, TestFactory factory);
// Runs the registered classes (or the one named by -class) with the remaining arguments; the exit
// code of a test main. The application object must exist.
int runRegisteredTests(int argc, char **argv);

} // namespace orvelle::test

#define ORVELLE_TEST(Class)                                                                                      \
    static const bool orvelle_registered_##Class =                                                               \
        ::orvelle::test::registerTest(#Class, [] { return std::unique_ptr<QObject>(new Class); });
