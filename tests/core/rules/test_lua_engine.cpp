// The sandboxed runtime itself: values across the boundary, globals, native functions, and scripts
// that try to run outside a call.
#include "rules/lua_engine.h"
#include "test_registry.h"

#include <QTest>

using namespace orvelle;

class TestLuaEngine : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void valuesCrossBothWays();
    void globalsAndNativeFunctions();
    void globalsMetatableIsBypassed();
    void finalizersAreRefused();
    void libraries_data();
    void libraries();
};

void TestLuaEngine::valuesCrossBothWays()
{
    LuaEngine lua;
    QVERIFY(lua.isInitialized());
    QVERIFY(lua.loadString(QStringLiteral("function echo(x) return x end\n"
                                          "function make() return {n = 1, f = 1.5, s = 'é', b = false, "
                                          "list = {'a', 'b'}, mixed = {1, x = 2}, empty = {}, fn = print} end"))
                .ok());
    const QVariantMap in{{QStringLiteral("k"), QVariantList{1, QStringLiteral("two"), true}}};
    const auto echoed = lua.callFunction(QStringLiteral("echo"), {in});
    QVERIFY(echoed.ok());
    QCOMPARE(echoed.value()->toMap().value(QStringLiteral("k")).toList(),
             (QVariantList{qint64(1), QStringLiteral("two"), true}));

    const auto made = lua.callFunction(QStringLiteral("make"), {});
    QVERIFY(made.ok());
    const QVariantMap t = made.value()->toMap();
    QCOMPARE(t.value(QStringLiteral("n")).typeId(), QMetaType::LongLong);
    QCOMPARE(t.value(QStringLiteral("f")).toDouble(), 1.5);
    QCOMPARE(t.value(QStringLiteral("s")).toString(), QStringLiteral("é"));
    QCOMPARE(t.value(QStringLiteral("b")), QVariant(false));
    QCOMPARE(t.value(QStringLiteral("list")).toList(), (QVariantList{QStringLiteral("a"), QStringLiteral("b")}));
    QCOMPARE(t.value(QStringLiteral("mixed")).toMap(), (QVariantMap{{QStringLiteral("x"), qint64(2)}}));
    QCOMPARE(t.value(QStringLiteral("empty")).toMap(), QVariantMap());
    QVERIFY(!t.contains(QStringLiteral("fn")));

    const auto nothing = lua.callFunction(QStringLiteral("echo"), {});
    QVERIFY(nothing.ok());
    QVERIFY(!nothing.value().has_value());
    // A table that holds itself is cut, not followed forever.
    QVERIFY(lua.loadString(QStringLiteral("function loop() local t = {} t.me = t return t end")).ok());
    QVERIFY(lua.callFunction(QStringLiteral("loop"), {}).ok());
}

void TestLuaEngine::globalsAndNativeFunctions()
{
    LuaEngine lua;
    QVERIFY(lua.setGlobal(QStringLiteral("limit"), 3).ok());
    QCOMPARE(lua.getGlobal(QStringLiteral("limit")).value()->toLongLong(), 3);
    QVERIFY(!lua.getGlobal(QStringLiteral("absent")).value().has_value());
    QVERIFY(lua.registerFunction(QStringLiteral("twice"), [](const QVariantList &a) {
        if (a.isEmpty())
            throw std::runtime_error("no argument");
        return QVariant(a.first().toLongLong() * 2);
    }));
    QVERIFY(lua.loadString(QStringLiteral("function f() local v = twice(limit) local n, e = twice() "
                                          "return {v = v, e = e} end"))
                .ok());
    const QVariantMap r = lua.callFunction(QStringLiteral("f"), {}).value()->toMap();
    QCOMPARE(r.value(QStringLiteral("v")).toLongLong(), 6);
    QCOMPARE(r.value(QStringLiteral("e")).toString(), QStringLiteral("no argument"));
    // Native functions survive a reset; script definitions do not.
    lua.reset();
    QVERIFY(!lua.getGlobal(QStringLiteral("limit")).value().has_value());
    QVERIFY(lua.loadString(QStringLiteral("x = twice(4)")).ok());
    QCOMPARE(lua.getGlobal(QStringLiteral("x")).value()->toLongLong(), 8);
}

