// The sandboxed runtime itself: values across the boundary, globals, native functions, and scripts
// that try to run outside a call.
#include "rules/lua_engine.h"
#include "test_registry.h"

#include <QElapsedTimer>
#include <QTest>
#include <lua.hpp>
#include <time.h>

using namespace orvelle;

namespace {

// CPU time charged to the calling thread, in whole milliseconds: 1 s and 2,999,999 ns gives 1002.
// Each reading is cut down, so a difference of two can be off by nearly 1 ms either way. Time
// spent on another thread does not show in it.
qint64 threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

// What an unbounded interpreter answers for `expression`, as one text.
QString stockResult(const QString &expression)
{
    // Each call gets a fresh state with the full standard library and no hook, so an expression
    // passed here has to end by itself; nothing would cut it short.
    lua_State *L = luaL_newstate();
    luaL_openlibs(L);
    // pcall turns an error into ordinary results, so failing expressions can be compared too.
    // table.pack records the count in r.n, which keeps nils that '#' could lose. For
    // "string.find('hello world', 'o w')" the text is "true|5|7"; for a match that finds nothing
    // it is "true|nil".
    const QByteArray code = "local r = table.pack(pcall(function() return " + expression.toUtf8() +
        " end)) local out = {} for i = 1, r.n do out[#out + 1] = tostring(r[i]) end "
        "return table.concat(out, '|')";
    // Stays null when the chunk does not compile or run, for example on a syntax error in the
    // expression.
    QString text;
    // Named as the sandbox names its chunks, so that error texts compare equal.
    if (luaL_loadbufferx(L, code.constData(), size_t(code.size()), "=rule", "t") == LUA_OK &&
        lua_pcall(L, 0, 1, 0) == LUA_OK)
        text = QString::fromUtf8(lua_tostring(L, -1));
    // The string lua_tostring returned belongs to the state, so it has to be copied into `text`
    // before the state is closed.
    lua_close(L);
    return text;
}

} // namespace

// Every slot builds its own engine, so no script, global or time limit carries over from one test
// or data row to the next. Qt Test runs a slot once for each row that the slot of the same name
// ending in _data has added.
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
    void patternsMatchAsLua_data();
    void patternsMatchAsLua();
    void runawayPatternsAreCut_data();
    void runawayPatternsAreCut();
};

