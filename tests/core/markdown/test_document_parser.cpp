/*
 * Checks MarkdownParser, which splits a document into cleaned-up text and separate lists of
 * tables, code blocks, images and videos. summarise flattens a result into strings, and parse
 * compares the five parts with the rows of parse_data. What isn't recognised as a table stays in
 * the text and goes through the clean-up, so several expected texts contain its extra line feeds;
 * normalizeText tests that step directly. The table rules differ from those of the block parser:
 * empty cells are dropped and short rows aren't padded.
 */
#include "markdown/markdown_parser.h"
#include "test_registry.h"

#include <QTest>

using namespace orvelle::markdown;

namespace {

using Align = MarkdownTable::TableAlignment;

QString alignName(Align a)
{
    switch (a) {
    case Align::left:
        return QStringLiteral("L");
    case Align::center:
        return QStringLiteral("C");
    case Align::right:
        return QStringLiteral("R");
    case Align::none:
        return QStringLiteral("-");
    }
    return {};
}

// tables: "h1,h2/r1c1,r1c2/...{alignments}"; code: "lang:code"; media: "url(alt)".
struct Summary {
    QString text;
    QStringList tables;
    QStringList code;
    QStringList images;
    QStringList videos;
};

// Table ids are left out because they differ on each parse, so no fixed text could match them.
Summary summarise(const MarkdownContent &c)
{
    Summary s;
    s.text = c.text;
    for (const MarkdownTable &t : c.tables) {
        QStringList rows{t.headers.join(u',')};
        for (const QStringList &r : t.rows)
            rows.append(r.join(u','));
        QString aligns;
        for (Align a : t.alignments)
            aligns += alignName(a);
        s.tables.append(rows.join(u'/') + u'{' + aligns + u'}');
    }
    for (const MarkdownCodeBlock &b : c.codeBlocks)
        s.code.append(b.language.value_or(QStringLiteral("-")) + u':' + b.code);
    for (const MarkdownMedia &m : c.images)
        s.images.append(m.url + u'(' + m.alt.value_or(QStringLiteral("-")) + u')');
    for (const MarkdownMedia &m : c.videos)
        s.videos.append(m.url);
    return s;
}

} // namespace

