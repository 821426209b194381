/*
 * Answers load, call and global requests with one uniform failure and never looks at their
 * arguments. The failure is built in one place, failed; methods that return a plain bool or
 * QVariant use it just to fill the caller's error and drop the record.
 */
#include "rules/lua_wrapper.h"

namespace orvelle {

namespace {

LuaWrapperError unavailable(const QString &description)
{
    return LuaWrapperError{LuaWrapper::errorDomain(), LuaWrapper::errorCode, description};
}

const QString kUnavailable = QStringLiteral("Lua library not available");

} // namespace

LuaWrapper::LuaWrapper() = default;

LuaWrapper::~LuaWrapper()
{
    cleanup();
}

void LuaWrapper::cleanup() {}

// The same error goes into the returned record and, when the pointer is not null, to the caller,
// so either can be checked.
LuaResult LuaWrapper::failed(const QString &description, LuaWrapperError *error)
{
    const LuaWrapperError e = unavailable(description);
    if (error)
        *error = e;
    return LuaResult{QVariant(), e, false};
}

LuaResult LuaWrapper::loadFile(const QString &, LuaWrapperError *error)
{
    return failed(QStringLiteral("Lua library not available. Please install Lua or enable LUA_AVAILABLE."), error);
}

LuaResult LuaWrapper::loadString(const QString &, LuaWrapperError *error)
{
    return failed(kUnavailable, error);
}

LuaResult LuaWrapper::callFunction(const QString &, const QVariantList &, LuaWrapperError *error)
{
    return failed(kUnavailable, error);
}

bool LuaWrapper::setGlobal(const QString &, const QVariant &, LuaWrapperError *error)
{
    failed(kUnavailable, error);
    return false;
}

QVariant LuaWrapper::getGlobal(const QString &, LuaWrapperError *error)
{
    failed(kUnavailable, error);
    return QVariant();
}

bool LuaWrapper::registerFunction(const QString &, Block, LuaWrapperError *error)
{
    failed(kUnavailable, error);
    return false;
}

void LuaWrapper::pushValue(const QVariant &) {}

QVariant LuaWrapper::popValue()
{
    // This is a valid QVariant holding a null pointer, so isValid() tells it apart from the empty
    // one getGlobal returns.
    return QVariant::fromValue(nullptr);
}

} // namespace orvelle