void TestLuaEngine::valuesCrossBothWays()
{
    LuaEngine lua;
    QVERIFY(lua.isInitialized());
    // One field for each kind of value the conversion has to decide on: integer, float, text
    // beyond ASCII, boolean, sequence, table with mixed keys, empty table, and a function, which
    // has no QVariant form.
    QVERIFY(lua.loadString(QStringLiteral("function echo(x) return x end\n"
                                          "function make() return {n = 1, f = 1.5, s = 'é', b = false, "
                                          "list = {'a', 'b'}, mixed = {1, x = 2}, empty = {}, fn = print} end"))
                .ok());
    // The list goes in with an int and comes back with a 64-bit integer, since that is how Lua
    // integers return. The nesting, a list inside a map, has to survive both directions.
    const QVariantMap in{{QStringLiteral("k"), QVariantList{1, QStringLiteral("two"), true}}};
    const auto echoed = lua.callFunction(QStringLiteral("echo"), {in});
    QVERIFY(echoed.ok());
    QCOMPARE(echoed.value()->toMap().value(QStringLiteral("k")).toList(),
             (QVariantList{qint64(1), QStringLiteral("two"), true}));

    const auto made = lua.callFunction(QStringLiteral("make"), {});
    QVERIFY(made.ok());
    const QVariantMap t = made.value()->toMap();
    // The type is checked and not just the number: an integer that came back as a double would
    // still compare equal by value.
    QCOMPARE(t.value(QStringLiteral("n")).typeId(), QMetaType::LongLong);
    QCOMPARE(t.value(QStringLiteral("f")).toDouble(), 1.5);
    QCOMPARE(t.value(QStringLiteral("s")).toString(), QStringLiteral("é"));
    QCOMPARE(t.value(QStringLiteral("b")), QVariant(false));
    QCOMPARE(t.value(QStringLiteral("list")).toList(), (QVariantList{QStringLiteral("a"), QStringLiteral("b")}));
    // One string key is enough to make the table a map, and the element at integer key 1 is then
    // dropped: {1, x = 2} arrives as {x: 2}.
    QCOMPARE(t.value(QStringLiteral("mixed")).toMap(), (QVariantMap{{QStringLiteral("x"), qint64(2)}}));
    QCOMPARE(t.value(QStringLiteral("empty")).toMap(), QVariantMap());
    // The function is left out together with its key, and the rest of the table still arrives.
    QVERIFY(!t.contains(QStringLiteral("fn")));

    // With no argument x is nil, so echo returns nil. That is a success without a value: ok() is
    // true while the optional inside is empty, and callers have to test both before they
    // dereference.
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
    // Reading an undefined global is not an error either; it gives the same empty optional.
    QVERIFY(!lua.getGlobal(QStringLiteral("absent")).value().has_value());
    // Arguments arrive as a list of variants whose length is whatever the script passed, so the
    // function has to check for an empty list itself. Its way of reporting failure is to throw.
    QVERIFY(lua.registerFunction(QStringLiteral("twice"), [](const QVariantList &a) {
        if (a.isEmpty())
            throw std::runtime_error("no argument");
        return QVariant(a.first().toLongLong() * 2);
    }));
    // The exception must not abort the script. It comes back as a second return value, which
    // `local n, e = twice()` picks up, so f still reaches its return statement. With limit at 3, v
    // is 6 and e is the text of the exception.
    QVERIFY(lua.loadString(QStringLiteral("function f() local v = twice(limit) local n, e = twice() "
                                          "return {v = v, e = e} end"))
                .ok());
    const QVariantMap r = lua.callFunction(QStringLiteral("f"), {}).value()->toMap();
    QCOMPARE(r.value(QStringLiteral("v")).toLongLong(), 6);
    QCOMPARE(r.value(QStringLiteral("e")).toString(), QStringLiteral("no argument"));
    // Native functions survive a reset; script definitions do not.
    lua.reset();
    QVERIFY(!lua.getGlobal(QStringLiteral("limit")).value().has_value());
    // loadString runs the chunk's top level at once, so x is set without any callFunction. It can
    // succeed only if twice was registered again in the new state: twice(4) is 8.
    QVERIFY(lua.loadString(QStringLiteral("x = twice(4)")).ok());
    QCOMPARE(lua.getGlobal(QStringLiteral("x")).value()->toLongLong(), 8);
}

// The script gives _G a metatable whose handlers loop forever. Lua calls __index for an absent key
// and __newindex for a new one, so the engine's own lookups and assignments have to go past the
// metatable, or a plain host call would get stuck in script code.
void TestLuaEngine::globalsMetatableIsBypassed()
{
    LuaEngine lua;
    QVERIFY(lua.loadString(QStringLiteral("function processEmail() return {} end "
                                          "setmetatable(_G, {__index = function() while true do end end, "
                                          "__newindex = function() while true do end end})"))
                .ok());
    QVERIFY(lua.callFunction(QStringLiteral("processEmail"), {}).ok());
    // processEmail exists, so its lookup would not reach __index in any case. An absent name
    // would, and therefore the error has to be "not found" rather than a timeout.
    const auto missing = lua.callFunction(QStringLiteral("absent"), {});
    QVERIFY(!missing.ok());
    QCOMPARE(missing.error().message, QStringLiteral("Lua 函数 'absent' 未找到"));
    // y is a new key, the case in which an ordinary assignment would call __newindex.
    QVERIFY(lua.setGlobal(QStringLiteral("y"), 1).ok());
    QVERIFY(lua.getGlobal(QStringLiteral("nothing")).ok());
}

