#include "test_env.h"

#include <QDir>
#include <QTemporaryDir>
#include <memory>

namespace orvelle::test {

namespace {
std::unique_ptr<QTemporaryDir> &tempDir()
{
    static std::unique_ptr<QTemporaryDir> dir;
    return dir;
}
} // namespace

QString &inheritedRoot()
{
    static QString path;
    return path;
}

QString root()
{
    if (!inheritedRoot().isEmpty())
        return inheritedRoot();
    return tempDir() ? tempDir()->path() : QString();
}

void setUpIsolatedEnvironment()
{
    if (tempDir() || !inheritedRoot().isEmpty())
        return;
    // A child process a test started shares its parent's folders (the parent removes them).
    if (const QString parent = qEnvironmentVariable("ORVELLE_TEST_PARENT_ROOT"); !parent.isEmpty()) {
        inheritedRoot() = parent;
        return;
    }
#ifdef ORVELLE_TEST_SOURCE_ROOT
    // ctest sets these; a test binary started by hand finds the tree it was built from.
    if (!qEnvironmentVariableIsSet("ORVELLE_SOURCE_DIR"))
        qputenv("ORVELLE_SOURCE_DIR", ORVELLE_TEST_SOURCE_ROOT);
    if (!qEnvironmentVariableIsSet("ORVELLE_BINARY_DIR"))
        qputenv("ORVELLE_BINARY_DIR", ORVELLE_TEST_BINARY_ROOT);
#endif
    QString base = qEnvironmentVariable("ORVELLE_BINARY_DIR");
    if (base.isEmpty())
        base = QDir::currentPath();
    QDir().mkpath(base + QStringLiteral("/test-tmp"));
    tempDir() = std::make_unique<QTemporaryDir>(base + QStringLiteral("/test-tmp/run-XXXXXX"));
    const QString r = tempDir()->path();
    const struct { const char *var; const char *sub; } dirs[] = {
        {"HOME", "home"},
        {"XDG_DATA_HOME", "home/.local/share"},
        {"XDG_CACHE_HOME", "home/.cache"},
        {"XDG_CONFIG_HOME", "home/.config"},
        {"XDG_RUNTIME_DIR", "runtime"},
    };
    for (const auto &d : dirs) {
        const QString path = r + QLatin1Char('/') + QLatin1String(d.sub);
        QDir().mkpath(path);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv(d.var, path.toLocal8Bit());
    }
}

QString rigValue(const char *name)
{
    return qEnvironmentVariable(name);
}

bool rigAvailable()
{
    return !qEnvironmentVariable("ORVELLE_RIG_IMAP_HOST").isEmpty();
}

// Benches compile this file on its own, without the test library's definition; they run unscaled.
#ifndef ORVELLE_TEST_SLOWDOWN
#define ORVELLE_TEST_SLOWDOWN 1
#endif

int slowdown()
{
    return ORVELLE_TEST_SLOWDOWN;
}

} // namespace orvelle::test
