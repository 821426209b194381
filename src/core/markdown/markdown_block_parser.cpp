/*
 * Turns Markdown text into a flat list of block elements, where only lists carry children. The
 * input is shortened if too long, split into lines and stripped of a leading "---" block;
 * BlockWalk then classifies the line at its index, lets that block consume its lines and continues
 * at the index returned. The order of the tests decides which block a line becomes. Lines are
 * compared in trimmed form, so indentation does not create nesting. The single-line parsers at the
 * end serve the walk and can also be called alone.
 */
#include "markdown/markdown_block_parser.h"

#include "markdown/icu_regex.h"
#include "platform/log.h"
#include "platform/text.h"

namespace orvelle::markdown {

namespace {

using Kind = MarkdownElementType::Kind;

// The box may be empty or hold x or X, and spaces are optional: "- [ ] a" and "-[]a" both match.
// "- [y] a" does not and becomes an ordinary bullet.
const IcuRegex &checkboxPattern()
{
    static const IcuRegex p(QStringLiteral(R"(^\s*-\s*\[\s*([xX]?)\s*\]\s*(.*)$)"));
    return p;
}

// The space after the dot is required, so a trimmed line holding just "1." is not a list item.
const IcuRegex &numberedPattern()
{
    static const IcuRegex p(QStringLiteral(R"(^\d+\. )"));
    return p;
}

const IcuRegex &imagePattern()
{
    static const IcuRegex p(QStringLiteral(R"(!\[([^\]]*)\]\(([^\)]*)\))"));
    return p;
}

const IcuRegex &linkPattern()
{
    static const IcuRegex p(QStringLiteral(R"(\[([^\]]*)\]\(([^\)]*)\))"));
    return p;
}

const IcuRegex &wholeLinkPattern()
{
    static const IcuRegex p(QStringLiteral(R"(^\[[^\]]*\]\([^\)]*\)$)"));
    return p;
}

bool isNewline(QChar c)
{
    const char16_t u = c.unicode();
    // The range covers line feed, vertical tab, form feed and carriage return; the others are next
    // line, line separator and paragraph separator.
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// Every line-break character ends a line on its own.
QStringList splitLines(const QString &text)
{
    QStringList lines;
    qsizetype begin = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isNewline(text.at(i))) {
            lines.append(text.mid(begin, i - begin));
            begin = i + 1;
        }
    }
    // The tail is appended even when empty, so the result has at least one line, which
    // parseMarkdownElements() needs for lines.first().
    lines.append(text.mid(begin));
    return lines;
}

QString trim(const QString &s)
{
    return text::trimmedSpaces(s);
}

bool isBulletLine(const QString &t)
{
    return t.startsWith(u"- ") || t.startsWith(u"* ") || t.startsWith(u"+ ");
}

// Fewer than n graphemes; walks at most n of them.
bool hasFewerGraphemesThan(const QString &s, qsizetype n)
{
    // A grapheme takes at least one UTF-16 unit, so a shorter string can be answered without
    // walking it.
    if (s.size() < n)
        return true;
    qsizetype count = 0;
    text::forEachGrapheme(s, [&](qsizetype, qsizetype) { return ++count < n; });
    return count < n;
}

// The UTF-16 length of the first `limit` graphemes, or -1 when s has no more than `limit`.
qsizetype cutPosition(const QString &s, qsizetype limit)
{
    if (s.size() <= limit)
        return -1;
    qsizetype count = 0;
    qsizetype cut = -1;
    text::forEachGrapheme(s, [&](qsizetype, qsizetype end) {
        ++count;
        if (count == limit) {
            cut = end;
            return false;
        }
        return true;
    });
    // When the cut falls at the very end, the text has exactly `limit` graphemes and nothing needs
    // removing.
    return cut >= 0 && cut < s.size() ? cut : -1;
}

MarkdownElement paragraphChild(const QString &content)
{
    return MarkdownElement{MarkdownElementType::simple(Kind::paragraph), content, std::nullopt};
}

// Keeps a reference to the lines, so the list must outlive the walker. Each step returns an index
// greater than the one it was given, which is what makes run() end.
class BlockWalk
{
public:
    BlockWalk(const QStringList &lines, qsizetype lineLimit) : m_lines(lines), m_limit(lineLimit)
    {
        m_result.reserve(50);
    }