void TestLuaEngine::globalsMetatableIsBypassed()
{
    LuaEngine lua;
    QVERIFY(lua.loadString(QStringLiteral("function processEmail() return {} end "
                                          "setmetatable(_G, {__index = function() while true do end end, "
                                          "__newindex = function() while true do end end})"))
                .ok());
    QVERIFY(lua.callFunction(QStringLiteral("processEmail"), {}).ok());
    const auto missing = lua.callFunction(QStringLiteral("absent"), {});
    QVERIFY(!missing.ok());
    QCOMPARE(missing.error().message, QStringLiteral("Lua 函数 'absent' 未找到"));
    QVERIFY(lua.setGlobal(QStringLiteral("y"), 1).ok());
    QVERIFY(lua.getGlobal(QStringLiteral("nothing")).ok());
}

void TestLuaEngine::finalizersAreRefused()
{
    // The collector runs finalizers with hooks off, so none may be set: one that never ends
    // would stop the program.
    LuaEngine lua;
    const auto refused = lua.loadString(QStringLiteral("setmetatable({}, {__gc = function() while true do end end})"));
    QVERIFY(!refused.ok());
    QVERIFY2(refused.error().message.contains(QStringLiteral("__gc")), qPrintable(refused.error().message));
    // A field added later never makes the object finalizable.
    QVERIFY(lua.loadString(QStringLiteral("local mt = {} for i = 1, 100 do setmetatable({}, mt) end "
                                          "mt.__gc = function() while true do end end "
                                          "collectgarbage() function f() return getmetatable(setmetatable({}, "
                                          "{__index = {v = 7}})).__index.v end"))
                .ok());
    for (int i = 0; i < 200; ++i)
        QVERIFY(lua.setGlobal(QStringLiteral("g%1").arg(i), QString(1000, QLatin1Char('x'))).ok());
    QCOMPARE(lua.callFunction(QStringLiteral("f"), {}).value()->toLongLong(), 7);
    // A protected metatable stays protected.
    QVERIFY(!lua.loadString(QStringLiteral("local t = setmetatable({}, {__metatable = 1}) setmetatable(t, {})")).ok());
    lua.reset();
    QVERIFY(lua.isInitialized());
}

void TestLuaEngine::libraries_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QString>("type");
    QTest::newRow("string") << "string.upper"
                            << "function";
    QTest::newRow("table") << "table.insert"
                           << "function";
    QTest::newRow("math") << "math.floor"
                          << "function";
    QTest::newRow("utf8") << "utf8.len"
                          << "function";
    QTest::newRow("pcall") << "pcall"
                           << "function";
    QTest::newRow("os") << "os"
                        << "nil";
    QTest::newRow("io") << "io"
                        << "nil";
    QTest::newRow("debug") << "debug"
                           << "nil";
    QTest::newRow("package") << "package"
                             << "nil";
    QTest::newRow("coroutine") << "coroutine"
                               << "nil";
    QTest::newRow("load") << "load"
                          << "nil";
    QTest::newRow("loadfile") << "loadfile"
                              << "nil";
    QTest::newRow("dofile") << "dofile"
                            << "nil";
    QTest::newRow("require") << "require"
                             << "nil";
    QTest::newRow("string.dump") << "string.dump"
                                 << "nil";
}

void TestLuaEngine::libraries()
{
    QFETCH(QString, expression);
    QFETCH(QString, type);
    LuaEngine lua;
    QVERIFY(lua.loadString(QStringLiteral("function t() return type(") + expression + QStringLiteral(") end")).ok());
    QCOMPARE(lua.callFunction(QStringLiteral("t"), {}).value()->toString(), type);
}

ORVELLE_TEST(TestLuaEngine)
#include "test_lua_engine.moc"
