#pragma once
// IcuRegex: one ICU regular expression, compiled once, matched over a QString's UTF-16 units (so
// match positions are QString indexes). A pattern that does not compile matches nothing. The
// compiled pattern is immutable: one object may be shared by every thread (each match makes its
// own matcher). Matching runs with no flags, as the Markdown parsers' patterns are written.
#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

namespace orvelle::markdown {

struct RegexMatch {
    // Half-open UTF-16 bounds of the whole match and of each group; -1 for a group that did not
    // take part. groups[0] is the whole match.
    QList<std::pair<qsizetype, qsizetype>> groups;

    qsizetype start() const { return groups.value(0).first; }
    qsizetype end() const { return groups.value(0).second; }
    bool hasGroup(int n) const { return n < groups.size() && groups[n].first >= 0; }
    // The group's text in the matched input; empty when it did not take part.
    QString group(const QString &input, int n) const;
};

class IcuRegex
{
public:
    explicit IcuRegex(const QString &pattern);
    ~IcuRegex();
    IcuRegex(const IcuRegex &) = delete;
    IcuRegex &operator=(const IcuRegex &) = delete;

    bool isValid() const { return bool(m_pattern); }
    // The first match anywhere in input.
    std::optional<RegexMatch> firstMatch(const QString &input) const;
    // True when the whole input matches.
    bool matchesWhole(const QString &input) const;
    // Every match, left to right, not overlapping one another.
    QList<RegexMatch> allMatches(const QString &input) const;
    // Each match replaced by the template ("$1" is group 1); input unchanged when invalid.
    QString replaceAll(const QString &input, const QString &replacement) const;

private:
    std::unique_ptr<icu::RegexPattern> m_pattern;
};

} // namespace orvelle::markdown