    QList<MarkdownElement> run(qsizetype start)
    {
        qsizetype i = start;
        // Once the element limit is reached, the remaining lines are left out of the result.
        while (m_result.size() < markdownElementLimit && i < m_limit)
            i = step(i);
        return m_result;
    }

private:
    qsizetype step(qsizetype i)
    {
        const QString t = trim(m_lines.at(i));
        if (t.isEmpty())
            return i + 1;
        if (t.startsWith(u'#')) {
            // Counts all leading "#" without a cap and needs no space after them: "##a" is a level
            // 2 heading with text "a".
            qsizetype level = 0;
            while (level < t.size() && t.at(level) == u'#')
                ++level;
            add(MarkdownElementType::heading(int(std::min<qsizetype>(level, INT_MAX))), trim(t.mid(level)));
            return i + 1;
        }
        // Only a line that is exactly "$$" opens a formula block; "$$x$$" on one line goes on to
        // the later tests.
        if (t == u"$$")
            return fenced(i, MarkdownElementType::simple(Kind::latexBlock),
                          [](const QString &u) { return u == u"$$"; });
        if (t.startsWith(u"```")) {
            const QString language = trim(t.mid(3));
            return fenced(i,
                          MarkdownElementType::codeBlock(language.isEmpty() ? std::nullopt : std::optional(language)),
                          [](const QString &u) { return u.startsWith(u"```"); });
        }
        // Each quoted line becomes its own element and loses one marker, so ">> a" is stored as ">
        // a".
        if (t.startsWith(u'>')) {
            add(MarkdownElementType::simple(Kind::blockquote), trim(t.mid(1)));
            return i + 1;
        }
        if (t.startsWith(u"---") || t.startsWith(u"***")) {
            add(MarkdownElementType::simple(Kind::horizontalRule), QString());
            return i + 1;
        }
        // Must come before the bullet test, since "- [x] a" also starts with "- ". Content is
        // rewritten to a uniform prefix: "- [X]  a" becomes "[x] a", and an empty box becomes "[ ]
        // ".
        if (parseCheckboxItem(t))
            return list(i, Kind::checkboxList, [](const QString &u) -> std::optional<QString> {
                const auto item = parseCheckboxItem(u);
                if (!item)
                    return std::nullopt;
                return (item->isChecked ? QStringLiteral("[x] ") : QStringLiteral("[ ] ")) + item->text;
            });
        // Once a bullet list is open, a checkbox line also counts as a bullet and keeps its box as
        // text. The reverse does not hold: a plain bullet ends a checkbox list.
        if (isBulletLine(t))
            return list(i, Kind::bulletList, [](const QString &u) -> std::optional<QString> {
                if (!isBulletLine(u))
                    return std::nullopt;
                return trim(u.mid(2));
            });
        if (numberedPattern().firstMatch(t))
            return list(i, Kind::numberedList, [](const QString &u) -> std::optional<QString> {
                const auto m = numberedPattern().firstMatch(u);
                if (!m)
                    return std::nullopt;
                // The match ends after the space, so "12. a" is cut at 4 and leaves "a"; the
                // number itself is not stored.
                return trim(u.mid(m->end()));
            });
        if (t.contains(u'|')) {
            // A "|" alone proves nothing. If parseTable() refuses, the line goes on to the image,
            // link and paragraph tests.
            if (const auto table = parseTable(m_lines, i)) {
                add(MarkdownElementType::table(table->headers, table->rows), QString());
                return table->endIndex;
            }
        }
        // An image anywhere in the line claims the whole line, whose full text is kept as content.
        // Because this runs before the link test, "[![a](b)](c)" becomes an image.
        if (const auto image = parseImage(t)) {
            add(MarkdownElementType::image(image->url, image->altText), t);
            return i + 1;
        }
        if (const auto link = parseLinkLine(t)) {
            add(MarkdownElementType::link(link->text, link->url), t);
            return i + 1;
        }
        return paragraph(i, t);
    }

