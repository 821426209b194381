/*
 * Runs ICU regular expressions over Qt strings and reports matches as index pairs. The constructor
 * compiles the pattern; each matching method then aliases its input, creates a fresh matcher and
 * copies the bounds out before both go away. ICU errors are not reported to the caller: they end
 * in no match, a shortened list or the unchanged input.
 */
#include "markdown/icu_regex.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace orvelle::markdown {

namespace {
// A read-only alias of the QString's buffer: no copy, the QString must outlive it.
icu::UnicodeString alias(const QString &s)
{
    // The false argument tells ICU not to count on a terminating NUL; the explicit length bounds
    // the text.
    return icu::UnicodeString(false, reinterpret_cast<const UChar *>(s.utf16()), int32_t(s.size()));
}

// Reads the matcher's present position, so it must follow a successful find().
RegexMatch current(icu::RegexMatcher &m)
{
    RegexMatch match;
    const int count = m.groupCount();
    // groupCount() leaves out group 0, the whole match, hence the extra slot and the inclusive
    // loop.
    match.groups.reserve(count + 1);
    for (int g = 0; g <= count; ++g) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t s = m.start(g, status);
        const int32_t e = m.end(g, status);
        // ICU reports -1 for a group that took no part: (a)|(b) on "b" gives {0,1}, {-1,-1},
        // {0,1}.
        if (U_FAILURE(status) || s < 0)
            match.groups.append({-1, -1});
        else
            match.groups.append({s, e});
    }
    return match;
}
} // namespace

QString RegexMatch::group(const QString &input, int n) const
{
    if (!hasGroup(n))
        return QString();
    return input.mid(groups[n].first, groups[n].second - groups[n].first);
}

IcuRegex::IcuRegex(const QString &pattern)
{
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    // Unlike alias(), this constructor copies, so the pattern does not depend on the caller's
    // string.
    const icu::UnicodeString source(reinterpret_cast<const UChar *>(pattern.utf16()), int32_t(pattern.size()));
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(source, 0, parseError, status));
    // On failure m_pattern stays null, which each matching method tests first.
    if (U_SUCCESS(status))
        m_pattern = std::move(compiled);
}

// Defined here because the header only forward-declares RegexPattern, and deleting it needs the
// complete type.
IcuRegex::~IcuRegex() = default;

std::optional<RegexMatch> IcuRegex::firstMatch(const QString &input) const
{
    if (!m_pattern)
        return std::nullopt;
    // The matcher refers to this object instead of copying it, so it must be a named local
    // declared before the matcher.
    const icu::UnicodeString text = alias(input);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(m_pattern->matcher(text, status));
    // The second status check catches an error raised during the search itself.
    if (U_FAILURE(status) || !m->find(status) || U_FAILURE(status))
        return std::nullopt;
    return current(*m);
}

bool IcuRegex::matchesWhole(const QString &input) const
{
    if (!m_pattern)
        return false;
    const icu::UnicodeString text = alias(input);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(m_pattern->matcher(text, status));
    if (U_FAILURE(status))
        return false;
    const bool matched = m->matches(status);
    return U_SUCCESS(status) && matched;
}

QList<RegexMatch> IcuRegex::allMatches(const QString &input) const
{
    QList<RegexMatch> matches;
    if (!m_pattern)
        return matches;
    const icu::UnicodeString text = alias(input);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(m_pattern->matcher(text, status));
    if (U_FAILURE(status))
        return matches;
    // An error midway ends the loop and keeps the matches found so far.
    while (m->find(status) && U_SUCCESS(status))
        matches.append(current(*m));
    return matches;
}

QString IcuRegex::replaceAll(const QString &input, const QString &replacement) const
{
    if (!m_pattern)
        return input;
    const icu::UnicodeString text = alias(input);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(m_pattern->matcher(text, status));
    if (U_FAILURE(status))
        return input;
    // ICU gives "$" and "\" a meaning in the template, so literal ones must be escaped. A
    // reference to a group that does not exist sets an error, and the input comes back unchanged.
    const icu::UnicodeString templ(reinterpret_cast<const UChar *>(replacement.utf16()), int32_t(replacement.size()));
    const icu::UnicodeString out = m->replaceAll(templ, status);
    if (U_FAILURE(status))
        return input;
    return QString(reinterpret_cast<const QChar *>(out.getBuffer()), out.length());
}

} // namespace orvelle::markdown
