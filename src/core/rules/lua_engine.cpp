/*
 * Runs Lua scripts in a state with few libraries and with bounds on memory, instructions and time.
 * Loading and calling both end in runProtected, which arms the bounds; charge enforces the last
 * two from the instruction hook and from the pattern matcher. Values go in through prepare and
 * push, or directly through a Writer, and come back through read. The memory cap is on only where
 * Lua itself catches the error, and is lifted for the host's own work. State, counters and text
 * buffer are plain members, so an engine serves one thread at a time.
 */
#include "rules/lua_engine.h"

#include "platform/log.h"
#include "rules/lua_patterns.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QStringEncoder>
#include <QThread>
#include <lua.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvelle {

namespace {

// The most of Writer's text buffer kept from one call to the next.
constexpr qsizetype kKeptTextBuffer = 64 * 1024;

// The hook fires every this many VM instructions while a script runs, and at every instruction
// outside a run (so a finalizer the collector starts between runs stops at once).
constexpr int hookStride = 1000;
// Bounds the nesting of tables both ways, and with it the C++ recursion; a table that contains
// itself ends here too.
constexpr int maxDepth = 32;

// Hooks and C functions receive only the state; open() stores the engine's address in the extra
// space in front of it.
LuaEngine *engineOf(lua_State *L)
{
    return *static_cast<LuaEngine **>(lua_getextraspace(L));
}

// setmetatable without finalizers: the collector runs __gc with hooks off, so a finalizer could
// run for ever outside every bound. Lua marks an object for finalization only when its metatable
// has __gc at the time it is set, so checking here is enough. Only trivial locals: errors unwind
// from here by longjmp.
int setMetatableWithoutFinalizer(lua_State *L)
{
    // Anything but a table is left to the original function, which raises its own argument error.
    if (lua_type(L, 2) == LUA_TTABLE) {
        lua_pushliteral(L, "__gc");
        const int finalizer = lua_rawget(L, 2);
        lua_pop(L, 1);
        // Any value but nil is refused, even false, since Lua marks the object whenever the field
        // is present.
        if (finalizer != LUA_TNIL)
            return luaL_error(L, "__gc metamethods are not available to rules");
    }
    // Leaves exactly two arguments, a missing one as nil, then puts the original from the upvalue
    // beneath them for the call. Its own checks, such as a protected __metatable, still apply.
    lua_settop(L, 2);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, 2, 1);
    return 1;
}

} // namespace

QString LuaEngineError::description() const
{
    switch (m_case) {
    case Case::loadFailed:
        return QStringLiteral("加载 Lua 脚本失败: ") + m_payload;
    case Case::executionFailed:
        return QStringLiteral("执行 Lua 脚本失败: ") + m_payload;
    case Case::setGlobalFailed:
        return QStringLiteral("设置全局变量失败: ") + m_payload;
    case Case::functionNotFound:
        return QStringLiteral("Lua 函数 '") + m_payload + QStringLiteral("' 未找到");
    case Case::notInitialized:
        return QStringLiteral("Lua 引擎未初始化，请确保 Lua 库已正确集成");
    }
    return {};
}

// The account behind the memory bound. `used` is kept up at all times but compared with `cap` only
// while `capped` is set, so host work may take it over the cap; from then on a run can free and
// shrink blocks but not grow them.
struct LuaEngine::Allocator {
    size_t used = 0;
    size_t cap = 0;
    bool capped = false;
};

void *LuaEngine::allocate(void *ud, void *ptr, size_t oldSize, size_t newSize)
{
    auto *a = static_cast<Allocator *>(ud);
    const size_t old = ptr ? oldSize : 0; // without a block, oldSize names the object's kind
    // Lua's way of freeing. A null ptr passes too, with old at 0.
    if (newSize == 0) {
        std::free(ptr);
        a->used -= old;
        return nullptr;
    }
    // Only growth is measured. With a cap of 1000 and 900 in use, growing a block from 100 to 250
    // would need 1050 and is refused; Lua then collects garbage, tries again and raises a memory
    // error if that fails.
    if (a->capped && newSize > old && a->used + (newSize - old) > a->cap)
        return nullptr;
    // When realloc fails the old block remains valid, so the count stays as it was.
    void *block = std::realloc(ptr, newSize);
    if (block)
        a->used = a->used - old + newSize;
    return block;
}

