#pragma once
// LuaEngine: the script runtime of the script rules, an embedded Lua 5.4 state in a sandbox.
// - Only the base, string, table, math and utf8 libraries are open, without dofile, loadfile,
//   load, require and string.dump; chunks load in text mode only (no precompiled code).
//   setmetatable refuses __gc: finalizers run with hooks off, outside every bound.
// - Every load and call runs under lua_pcall with an instruction-count hook, a wall-clock bound
//   (Limits) and an allocator cap on the whole state; a breach fails that operation. The pattern
//   functions of the string library are replaced by ones that count their steps against the
//   same bounds (lua_patterns.h). The host's
//   own pushes and reads are not capped, so no Lua error is ever raised outside lua_pcall.
// - loadFile reads only a regular file owned by the user, not group- or world-writable, of at
//   most maxFileBytes; links are not followed.
// Values cross as QVariant: nil is no value, Booleans, integers (qint64), numbers (double),
// texts (QString), a sequence table as a QVariantList and any other table as a QVariantMap
// with text keys (other keys dropped); tables nested deeper than 32 are cut.
//
// Main thread only; one instance per state. Not copyable.
#include "platform/result.h"

#include <QString>
#include <QVariant>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

struct lua_State;
struct lua_Debug;

namespace orvelle {

struct LuaError {
    QString message;
    QString description() const { return message; }
};

// The error vocabulary of the runtime, for callers that want to name the failing step.
class LuaEngineError
{
public:
    enum class Case { loadFailed, executionFailed, setGlobalFailed, functionNotFound, notInitialized };
    LuaEngineError(Case c, QString payload = {}) : m_case(c), m_payload(std::move(payload)) {}
    Case errorCase() const { return m_case; }
    const QString &payload() const { return m_payload; }
    QString description() const;

private:
    Case m_case;
    QString m_payload;
};

class LuaEngine
{
public:
    struct Limits {
        std::chrono::milliseconds wallClock{50};
        qint64 instructions = 50'000'000;
        size_t memoryBytes = 32u * 1024 * 1024;
        qint64 maxFileBytes = 1024 * 1024;
    };
    using NativeFunction = std::function<QVariant(const QVariantList &arguments)>;

    // A value made ready to cross (texts encoded, tables cut at the depth bound) on any thread, so
    // that only the pushing is left for the state's thread. Crosses as the value it was made from.
    struct PreparedValue {
        enum class Kind { nil, boolean, integer, number, text, map, list };
        Kind kind = Kind::nil;
        bool boolean = false;
        qint64 integer = 0;
        double number = 0;
        QByteArray text;                                           // text, or the keys of a map
        std::vector<std::pair<QByteArray, PreparedValue>> entries; // map
        std::vector<PreparedValue> items;                          // list
        int sizeHint = 0;                                          // of a map or list, before the cut
        friend bool operator==(const PreparedValue &, const PreparedValue &) = default;
    };
    static PreparedValue prepare(const QVariant &value);

    static LuaEngine &shared();
    explicit LuaEngine(Limits limits);
    LuaEngine();
    ~LuaEngine();
    LuaEngine(const LuaEngine &) = delete;
    LuaEngine &operator=(const LuaEngine &) = delete;

    // True once the state is open (always, unless the allocator refused the state itself).
    bool isInitialized() const { return m_state != nullptr; }

    Status<LuaError> loadFile(const QString &path);
    Status<LuaError> loadString(const QString &code);
    Result<std::optional<QVariant>, LuaError> callFunction(const QString &name, const QVariantList &arguments);
    // callFunction with arguments made ready beforehand.
    Result<std::optional<QVariant>, LuaError> callPrepared(const QString &name,
                                                           std::span<const PreparedValue> arguments);
    // Writes one call's arguments straight onto the state, as PreparedValue would cross them,
    // with every text encoded in one buffer kept from call to call: a script run per message
    // then makes no copy of the message on the heap besides the state's own.
    class Writer
    {
    public:
        void beginMap(int sizeHint);
        void beginList(int sizeHint);
        // Closes the table opened last.
        void end();
        // Before each value of a map.
        void key(QByteArrayView key);
        void text(QStringView text);
        void flag(bool value);
        void number(double value);

    private:
        friend class LuaEngine;
        explicit Writer(LuaEngine &engine) : m_engine(engine) {}
        void placed();
        LuaEngine &m_engine;
        std::vector<qint64> m_open; // per open table: a list's next index, 0 for a map
        int m_arguments = 0;
    };
    Result<std::optional<QVariant>, LuaError> callWritten(const QString &name,
                                                          const std::function<void(Writer &)> &write);
    Status<LuaError> setGlobal(const QString &name, const QVariant &value);
    Result<std::optional<QVariant>, LuaError> getGlobal(const QString &name);
    // Makes `function` callable from scripts under the global `name`. An exception it throws
    // becomes the two results nil and the error text.
    bool registerFunction(const QString &name, NativeFunction function);

    // Drops every script definition: a new sandboxed state (registered functions come along).
    void reset();

    const Limits &limits() const { return m_limits; }

private:
    struct Allocator;
    static void instructionHook(lua_State *L, lua_Debug *ar);
    // The pattern functions' share of the same bounds: a matcher step counts as an instruction.
    static int patternBudget(lua_State *L);
    static void charge(lua_State *L, qint64 steps);
    static int nativeTrampoline(lua_State *L);
    void open();
    static void *allocate(void *ud, void *ptr, size_t oldSize, size_t newSize);
    void close();
    Status<LuaError> runProtected(int arguments, int results);
    // Calls the global function `name` with the arguments `pushArguments` pushes (it returns how
    // many), after making room for `room` of them on the stack.
    Result<std::optional<QVariant>, LuaError> callWith(const QString &name, int room,
                                                       const std::function<int()> &pushArguments);
    Status<LuaError> loadChunk(const QByteArray &bytes, const QString &chunkName);
    void push(const QVariant &value);
    void push(const PreparedValue &value);
    static PreparedValue prepare(const QVariant &value, int depth);
    std::optional<QVariant> read(int index, int depth = 0);
    QString errorText(int status);

    Limits m_limits;
    std::unique_ptr<Allocator> m_allocator;
    lua_State *m_state = nullptr;
    std::vector<std::pair<QString, NativeFunction>> m_natives;
    bool m_running = false;
    qint64 m_executed = 0;
    std::chrono::steady_clock::time_point m_deadline;
    int m_breach = 0; // 0 none, 1 instructions, 2 time
    QByteArray m_textBuffer; // Writer's texts, encoded
};

} // namespace orvelle
