#include "ui/reader/icu_pattern.h"

#include "platform/log.h"

#include <QElapsedTimer>
#include <unicode/uregex.h>

namespace orvelle::ui {

namespace {
// Steps of the match engine per search (ICU counts them in units of its inner loop), and the wall
// time one whole step (every search over the text) may take before it is given up.
constexpr int32_t stepLimit = 20000;
constexpr qint64 stepBudgetMs = 300;

struct Budget {
    QElapsedTimer started;
};

UBool withinBudget(const void *context, int32_t)
{
    return static_cast<const Budget *>(context)->started.elapsed() < stepBudgetMs;
}
} // namespace

QStringView IcuPattern::Match::group(const QString &text, int n) const
{
    if (n >= groups.size() || groups.at(n).first < 0)
        return {};
    return QStringView(text).mid(groups.at(n).first, groups.at(n).second - groups.at(n).first);
}

IcuPattern::IcuPattern(const QString &pattern, unsigned options)
{
    uint32_t flags = 0;
    if (options & caseInsensitive)
        flags |= UREGEX_CASE_INSENSITIVE;
    if (options & dotAll)
        flags |= UREGEX_DOTALL;
    UErrorCode status = U_ZERO_ERROR;
    UParseError parse;
    m_regex =
        uregex_open(reinterpret_cast<const UChar *>(pattern.utf16()), int32_t(pattern.size()), flags, &parse, &status);
    if (U_FAILURE(status)) {
        log::warning("⚠️", "EmailBodyWebView",
                     QStringLiteral("正则编译失败: ") + QString::fromLatin1(u_errorName(status)));
        if (m_regex)
            uregex_close(m_regex);
        m_regex = nullptr;
        return;
    }
    uregex_setTimeLimit(m_regex, stepLimit, &status);
}

IcuPattern::~IcuPattern()
{
    if (m_regex)
        uregex_close(m_regex);
}

std::optional<QList<IcuPattern::Match>> IcuPattern::matches(const QString &text) const
{
    if (!m_regex)
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    uregex_setText(m_regex, reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()), &status);
    const int32_t groupCount = uregex_groupCount(m_regex, &status);
    if (U_FAILURE(status))
        return std::nullopt;
    Budget budget;
    budget.started.start();
    uregex_setMatchCallback(m_regex, withinBudget, &budget, &status);
    QList<Match> found;
    while (uregex_findNext(m_regex, &status)) {
        if (budget.started.elapsed() >= stepBudgetMs) {
            status = U_REGEX_STOPPED_BY_CALLER;
            break;
        }
        Match m;
        m.groups.reserve(groupCount + 1);
        for (int32_t g = 0; g <= groupCount; ++g)
            m.groups.append({uregex_start(m_regex, g, &status), uregex_end(m_regex, g, &status)});
        found.append(std::move(m));
    }
    // Detach from the text, which the caller owns.
    UErrorCode reset = U_ZERO_ERROR;
    uregex_setText(m_regex, u"", 0, &reset);
    uregex_setMatchCallback(m_regex, nullptr, nullptr, &reset);
    if (U_FAILURE(status)) {
        log::warning("⚠️", "EmailBodyWebView",
                     QStringLiteral("正则步骤已跳过: ") + QString::fromLatin1(u_errorName(status)));
        return std::nullopt;
    }
    return found;
}

QString expandTemplate(const QString &replacement, const QString &text, const IcuPattern::Match &match)
{
    QString out;
    for (qsizetype i = 0; i < replacement.size(); ++i) {
        const QChar c = replacement.at(i);
        if (c == u'$' && i + 1 < replacement.size() && replacement.at(i + 1).isDigit()) {
            out.append(match.group(text, replacement.at(i + 1).digitValue()));
            ++i;
            continue;
        }
        out.append(c);
    }
    return out;
}

QString IcuPattern::replaceAll(const QString &text, const std::function<QString(const Match &)> &replace) const
{
    const std::optional<QList<Match>> found = matches(text);
    if (!found || found->isEmpty())
        return text;
    QString out;
    out.reserve(text.size());
    qsizetype copied = 0;
    for (const Match &m : *found) {
        out.append(QStringView(text).mid(copied, m.start() - copied));
        out.append(replace(m));
        copied = m.end();
    }
    out.append(QStringView(text).mid(copied));
    return out;
}

QString IcuPattern::replaceAll(const QString &text, const QString &replacement) const
{
    return replaceAll(text, [&](const Match &m) -> QString { return expandTemplate(replacement, text, m); });
}

QString IcuPattern::replaceFirst(const QString &text, const QString &replacement) const
{
    const std::optional<QList<Match>> found = matches(text);
    if (!found || found->isEmpty())
        return text;
    const Match &m = found->constFirst();
    return text.left(m.start()) + expandTemplate(replacement, text, m) + text.mid(m.end());
}

} // namespace orvelle::ui