// Created at first use and not destroyed, so it can still be used while other statics are torn
// down at exit.
LuaEngine &LuaEngine::shared()
{
    static LuaEngine *engine = new LuaEngine();
    return *engine;
}

LuaEngine::LuaEngine() : LuaEngine(Limits{}) {}

LuaEngine::LuaEngine(Limits limits) : m_limits(limits), m_allocator(std::make_unique<Allocator>())
{
    open();
}

LuaEngine::~LuaEngine()
{
    close();
}

// Builds a fresh state from m_limits and m_natives, which both outlive a reset. No protected call
// surrounds this, so a Lua error here would reach the panic function; the cap therefore stays off
// throughout.
void LuaEngine::open()
{
    m_allocator->used = 0;
    m_allocator->cap = m_limits.memoryBytes;
    m_allocator->capped = false;
    m_state = lua_newstate(&LuaEngine::allocate, m_allocator.get());
    // m_state stays null, and the public calls that need it check for that.
    if (!m_state) {
        log::error("❌", "LuaEngine", QStringLiteral("无法创建 Lua 状态"));
        return;
    }
    // The engine's address must be stored before the hook is set at the end, because the hook
    // looks it up there.
    lua_State *L = m_state;
    *static_cast<LuaEngine **>(lua_getextraspace(L)) = this;
    static const luaL_Reg libraries[] = {
        {LUA_GNAME, luaopen_base},       {LUA_STRLIBNAME, luaopen_string}, {LUA_TABLIBNAME, luaopen_table},
        {LUA_MATHLIBNAME, luaopen_math}, {LUA_UTF8LIBNAME, luaopen_utf8},
    };
    // Libraries not listed here, such as io, os, debug and coroutine, do not exist for scripts.
    for (const luaL_Reg &lib : libraries) {
        luaL_requiref(L, lib.name, lib.func, 1);
        lua_pop(L, 1);
    }
    // Nothing that reads files or turns bytes into code.
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    for (const char *name : {"dofile", "loadfile", "load", "require"}) {
        lua_pushnil(L);
        lua_setfield(L, -2, name);
    }
    // The original moves into the closure's upvalue, so scripts can reach it only through the
    // check.
    lua_getfield(L, -1, "setmetatable");
    lua_pushcclosure(L, &setMetatableWithoutFinalizer, 1);
    lua_setfield(L, -2, "setmetatable");
    lua_getfield(L, -1, LUA_STRLIBNAME);
    lua_pushnil(L);
    lua_setfield(L, -2, "dump");
    // Takes the string table on top of the stack and the callback that charges matching to the
    // run.
    lua_patterns::install(L, -1, &LuaEngine::patternBudget);
    lua_pop(L, 2);
    // Registers the natives again after a reset. In order, so of two with one name the later wins,
    // as it did when they were first registered.
    for (size_t i = 0; i < m_natives.size(); ++i) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
        lua_pushinteger(L, lua_Integer(i));
        lua_pushcclosure(L, &LuaEngine::nativeTrampoline, 1);
        const QByteArray name = m_natives[i].first.toUtf8();
        lua_setfield(L, -2, name.constData());
        lua_pop(L, 1);
    }
    lua_sethook(L, &LuaEngine::instructionHook, LUA_MASKCOUNT, 1);
}

// The null pointer left behind makes a second close harmless.
void LuaEngine::close()
{
    if (m_state)
        lua_close(m_state);
    m_state = nullptr;
}

// Drops all globals and loaded scripts; natives come back through open(). Not allowed during a
// run, since it would free the stack the protected call stands on.
void LuaEngine::reset()
{
    Q_ASSERT(!m_running);
    close();
    open();
}

void LuaEngine::instructionHook(lua_State *L, lua_Debug *)
{
    charge(L, hookStride);
}

// Matching runs in C, where the instruction hook does not fire; without this charge a long match
// would count for nothing.
int LuaEngine::patternBudget(lua_State *L)
{
    charge(L, lua_patterns::stepsPerCheck);
    return 0;
}

