#pragma once
// LuaWrapper: the lower-level script wrapper beside LuaEngine, kept without an interpreter. It holds
// no state (`L` stays null) and every operation fails with an error of domain "LuaWrapper", code
// -1; nothing in the program creates one. LuaResult is its result record. Value semantics for the
// error and the result; the wrapper itself is not copyable. Any thread.
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <optional>

struct lua_State;

namespace orvelle {

struct LuaWrapperError {
    QString domain;
    int code = 0;
    QString localizedDescription;
};

struct LuaResult {
    QVariant value;
    std::optional<LuaWrapperError> error;
    bool success = false;
};

class LuaWrapper
{
public:
    using Block = std::function<QVariant(const QVariantList &)>;

    LuaWrapper();
    ~LuaWrapper();
    LuaWrapper(const LuaWrapper &) = delete;
    LuaWrapper &operator=(const LuaWrapper &) = delete;

    void cleanup();
    LuaResult loadFile(const QString &path, LuaWrapperError *error = nullptr);
    LuaResult loadString(const QString &script, LuaWrapperError *error = nullptr);
    LuaResult callFunction(const QString &name, const QVariantList &arguments, LuaWrapperError *error = nullptr);
    bool setGlobal(const QString &name, const QVariant &value, LuaWrapperError *error = nullptr);
    QVariant getGlobal(const QString &name, LuaWrapperError *error = nullptr);
    bool registerFunction(const QString &name, Block block, LuaWrapperError *error = nullptr);
    void pushValue(const QVariant &value);
    // The null object.
    QVariant popValue();

    lua_State *L() const { return m_L; }
    const QVariantMap &registeredFunctions() const { return m_registeredFunctions; }

    static constexpr int errorCode = -1;
    static QString errorDomain() { return QStringLiteral("LuaWrapper"); }

private:
    static LuaResult failed(const QString &description, LuaWrapperError *error);

    lua_State *m_L = nullptr;
    QVariantMap m_registeredFunctions;
};

} // namespace orvelle
