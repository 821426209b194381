/*
 * Splits a Markdown text into tables, fenced code blocks, images, videos and the prose that is
 * left over. The working copy shrinks step by step: tables and then code blocks give way to
 * numbered placeholders, media markup is cut out, the placeholders go, and the rest gets its line
 * breaks tidied. Media is looked up in the untouched input instead, so it is found inside lifted
 * blocks too. Patterns are function-local statics, built on first use and shared by later calls;
 * the parser keeps no other state between calls.
 */
#include "markdown/markdown_parser.h"

#include "markdown/icu_regex.h"
#include "platform/text.h"

#include <algorithm>

namespace orvelle::markdown {

namespace {

using Alignment = MarkdownTable::TableAlignment;

// U+FFFC, the object replacement character, frames each placeholder so that ordinary prose is
// unlikely to look like one. placeholderPattern spells the same code point out and must change
// with it.
constexpr QChar placeholderMark(u'\uFFFC');

QString tablePlaceholder(qsizetype k)
{
    return placeholderMark + QStringLiteral("TABLE_") + QString::number(k) + placeholderMark;
}

QString codePlaceholder(qsizetype k)
{
    return placeholderMark + QStringLiteral("CODE_BLOCK_") + QString::number(k) + placeholderMark;
}

QString trim(const QString &s)
{
    return text::trimmedSpaces(s);
}

// A lone "|" passes, since one character can be both start and end. Callers therefore check the
// length before they cut off the two bars.
bool framed(const QString &t)
{
    return t.startsWith(u'|') && t.endsWith(u'|');
}

// Group 1 is the optional language word, group 2 the body. The body is matched lazily up to the
// first line feed followed by three backticks, so two blocks in a row are not joined into one.
const IcuRegex &fencePattern()
{
    static const IcuRegex p(QStringLiteral(R"(```(\w+)?\s*\n([\s\S]*?)\n```)"));
    return p;
}

const IcuRegex &markdownImagePattern()
{
    static const IcuRegex p(QStringLiteral(R"(!\[([^\]]*)\]\(([^\)]+)\))"));
    return p;
}

const IcuRegex &htmlImagePattern()
{
    static const IcuRegex p(QStringLiteral(R"(<img[^>]+src=["']([^"']+)["'][^>]*>)"));
    return p;
}

const IcuRegex &htmlVideoPattern()
{
    static const IcuRegex p(QStringLiteral(R"(<video[^>]+src=["']([^"']+)["'][^>]*>)"));
    return p;
}

// This shape also matches markdownImagePattern, so isImageURL and isVideoURL decide where an entry
// lands: "![video](clip.mp4)" goes to the videos only, while an https address passes both tests
// and is listed twice.
const IcuRegex &markdownVideoPattern()
{
    static const IcuRegex p(QStringLiteral(R"(!\[video\]\(([^\)]+)\))"));
    return p;
}

const IcuRegex &alignmentPattern()
{
    static const IcuRegex p(QStringLiteral(R"((:?-{2,}:?))"));
    return p;
}

// The clean-up steps that start with a one-character class ([^\n] and the like) are hand-written
// scans: a regex engine tries such a pattern at every position of the text, tens of milliseconds
// each over a long document. Each scan finds the same leftmost, non-overlapping matches as the
// pattern in its comment, and puts a line break between the pattern's two groups.

bool isSpace(QChar c)
{
    // No white space lies outside the BMP, so a surrogate is never one.
    return c.unicode() < 0x80 ? c == u' ' || (c >= u'\t' && c <= u'\r') : text::isWhitespaceOrNewline(c.unicode());
}

// The text with a line feed put in before each position (ascending).
QString withBreaksAt(const QString &text, const QList<qsizetype> &positions)
{
    if (positions.isEmpty())
        return text;
    // Each position adds exactly one character, so the reserved size is the final one. For "a|b"
    // and position 1 the result is "a", a line feed, "|b".
    QString out;
    out.reserve(text.size() + positions.size());
    qsizetype from = 0;
    for (const qsizetype at : positions) {
        out += QStringView(text).mid(from, at - from);
        out += u'\n';
        from = at;
    }
    out += QStringView(text).mid(from);
    return out;
}