void TestLuaEngine::finalizersAreRefused()
{
    // The collector runs finalizers with hooks off, so none may be set: one that never ends
    // would stop the program.
    LuaEngine lua;
    // The metatable already holds __gc when setmetatable is called, the moment at which Lua marks
    // an object for finalization. The call has to raise an error, and as nothing in the script
    // catches it, loadString fails.
    const auto refused = lua.loadString(QStringLiteral("setmetatable({}, {__gc = function() while true do end end})"));
    QVERIFY(!refused.ok());
    QVERIFY2(refused.error().message.contains(QStringLiteral("__gc")), qPrintable(refused.error().message));
    // A field added later never makes the object finalizable.
    QVERIFY(lua.loadString(QStringLiteral("local mt = {} for i = 1, 100 do setmetatable({}, mt) end "
                                          "mt.__gc = function() while true do end end "
                                          "collectgarbage() function f() return getmetatable(setmetatable({}, "
                                          "{__index = {v = 7}})).__index.v end"))
                .ok());
    // 200 strings of 1000 characters make the collector work while no script is running. Had one
    // of the 100 tables above become finalizable, its endless finalizer could run here.
    for (int i = 0; i < 200; ++i)
        QVERIFY(lua.setGlobal(QStringLiteral("g%1").arg(i), QString(1000, QLatin1Char('x'))).ok());
    // The sandbox's setmetatable still has to behave as usual otherwise: it returns its table, and
    // getmetatable hands back the same metatable with its fields, so __index.v reads 7.
    QCOMPARE(lua.callFunction(QStringLiteral("f"), {}).value()->toLongLong(), 7);
    // A protected metatable stays protected.
    QVERIFY(!lua.loadString(QStringLiteral("local t = setmetatable({}, {__metatable = 1}) setmetatable(t, {})")).ok());
    lua.reset();
    QVERIFY(lua.isInitialized());
}

// Five names that scripts need, then ten that must be absent: whole libraries, the functions that
// bring in further code at run time, and one single member.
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
    // The string library itself stays, so type(string.dump) can be evaluated and gives "nil" for a
    // removed member. Were the whole table gone, indexing it would raise an error instead.
    QTest::newRow("string.dump") << "string.dump"
                                 << "nil";
}

void TestLuaEngine::libraries()
{
    QFETCH(QString, expression);
    QFETCH(QString, type);
    LuaEngine lua;
    // The expression is spliced into source text. An undefined global reads as nil, so type()
    // answers "nil" and the row needs no error handling.
    QVERIFY(lua.loadString(QStringLiteral("function t() return type(") + expression + QStringLiteral(") end")).ok());
    QCOMPARE(lua.callFunction(QStringLiteral("t"), {}).value()->toString(), type);
}

