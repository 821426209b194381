/*
 * Runs Lua patterns as a backtracking matcher over raw bytes and offers it to scripts through four
 * C functions, each closed over the budget function. An entry function reads its arguments from
 * the Lua stack, fills a MatchState and calls match at successive subject positions until one
 * yields the end of a match. match and its helpers call each other recursively and share the
 * captures, the step countdown and the depth counter in that state. prepareState has to run first,
 * and restartState before each new attempt. A malformed pattern leaves by a Lua error, not by a
 * return value.
 */
#include "rules/lua_patterns.h"

#include <lua.hpp>

#include <cctype>
#include <cstddef>
#include <cstring>

namespace orvelle::lua_patterns {

namespace {

constexpr char escape = '%';
constexpr const char *specials = "^$*+?.([%-";
constexpr int maxCaptures = 32;
// Real capture lengths are zero or more, so two negative values can share the len field: -1 while
// the ')' is still to come, -2 for "()", which records only a position.
constexpr ptrdiff_t captureUnfinished = -1;
constexpr ptrdiff_t capturePosition = -2;
// Bounds the C stack: each nested match call takes one level, while a jump back to init takes
// none. The pattern "(a)" needs three: the outer call, one after '(' and one after ')'.
constexpr int maxMatchDepth = 200;

// char may be signed, and the cctype functions are undefined for negative values other than EOF,
// so bytes above 127 must be converted here first.
inline int uchar(char c)
{
    return static_cast<unsigned char>(c);
}

// The pointers reach into strings owned by Lua, so both strings must stay referenced while the
// state is in use. Lua ends its strings with a NUL, which makes the byte at srcEnd or patternEnd
// readable. Only capture entries below level are meaningful.
struct MatchState {
    const char *srcInit;
    const char *srcEnd;
    const char *patternEnd;
    lua_State *L;
    Budget budget;
    int stepsLeft;
    int matchDepth;
    unsigned char level;
    struct {
        const char *init;
        ptrdiff_t len;
    } capture[maxCaptures];
};

// The countdown is reset before the budget is called, because a budget that raises an error does
// not come back here.
inline void step(MatchState *ms)
{
    if (--ms->stepsLeft <= 0) {
        ms->stepsLeft = stepsPerCheck;
        ms->budget(ms->L);
    }
}

const char *match(MatchState *ms, const char *s, const char *p);

int checkCapture(MatchState *ms, int l)
{
    // Maps the digit to an index: '1' becomes 0. "%0" becomes -1 and is refused, as is a reference
    // to a capture that is still open, such as "(a%1)".
    l -= '1';
    if (l < 0 || l >= ms->level || ms->capture[l].len == captureUnfinished)
        return luaL_error(ms->L, "invalid capture index %%%d", l + 1);
    return l;
}

int captureToClose(MatchState *ms)
{
    int level = ms->level;
    // Searches from the newest capture down, so nested ones close innermost first: in "(a(b)c)"
    // the first ')' closes index 1 and the second index 0.
    for (level--; level >= 0; level--)
        if (ms->capture[level].len == captureUnfinished)
            return level;
    return luaL_error(ms->L, "invalid pattern capture");
}

// Returns the position just past one single-character item, where a repetition suffix may stand:
// for "%d+" that is the '+', for "[a-z]*" the '*'.
const char *classEnd(MatchState *ms, const char *p)
{
    switch (*p++) {
    case escape:
        if (p == ms->patternEnd)
            luaL_error(ms->L, "malformed pattern (ends with '%%')");
        return p + 1;
    case '[':
        if (*p == '^')
            p++;
        // The body runs before the test for ']', so a bracket directly after '[' or "[^" is a
        // member of the set: "[]]" matches ']'.
        do { // look for the closing ']'
            if (p == ms->patternEnd)
                luaL_error(ms->L, "malformed pattern (missing ']')");
            if (*(p++) == escape && p < ms->patternEnd)
                p++; // an escaped character, e.g. "%]"
        } while (*p != ']');
        return p + 1;
    default:
        return p;
    }
}

int matchClass(int c, int cl)
{
    int res;
    switch (std::tolower(cl)) {
    case 'a':
        res = std::isalpha(c);
        break;
    case 'c':
        res = std::iscntrl(c);
        break;
    case 'd':
        res = std::isdigit(c);
        break;
    case 'g':
        res = std::isgraph(c);
        break;
    case 'l':
        res = std::islower(c);
        break;
    case 'p':
        res = std::ispunct(c);
        break;
    case 's':
        res = std::isspace(c);
        break;
    case 'u':
        res = std::isupper(c);
        break;
    case 'w':
        res = std::isalnum(c);
        break;
    case 'x':
        res = std::isxdigit(c);
        break;
    default:
        // A character that names no class stands for itself, which is how "%." matches a plain
        // dot.
        return cl == c;
    }
    // An upper-case letter negates its class: for "%D" and '7', isdigit holds and the result turns
    // to 0.
    if (std::isupper(cl))
        res = !res;
    return res;
}

// p points at the '[' and ec at the closing ']'. sig is the answer for a member of the set, so
// "[^...]" swaps both outcomes.
int matchBracketClass(int c, const char *p, const char *ec)
{
    int sig = 1;
    if (*(p + 1) == '^') {
        sig = 0;
        p++;
    }
    while (++p < ec) {
        if (*p == escape) {
            p++;
            if (matchClass(c, uchar(*p)))
                return sig;
        } else if (*(p + 1) == '-' && p + 2 < ec) {
            // Both ends of a range are inclusive and compared as unsigned bytes. In "[a-c]" p
            // moves from 'a' to 'c', and 'b' lies between. In "[a-]" the '-' is the last member,
            // so it counts as a literal.
            p += 2;
            if (uchar(*(p - 2)) <= c && c <= uchar(*p))
                return sig;
        } else if (uchar(*p) == c) {
            return sig;
        }
    }
    return !sig;
}

int singleMatch(MatchState *ms, const char *s, const char *p, const char *ep)
{
    // Nothing matches one character at the end of the subject, not even '.', which also stops the
    // loops in maxExpand and minExpand.
    if (s >= ms->srcEnd)
        return 0;
    const int c = uchar(*s);
    switch (*p) {
    case '.':
        return 1;
    case escape:
        return matchClass(c, uchar(*(p + 1)));
    case '[':
        return matchBracketClass(c, p, ep - 1);
    default:
        return uchar(*p) == c;
    }
}

const char *matchBalance(MatchState *ms, const char *s, const char *p)
{
    if (p >= ms->patternEnd - 1)
        luaL_error(ms->L, "malformed pattern (missing arguments to '%%b')");
    if (s >= ms->srcEnd || *s != *p)
        return nullptr;
    const int b = *p;
    const int e = *(p + 1);
    int open = 1;
    while (++s < ms->srcEnd) {
        step(ms);
        // The closing character is tested first, so a pair of equal delimiters ends at the next
        // one instead of nesting. For "%b()" on "(a(b)c)x", open runs 1, 2, 1, 0 and the result
        // points at 'x'.
        if (*s == e) {
            if (--open == 0)
                return s + 1;
        } else if (*s == b) {
            open++;
        }
    }
    return nullptr;
}

// Counts the longest run first, then gives back one character at a time until the rest of the
// pattern fits. For "a*ab" on "aaab" i reaches 3, where "ab" fails, and succeeds at 2.
const char *maxExpand(MatchState *ms, const char *s, const char *p, const char *ep)
{
    ptrdiff_t i = 0;
    while (singleMatch(ms, s + i, p, ep)) {
        step(ms);
        i++;
    }
    // Longest first, then shorter.
    while (i >= 0) {
        const char *res = match(ms, s + i, ep + 1);
        if (res)
            return res;
        i--;
    }
    return nullptr;
}

// Tries the rest of the pattern before taking another character, so the shortest run wins. The
// nested match call counts a step in each round, so the loop needs no step of its own.
const char *minExpand(MatchState *ms, const char *s, const char *p, const char *ep)
{
    for (;;) {
        const char *res = match(ms, s, ep + 1);
        if (res)
            return res;
        if (!singleMatch(ms, s, p, ep))
            return nullptr;
        s++;
    }
}

const char *startCapture(MatchState *ms, const char *s, const char *p, ptrdiff_t what)
{
    const int level = ms->level;
    if (level >= maxCaptures)
        luaL_error(ms->L, "too many captures");
    ms->capture[level].init = s;
    ms->capture[level].len = what;
    ms->level = static_cast<unsigned char>(level + 1);
    const char *res = match(ms, s, p);
    // A failed continuation must drop the capture again, or the next alternative would see a group
    // that it never opened.
    if (!res)
        ms->level--;
    return res;
}

const char *endCapture(MatchState *ms, const char *s, const char *p)
{
    const int l = captureToClose(ms);
    ms->capture[l].len = s - ms->capture[l].init;
    const char *res = match(ms, s, p);
    // Reopens the capture on failure, so that backtracking can close it at another position.
    if (!res)
        ms->capture[l].len = captureUnfinished;
    return res;
}

const char *matchCapture(MatchState *ms, const char *s, int l)
{
    l = checkCapture(ms, l);
    // A position capture's -2 becomes a huge unsigned length here, so the size test below fails
    // and a back reference to it matches nothing.
    const size_t len = size_t(ms->capture[l].len);
    if (size_t(ms->srcEnd - s) >= len && std::memcmp(ms->capture[l].init, s, len) == 0)
        return s + len;
    return nullptr;
}

// %f[set] at s (p at the '['): the end of the set when the character before s is not in it and
// the one at s is, else null.
const char *frontierEnd(MatchState *ms, const char *s, const char *p)
{
    if (*p != '[')
        luaL_error(ms->L, "missing '[' after '%%f' in pattern");
    const char *ep = classEnd(ms, p);
    // A start offset does not hide the character before s, because srcInit is the start of the
    // whole subject. For "%f[%w]" on " hi" the frontier is at 'h': the space is outside the set
    // and 'h' inside.
    const char previous = (s == ms->srcInit) ? '\0' : *(s - 1);
    // At the end the subject's terminating NUL stands for the next character.
    if (!matchBracketClass(uchar(previous), p, ep - 1) && matchBracketClass(uchar(*s), p, ep - 1))
        return ep;
    return nullptr;
}

// Returns the end of the match of pattern p at s, or null. Sequential items loop through init;
// only choices that may need undoing recurse. Each such jump counts a step, so that long patterns
// reach the budget too.
const char *match(MatchState *ms, const char *s, const char *p)
{
    if (ms->matchDepth-- == 0)
        luaL_error(ms->L, "pattern too complex");
    step(ms);
init: // tail calls become jumps
    // The end is found by pointer, not by a NUL, so a pattern may contain zero bytes.
    if (p != ms->patternEnd) {
        switch (*p) {
        case '(':
            if (*(p + 1) == ')')
                s = startCapture(ms, s, p + 2, capturePosition);
            else
                s = startCapture(ms, s, p + 1, captureUnfinished);
            break;
        case ')':
            s = endCapture(ms, s, p + 1);
            break;
        case '$':
            // '$' is an anchor only as the last pattern character; elsewhere it matches itself.
            if (p + 1 != ms->patternEnd)
                goto dflt;
            s = (s == ms->srcEnd) ? s : nullptr;
            break;
        case escape:
            switch (*(p + 1)) {
            case 'b':
                s = matchBalance(ms, s, p + 2);
                if (s) {
                    p += 4;
                    step(ms);
                    goto init;
                }
                break;
            case 'f': {
                p += 2;
                if (const char *ep = frontierEnd(ms, s, p)) {
                    p = ep;
                    step(ms);
                    goto init;
                }
                s = nullptr;
                break;
            }
            default: // a back reference %0-%9, else an escaped character
                // A lone '%' at the end of the pattern also goes to dflt, where classEnd raises
                // the error.
                if (*(p + 1) < '0' || *(p + 1) > '9')
                    goto dflt;
                s = matchCapture(ms, s, uchar(*(p + 1)));
                if (s) {
                    p += 2;
                    step(ms);
                    goto init;
                }
                break;
            }
            break;
        default:
        dflt : {
            const char *ep = classEnd(ms, p);
            if (!singleMatch(ms, s, p, ep)) {
                if (*ep == '*' || *ep == '?' || *ep == '-') { // accepts the empty match
                    p = ep + 1;
                    step(ms);
                    goto init;
                }
                s = nullptr;
            } else {
                switch (*ep) {
                case '?': {
                    // Tries with the optional character first, then without it: "a?ab" on "ab"
                    // takes the 'a', fails on 'b' and starts over after the '?'.
                    const char *res = match(ms, s + 1, ep + 1);
                    if (res) {
                        s = res;
                    } else {
                        p = ep + 1;
                        step(ms);
                        goto init;
                    }
                    break;
                }
                case '+':
                    // The first repetition has already matched, so only the further ones are left
                    // to maxExpand.
                    s = maxExpand(ms, s + 1, p, ep);
                    break;
                case '*':
                    s = maxExpand(ms, s, p, ep);
                    break;
                case '-':
                    s = minExpand(ms, s, p, ep);
                    break;
                default:
                    s++;
                    p = ep;
                    step(ms);
                    goto init;
                }
            }
            break;
        }
        }
    }
    ms->matchDepth++;
    return s;
}

// With no captures, index 0 means the whole match from s to e. For a position capture the number
// is already pushed on return, so the caller must not push cap as well.
ptrdiff_t oneCapture(MatchState *ms, int i, const char *s, const char *e, const char **cap)
{
    if (i >= ms->level) {
        if (i != 0)
            luaL_error(ms->L, "invalid capture index %%%d", i + 1);
        *cap = s;
        return e - s;
    }
    const ptrdiff_t length = ms->capture[i].len;
    *cap = ms->capture[i].init;
    if (length == captureUnfinished)
        luaL_error(ms->L, "unfinished capture");
    else if (length == capturePosition)
        lua_pushinteger(ms->L, (ms->capture[i].init - ms->srcInit) + 1);
    return length;
}

void pushOneCapture(MatchState *ms, int i, const char *s, const char *e)
{
    const char *cap;
    const ptrdiff_t length = oneCapture(ms, i, s, e, &cap);
    if (length != capturePosition)
        lua_pushlstring(ms->L, cap, size_t(length));
}

int pushCaptures(MatchState *ms, const char *s, const char *e)
{
    // Without captures the whole match is the one result, unless s is null: find passes null
    // because it has already pushed the match's bounds.
    const int levels = (ms->level == 0 && s) ? 1 : ms->level;
    luaL_checkstack(ms->L, levels, "too many captures");
    for (int i = 0; i < levels; i++)
        pushOneCapture(ms, i, s, e);
    return levels;
}

// True when the pattern has no magic character, so it can be searched for as plain bytes.
bool noSpecials(const char *p, size_t length)
{
    size_t upto = 0;
    do {
        // strpbrk stops at a NUL, so each part is searched in turn: in "a\0%" the first pass sees
        // only "a" and the second starts at offset 2 and finds the '%'.
        if (std::strpbrk(p + upto, specials))
            return false;
        upto += std::strlen(p + upto) + 1; // an embedded NUL: look past it
    } while (upto <= length);
    return true;
}

void prepareState(MatchState *ms, lua_State *L, Budget budget, const char *s, size_t ls, const char *p, size_t lp)
{
    ms->L = L;
    ms->budget = budget;
    ms->stepsLeft = stepsPerCheck;
    ms->matchDepth = maxMatchDepth;
    ms->srcInit = s;
    ms->srcEnd = s + ls;
    ms->patternEnd = p + lp;
    ms->level = 0;
}

void restartState(MatchState *ms)
{
    ms->level = 0;
    // An error leaves match without restoring the depth, and a gmatch iterator can be called again
    // after it, so the depth is reset along with the captures.
    ms->matchDepth = maxMatchDepth;
}

// Turns a Lua position into a 1-based one of at least 1. Negative values count from the end: -2 in
// a subject of 5 gives 4, and -9 gives 1. Positions past the end are returned as they are, so
// callers must check them.
size_t startPosition(lua_Integer pos, size_t length)
{
    if (pos > 0)
        return size_t(pos);
    if (pos == 0)
        return 1;
    if (pos < -lua_Integer(length))
        return 1;
    return length + size_t(pos) + 1;
}

Budget budgetOf(lua_State *L, int upvalue)
{
    return reinterpret_cast<Budget>(lua_tocfunction(L, lua_upvalueindex(upvalue)));
}

int findOrMatch(lua_State *L, bool find)
{
    size_t ls, lp;
    const char *s = luaL_checklstring(L, 1, &ls);
    const char *p = luaL_checklstring(L, 2, &lp);
    const size_t init = startPosition(luaL_optinteger(L, 3, 1), ls) - 1;
    // A start equal to the length is allowed, since an empty match can still succeed at the end.
    if (init > ls) {
        luaL_pushfail(L);
        return 1;
    }
    if (find && (lua_toboolean(L, 4) || noSpecials(p, lp))) {
        // glibc's memmem is linear in the subject, so a plain search needs no budget.
        const void *found = lp == 0 ? s + init : ::memmem(s + init, ls - init, p, lp);
        if (found) {
            const char *at = static_cast<const char *>(found);
            lua_pushinteger(L, (at - s) + 1);
            lua_pushinteger(L, lua_Integer((at - s) + lp));
            return 2;
        }
    } else {
        MatchState ms;
        const char *s1 = s + init;
        const bool anchor = (*p == '^');
        if (anchor) {
            p++;
            lp--;
        }
        // Gets the whole subject rather than s1, so position captures count from its start
        // whatever the offset.
        prepareState(&ms, L, budgetOf(L, 1), s, ls, p, lp);
        do {
            restartState(&ms);
            if (const char *res = match(&ms, s1, p)) {
                if (find) {
                    lua_pushinteger(L, (s1 - s) + 1);
                    // The exclusive 0-based end equals the inclusive 1-based end: "l+" in "hello"
                    // has s1 at 2 and res at 4, giving 3 and 4.
                    lua_pushinteger(L, res - s);
                    return pushCaptures(&ms, nullptr, nullptr) + 2;
                }
                return pushCaptures(&ms, s1, res);
            }
        } while (s1++ < ms.srcEnd && !anchor);
    }
    luaL_pushfail(L);
    return 1;
}

int strFind(lua_State *L)
{
    return findOrMatch(L, true);
}

int strMatch(lua_State *L)
{
    return findOrMatch(L, false);
}

// Lives in a userdata held by the iterator closure. src is where the next search starts, and
// lastMatch the end of the previous match.
struct GMatchState {
    const char *src;
    const char *p;
    const char *lastMatch;
    MatchState ms;
};

int gmatchNext(lua_State *L)
{
    auto *gm = static_cast<GMatchState *>(lua_touserdata(L, lua_upvalueindex(3)));
    // The iterator may be resumed from another coroutine than the one that made it, so errors and
    // results must go to the current caller's state.
    gm->ms.L = L;
    for (const char *src = gm->src; src <= gm->ms.srcEnd; src++) {
        restartState(&gm->ms);
        const char *e = match(&gm->ms, src, gm->p);
        // Skips an empty match right where the last one ended: "%a*" on "ab" yields "ab" once,
        // without an extra empty text at the end.
        if (e && e != gm->lastMatch) {
            gm->src = gm->lastMatch = e;
            return pushCaptures(&gm->ms, src, e);
        }
    }
    return 0;
}

int strGmatch(lua_State *L)
{
    size_t ls, lp;
    const char *s = luaL_checklstring(L, 1, &ls);
    const char *p = luaL_checklstring(L, 2, &lp);
    size_t init = startPosition(luaL_optinteger(L, 3, 1), ls) - 1;
    const Budget budget = budgetOf(L, 1);
    lua_settop(L, 2); // the closure keeps both strings alive
    auto *gm = static_cast<GMatchState *>(lua_newuserdatauv(L, sizeof(GMatchState), 0));
    // Puts src past srcEnd, so the iterator's loop ends at once without a result.
    if (init > ls)
        init = ls + 1;
    prepareState(&gm->ms, L, budget, s, ls, p, lp);
    gm->src = s + init;
    gm->p = p;
    gm->lastMatch = nullptr;
    lua_pushcclosure(L, &gmatchNext, 3);
    return 1;
}

// Expands the replacement text: "%0" is the whole match, "%1" to "%9" are captures and "%%" is a
// percent sign. With "<%1>" and no captures, "%1" gives the whole match as well.
void addString(MatchState *ms, luaL_Buffer *b, const char *s, const char *e)
{
    lua_State *L = ms->L;
    size_t l;
    const char *news = lua_tolstring(L, 3, &l);
    const char *p;
    while ((p = static_cast<const char *>(std::memchr(news, escape, l))) != nullptr) {
        luaL_addlstring(b, news, size_t(p - news));
        p++;
        if (*p == escape) {
            luaL_addchar(b, *p);
        } else if (*p == '0') {
            luaL_addlstring(b, s, size_t(e - s));
        } else if (std::isdigit(uchar(*p))) {
            const char *cap;
            const ptrdiff_t length = oneCapture(ms, *p - '1', s, e, &cap);
            if (length == capturePosition)
                luaL_addvalue(b);
            else
                luaL_addlstring(b, cap, size_t(length));
        } else {
            luaL_error(L, "invalid use of '%c' in replacement string", escape);
        }
        l -= size_t(p + 1 - news);
        news = p + 1;
    }
    luaL_addlstring(b, news, l);
}

// Adds the replacement of one match; false when the match itself was kept.
bool addValue(MatchState *ms, luaL_Buffer *b, const char *s, const char *e, int replacementType)
{
    lua_State *L = ms->L;
    switch (replacementType) {
    case LUA_TFUNCTION: {
        lua_pushvalue(L, 3);
        const int n = pushCaptures(ms, s, e);
        lua_call(L, n, 1);
        break;
    }
    case LUA_TTABLE:
        pushOneCapture(ms, 0, s, e);
        lua_gettable(L, 3);
        break;
    default:
        addString(ms, b, s, e);
        return true;
    }
    if (!lua_toboolean(L, -1)) {
        // The value must leave the stack before the buffer is used again, because luaL_Buffer may
        // keep an item of its own on the top.
        lua_pop(L, 1);
        luaL_addlstring(b, s, size_t(e - s));
        return false;
    }
    if (!lua_isstring(L, -1))
        luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
    luaL_addvalue(b);
    return true;
}

int strGsub(lua_State *L)
{
    size_t srcl, lp;
    const char *src = luaL_checklstring(L, 1, &srcl);
    const char *p = luaL_checklstring(L, 2, &lp);
    const char *lastMatch = nullptr;
    const int replacementType = lua_type(L, 3);
    // The default allows one match at each position and one at the end: an empty pattern on
    // "hello" makes 6 replacements.
    const lua_Integer maxReplacements = luaL_optinteger(L, 4, lua_Integer(srcl) + 1);
    const bool anchor = (*p == '^');
    lua_Integer n = 0;
    bool changed = false;
    MatchState ms;
    luaL_Buffer b;
    luaL_argexpected(L,
                     replacementType == LUA_TNUMBER || replacementType == LUA_TSTRING ||
                         replacementType == LUA_TFUNCTION || replacementType == LUA_TTABLE,
                     3, "string/function/table");
    luaL_buffinit(L, &b);
    if (anchor) {
        p++;
        lp--;
    }
    prepareState(&ms, L, budgetOf(L, 1), src, srcl, p, lp);
    while (n < maxReplacements) {
        restartState(&ms);
        const char *e = match(&ms, src, p);
        if (e && e != lastMatch) {
            n++;
            // addValue stands on the left of the || so that it runs for each match, even once
            // changed is true.
            changed = addValue(&ms, &b, src, e, replacementType) || changed;
            src = lastMatch = e;
        } else if (src < ms.srcEnd) {
            // No usable match starts here, so one character is copied and the search moves on.
            // This also gets the loop past an empty match.
            luaL_addchar(&b, *src++);
        } else {
            break;
        }
        if (anchor)
            break;
    }
    if (!changed) {
        // When each match kept its text, the original string is returned and the buffer is
        // dropped.
        lua_pushvalue(L, 1);
    } else {
        luaL_addlstring(&b, src, size_t(ms.srcEnd - src));
        luaL_pushresult(&b);
    }
    lua_pushinteger(L, n);
    return 2;
}

} // namespace

void install(lua_State *L, int index, Budget budget)
{
    // The index is made absolute because the pushes below would shift a relative one. The budget
    // becomes upvalue 1 of each closure, where budgetOf reads it.
    index = lua_absindex(L, index);
    static const luaL_Reg functions[] = {
        {"find", &strFind},
        {"match", &strMatch},
        {"gmatch", &strGmatch},
        {"gsub", &strGsub},
    };
    for (const luaL_Reg &f : functions) {
        lua_pushcfunction(L, budget);
        lua_pushcclosure(L, f.func, 1);
        lua_setfield(L, index, f.name);
    }
}

} // namespace orvelle::lua_patterns