    void add(MarkdownElementType type, const QString &content,
             std::optional<QList<MarkdownElement>> children = std::nullopt)
    {
        m_result.append(MarkdownElement{std::move(type), content, std::move(children)});
    }

    // The closing test sees trimmed lines, but the body collects the untrimmed ones so that
    // indentation inside code survives. Line i, the opening fence, is not part of the body.
    template<typename IsClosing> qsizetype fenced(qsizetype i, MarkdownElementType type, IsClosing isClosing)
    {
        QString body;
        qsizetype j = i + 1;
        bool closed = false;
        for (; j < m_limit; ++j) {
            if (isClosing(trim(m_lines.at(j)))) {
                closed = true;
                break;
            }
            body += m_lines.at(j);
            body += u'\n';
        }
        add(std::move(type), text::trimmed(body));
        // An unclosed block takes the rest of the parsed lines.
        return closed ? j + 1 : m_limit;
    }

    // The item function returns the text of a matching line or nothing. The caller has already
    // matched line i, so the list gets at least one child.
    template<typename Item> qsizetype list(qsizetype i, Kind kind, Item item)
    {
        QList<MarkdownElement> children;
        qsizetype j = i;
        for (; j < m_limit; ++j) {
            const QString u = trim(m_lines.at(j));
            const auto content = item(u);
            if (!content) {
                // A blank line is consumed with the list and also ends it, so items on either side
                // of it form two lists. Any other foreign line is left for the next step().
                if (u.isEmpty())
                    ++j;
                break;
            }
            children.append(paragraphChild(*content));
        }
        add(MarkdownElementType::simple(kind), QString(), std::move(children));
        return j;
    }

    qsizetype paragraph(qsizetype i, const QString &t)
    {
        QString content = t;
        qsizetype j = i + 1;
        for (; j < m_limit; ++j) {
            const QString u = trim(m_lines.at(j));
            // These markers end a paragraph even without a following space. A line such as "-5
            // degrees" therefore stops the current paragraph, and the next step() makes it the
            // start of a new one.
            if (u.isEmpty() || u.startsWith(u'#') || u.startsWith(u"```") || u.startsWith(u'>') || u.startsWith(u'-') ||
                u.startsWith(u'*') || u.startsWith(u'+'))
                break;
            content += u' ';
            content += u;
        }
        add(MarkdownElementType::simple(Kind::paragraph), content);
        return j;
    }

    const QStringList &m_lines;
    const qsizetype m_limit;
    QList<MarkdownElement> m_result;
};

} // namespace

QList<MarkdownElement> parseMarkdownElements(const QString &input)
{
    // Very short input yields no elements at all: "# a" has three graphemes and gives an empty
    // list.
    if (hasFewerGraphemesThan(input, 4))
        return {};
    QString text = input;
    if (const qsizetype cut = cutPosition(input, markdownCharacterLimit); cut >= 0) {
        log::warning("⚠️", "Markdown", QStringLiteral("文档过长，截断处理前10万字符"));
        // The cut lies on a grapheme boundary, so no surrogate pair or combined character is
        // split. The blank line in front of the notice makes it a paragraph of its own, unless the
        // cut falls inside a fenced block.
        text = input.left(cut) + QStringLiteral("\n\n... (文档已截断，完整内容请查看编辑器)");
    }
    const QStringList lines = splitLines(text);
    const qsizetype limit = std::min<qsizetype>(lines.size(), markdownLineLimit);
    qsizetype start = 0;
    // Skips a leading metadata block: for the lines "---", "t: x", "---", "body", close is 2 and
    // parsing starts at 3. Without a closing line, or with nothing after it among the parsed
    // lines, the result is empty.
    if (trim(lines.first()) == u"---") {
        qsizetype close = -1;
        for (qsizetype j = 1; j < limit; ++j) {
            if (trim(lines.at(j)) == u"---") {
                close = j;
                break;
            }
        }
        if (close < 0 || close + 1 >= limit)
            return {};
        start = close + 1;
    }
    return BlockWalk(lines, limit).run(start);
}

