#pragma once
// Lua's pattern functions (string.find, match, gmatch, gsub) with a step budget. The stock ones
// backtrack in C without ever reaching the instruction hook, so a pattern like ("a*"):rep(12).."b"
// runs for minutes. These match exactly as Lua 5.4 does and call `budget` every few thousand
// matcher steps; the budget raises a Lua error once the run is out of time, which ends the match.
// Only trivial locals live in these frames: errors unwind them by longjmp.
struct lua_State;

namespace orvelle::lua_patterns {

// Called with the running state; returns normally while the run may go on, raises a Lua error
// otherwise. Must not change the stack.
using Budget = int (*)(lua_State *L);

// Matcher steps between two calls of the budget.
constexpr int stepsPerCheck = 4096;

// Replaces find, match, gmatch and gsub in the table at `index` (the string library).
void install(lua_State *L, int index, Budget budget);

} // namespace orvelle::lua_patterns