// Adds steps to the run's account and raises a Lua error once a bound is passed. The error leaves
// by longjmp, so locals here must be trivial.
void LuaEngine::charge(lua_State *L, qint64 steps)
{
    LuaEngine *e = engineOf(L);
    if (!e->m_running)
        luaL_error(L, "脚本只能在调用期间运行");
    e->m_executed += steps;
    // The first bound passed is recorded and stays until the next run. Checks come in strides:
    // with a limit of 10000 and steps of 1000, a script passes at 10000 and is stopped at 11000.
    if (e->m_breach == 0 && e->m_executed > e->m_limits.instructions)
        e->m_breach = 1;
    if (e->m_breach == 0 && std::chrono::steady_clock::now() > e->m_deadline)
        e->m_breach = 2;
    if (e->m_breach != 0) {
        // From now on every instruction fails, so a script that catches the error with pcall
        // cannot keep going.
        lua_sethook(L, &LuaEngine::instructionHook, LUA_MASKCOUNT, 1);
        luaL_error(L, e->m_breach == 1 ? "指令数超出上限" : "执行超时");
    }
}

// Expects the function and its arguments on top of the stack. On success exactly `results` values
// replace them; on failure nothing does, as errorText pops the error. Runs must not nest, because
// the flag, the counters and the cap are single members that the end of a run clears.
Status<LuaError> LuaEngine::runProtected(int arguments, int results)
{
    lua_State *L = m_state;
    m_running = true;
    // Each run starts with a full budget; nothing carries over from the one before.
    m_executed = 0;
    m_breach = 0;
    m_deadline = std::chrono::steady_clock::now() + m_limits.wallClock;
    // Switched on right before the protected call and off right after, so a memory error can only
    // arise where lua_pcall catches it.
    m_allocator->capped = true;
    lua_sethook(L, &LuaEngine::instructionHook, LUA_MASKCOUNT, hookStride);
    // No message handler is passed, so the error value arrives as it was raised.
    const int status = lua_pcall(L, arguments, results, 0);
    m_allocator->capped = false;
    lua_sethook(L, &LuaEngine::instructionHook, LUA_MASKCOUNT, 1);
    m_running = false;
    if (status == LUA_OK)
        return success<LuaError>();
    return LuaError{errorText(status)};
}

// Turns the error on top of the stack into text and pops it, so it must be called exactly once per
// failure.
QString LuaEngine::errorText(int status)
{
    lua_State *L = m_state;
    QString text;
    // A breach outranks the error value, since a script may have caught the first error and raised
    // another in its place. Only a real string is used as text; a table or number raised as an
    // error gets the general message.
    if (m_breach == 1)
        text = QStringLiteral("指令数超出上限");
    else if (m_breach == 2)
        text = QStringLiteral("执行超时");
    else if (status == LUA_ERRMEM)
        text = QStringLiteral("内存超出上限");
    else if (lua_type(L, -1) == LUA_TSTRING)
        text = QString::fromUtf8(lua_tostring(L, -1));
    else
        text = QStringLiteral("脚本错误");
    lua_pop(L, 1);
    return text;
}

Status<LuaError> LuaEngine::loadChunk(const QByteArray &bytes, const QString &chunkName)
{
    if (!m_state)
        return LuaError{LuaEngineError(LuaEngineError::Case::notInitialized).description()};
    lua_State *L = m_state;
    // Every exit after this point returns the stack to this height.
    const int top = lua_gettop(L);
    const QByteArray name = chunkName.toUtf8();
    m_allocator->capped = true;
    // Mode "t" accepts source text and refuses precompiled chunks. The loader reports errors by
    // status instead of raising them, so the cap can be on without a protected call.
    const int loaded = luaL_loadbufferx(L, bytes.constData(), size_t(bytes.size()), name.constData(), "t");
    m_allocator->capped = false;
    if (loaded != LUA_OK) {
        // A breach left over from an earlier run would otherwise be reported in place of the
        // syntax error.
        m_breach = 0;
        const QString text = errorText(loaded);
        lua_settop(L, top);
        return LuaError{text};
    }
    // Running the chunk's body is what defines its functions, and it is bound like any other call.
    auto ran = runProtected(0, 0);
    lua_settop(L, top);
    return ran;
}

Status<LuaError> LuaEngine::loadString(const QString &code)
{
    // With a leading "=" Lua shows the rest of the name as it stands, as in "rule:3:".
    return loadChunk(code.toUtf8(), QStringLiteral("=rule"));
}

