#include "rules/icu_regex.h"

#include "platform/log.h"

#include <unicode/uregex.h>

#include <limits>

namespace orvelle {

namespace {
constexpr char kComponent[] = "IcuRegex";
}

bool IcuRegex::Match::hasGroup(int n) const
{
    return n >= 1 && n <= groups.size() && groups.at(n - 1).first >= 0;
}

QString IcuRegex::Match::group(const QString &subject, int n) const
{
    if (!hasGroup(n))
        return {};
    const auto [b, e] = groups.at(n - 1);
    return subject.mid(b, e - b);
}

IcuRegex::IcuRegex(const QString &pattern, bool caseInsensitive) : m_source(pattern)
{
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    m_pattern = uregex_open(reinterpret_cast<const UChar *>(pattern.utf16()), int32_t(pattern.size()),
                            caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, &parseError, &status);
    if (U_FAILURE(status)) {
        log::error("❌", kComponent, QStringLiteral("正则表达式无效: ") + pattern);
        m_pattern = nullptr;
    }
}

IcuRegex::~IcuRegex()
{
    if (m_pattern)
        uregex_close(m_pattern);
}

void IcuRegex::forEach(const QString &subject, const std::function<bool(const Match &)> &visit) const
{
    if (!m_pattern || subject.isEmpty())
        return;
    UErrorCode status = U_ZERO_ERROR;
    URegularExpression *re = uregex_clone(m_pattern, &status);
    if (U_FAILURE(status))
        return;
    const qsizetype limit = baseTimeLimit + subject.size() / charactersPerUnit;
    uregex_setTimeLimit(re, int32_t(qMin<qsizetype>(limit, std::numeric_limits<int32_t>::max())), &status);
    uregex_setText(re, reinterpret_cast<const UChar *>(subject.utf16()), int32_t(subject.size()), &status);
    const int32_t groupCount = uregex_groupCount(re, &status);
    while (U_SUCCESS(status) && uregex_findNext(re, &status)) {
        Match m;
        m.start = uregex_start(re, 0, &status);
        m.end = uregex_end(re, 0, &status);
        m.groups.reserve(groupCount);
        for (int32_t g = 1; g <= groupCount; ++g)
            m.groups.append({uregex_start(re, g, &status), uregex_end(re, g, &status)});
        if (U_FAILURE(status) || !visit(m))
            break;
    }
    if (status == U_REGEX_TIME_OUT)
        log::warning("⚠️", kComponent, QStringLiteral("匹配超时，停止查找: ") + m_source.left(40));
    uregex_close(re);
}

std::optional<IcuRegex::Match> IcuRegex::first(const QString &subject) const
{
    std::optional<Match> found;
    forEach(subject, [&found](const Match &m) {
        found = m;
        return false;
    });
    return found;
}

qsizetype IcuRegex::count(const QString &subject) const
{
    qsizetype n = 0;
    forEach(subject, [&n](const Match &) {
        ++n;
        return true;
    });
    return n;
}

QString IcuRegex::replaced(const QString &subject, const QString &replacement) const
{
    QString out;
    qsizetype last = 0;
    bool any = false;
    forEach(subject, [&](const Match &m) {
        any = true;
        out += QStringView(subject).mid(last, m.start - last);
        out += replacement;
        last = m.end;
        return true;
    });
    if (!any)
        return subject;
    out += QStringView(subject).mid(last);
    return out;
}

} // namespace orvelle