// ([^\n])(\n\s*\|): before a line feed that leads, past white space, to a "|".
QList<qsizetype> breaksBeforeBarLines(QStringView t)
{
    QList<qsizetype> at;
    const qsizetype n = t.size();
    qsizetype from = 0; // where the next match may start
    qsizetype q = 1;
    while (q < n) {
        // The pattern needs one character before the line feed, and that character must not belong
        // to the previous match, hence from + 1.
        q = t.indexOf(u'\n', std::max(q, from + 1));
        if (q < 0)
            break;
        if (t[q - 1] == u'\n') {
            ++q;
            continue;
        }
        qsizetype r = q + 1;
        while (r < n && isSpace(t[r]))
            ++r;
        if (r < n && t[r] == u'|') {
            // In "a\n|b" the line feed is at 1 and the bar at 2, so 1 is recorded and the bar line
            // ends up with a blank line above it.
            at.append(q);
            from = r + 1;
            q = from + 1;
        } else {
            // Every line feed up to r ends its white space at r too.
            q = r;
        }
    }
    return at;
}

// ([^\n\s])(\s*\|): after the last character that is not white space before a "|".
QList<qsizetype> breaksBeforeBars(QStringView t)
{
    QList<qsizetype> at;
    qsizetype from = 0;
    for (qsizetype b = t.indexOf(u'|'); b >= 0; b = t.indexOf(u'|', b + 1)) {
        qsizetype k = b;
        while (k > from && isSpace(t[k - 1]))
            --k;
        // Only white space, or nothing, lies between the last match and this bar, so no character
        // can start a match. from stays put because the bar itself may be that character for the
        // next one: "||" gets a break at 1.
        if (k == from)
            continue;
        at.append(k);
        from = b + 1;
    }
    return at;
}

// ([^\n])(MM[^M\n]+MM) for the marker M: before a strong run that is not at a line's start.
QList<qsizetype> breaksBeforeStrong(QStringView t, QChar marker)
{
    QList<qsizetype> at;
    const qsizetype n = t.size();
    qsizetype from = 0;
    qsizetype q = 1;
    while (q + 1 < n) {
        q = t.indexOf(marker, std::max(q, from + 1));
        if (q < 0 || q + 1 >= n)
            break;
        // A single marker starts no strong run, and a run already at a line's start needs no
        // break.
        if (t[q + 1] != marker || t[q - 1] == u'\n') {
            ++q;
            continue;
        }
        qsizetype r = q + 2;
        while (r < n && t[r] != marker && t[r] != u'\n')
            ++r;
        // At least one character must stand between the markers. In "a**b**" q is 1 and r stops at
        // 4, so the break goes in at 1 and the search resumes past the closing pair, at 6.
        if (r > q + 2 && r + 1 < n && t[r] == marker && t[r + 1] == marker) {
            at.append(q);
            from = r + 2;
            q = from + 1;
        } else {
            ++q;
        }
    }
    return at;
}

// Splits after an ideographic full stop only when text follows directly; one at the end of a line
// or of the text stays as it is.
const IcuRegex &fullStopPattern()
{
    static const IcuRegex p(QStringLiteral(R"(([。])([^\n\s]))"));
    return p;
}

const IcuRegex &blankLinesPattern()
{
    static const IcuRegex p(QStringLiteral(R"(\n{3,})"));
    return p;
}

bool isSeparator(const QString &t)
{
    if (!t.contains(u'-'))
        return false;
    // With a dash present, one colon or bar is enough and the other characters are not looked at.
    // The loop below thus only sees lines without either, where dashes and spaces pass: "--- ---"
    // does, "a-b" does not.
    if (t.contains(u':') || t.contains(u'|'))
        return true;
    for (const QChar c : t)
        if (c != u'-' && c != u':' && c != u'|' && c != u' ')
            return false;
    return true;
}

// Lifts the tables out in one pass over the lines; returns the working text.
QString liftTables(const QString &input, QList<MarkdownTable> &tables)
{
    const QStringList lines = input.split(u'\n');
    QStringList out;
    out.reserve(lines.size());
    qsizetype i = 0;
    while (i < lines.size()) {
        const QString header = trim(lines.at(i));
        const QStringList headerCells = framed(header) ? MarkdownParser::parseTableRow(header) : QStringList();
        // The bounds test has to come before lines.at(i + 1), as the header may be the last line.
        if (headerCells.isEmpty() || i + 1 >= lines.size() || !isSeparator(trim(lines.at(i + 1)))) {
            out.append(lines.at(i));
            ++i;
            continue;
        }
        const auto alignments = MarkdownParser::parseAlignments(trim(lines.at(i + 1)), headerCells.size());
        QList<QStringList> rows;
        qsizetype j = i + 2;
        for (; j < lines.size(); ++j) {
            const QString t = trim(lines.at(j));
            // A blank line does not end the table; rows may continue after it.
            if (t.isEmpty())
                continue;
            // Rejects "||", which is framed but has no room for a cell.
            if (!framed(t) || text::graphemeCount(t) < 3)
                break;
            const QStringList cells = MarkdownParser::parseTableRow(t);
            if (cells.isEmpty())
                break;
            rows.append(cells);
        }
        // A header and separator without rows remain text. Only the header is passed over, so the
        // separator line is tried as a header next.
        if (rows.isEmpty()) {
            out.append(lines.at(i));
            ++i;
            continue;
        }
        // The number is taken before the append, so placeholder k stands for tables[k].
        out.append(tablePlaceholder(tables.size()));
        tables.append(MarkdownTable{QUuid::createUuid(), headerCells, rows, alignments});
        // j is the first line that is not part of the table. Blank lines skipped on the way there
        // are dropped from the text.
        i = j;
    }
    return out.join(u'\n');
}

