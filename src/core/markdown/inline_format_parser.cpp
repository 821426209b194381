/*
 * Finds formatted spans by running one regular expression per notation over the complete text and
 * then settling the overlaps. Each row of the pattern table contributes candidates, formulas only
 * after passing containsMathSyntax(); the candidates are sorted by start, and a single pass drops
 * those that begin inside a kept span. Spans are not parsed again, so the inner text may still
 * contain markers of another format.
 */
#include "markdown/inline_format_parser.h"

#include "markdown/icu_regex.h"

#include <algorithm>
#include <array>

namespace orvelle::markdown {

namespace {

using Kind = InlineFormatType::Kind;

struct PatternRow {
    const char16_t *pattern;
    Kind kind;
};

// Collection order matters: among candidates with one start, the earlier row wins.
constexpr std::array<PatternRow, 7> patternRows{{
    {uR"(\*\*([^*]+)\*\*)", Kind::bold},
    {uR"(__([^_]+)__)", Kind::bold},
    {uR"(\*([^*]+)\*)", Kind::italic},
    {uR"((?<!\w)_([^_]+)_(?!\w))", Kind::italic},
    {uR"(`([^`]+)`)", Kind::code},
    {uR"(\[([^\]]*)\]\(([^\)]*)\))", Kind::link},
    {uR"((?<!\$)\$([^$]+?)\$(?!\$))", Kind::inlineLatex},
}};

// Compiles the table on first use; entry i belongs to row i of patternRows. IcuRegex cannot be
// copied, so the array holds pointers, and these are never deleted and stay valid until the
// process ends.
const std::array<IcuRegex *, 7> &patterns()
{
    static const std::array<IcuRegex *, 7> compiled = [] {
        std::array<IcuRegex *, 7> all{};
        for (size_t i = 0; i < patternRows.size(); ++i)
            all[i] = new IcuRegex(QString::fromUtf16(patternRows[i].pattern));
        return all;
    }();
    return compiled;
}

// The lone backslash already accepts any LaTeX command.
constexpr std::array<const char16_t *, 35> mathStrings{
    u"\\",      u"+",      u"-",     u"*",        u"/",       u"=",       u"^",       u"_",         u"{",
    u"}",       u"\\frac", u"\\sum", u"\\int",    u"\\sqrt",  u"\\alpha", u"\\beta",  u"\\gamma",   u"\\pi",
    u"\\theta", u"\\sin",  u"\\cos", u"\\tan",    u"\\log",   u"\\ln",    u"\\infty", u"\\partial", u"\\nabla",
    u"\\leq",   u"\\geq",  u"\\neq", u"\\approx", u"\\times", u"\\div",   u"\\pm",    u"\\mp"};

// Each symbol is a single UTF-16 unit, so comparing one QChar at a time is enough; the loop over
// them stops at the terminating zero.
constexpr char16_t mathSymbols[] = u"∫∑∏√αβγδπθλμσΩ±≤≥≠≈×÷∞∂∇";

} // namespace

// In "$5 and $10" the candidate content is "5 and ", which holds no listed string or symbol, so it
// stays plain. "$x$" stays plain for the same reason, while "$x^2$" passes.
bool containsMathSyntax(const QString &content)
{
    for (const char16_t *s : mathStrings)
        if (content.contains(QStringView(s)))
            return true;
    for (const char16_t *c = mathSymbols; *c; ++c)
        if (content.contains(QChar(*c)))
            return true;
    return false;
}

QList<InlineFormatSegment> parseInlineFormats(const QString &text)
{
    QList<InlineFormatSegment> candidates;
    if (text.isEmpty())
        return candidates;
    for (size_t row = 0; row < patternRows.size(); ++row) {
        const Kind kind = patternRows[row].kind;
        for (const RegexMatch &m : patterns()[row]->allMatches(text)) {
            // Guarantees that later code sees a non-empty range inside the text and a captured
            // group 1. The group itself may be empty, as in a link without text.
            if (m.start() < 0 || m.end() <= m.start() || m.end() > text.size() || !m.hasGroup(1))
                continue;
            if (kind == Kind::link && !m.hasGroup(2))
                continue;
            const QString inner = m.group(text, 1);
            if (kind == Kind::inlineLatex && !containsMathSyntax(inner))
                continue;
            InlineFormatSegment segment;
            segment.type.kind = kind;
            if (kind == Kind::link) {
                segment.type.text = inner;
                segment.type.url = m.group(text, 2);
            }
            segment.text = inner;
            segment.start = m.start();
            segment.end = m.end();
            candidates.append(std::move(segment));
        }
    }
    // Fewer than two candidates cannot overlap or be out of order.
    if (candidates.size() < 2)
        return candidates;
    // Candidates arrive grouped by row, and the stable sort preserves that order among equal
    // starts, which gives the table its priority.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const InlineFormatSegment &a, const InlineFormatSegment &b) { return a.start < b.start; });
    // Sorted by start, a candidate overlaps a kept segment exactly when it starts before the last
    // kept one ends.
    QList<InlineFormatSegment> kept;
    qsizetype lastEnd = -1;
    for (InlineFormatSegment &c : candidates) {
        // For "**a**" bold covers 0 to 5 and italic also matches at 1 to 4; 1 is below 5, so
        // italic is dropped. A span starting exactly at lastEnd is kept, because ends are
        // exclusive: "*a*`b`" gives 0 to 3 and 3 to 6.
        if (!kept.isEmpty() && c.start < lastEnd)
            continue;
        lastEnd = c.end;
        kept.append(std::move(c));
    }
    return kept;
}

} // namespace orvelle::markdown