class TestDocumentParser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("tables");
        QTest::addColumn<QStringList>("code");
        QTest::addColumn<QStringList>("images");
        QTest::addColumn<QStringList>("videos");
        const QStringList none;
        QTest::newRow("table between text") << "intro\n| a | b |\n|---|---|\n| 1 | 2 |\noutro"
                                            << "intro\n\noutro" << QStringList{"a,b/1,2{--}"} << none << none << none;
        // Without a body row this isn't a table, so both lines go to the clean-up, which breaks
        // the line before each bar except the one that starts the text.
        QTest::newRow("no body row") << "| a | b |\n|---|---|"
                                     << "| a\n | b\n |\n\n|---\n|---\n|" << none << none << none << none;
        QTest::newRow("rows across blank lines") << "| a | b |\n|---|---|\n| 1 | 2 |\n\n| 3 | 4 |"
                                                 << "" << QStringList{"a,b/1,2/3,4{--}"} << none << none << none;
        // Dropping the empty cell leaves two headers, and the three separator cells are cut to two
        // alignments to match. The row keeps its single cell.
        QTest::newRow("empty header cell dropped") << "| a |  | c |\n|---|---|---|\n| 1 |"
                                                   << "" << QStringList{"a,c/1{--}"} << none << none << none;
        QTest::newRow("alignments framed") << "| a | b | c |\n|:--|:-:|--:|\n| 1 | 2 | 3 |"
                                           << "" << QStringList{"a,b,c/1,2,3{LCR}"} << none << none << none;
        QTest::newRow("alignments unframed") << "| a | b |\n--- | :---:\n| 1 | 2 |"
                                             << "" << QStringList{"a,b/1,2{-C}"} << none << none << none;
        // The header count sets the number of alignments: one is given and two are filled up with
        // none.
        QTest::newRow("fewer separator cells") << "| a | b | c |\n|:--|\n| 1 |"
                                               << "" << QStringList{"a,b,c/1{L--}"} << none << none << none;
        // A separator cell needs a dash, so this stays text. The next row has one column too and
        // passes even with a letter between its dashes, so the colons are what fails here.
        QTest::newRow("colons only") << "| a |\n|:::|\n| 1 |"
                                     << "| a\n |\n\n|:::\n|\n\n| 1\n |" << none << none << none << none;
        QTest::newRow("dash x dash") << "| a |\n|-x-|\n| 1 |"
                                     << "" << QStringList{"a/1{-}"} << none << none << none;
        QTest::newRow("python block") << "a\n```python\nprint(1)\n```\nb"
                                      << "a\n\nb" << none << QStringList{"python:print(1)"} << none << none;
        // Unlike python above, c++ isn't accepted as a fence language, so the block isn't taken
        // out and its backticks stay in the text.
        QTest::newRow("c++ stays") << "```c++\ncode\n```"
                                   << "```c++\ncode\n```" << none << none << none << none;
        QTest::newRow("unclosed fence stays") << "```\ncode"
                                              << "```\ncode" << none << none << none << none;
        QTest::newRow("image removed") << "See ![logo](logo.png) here"
                                       << "See  here" << none << none << QStringList{"logo.png(logo)"} << none;
        QTest::newRow("unknown image removed") << "![x](picture)"
                                               << "" << none << none << none << none;
        QTest::newRow("video form") << "![video](clip.mp4)"
                                    << "" << none << none << none << QStringList{"clip.mp4"};
        // An address with a web scheme lands in both lists, while the file name in the row above
        // goes to videos alone.
        QTest::newRow("video form, web scheme")
            << "![video](https://v.example/c)"
            << "" << none << none << QStringList{"https://v.example/c(video)"} << QStringList{"https://v.example/c"};
        QTest::newRow("html video") << "<video controls src=\"movie.webm\"></video>"
                                    << "</video>" << none << none << none << QStringList{"movie.webm"};
        QTest::newRow("html image") << "<img alt='a' src='pic.gif'>"
                                    << "" << none << none << QStringList{"pic.gif(-)"} << none;
        // The image is listed although the code block around it is kept whole, so code isn't
        // hidden from the image search.
        QTest::newRow("image inside code")
            << "```\n![i](a.png)\n```"
            << "" << none << QStringList{"-:![i](a.png)"} << QStringList{"a.png(i)"} << none;
        QTest::newRow("full stop") << QString::fromUtf8("第一句。第二句。") << QString::fromUtf8("第一句。\n第二句。")
                                   << none << none << none << none;
        QTest::newRow("bold on new line") << "a **b** c"
                                          << "a \n**b** c" << none << none << none << none;
        QTest::newRow("four line feeds") << "a\n\n\n\nb"
                                         << "a\n\nb" << none << none << none << none;
        // With CR LF line ends the table isn't recognised, and its lines run through the clean-up
        // with their CR characters kept. The line end that closes the text is trimmed.
        QTest::newRow("CR LF keeps tables in")
            << "| a | b |\r\n|---|---|\r\n| 1 | 2 |\r\n"
            << "| a\n | b\n |\r\n\n|---\n|---\n|\r\n\n| 1\n | 2\n |" << none << none << none << none;
        // Placeholders without backticks: a table before a fence, and two tables with text between.
        QTest::newRow("table then python block")
            << "intro\n| a | b |\n|---|---|\n| 1 | 2 |\ntext\n```python\ncode\n```"
            << "intro\n\ntext" << QStringList{"a,b/1,2{--}"} << QStringList{"python:code"} << none << none;
        QTest::newRow("two tables with text between")
            << "| a | b |\n|---|---|\n| 1 | 2 |\nmiddle\n| c | d |\n|---|---|\n| 3 | 4 |"
            << "middle" << QStringList{"a,b/1,2{--}", "c,d/3,4{--}"} << none << none << none;
        // This looks like a placeholder of the parser but is part of the input, so it must come
        // back unchanged while the real table is still taken out.
        QTest::newRow("literal backtick placeholder stays")
            << "```TABLE_0``` kept\n| a | b |\n|---|---|\n| 1 | 2 |"
            << "```TABLE_0``` kept" << QStringList{"a,b/1,2{--}"} << none << none << none;
    }
    void parse()
    {
        QFETCH(QString, input);
        QFETCH(QString, text);
        QFETCH(QStringList, tables);
        QFETCH(QStringList, code);
        QFETCH(QStringList, images);
        QFETCH(QStringList, videos);
        const Summary s = summarise(MarkdownParser().parse(input));
        QCOMPARE(s.text, text);
        QCOMPARE(s.tables, tables);
        QCOMPARE(s.code, code);
        QCOMPARE(s.images, images);
        QCOMPARE(s.videos, videos);
    }

    // The clean-up's edges: matches never overlap, white space is Unicode's, a character outside
    // the BMP counts as one.
    void normalizeText_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        // The break goes in front of the white space, so the space and tab move to the new line
        // with the bar.
        QTest::newRow("spaces before a bar") << "a \t|"
                                             << "a\n \t|";
        // The first match uses up x and the first bar. The next starts at the second bar, which
        // now serves as the character before the third, so a break lands there but none between
        // the first two.
        QTest::newRow("bars back to back") << "x|||"
                                           << "x\n||\n|";
        QTest::newRow("bar at the start") << " |"
                                          << " |";
        QTest::newRow("line led by a spaced bar") << "a\n  | b"
                                                  << "a\n\n  | b";
        QTest::newRow("blank line before a bar") << "a\n\n|"
                                                 << "a\n\n|";
        // Two line feeds are added, one after the a and one right before the bar. The CR stands
        // between them, so there is no run of three to shorten.
        QTest::newRow("CR LF before a bar") << "a\r\n|b|"
                                            << "a\n\r\n\n|b\n|";
        QTest::newRow("no-break space then bar line")
            << QString::fromUtf16(u"a\u00A0\n|") << QString::fromUtf16(u"a\n\u00A0\n\n|");
        QTest::newRow("ideographic space before a bar")
            << QString::fromUtf16(u"a\u3000|") << QString::fromUtf16(u"a\n\u3000|");
        QTest::newRow("spaced lines without a bar") << "a\n \n \nb"
                                                    << "a\n \n \nb";
        // The two strong runs touch, and the first match has used up the star that would stand
        // before the second, so one break is added.
        QTest::newRow("strong runs back to back") << "a**b****c**"
                                                  << "a\n**b****c**";
        QTest::newRow("star before strong") << "***x**"
                                            << "*\n**x**";
        QTest::newRow("empty strong") << "a****"
                                      << "a****";
        QTest::newRow("strong across a line feed") << "a**b\nc**"
                                                   << "a**b\nc**";
        QTest::newRow("underscore strong") << "a__b__ c"
                                           << "a\n__b__ c";
        // The emoji is a surrogate pair, and the break must follow both halves.
        QTest::newRow("emoji before strong")
            << QString::fromUtf16(u"\U0001F600**b**") << QString::fromUtf16(u"\U0001F600\n**b**");
        QTest::newRow("five line feeds") << "a\n\n\n\n\nb"
                                         << "a\n\nb";
    }
    void normalizeText()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(MarkdownParser::normalizeText(input), expected);
    }

    // Equal text must still give different, non-null ids, so an id can't tell whether two tables
    // have the same content.
    void freshIds()
    {
        const QString doc = QStringLiteral("| a | b |\n|---|---|\n| 1 | 2 |");
        const auto first = MarkdownParser().parse(doc);
        const auto second = MarkdownParser().parse(doc);
        QVERIFY(!first.tables[0].id.isNull());
        QVERIFY(first.tables[0].id != second.tables[0].id);
    }

    void tableRow()
    {
        // Dropping the empty cell moves c into second place. A row without framing bars, or one
        // with no cells, gives an empty list.
        QCOMPARE(MarkdownParser::parseTableRow(QStringLiteral("| a |  | c |")),
                 QStringList({QStringLiteral("a"), QStringLiteral("c")}));
        QVERIFY(MarkdownParser::parseTableRow(QStringLiteral("a | b")).isEmpty());
        QVERIFY(MarkdownParser::parseTableRow(QStringLiteral("|")).isEmpty());
    }
};

ORVELLE_TEST(TestDocumentParser)
#include "test_document_parser.moc"