// The text without the given ranges (ascending, not overlapping), in one pass.
QString withoutRanges(const QString &text, const QList<std::pair<qsizetype, qsizetype>> &ranges)
{
    if (ranges.isEmpty())
        return text;
    QString out;
    out.reserve(text.size());
    qsizetype position = 0;
    for (const auto &[start, end] : ranges) {
        out += QStringView(text).mid(position, start - position);
        position = end;
    }
    out += QStringView(text).mid(position);
    return out;
}

// All ranges are collected against the unchanged text and cut in one go, so no removal shifts the
// position of a later one.
void removeAll(QString &working, const IcuRegex &pattern)
{
    QList<std::pair<qsizetype, qsizetype>> ranges;
    for (const RegexMatch &m : pattern.allMatches(working))
        ranges.append({m.start(), m.end()});
    working = withoutRanges(working, ranges);
}

const IcuRegex &placeholderPattern()
{
    static const IcuRegex p(QStringLiteral(R"(\x{FFFC}(CODE_BLOCK|TABLE)_(\d+)\x{FFFC})"));
    return p;
}

// Removes the placeholders of the blocks and tables that were lifted out (numbers below the
// counts); any other text of that shape stays.
void removePlaceholders(QString &working, qsizetype codeBlocks, qsizetype tables)
{
    QList<std::pair<qsizetype, qsizetype>> ranges;
    for (const RegexMatch &m : placeholderPattern().allMatches(working)) {
        bool ok = false;
        const qsizetype k = m.group(working, 2).toLongLong(&ok);
        const qsizetype count = m.group(working, 1) == u"TABLE" ? tables : codeBlocks;
        // A number too long for the integer type leaves ok false, and that text stays.
        if (ok && k < count)
            ranges.append({m.start(), m.end()});
    }
    working = withoutRanges(working, ranges);
}

// Expects lower-case input, and the extension must close the address: "a.png?x=1" does not match.
bool endsWithExtension(const QString &lower, std::initializer_list<const char16_t *> extensions)
{
    for (const char16_t *ext : extensions)
        if (lower.endsWith(u'.' + QString::fromUtf16(ext)))
            return true;
    return false;
}

} // namespace

MarkdownContent MarkdownParser::parse(const QString &markdown) const
{
    MarkdownContent content;
    QString working = liftTables(markdown, content.tables);

    // Code blocks: the last one in the text gets number 0. The text is rebuilt in one pass.
    const auto fences = fencePattern().allMatches(working);
    // Counted first, with the same test as the loop below, because numbers run backwards: three
    // blocks get placeholders 2, 1, 0, while codeBlocks keeps document order.
    qsizetype total = 0;
    for (const RegexMatch &m : fences)
        total += m.hasGroup(2) ? 1 : 0;
    QString rebuilt;
    rebuilt.reserve(working.size());
    qsizetype position = 0;
    qsizetype index = 0;
    for (const RegexMatch &m : fences) {
        if (!m.hasGroup(2))
            continue;
        const QString language = text::trimmed(m.group(working, 1));
        content.codeBlocks.append(MarkdownCodeBlock{QUuid::createUuid(), text::trimmed(m.group(working, 2)),
                                                    language.isEmpty() ? std::nullopt : std::optional(language)});
        rebuilt += QStringView(working).mid(position, m.start() - position);
        rebuilt += codePlaceholder(total - 1 - index);
        position = m.end();
        ++index;
    }
    rebuilt += QStringView(working).mid(position);
    working = std::move(rebuilt);

    // Markdown images are appended before HTML ones, so the list follows the kind of markup, not
    // the order in the document.
    for (const RegexMatch &m : markdownImagePattern().allMatches(markdown)) {
        const QString url = m.group(markdown, 2);
        if (isImageURL(url))
            content.images.append({QUuid::createUuid(), url, m.group(markdown, 1), MarkdownMedia::MediaType::image});
    }
    for (const RegexMatch &m : htmlImagePattern().allMatches(markdown)) {
        const QString url = m.group(markdown, 1);
        if (isImageURL(url))
            content.images.append({QUuid::createUuid(), url, std::nullopt, MarkdownMedia::MediaType::image});
    }
    for (const IcuRegex *pattern : {&htmlVideoPattern(), &markdownVideoPattern()}) {
        for (const RegexMatch &m : pattern->allMatches(markdown)) {
            const QString url = m.group(markdown, 1);
            if (isVideoURL(url))
                content.videos.append({QUuid::createUuid(), url, std::nullopt, MarkdownMedia::MediaType::video});
        }
    }
    // Media markup is removed even if its address passed neither test and was listed nowhere.
    for (const IcuRegex *pattern :
         {&markdownImagePattern(), &htmlImagePattern(), &htmlVideoPattern(), &markdownVideoPattern()})
        removeAll(working, *pattern);

    // After this the text no longer tells where a table or code block stood; callers reach them
    // only through the lists.
    removePlaceholders(working, content.codeBlocks.size(), content.tables.size());

    content.text = text::trimmed(normalizeText(working));
    return content;
}