// Tests are made on the open descriptor, not the path, so the file tested is the file read even if
// the path is replaced meanwhile.
Status<LuaError> LuaEngine::loadFile(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    // O_NOFOLLOW refuses a symbolic link as the last component, with ELOOP. O_NONBLOCK keeps the
    // open from waiting on a FIFO, which the regular-file test then turns away.
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ELOOP)
            return LuaError{QStringLiteral("不是普通文件")};
        return LuaError{QString::fromLocal8Bit(strerror(errno))};
    }
    struct stat st;
    QString refusal;
    // The first test that fails sets the message; every outcome goes on to the single close below.
    if (::fstat(fd, &st) != 0)
        refusal = QString::fromLocal8Bit(strerror(errno));
    else if (!S_ISREG(st.st_mode))
        refusal = QStringLiteral("不是普通文件");
    else if (st.st_uid != ::getuid())
        refusal = QStringLiteral("文件不属于当前用户");
    else if (st.st_mode & (S_IWGRP | S_IWOTH))
        refusal = QStringLiteral("文件可被其他用户写入");
    else if (st.st_size > m_limits.maxFileBytes)
        refusal = QStringLiteral("文件超过大小上限");
    QByteArray bytes;
    if (refusal.isEmpty()) {
        QFile file;
        // The descriptor stays ours, so it is closed once, whether or not QFile could open it.
        if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
            refusal = file.errorString();
        else
            bytes = file.read(m_limits.maxFileBytes + 1);
        // The file may have grown since fstat. One byte beyond the limit is requested, and
        // receiving it proves the file too large.
        if (bytes.size() > m_limits.maxFileBytes)
            refusal = QStringLiteral("文件超过大小上限");
    }
    ::close(fd);
    if (!refusal.isEmpty())
        return LuaError{refusal};
    // Only the last component enters the messages: rules/a.lua is loaded as "@a.lua" and reported
    // as "a.lua:3:".
    const QString name = path.section(QLatin1Char('/'), -1);
    return loadChunk(bytes, QStringLiteral("@") + name);
}

Result<std::optional<QVariant>, LuaError> LuaEngine::callFunction(const QString &name, const QVariantList &arguments)
{
    // All conversion happens before the stack is touched.
    std::vector<PreparedValue> prepared;
    prepared.reserve(size_t(arguments.size()));
    for (const QVariant &a : arguments)
        prepared.push_back(prepare(a));
    return callPrepared(name, prepared);
}

// Pushing leaves the prepared values unchanged, so a caller can convert once and pass them to
// several functions.
Result<std::optional<QVariant>, LuaError> LuaEngine::callPrepared(const QString &name,
                                                                  std::span<const PreparedValue> arguments)
{
    return callWith(name, int(arguments.size()), [&] {
        for (const PreparedValue &a : arguments)
            push(a);
        return int(arguments.size());
    });
}

// The callback puts the arguments straight onto the Lua stack, without variants in between.
Result<std::optional<QVariant>, LuaError> LuaEngine::callWritten(const QString &name,
                                                                 const std::function<void(Writer &)> &write)
{
    return callWith(name, 0, [&] {
        Writer writer(*this);
        write(writer);
        // Every beginMap and beginList needs its end(); a table still open has not been counted as
        // an argument.
        Q_ASSERT(writer.m_open.empty());
        return writer.m_arguments;
    });
}

// Shared path of all calls: find the function, let the callback push arguments above it and return
// their number, run, read one result.
Result<std::optional<QVariant>, LuaError> LuaEngine::callWith(const QString &name, int room,
                                                              const std::function<int()> &pushArguments)
{
    if (!m_state)
        return LuaError{LuaEngineError(LuaEngineError::Case::notInitialized).description()};
    lua_State *L = m_state;
    const int top = lua_gettop(L);
    lua_checkstack(L, room + 4);
    // Raw access: a script may have given the globals table a metatable.
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    const QByteArray key = name.toUtf8();
    lua_pushlstring(L, key.constData(), size_t(key.size()));
    lua_rawget(L, -2);
    // Removes the globals table from under the function, which must lie directly below its
    // arguments.
    lua_remove(L, -2);
    if (lua_type(L, -1) != LUA_TFUNCTION) {
        lua_settop(L, top);
        return LuaError{LuaEngineError(LuaEngineError::Case::functionNotFound, name).description()};
    }
    // The arguments are pushed before runProtected begins, so building them costs the script
    // neither memory budget nor time.
    auto ran = runProtected(pushArguments(), 1);
    if (!ran.ok()) {
        lua_settop(L, top);
        return ran.error();
    }
    // Read before the stack is cut back. A function that returns nothing, nil or a function
    // succeeds with an empty optional, distinct from an error.
    std::optional<QVariant> value = read(-1);
    lua_settop(L, top);
    return value;
}

