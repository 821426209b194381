/*
 * Checks parseMarkdownElements and its helper parsers, mostly by turning the returned element list
 * into one line of text and comparing that with an expected line. Qt Test calls parse_data to fill
 * a table and then runs parse once per row, so each row is a document of its own. The size limits
 * have their own slots, which generate long inputs. One of these routes the log into a file-level
 * list, the one piece of state here that outlives a test.
 */
#include "markdown/markdown_block_parser.h"
#include "platform/log.h"
#include "test_registry.h"

#include <QTest>

using namespace orvelle;
using namespace orvelle::markdown;

namespace {

using Kind = MarkdownElementType::Kind;

QString kindName(Kind k)
{
    switch (k) {
    case Kind::heading:
        return QStringLiteral("h");
    case Kind::codeBlock:
        return QStringLiteral("code");
    case Kind::image:
        return QStringLiteral("image");
    case Kind::table:
        return QStringLiteral("table");
    case Kind::link:
        return QStringLiteral("link");
    case Kind::paragraph:
        return QStringLiteral("p");
    case Kind::bulletList:
        return QStringLiteral("ul");
    case Kind::numberedList:
        return QStringLiteral("ol");
    case Kind::checkboxList:
        return QStringLiteral("tasks");
    case Kind::blockquote:
        return QStringLiteral("quote");
    case Kind::horizontalRule:
        return QStringLiteral("hr");
    case Kind::latexBlock:
        return QStringLiteral("latex");
    }
    return {};
}

// A compact, readable form of the elements: kind(payload):content[children] joined by " | ".
QString describe(const QList<MarkdownElement> &elements)
{
    QStringList parts;
    for (const MarkdownElement &e : elements) {
        QString s = kindName(e.type.kind);
        switch (e.type.kind) {
        case Kind::heading:
            s += QString::number(e.type.level);
            break;
        case Kind::codeBlock:
            s += u'(' + e.type.language.value_or(QStringLiteral("-")) + u')';
            break;
        case Kind::image:
            s += u'(' + e.type.url + u',' + e.type.altText + u')';
            break;
        case Kind::link:
            s += u'(' + e.type.text + u',' + e.type.url + u')';
            break;
        case Kind::table: {
            // Cells join with commas and rows with slashes, headers first, so a padded row shows
            // as a trailing comma: headers a, b and the row 1 give (a,b/1,).
            QStringList rows;
            for (const QStringList &r : e.type.rows)
                rows.append(r.join(u','));
            s += u'(' + e.type.headers.join(u',') + u'/' + rows.join(u'/') + u')';
            break;
        }
        default:
            break;
        }
        if (!e.content.isEmpty())
            s += u':' + e.content;
        // Children show their content alone, without their kind. A list that is set but empty
        // would still print [].
        if (e.children) {
            QStringList kids;
            for (const MarkdownElement &c : *e.children)
                kids.append(c.content);
            s += u'[' + kids.join(u';') + u']';
        }
        parts.append(s);
    }
    return parts.join(QStringLiteral(" | "));
}

// The sink is a free function with no object to hold its lines, so they gather here and must be
// cleared before use.
QStringList captured;
void capture(const QString &line)
{
    captured.append(line);
}

} // namespace