// Returns an empty list for a line that is not framed, which liftTables reads as "not a table
// row". Empty cells are left out, so "| a | | b |" gives two cells and rows may differ in length
// from the header.
QStringList MarkdownParser::parseTableRow(const QString &line)
{
    const QString t = trim(line);
    if (!framed(t) || t.size() < 2)
        return {};
    QStringList cells;
    for (const QString &piece : t.mid(1, t.size() - 2).split(u'|')) {
        const QString cell = trim(piece);
        if (!cell.isEmpty())
            cells.append(cell);
    }
    return cells;
}

// Returns exactly columnCount entries: extra cells are cut and absent ones filled with none.
// "|:--|:-:|--:|" with three columns gives left, center, right.
QList<MarkdownTable::TableAlignment> MarkdownParser::parseAlignments(const QString &separator, qsizetype columnCount)
{
    const QString t = trim(separator);
    QStringList used;
    if (framed(t)) {
        used = parseTableRow(t).mid(0, columnCount);
    } else {
        // Without the outer bars the cells are found by their dashes, at least two each: ":--- |
        // ---:" gives left and right.
        for (const RegexMatch &m : alignmentPattern().allMatches(t)) {
            if (used.size() >= columnCount)
                break;
            used.append(trim(m.group(t, 0)));
        }
    }
    QList<Alignment> alignments;
    for (const QString &cell : used) {
        const bool starts = cell.startsWith(u':');
        const bool ends = cell.endsWith(u':');
        alignments.append(starts && ends ? Alignment::center
                              : ends     ? Alignment::right
                              : starts   ? Alignment::left
                                         : Alignment::none);
    }
    while (alignments.size() < columnCount)
        alignments.append(Alignment::none);
    return alignments;
}

// Any http or https address counts, whatever its ending; the extension matters for other
// addresses, such as relative paths.
bool MarkdownParser::isImageURL(const QString &url)
{
    const QString lower = url.toLower();
    if (endsWithExtension(lower, {u"jpg", u"jpeg", u"png", u"gif", u"webp", u"bmp", u"svg"}))
        return true;
    return lower.startsWith(u"data:image/") || lower.startsWith(u"http://") || lower.startsWith(u"https://");
}

bool MarkdownParser::isVideoURL(const QString &url)
{
    const QString lower = url.toLower();
    if (endsWithExtension(lower, {u"mp4", u"mov", u"avi", u"mkv", u"webm", u"m4v"}))
        return true;
    return lower.startsWith(u"data:video/") || lower.startsWith(u"http://") || lower.startsWith(u"https://");
}

QString MarkdownParser::normalizeText(const QString &input)
{
    QString out = withBreaksAt(input, breaksBeforeBarLines(input));
    out = withBreaksAt(out, breaksBeforeBars(out));
    out = fullStopPattern().replaceAll(out, QStringLiteral("$1\n$2"));
    out = withBreaksAt(out, breaksBeforeStrong(out, u'*'));
    out = withBreaksAt(out, breaksBeforeStrong(out, u'_'));
    // Has to run last, since the steps above pile up breaks: "a\n|b" gains one line feed from each
    // of the first two, and the three are reduced to two here.
    return blankLinesPattern().replaceAll(out, QStringLiteral("\n\n"));
}

} // namespace orvelle::markdown
