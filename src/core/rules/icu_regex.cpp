#include "rules/icu_regex.h"

#include "platform/log.h"
#include "rules/link_text.h"

#include <unicode/uregex.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <QElapsedTimer>

#include <bitset>
#include <limits>
#include <memory>

namespace orvelle {

namespace {
constexpr char kComponent[] = "IcuRegex";

// The BMP characters whose full case folding is longer than one character (ß, ﬁ, İ, ...); all of
// them stand in [U+00DF, U+1FFF] or [U+FB00, U+FB17], so most text is cleared by a range test.
struct MultiFolding {
    std::bitset<65536> table;
    bool inRanges = true;

    MultiFolding()
    {
        for (UChar32 c = 0; c < 0x10000; ++c) {
            if (U_IS_SURROGATE(c))
                continue;
            const UChar in = UChar(c);
            UChar out[8];
            UErrorCode status = U_ZERO_ERROR;
            const int32_t n = u_strFoldCase(out, 8, &in, 1, U_FOLD_CASE_DEFAULT, &status);
            if (U_SUCCESS(status) && n > 1) {
                table.set(size_t(c));
                if (!isInRanges(char16_t(c)))
                    inRanges = false;
            }
        }
    }
    static bool isInRanges(char16_t c) { return (c >= 0xDF && c < 0x2000) || (c >= 0xFB00 && c < 0xFB18); }
};

const MultiFolding &multiFolding()
{
    static const auto folding = std::make_unique<MultiFolding>();
    return *folding;
}

bool holdsMultiFolding(const QString &subject)
{
    const MultiFolding &folding = multiFolding();
    const char16_t *data = reinterpret_cast<const char16_t *>(subject.utf16());
    const qsizetype size = subject.size();
    if (folding.inRanges) {
        // One vectorisable pass; only text with a character in the ranges is looked up.
        bool any = false;
        for (qsizetype i = 0; i < size; ++i)
            any |= MultiFolding::isInRanges(data[i]);
        if (!any)
            return false;
    }
    for (qsizetype i = 0; i < size; ++i)
        if (data[i] >= 0xDF && folding.table.test(data[i]))
            return true;
    return false;
}

bool isAscii(const QString &s)
{
    const char16_t *data = reinterpret_cast<const char16_t *>(s.utf16());
    char16_t wide = 0;
    for (qsizetype i = 0; i < s.size(); ++i)
        wide |= data[i];
    return wide < 0x80;
}

IcuRegex::Match matchOf(URegularExpression *re, int32_t groupCount, UErrorCode &status)
{
    IcuRegex::Match m;
    m.start = uregex_start(re, 0, &status);
    m.end = uregex_end(re, 0, &status);
    m.groups.reserve(groupCount);
    for (int32_t g = 1; g <= groupCount; ++g)
        m.groups.append({uregex_start(re, g, &status), uregex_end(re, g, &status)});
    return m;
}

} // namespace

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

IcuRegex::IcuRegex(const QString &pattern, bool caseInsensitive, const QStringList &leads, const QStringList &required)
    : m_source(pattern), m_caseInsensitive(caseInsensitive)
{
    const Qt::CaseSensitivity cs = caseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive;
    const auto literalOf = [&](const QString &text) {
        Literal literal{QStringMatcher(text, cs), {}};
        if (isAscii(text))
            literal.bytes = (caseInsensitive ? text.toLower() : text).toLatin1();
        return literal;
    };
    for (const QString &lead : leads)
        if (!lead.isEmpty())
            m_leads.append(literalOf(lead));
    for (const QString &literal : required)
        if (!literal.isEmpty())
            m_required.append(literalOf(literal));
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    m_pattern = uregex_open(reinterpret_cast<const UChar *>(pattern.utf16()), int32_t(pattern.size()),
                            caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, &parseError, &status);
    if (U_FAILURE(status)) {
        log::error("❌", kComponent, QStringLiteral("正则表达式无效: ") + pattern);
        m_pattern = nullptr;
    }
}

// What the literal searches need to know of one text, worked out once for all the patterns that
// search it one after the other (a report's patterns over one body). The copy keeps the body's
// storage alive, so a text sharing it is the same text.
struct IcuRegex::Text {
    QString subject;
    bool fits = false;  // no character folds to more than one
    bool ascii = false; // only ASCII: literals are looked for in the bytes below
    QByteArray bytes;   // the text as bytes
    QByteArray lowered; // and lower-cased
};

IcuRegex::Text &IcuRegex::cachedText()
{
    thread_local Text text;
    return text;
}

const IcuRegex::Text &IcuRegex::textOf(const QString &subject)
{
    Text &text = cachedText();
    if (subject.isSharedWith(text.subject) && subject.constData() == text.subject.constData() &&
        subject.size() == text.subject.size())
        return text;
    text.subject = subject;
    text.ascii = isAscii(subject);
    text.fits = text.ascii || !holdsMultiFolding(subject);
    text.bytes = text.ascii ? subject.toLatin1() : QByteArray();
    text.lowered = text.ascii ? linktext::loweredAscii(text.bytes) : QByteArray();
    return text;
}

void IcuRegex::releaseText()
{
    cachedText() = Text();
}

qsizetype IcuRegex::find(const Literal &literal, const Text &text, qsizetype from) const
{
    // ASCII compares as ASCII, case-insensitively on the lower-cased bytes: the same places, found
    // by the C library's search.
    if (text.ascii && !literal.bytes.isEmpty())
        return linktext::indexInBytes(m_caseInsensitive ? text.lowered : text.bytes, literal.bytes, from);
    return literal.exact.indexIn(text.subject, from);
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
    // A copy (shared strings): a search started from `visit` may look at another text.
    std::optional<Text> text;
    if (!m_leads.isEmpty() || !m_required.isEmpty())
        text = textOf(subject);
    const bool literalsFit = text && (!m_caseInsensitive || text->fits);
    if (literalsFit)
        for (const Literal &literal : m_required)
            if (find(literal, *text, 0) < 0)
                return;
    UErrorCode status = U_ZERO_ERROR;
    URegularExpression *re = uregex_clone(m_pattern, &status);
    if (U_FAILURE(status))
        return;
    const qsizetype limit = baseTimeLimit + subject.size() / charactersPerUnit;
    uregex_setTimeLimit(re, int32_t(qMin<qsizetype>(limit, std::numeric_limits<int32_t>::max())), &status);
    uregex_setText(re, reinterpret_cast<const UChar *>(subject.utf16()), int32_t(subject.size()), &status);
    const int32_t groupCount = uregex_groupCount(re, &status);
    if (!m_leads.isEmpty() && literalsFit) {
        // The engine tries each place a lead stands, in order, as its own search would.
        QList<qsizetype> next(m_leads.size(), -1);
        qsizetype from = 0;
        QElapsedTimer step;
        step.start();
        while (U_SUCCESS(status)) {
            qsizetype at = -1;
            for (qsizetype i = 0; i < m_leads.size(); ++i) {
                if (next[i] != -2 && next[i] < from) {
                    const qsizetype found = find(m_leads[i], *text, from);
                    next[i] = found < 0 ? -2 : found;
                }
                if (next[i] >= 0 && (at < 0 || next[i] < at))
                    at = next[i];
            }
            if (at < 0)
                break;
            if (!uregex_lookingAt64(re, at, &status)) {
                if (U_SUCCESS(status) && step.elapsed() >= limit)
                    status = U_REGEX_TIME_OUT;
                from = at + 1;
                continue;
            }
            const Match m = matchOf(re, groupCount, status);
            if (U_FAILURE(status) || !visit(m))
                break;
            from = std::max(m.end, at + 1);
            step.restart();
        }
    } else {
        while (U_SUCCESS(status) && uregex_findNext(re, &status)) {
            const Match m = matchOf(re, groupCount, status);
            if (U_FAILURE(status) || !visit(m))
                break;
        }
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
