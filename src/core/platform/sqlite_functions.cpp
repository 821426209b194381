#include "platform/sqlite_functions.h"

#include <cstring>
#include <new>
#include <sqlite3.h>
#include <string>

namespace orvelle {

namespace {

// LIKE ignores the case of the 26 ASCII letters only.
inline unsigned char folded(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

// What escaped_like takes from its pattern, kept for the statement's run while the pattern stays
// the same value (a bound parameter does).
struct LikePattern {
    bool tooLong = false;
    // "%literal%" with an ASCII literal: a match is then a run of ASCII bytes equal to it, so bytes
    // compare as LIKE's characters do, whatever text surrounds the run.
    bool isContains = false;
    std::string literal; // escapes taken out, letters folded
    // The byte of the literal the search looks for first: an '@' where the literal has one (once
    // in an address, where a list of them has quotes and letters many times).
    size_t anchor = 0;
};

LikePattern parsePattern(const unsigned char *p, int bytes, int lengthLimit)
{
    LikePattern pattern;
    pattern.tooLong = bytes > lengthLimit;
    if (*p++ != '%')
        return pattern;
    for (;;) {
        unsigned char c = *p++;
        if (c == '%') {
            pattern.isContains = *p == 0;
            break;
        }
        if (c == '_')
            break;
        if (c == '\\')
            c = *p++;
        if (c == 0 || c >= 0x80)
            break;
        pattern.literal += char(folded(c));
    }
    if (const size_t at = pattern.literal.find('@'); at != std::string::npos)
        pattern.anchor = at;
    return pattern;
}

// LIKE reads the text up to its first NUL, and so does this: the search never passes it.
bool containsFolded(const unsigned char *text, const LikePattern &pattern)
{
    const std::string &literal = pattern.literal;
    if (literal.empty())
        return true;
    const size_t anchor = pattern.anchor;
    const auto key = static_cast<unsigned char>(literal[anchor]);
    const bool letter = key >= 'a' && key <= 'z';
    const char keys[3] = {char(key), letter ? char(key - ('a' - 'A')) : '\0', '\0'};
    const auto *start = reinterpret_cast<const char *>(text);
    for (const char *s = start;; ++s) {
        s = letter ? s + std::strcspn(s, keys) : std::strchr(s, key);
        if (!s || *s == 0)
            return false;
        if (size_t(s - start) < anchor)
            continue;
        const char *candidate = s - anchor;
        size_t i = 0;
        while (i < literal.size() &&
               folded(static_cast<unsigned char>(candidate[i])) == static_cast<unsigned char>(literal[i]))
            ++i;
        if (i == literal.size())
            return true;
    }
}

enum class LikeResult { no, yes, null, failed };

// One pair, in LIKE's order: a NULL pattern gives NULL, a pattern over the length limit an error,
// and then a NULL text NULL.
LikeResult likePair(sqlite3_context *context, sqlite3_value **argv, int patternArg)
{
    const unsigned char *patternText = sqlite3_value_text(argv[patternArg]);
    if (!patternText)
        return LikeResult::null;
    LikePattern parsed;
    const auto *pattern = static_cast<const LikePattern *>(sqlite3_get_auxdata(context, patternArg));
    if (!pattern) {
        parsed = parsePattern(patternText, sqlite3_value_bytes(argv[patternArg]),
                              sqlite3_limit(sqlite3_context_db_handle(context), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1));
        pattern = &parsed;
        // SQLite may drop the copy at once (then the next row parses again).
        if (auto *kept = new (std::nothrow) LikePattern(parsed))
            sqlite3_set_auxdata(context, patternArg, kept, [](void *p) { delete static_cast<LikePattern *>(p); });
    }
    if (pattern->tooLong) {
        sqlite3_result_error(context, "LIKE or GLOB pattern too complex", -1);
        return LikeResult::failed;
    }
    const unsigned char *text = sqlite3_value_text(argv[patternArg - 1]);
    if (!text)
        return LikeResult::null;
    const bool match = pattern->isContains
        ? containsFolded(text, *pattern)
        : sqlite3_strlike(reinterpret_cast<const char *>(patternText), reinterpret_cast<const char *>(text), '\\') == 0;
    return match ? LikeResult::yes : LikeResult::no;
}

// As SQL's OR of the pairs' LIKEs, left to right: 1 at the first match, else NULL where one pair
// was NULL, else 0.
void escapedLike(sqlite3_context *context, int argc, sqlite3_value **argv)
{
    if (argc < 2 || argc % 2 != 0) {
        sqlite3_result_error(context, "escaped_like takes pairs of text and pattern", -1);
        return;
    }
    bool sawNull = false;
    for (int i = 1; i < argc; i += 2) {
        switch (likePair(context, argv, i)) {
        case LikeResult::yes:
            sqlite3_result_int(context, 1);
            return;
        case LikeResult::failed:
            return;
        case LikeResult::null:
            sawNull = true;
            break;
        case LikeResult::no:
            break;
        }
    }
    if (!sawNull)
        sqlite3_result_int(context, 0);
}

} // namespace

int registerSqlFunctions(sqlite3 *db)
{
    return sqlite3_create_function_v2(db, "escaped_like", -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                      nullptr, escapedLike, nullptr, nullptr, nullptr);
}

} // namespace orvelle