// No expected results are written down. Each expression also runs in a plain Lua state, whose
// answer is the reference, so a row can be added without working out its result.
void TestLuaEngine::patternsMatchAsLua_data()
{
    QTest::addColumn<QString>("expression");
    // Backslashes are doubled for C++: '\\195\\169' reaches Lua as two byte escapes, which form
    // one UTF-8 character. Besides ordinary matches the rows cover start positions at and past the
    // end, empty matches, malformed patterns and each kind of gsub replacement. Replacing '' in
    // 'hello' with '-', for instance, gives "-h-e-l-l-o-" and 6.
    const char *rows[] = {
        "string.find('hello world', 'o w')",
        "string.find('hello world', 'l+')",
        "string.find('hello', 'l', -2)",
        "string.find('hello', 'x', 10)",
        "string.find('a.b', '.', 1, true)",
        "string.find('a+b', '+', 1, true)",
        "string.find('abc', '')",
        "string.find('abc', '', 4)",
        "string.find('abc', '', 5)",
        "string.find('a\\0b', '\\0')",
        "string.find('key = value', '(%w+)%s*=%s*(%w+)')",
        "string.find('  x', '^%s*()')",
        "string.match('2024-05-06', '(%d+)-(%d+)-(%d+)')",
        "string.match('[[nested]] x', '%b[]')",
        "string.match('THE (quick) fox', '%f[%a]%a+')",
        "string.match('the quick', '%f[%a]%a+$')",
        "string.match('hello', '^(h)(e)')",
        "string.match('aaa', 'a-b')",
        "string.match('aaab', 'a-b')",
        "string.match('abab', '(ab)%1')",
        "string.match('x=1', '()=()')",
        "string.match('caf\\195\\169', '[\\128-\\255]+')",
        "string.match('a]b', '[%]]')",
        "string.match('a-b', '[a%-]+')",
        "string.match('-', '[^%w]')",
        "string.match('abc', 'b?c')",
        "string.match('abc', '.-c$')",
        "string.match('abc', '(')",
        "string.match('abc', '%')",
        "string.match('abc', '[a')",
        "string.match('abc', '%1')",
        "string.match('abc', '%f')",
        "string.match('abc', '%b')",
        "string.gsub('hello world', 'o', '0')",
        "string.gsub('hello world', 'o', '0', 1)",
        "string.gsub('hello', '', '-')",
        "string.gsub('abc', '%w', '%0%0')",
        "string.gsub('abc', '(%w)', '%1.')",
        "string.gsub('abc', '()', '%1')",
        "string.gsub('hello world', '%w+', string.upper)",
        "string.gsub('$name is $age', '%$(%w+)', {name = 'Ann', age = 3})",
        "string.gsub('$name', '%$(%w+)', {})",
        "string.gsub('abc', 'b', function() return false end)",
        "string.gsub('abc', '^a', 'x')",
        "string.gsub('abc', 'b', '%2')",
        "string.gsub('abc', 'b', '%x')",
        "string.gsub('abc', 'b', true)",
        "string.gsub('abc', 'b', function() return {} end)",
        "select('#', string.gsub('', 'x*', 'y'))",
        "table.concat((function() local t = {} for k, v in string.gmatch('a=1, b=2', '(%w+)=(%w+)') do "
        "t[#t + 1] = k .. v end return t end)(), ',')",
        "table.concat((function() local t = {} for w in string.gmatch('one two  three', '%a*') do "
        "t[#t + 1] = '<' .. w .. '>' end return t end)(), '')",
        "table.concat((function() local t = {} for w in string.gmatch('abcabc', 'b', 3) do "
        "t[#t + 1] = w end return t end)(), ',')",
        "('Subject: Hi'):match('^Subject:%s*(.*)$')",
        "('x'):rep(3):gsub('x', 'y')",
    };
    // The expression serves as the row's name as well, so a failure shows which one differed.
    for (const char *row : rows)
        QTest::newRow(row) << QString::fromUtf8(row);
}

void TestLuaEngine::patternsMatchAsLua()
{
    QFETCH(QString, expression);
    LuaEngine lua;
    // The same wrapper as in stockResult, here inside a function. The two have to stay alike,
    // because their joined texts are compared as a whole.
    QVERIFY(lua.loadString(QStringLiteral("function t() local r = table.pack(pcall(function() return ") + expression +
                           QStringLiteral(" end)) local out = {} for i = 1, r.n do out[#out + 1] = tostring(r[i]) "
                                          "end return table.concat(out, '|') end"))
                .ok());
    const auto got = lua.callFunction(QStringLiteral("t"), {});
    // A Lua error in the expression is caught by the script's pcall and returned as text, so a
    // failed call here means the engine itself stopped it. The message asks ok() again because it
    // may be evaluated even when the check passes.
    QVERIFY2(got.ok(), qPrintable(got.ok() ? QString() : got.error().message));
    QCOMPARE(got.value()->toString(), stockResult(expression));
}