std::optional<CheckboxItem> parseCheckboxItem(const QString &line)
{
    const auto m = checkboxPattern().firstMatch(line);
    if (!m)
        return std::nullopt;
    const QString box = m->group(line, 1);
    // An empty box and a box holding only spaces both capture nothing and count as unchecked.
    return CheckboxItem{!box.isEmpty() && box.toLower() == u"x", trim(m->group(line, 2))};
}

std::optional<TableData> parseTable(const QStringList &lines, qsizetype startIndex)
{
    QStringList taken;
    qsizetype j = startIndex;
    while (j < lines.size() && taken.size() < markdownTableLineLimit) {
        const QString t = trim(lines.at(j));
        // A blank line or one without "|" ends the table; it is not consumed.
        if (t.isEmpty() || !t.contains(u'|'))
            break;
        taken.append(t);
        ++j;
    }
    // A table needs a header and a separator line, and the header at least two cells, so one stray
    // "|" in prose is not enough.
    if (taken.size() < 2)
        return std::nullopt;
    const QStringList headers = parseTableCells(taken.at(0));
    if (headers.size() < 2)
        return std::nullopt;
    // The second line must consist of dashes, colons and spaces, as in "--- | :-:". Its cell count
    // is not compared with the header's.
    for (const QString &cell : parseTableCells(taken.at(1))) {
        for (const QChar c : cell)
            if (c != u'-' && c != u':' && c != u' ')
                return std::nullopt;
    }
    QList<QStringList> rows;
    for (qsizetype k = 2; k < taken.size(); ++k) {
        QStringList cells = parseTableCells(taken.at(k));
        // A line holding only "|" has no cells and adds no row.
        if (cells.isEmpty())
            continue;
        // Padding and cutting give each row exactly as many cells as the header, so it can be
        // indexed by column. With three headers, "1 | 2" becomes "1", "2" and an empty cell.
        while (cells.size() < headers.size())
            cells.append(QString());
        if (cells.size() > headers.size())
            cells.resize(headers.size());
        rows.append(cells);
    }
    // j is the index after the last line taken, where the walk resumes.
    return TableData{headers, rows, j};
}

QStringList parseTableCells(const QString &line)
{
    QString t = trim(line);
    if (t.startsWith(u'|'))
        t.remove(0, 1);
    QStringList cells;
    for (const QString &piece : t.split(u'|'))
        cells.append(trim(piece));
    // The closing "|" leaves one empty piece: "| a | b |" splits into "a", "b" and "", and the
    // last is dropped. Only one is removed, so "| a | |" keeps its empty second cell.
    if (!cells.isEmpty() && cells.last().isEmpty())
        cells.removeLast();
    return cells;
}

std::optional<ImageMatch> parseImage(const QString &line)
{
    const auto m = imagePattern().firstMatch(line);
    if (!m)
        return std::nullopt;
    // The URL is group 2 and the alternative text group 1, the reverse of their order in the line.
    return ImageMatch{m->group(line, 2), m->group(line, 1)};
}

std::optional<LinkMatch> parseLinkLine(const QString &line)
{
    const QString t = trim(line);
    if (!t.startsWith(u'[') || !t.endsWith(u')'))
        return std::nullopt;
    const auto m = linkPattern().firstMatch(t);
    // The first match supplies the groups, and the whole-line pattern rules out extra text:
    // "[a](b) and [c](d)" passes the bracket checks above but is refused here.
    if (!m || !wholeLinkPattern().matchesWhole(t))
        return std::nullopt;
    return LinkMatch{m->group(t, 1), m->group(t, 2)};
}

// Unlike parseLinkLine(), accepts a link anywhere in the line and returns the first: "see [a](b)"
// gives "a" and "b".
std::optional<LinkMatch> parseLink(const QString &line)
{
    const auto m = linkPattern().firstMatch(line);
    if (!m)
        return std::nullopt;
    return LinkMatch{m->group(line, 1), m->group(line, 2)};
}

} // namespace orvelle::markdown