// Files the value on top of the stack where it belongs. m_open has one number per open table: 0
// for a map, otherwise the next list index, which starts at 1 and so cannot be mistaken for a map.
// After two items in a list it is 3. With no table open, the value is an argument and is only
// counted.
void LuaEngine::Writer::placed()
{
    lua_State *L = m_engine.m_state;
    if (m_open.empty())
        ++m_arguments;
    else if (m_open.back() == 0)
        lua_rawset(L, -3);
    else
        lua_rawseti(L, -2, lua_Integer(m_open.back()++));
}

// The table stays on the stack until end(); the hint only reserves space and need not be exact.
void LuaEngine::Writer::beginMap(int sizeHint)
{
    lua_checkstack(m_engine.m_state, 4);
    lua_createtable(m_engine.m_state, 0, sizeHint);
    m_open.push_back(0);
}

void LuaEngine::Writer::beginList(int sizeHint)
{
    lua_checkstack(m_engine.m_state, 4);
    lua_createtable(m_engine.m_state, sizeHint, 0);
    m_open.push_back(1);
}

void LuaEngine::Writer::end()
{
    // The table's own entry goes first, so that placed() files the finished table in its parent
    // and not in itself.
    m_open.pop_back();
    placed();
}

// Only valid directly inside a map, and a value must follow, because placed() takes key and value
// off together.
void LuaEngine::Writer::key(QByteArrayView key)
{
    lua_pushlstring(m_engine.m_state, key.data(), size_t(key.size()));
}

// Writes the text as UTF-8 through a buffer shared by all calls, which spares an allocation for
// each string.
void LuaEngine::Writer::text(QStringView text)
{
    const char16_t *from = text.utf16();
    char16_t seen = 0;
    for (qsizetype i = 0; i < text.size(); ++i)
        seen |= from[i];
    lua_State *L = m_engine.m_state;
    // A lone surrogate is written as toUtf8 writes it (the encoder writes it otherwise).
    if (seen >= 0xD800 && std::any_of(from, from + text.size(), [](char16_t c) { return QChar::isSurrogate(c); })) {
        const QByteArray bytes = text.toUtf8();
        lua_pushlstring(L, bytes.constData(), size_t(bytes.size()));
        placed();
        return;
    }
    QByteArray &buffer = m_engine.m_textBuffer;
    // Without surrogates a UTF-16 unit takes at most three bytes, so 10 units need 30. The encoder
    // does not check the room it is given.
    const qsizetype most = seen >= 0x80 ? text.size() * 3 : text.size();
    if (buffer.size() < most)
        buffer.resize(most);
    char *to = buffer.data();
    qsizetype length = text.size();
    if (seen >= 0x80) {
        QStringEncoder encoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        length = encoder.appendToBuffer(to, text) - to;
    } else {
        for (qsizetype i = 0; i < length; ++i)
            to[i] = char(from[i]);
    }
    // Lua copies the bytes, so the buffer is free for reuse at once.
    lua_pushlstring(L, to, size_t(length));
    placed();
    // A rare long text (a large HTML body) is not kept for the life of the state.
    if (buffer.size() > kKeptTextBuffer)
        buffer = QByteArray();
}

void LuaEngine::Writer::flag(bool value)
{
    lua_pushboolean(m_engine.m_state, value);
    placed();
}

// Reaches Lua as a float even for whole values: 3 equals 3 there but prints as "3.0".
void LuaEngine::Writer::number(double value)
{
    lua_pushnumber(m_engine.m_state, value);
    placed();
}

// Raw access here too, so a metatable on the globals cannot intercept the write. A value that
// becomes nil removes the global.
Status<LuaError> LuaEngine::setGlobal(const QString &name, const QVariant &value)
{
    if (!m_state)
        return LuaError{LuaEngineError(LuaEngineError::Case::notInitialized).description()};
    lua_State *L = m_state;
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    const QByteArray key = name.toUtf8();
    lua_pushlstring(L, key.constData(), size_t(key.size()));
    push(value);
    lua_rawset(L, -3);
    lua_pop(L, 1);
    return success<LuaError>();
}

// An empty optional means the global is missing or holds something read does not convert, such as
// a function.
Result<std::optional<QVariant>, LuaError> LuaEngine::getGlobal(const QString &name)
{
    if (!m_state)
        return LuaError{LuaEngineError(LuaEngineError::Case::notInitialized).description()};
    lua_State *L = m_state;
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    const QByteArray key = name.toUtf8();
    lua_pushlstring(L, key.constData(), size_t(key.size()));
    lua_rawget(L, -2);
    std::optional<QVariant> value = read(-1);
    lua_pop(L, 2);
    return value;
}