class TestBlockParser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("three characters") << "abc"
                                          << "";
        QTest::newRow("four characters") << "abcd"
                                         << "p:abcd";
        // Three letters, each with a combining accent, are six UTF-16 units but three graphemes.
        // The empty result shows that the four-character minimum is counted in graphemes, since
        // six units would pass it.
        QTest::newRow("four graphemes, more units") << QString::fromUtf8("e\u0301e\u0301e\u0301") << "";
        QTest::newRow("front matter unclosed") << "---\ntitle: x\nHello"
                                               << "";
        QTest::newRow("front matter") << "---\ntitle: x\n---\nHello"
                                      << "p:Hello";
        QTest::newRow("front matter, nothing after") << "---\ntitle: x\n---"
                                                     << "";
        QTest::newRow("heading without space") << "#Title"
                                               << "h1:Title";
        QTest::newRow("level 7") << "####### Deep"
                                 << "h7:Deep";
        // A lone # would fall under the four-character minimum, so a second line is needed to
        // reach the heading rule.
        QTest::newRow("bare hash in longer text") << "#\nabc"
                                                  << "h1 | p:abc";
        QTest::newRow("display formula") << "$$\nx^2\n$$"
                                         << "latex:x^2";
        QTest::newRow("one-line formula") << "$$x^2$$"
                                          << "p:$$x^2$$";
        QTest::newRow("unclosed formula") << "$$\na\nb"
                                          << "latex:a\nb";
        // The two spaces before a = 1 go while the four before b stay, so the block is trimmed at
        // its ends and not line by line.
        QTest::newRow("fence keeps inner indentation") << "```python\n  a = 1\n    b\n```"
                                                       << "code(python):a = 1\n    b";
        QTest::newRow("unclosed fence") << "```\ncode\n# not a heading"
                                        << "code(-):code\n# not a heading";
        QTest::newRow("closing fence with text") << "```js\nx\n``` trailing\nafter"
                                                 << "code(js):x | p:after";
        QTest::newRow("two quotes") << "> a\n> b"
                                    << "quote:a | quote:b";
        // Three leading stars are enough for a rule, and the word after them is dropped.
        QTest::newRow("bold stars are a rule") << "***Important***"
                                               << "hr";
        QTest::newRow("dashes rule") << "text\n\n---"
                                     << "p:text | hr";
        QTest::newRow("tasks then bullets") << "- [x] Done\n- [ ] Todo\n- plain"
                                            << "tasks[[x] Done;[ ] Todo] | ul[plain]";
        QTest::newRow("upper X") << "- [X] Big"
                                 << "tasks[[x] Big]";
        QTest::newRow("star task is a bullet") << "* [x] Done"
                                               << "ul[[x] Done]";
        QTest::newRow("nested items flatten") << "- a\n    - b\n+ c"
                                              << "ul[a;b;c]";
        QTest::newRow("numbered split by blank") << "1. a\n2. b\n\n3. c"
                                                 << "ol[a;b] | ol[c]";
        QTest::newRow("ten") << "10. ten"
                             << "ol[ten]";
        QTest::newRow("paragraph joins lines") << "Line one\nLine two"
                                               << "p:Line one Line two";
        QTest::newRow("numbered does not interrupt") << "Line one\n1. item"
                                                     << "p:Line one 1. item";
        QTest::newRow("bullet interrupts") << "Line one\n- item"
                                           << "p:Line one | ul[item]";
        // CR and LF each end a line, as the next row shows for CR alone, so a CR LF pair leaves an
        // empty line between the two texts and splits the paragraph.
        QTest::newRow("CR LF gives two paragraphs") << "Line one\r\nLine two"
                                                    << "p:Line one | p:Line two";
        QTest::newRow("CR alone splits") << "Line one\rLine two"
                                         << "p:Line one Line two";
        // The header fixes the width at two cells: here the third cell is cut, in the next row an
        // empty one is added.
        QTest::newRow("table cut") << "| a | b |\n|---|:--:|\n| 1 | 2 | 3 |"
                                   << "table(a,b/1,2)";
        QTest::newRow("table pad") << "| a | b |\n|---|---|\n| 1 |"
                                   << "table(a,b/1,)";
        QTest::newRow("one header cell") << "| a |\n|---|"
                                         << "p:| a | |---|";
        QTest::newRow("bad separator") << "| a | b |\n| x | y |"
                                       << "p:| a | b | | x | y |";
        QTest::newRow("bar alone") << "a | b"
                                   << "p:a | b";
        QTest::newRow("image in a line") << "See ![logo](logo.png) here"
                                         << "image(logo.png,logo):See ![logo](logo.png) here";
        QTest::newRow("link line") << "[Docs](docs.html)"
                                   << "link(Docs,docs.html):[Docs](docs.html)";
        QTest::newRow("link and more") << "[Docs](docs.html) and more"
                                       << "p:[Docs](docs.html) and more";
    }
    void parse()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(describe(parseMarkdownElements(input)), expected);
    }

    void overlongTextIsCut()
    {
        captured.clear();
        log::setSink(&capture);
        const auto elements = parseMarkdownElements(QString(100001, u'a'));
        // The sink is global and has to go before the first QCOMPARE: a failed check returns from
        // the function at once and would leave the sink installed for later tests.
        log::setSink(nullptr);
        QCOMPARE(elements.size(), 2);
        QCOMPARE(elements[0].content, QString(100000, u'a'));
        QCOMPARE(elements[1].content, QStringLiteral("... (文档已截断，完整内容请查看编辑器)"));
        QCOMPARE(captured.size(), 1);
        QVERIFY(captured[0].contains(QStringLiteral("文档过长，截断处理前10万字符")));
    }

    // Exactly at the limit in graphemes, but 200 000 UTF-16 units. Counting units would cut the
    // text and add the notice, making two elements.
    void cutCountsGraphemes()
    {
        // 100 000 characters of two units each are not cut.
        const QString accented = QString::fromUtf8("e\u0301").repeated(100000);
        const auto elements = parseMarkdownElements(accented);
        QCOMPARE(elements.size(), 1);
        QCOMPARE(elements[0].content, accented);
    }

    // 600 paragraphs with blank lines between them take 1199 lines, below the 2000-line limit, so
    // the 500 comes from the element limit alone. No notice is added on top.
    void elementLimit()
    {
        QStringList paragraphs;
        for (int i = 0; i < 600; ++i)
            paragraphs.append(QStringLiteral("paragraph %1").arg(i));
        QCOMPARE(parseMarkdownElements(paragraphs.join(QStringLiteral("\n\n"))).size(), 500);
    }

    void lineLimit()
    {
        QStringList lines;
        for (int i = 0; i < 2100; ++i)
            lines.append(QStringLiteral("# h%1").arg(i));
        const auto elements = parseMarkdownElements(lines.join(u'\n'));
        QCOMPARE(elements.size(), 500);
        // Headings past the element limit and lines past the line limit are dropped alike.
        QStringList quotes(1999, QStringLiteral(""));
        quotes.append(QStringLiteral("> last parsed"));
        quotes.append(QStringLiteral("> beyond"));
        QCOMPARE(describe(parseMarkdownElements(quotes.join(u'\n'))), QStringLiteral("quote:last parsed"));
    }

    void tableReadsPastLineLimitAndStopsAtFifty()
    {
        QStringList lines(1998, QString());
        lines.append(QStringLiteral("| a | b |"));
        lines.append(QStringLiteral("|---|---|"));
        for (int i = 0; i < 60; ++i)
            lines.append(QStringLiteral("| %1 | x |").arg(i));
        const auto elements = parseMarkdownElements(lines.join(u'\n'));
        QCOMPARE(elements.size(), 1);
        QCOMPARE(elements[0].type.kind, Kind::table);
        QCOMPARE(elements[0].type.rows.size(), 48);
    }

    void helpers()
    {
        QCOMPARE(parseTableCells(QStringLiteral("| a |  | c |")),
                 QStringList({QStringLiteral("a"), QString(), QStringLiteral("c")}));
        // No space is needed after the dash, and spaces around the mark and before the text are
        // dropped. The extra parentheses stop the macro from splitting its arguments at the comma
        // inside the braces.
        QCOMPARE(parseCheckboxItem(QStringLiteral("-[ x ]  spaced")), (CheckboxItem{true, QStringLiteral("spaced")}));
        QVERIFY(!parseCheckboxItem(QStringLiteral("- [y] no")));
        QCOMPARE(parseLink(QStringLiteral("see [a](b) and [c](d)")),
                 (LinkMatch{QStringLiteral("a"), QStringLiteral("b")}));
        QVERIFY(!parseLinkLine(QStringLiteral("[a](b) [c](d)")));
        QCOMPARE(parseImage(QStringLiteral("![](x)")), (ImageMatch{QStringLiteral("x"), QString()}));
    }
};

// The class with Q_OBJECT is defined in this source file, so its moc output has to be included
// after the definition.
ORVELLE_TEST(TestBlockParser)
#include "test_block_parser.moc"