void TestLuaEngine::runawayPatternsAreCut_data()
{
    QTest::addColumn<QString>("body");
    // The subject holds no 'b', so each pattern built on it must fail, but only after trying every
    // way to share the letters among its items. For 30 letters and 8 stars that is about 49
    // million ways from the first position alone, for 12 stars about 11 billion.
    const QString subject = QStringLiteral("local s = string.rep('a', 30) ");
    for (int k : {8, 10, 12})
        QTest::addRow("find a* x %d", k) << subject +
                QStringLiteral("string.find(s, string.rep('a*', %1) .. 'b')").arg(k);
    QTest::newRow("match") << subject + "string.match(s, string.rep('a*', 12) .. 'b')";
    QTest::newRow("gmatch") << subject + "for x in string.gmatch(s, string.rep('a*', 12) .. 'b') do end";
    QTest::newRow("gsub") << subject + "string.gsub(s, string.rep('a*', 12) .. 'b', 'x')";
    // The match fails before any replacement is made, so the function is not called; the row adds
    // twelve captures to the work of backtracking.
    QTest::newRow("gsub with a function") << subject + "s:gsub(string.rep('(a*)', 12) .. 'b', function() end)";
    QTest::newRow("method, lazy") << subject + "s:find(string.rep('a-', 12) .. 'b')";
    QTest::newRow("any character") << "string.rep('x', 4000):find(string.rep('.-', 6) .. 'y')";
    // Here the cost is not backtracking. No ')' exists, so '%b()' scans to the end and fails, then
    // starts again one character later: about 200,000 * 200,000 / 2, or 20 billion steps. A limit
    // that counted just the attempts at a match would miss the scan inside each one.
    QTest::newRow("balance") << "string.rep('(', 200000):find(string.rep('%b()', 3))";
    // The script catches errors and tries again forever. If pcall could swallow the timeout, the
    // loop would go on, so the cut has to get through it.
    QTest::newRow("under pcall, again and again")
        << subject + "while true do pcall(string.find, s, string.rep('a*', 12) .. 'b') end";
}

void TestLuaEngine::runawayPatternsAreCut()
{
    QFETCH(QString, body);
    LuaEngine lua;
    // The bounds of 60 and 250 ms below are built on this default of 50 ms and have to move with
    // it.
    QCOMPARE(lua.limits().wallClock, std::chrono::milliseconds(50));
    // The trailing "return 1" makes the difference visible: a pattern that simply failed to match
    // would let f finish and the call succeed.
    QVERIFY(lua.loadString(QStringLiteral("function f() ") + body + QStringLiteral(" return 1 end")).ok());
    QElapsedTimer wall;
    wall.start();
    const qint64 cpuStart = threadCpuMs();
    const auto ran = lua.callFunction(QStringLiteral("f"), {});
    const qint64 cpu = threadCpuMs() - cpuStart;
    const qint64 elapsed = wall.elapsed();
    qInfo("cut after %lld ms of CPU, %lld ms in all", cpu, elapsed);
    QVERIFY(!ran.ok());
    QCOMPARE(ran.error().message, QStringLiteral("执行超时"));
    // The cut itself: the time this thread spent in the call. Wall time also counts the moments
    // a loaded machine gives the thread none, so it gets room for that.
    QVERIFY2(cpu <= 60, qPrintable(QStringLiteral("%1 ms of CPU").arg(cpu)));
    QVERIFY2(elapsed <= 250, qPrintable(QStringLiteral("%1 ms").arg(elapsed)));
    // The state works on.
    QVERIFY(lua.loadString(QStringLiteral("function g() return ('abc'):find('b') end")).ok());
    // 'b' stands at position 2. f had used up its whole time, so this also shows that each call
    // starts with a new allowance.
    QCOMPARE(lua.callFunction(QStringLiteral("g"), {}).value()->toLongLong(), 2);
}

// Q_OBJECT is used in a .cpp file here, so the code moc generates has to be included after the
// class, or its meta-object would be undefined at link time.
ORVELLE_TEST(TestLuaEngine)
#include "test_lua_engine.moc"