bool LuaEngine::registerFunction(const QString &name, NativeFunction function)
{
    if (!m_state || name.isEmpty() || !function)
        return false;
    // Stored before the closure is made, which carries the position in m_natives. Entries are not
    // removed, so the positions in older closures stay valid when a name is registered again.
    m_natives.emplace_back(name, std::move(function));
    lua_State *L = m_state;
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    const QByteArray key = name.toUtf8();
    lua_pushlstring(L, key.constData(), size_t(key.size()));
    lua_pushinteger(L, lua_Integer(m_natives.size() - 1));
    lua_pushcclosure(L, &LuaEngine::nativeTrampoline, 1);
    lua_rawset(L, -3);
    lua_pop(L, 1);
    return true;
}

// Entry point of every native: the closure's upvalue tells which function to run. A result is
// returned as one value, a failure as nil and a message.
int LuaEngine::nativeTrampoline(lua_State *L)
{
    LuaEngine *e = engineOf(L);
    const size_t index = size_t(lua_tointeger(L, lua_upvalueindex(1)));
    // The host's own work is not capped, so nothing here raises a Lua error across C++ frames.
    const bool capped = e->m_allocator->capped;
    e->m_allocator->capped = false;
    int results = 1;
    {
        QVariantList arguments;
        const int count = lua_gettop(L);
        // read and push work on m_state, which is this same state as scripts have no coroutines. A
        // nil or unconvertible argument becomes an invalid variant, so later ones keep their
        // positions.
        for (int i = 1; i <= count; ++i)
            arguments.append(e->read(i).value_or(QVariant()));
        QVariant value;
        QString failure;
        // A C++ exception must not travel through Lua's C frames.
        try {
            value = e->m_natives.at(index).second(arguments);
        } catch (const std::exception &ex) {
            failure = QString::fromUtf8(ex.what());
        } catch (...) {
            failure = QStringLiteral("native function failed");
        }
        lua_checkstack(L, 4);
        if (failure.isEmpty()) {
            e->push(value);
        } else {
            lua_pushnil(L);
            const QByteArray text = failure.toUtf8();
            lua_pushlstring(L, text.constData(), size_t(text.size()));
            results = 2;
        }
    }
    // Puts back the value found on entry, after the C++ objects above are gone.
    e->m_allocator->capped = capped;
    return results;
}

LuaEngine::PreparedValue LuaEngine::prepare(const QVariant &value)
{
    return prepare(value, 0);
}

// Copies a variant into a form that can be pushed without further conversion. The outermost value
// has depth 0, so 32 levels of tables keep their contents and tables on the next arrive empty.
LuaEngine::PreparedValue LuaEngine::prepare(const QVariant &value, int depth)
{
    PreparedValue out;
    switch (value.typeId()) {
    case QMetaType::Bool:
        out.kind = PreparedValue::Kind::boolean;
        out.boolean = value.toBool();
        break;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    // Integers keep their own kind, so Lua sees 3 and not 3.0.
    case QMetaType::ULongLong:
        out.kind = PreparedValue::Kind::integer;
        out.integer = value.toLongLong();
        break;
    case QMetaType::Float:
    case QMetaType::Double:
        out.kind = PreparedValue::Kind::number;
        out.number = value.toDouble();
        break;
    case QMetaType::QString:
        out.kind = PreparedValue::Kind::text;
        out.text = value.toString().toUtf8();
        break;
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        out.kind = PreparedValue::Kind::map;
        out.sizeHint = int(map.size());
        if (depth >= maxDepth)
            break;
        out.entries.reserve(size_t(map.size()));
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            out.entries.emplace_back(it.key().toUtf8(), prepare(it.value(), depth + 1));
        break;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        const QVariantList list = value.toList();
        out.kind = PreparedValue::Kind::list;
        out.sizeHint = int(list.size());
        if (depth >= maxDepth)
            break;
        out.items.reserve(size_t(list.size()));
        for (const QVariant &item : list)
            out.items.push_back(prepare(item, depth + 1));
        break;
    }
    // Other types, and an invalid variant, keep the kind a new PreparedValue has.
    default:
        break;
    }
    return out;
}

