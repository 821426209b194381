#include "test_registry.h"

#include <QList>
#include <QPair>

namespace orvelle::test {

QList<QPair<const char *, TestFactory>> &registry()
{
    static QList<QPair<const char *, TestFactory>> tests;
    return tests;
}

bool registerTest(const char *name, TestFactory factory)
{
    registry().append({name, std::move(factory)});
    return true;
}

} // namespace orvelle::test