void LuaEngine::push(const QVariant &value)
{
    push(prepare(value));
}

// Leaves exactly one more value on the stack, whatever the nesting; the table cases rely on that
// when they address the table at -3 or -2.
void LuaEngine::push(const PreparedValue &value)
{
    lua_State *L = m_state;
    lua_checkstack(L, 4);
    switch (value.kind) {
    case PreparedValue::Kind::boolean:
        lua_pushboolean(L, value.boolean);
        return;
    case PreparedValue::Kind::integer:
        lua_pushinteger(L, lua_Integer(value.integer));
        return;
    case PreparedValue::Kind::number:
        lua_pushnumber(L, value.number);
        return;
    case PreparedValue::Kind::text:
        lua_pushlstring(L, value.text.constData(), size_t(value.text.size()));
        return;
    case PreparedValue::Kind::map:
        lua_createtable(L, 0, value.sizeHint);
        for (const auto &[key, entry] : value.entries) {
            lua_pushlstring(L, key.constData(), size_t(key.size()));
            push(entry);
            // Storing nil leaves the key absent, so such an entry does not exist for the script.
            lua_rawset(L, -3);
        }
        return;
    case PreparedValue::Kind::list:
        lua_createtable(L, value.sizeHint, 0);
        for (size_t i = 0; i < value.items.size(); ++i) {
            push(value.items[i]);
            // Lua lists start at 1. A nil item leaves a gap at its index and does not move the
            // later ones.
            lua_rawseti(L, -2, lua_Integer(i + 1));
        }
        return;
    case PreparedValue::Kind::nil:
        lua_pushnil(L);
        return;
    }
}

// Converts a Lua value and leaves the stack as it was. Empty for nil, functions and other types
// without a counterpart.
std::optional<QVariant> LuaEngine::read(int index, int depth)
{
    lua_State *L = m_state;
    // A relative index would point elsewhere after the pushes below.
    index = lua_absindex(L, index);
    switch (lua_type(L, index)) {
    case LUA_TBOOLEAN:
        return QVariant(bool(lua_toboolean(L, index)));
    case LUA_TNUMBER:
        if (lua_isinteger(L, index))
            return QVariant(qint64(lua_tointeger(L, index)));
        return QVariant(double(lua_tonumber(L, index)));
    // The length comes from Lua, so zero bytes inside the string are kept.
    case LUA_TSTRING: {
        size_t length = 0;
        const char *text = lua_tolstring(L, index, &length);
        return QVariant(QString::fromUtf8(text, qsizetype(length)));
    }
    case LUA_TTABLE:
        break;
    default:
        return std::nullopt;
    }
    // A table at the depth limit becomes an empty map, which also ends the walk through a table
    // that contains itself.
    if (depth >= maxDepth || !lua_checkstack(L, 4))
        return QVariant(QVariantMap());
    QVariantMap named;
    QHash<lua_Integer, QVariant> numbered;
    qint64 entries = 0;
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
        // Counts every entry, also those skipped below, so that a table with anything unconverted
        // fails the list test.
        ++entries;
        const int keyType = lua_type(L, -2);
        // The type is tested first because lua_tolstring would turn a number key into a string in
        // place and confuse lua_next.
        if (keyType == LUA_TSTRING) {
            size_t length = 0;
            const char *key = lua_tolstring(L, -2, &length);
            if (auto v = read(-1, depth + 1))
                named.insert(QString::fromUtf8(key, qsizetype(length)), *v);
        } else if (keyType == LUA_TNUMBER && lua_isinteger(L, -2)) {
            if (auto v = read(-1, depth + 1))
                numbered.insert(lua_tointeger(L, -2), *v);
        }
        // Drops the value but keeps the key, from which lua_next continues.
        lua_pop(L, 1);
    }
    const lua_Integer length = lua_Integer(lua_rawlen(L, index));
    // {10, 20} has 2 entries, length 2 and 2 numbered values, and becomes a list. {10, 20, x = 1}
    // has 3 entries and a name, so it becomes a map of x alone. An empty table becomes an empty
    // map.
    if (entries > 0 && named.isEmpty() && length == entries && numbered.size() == entries) {
        QVariantList list;
        list.reserve(qsizetype(length));
        for (lua_Integer i = 1; i <= length; ++i)
            list.append(numbered.value(i));
        return QVariant(list);
    }
    return QVariant(named);
}

} // namespace orvelle
