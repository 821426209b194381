/*
 * Checks parseInlineFormats, which finds links, bold, italic, code and formulas in a text and
 * returns them with their positions. describe turns the segments into one string that parse
 * compares row by row, so kind, order and range are checked together. Ranges run from the first
 * marker to just past the last one, while the segment text leaves the markers out. The mathSyntax
 * slots test containsMathSyntax by itself on bare content.
 */
#include "markdown/inline_format_parser.h"
#include "test_registry.h"

#include <QTest>

using namespace orvelle::markdown;

namespace {

using Kind = InlineFormatType::Kind;

// "kind:text@start-end" per segment, joined by " | "; links add "->url".
QString describe(const QList<InlineFormatSegment> &segments)
{
    // Indexed by the numeric value of Kind, so the order must follow the enum and a new enumerator
    // needs a name here.
    static const char *names[] = {"link", "bold", "italic", "code", "latex"};
    QStringList parts;
    for (const InlineFormatSegment &s : segments) {
        QString d = QString::fromLatin1(names[int(s.type.kind)]) + u':' + s.text + u'@' + QString::number(s.start) +
            u'-' + QString::number(s.end);
        if (s.type.kind == Kind::link)
            d += QStringLiteral("->") + s.type.url;
        parts.append(d);
    }
    return parts.join(QStringLiteral(" | "));
}

} // namespace

class TestInlineParser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("no markers") << "plain text"
                                    << "";
        // Four characters for *it*, five for the text between, then 9 + 8 = 17: the end is
        // exclusive.
        QTest::newRow("italic then bold") << "*it* and **bold**"
                                          << "italic:it@0-4 | bold:bold@9-17";
        QTest::newRow("bold then italic") << "**bold** and *it*"
                                          << "bold:bold@0-8";
        // The range 1-6 covers the inner two stars on each side; the outermost pair belongs to no
        // segment.
        QTest::newRow("triple stars") << "***x***"
                                      << "bold:x@1-6";
        QTest::newRow("dunder") << "__init__"
                                << "bold:init@0-8";
        QTest::newRow("snake case") << "snake_case_name"
                                    << "";
        QTest::newRow("underscore italic") << "a _b_ c"
                                           << "italic:b@2-5";
        // Here and in the next row the outer span wins and keeps the inner markers as plain text.
        QTest::newRow("code hides bold") << "`a **b** c`"
                                         << "code:a **b** c@0-11";
        QTest::newRow("bold hides code") << "**x `y` z**"
                                         << "bold:x `y` z@0-11";
        QTest::newRow("link") << "[Docs](docs.html)"
                              << "link:Docs@0-17->docs.html";
        QTest::newRow("empty link text") << "[](x)"
                                         << "link:@0-5->x";
        QTest::newRow("bold inside link") << "[**x**](u)"
                                          << "link:**x**@0-10->u";
        QTest::newRow("formula") << "$x^2$"
                                 << "latex:x^2@0-5";
        QTest::newRow("no indicator") << "$x$"
                                      << "";
        QTest::newRow("command") << "$\\alpha$"
                                 << "latex:\\alpha@0-8";
        QTest::newRow("symbol") << QString::fromUtf8("$α$") << QString::fromUtf8("latex:α@0-3");
        QTest::newRow("double dollars") << "$$x^2$$"
                                        << "";
        // The minus sign is enough to make this a formula: the dollar at 6 pairs with the one at
        // 11, and the space before the second stays in the text. The next row has no such sign and
        // gives nothing.
        QTest::newRow("currency with minus") << "costs $5 - $10"
                                             << "latex:5 - @6-12";
        QTest::newRow("currency plain") << "$5 and $10"
                                        << "";
        QTest::newRow("empty code") << "``"
                                    << "";
        QTest::newRow("space code") << "` `"
                                    << "code: @0-3";
        QTest::newRow("sorted by start") << "`c` then **b**"
                                         << "code:c@0-3 | bold:b@9-14";
        // One range ends at 5 and the next starts at 5; with exclusive ends they don't overlap, so
        // both are kept.
        QTest::newRow("touching ranges") << "**a****b**"
                                         << "bold:a@0-5 | bold:b@5-10";
    }
    void parse()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(describe(parseInlineFormats(input)), expected);
    }

    void mathSyntax_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<bool>("expected");
        QTest::newRow("plus") << "a+b" << true;
        QTest::newRow("brace") << "{x}" << true;
        QTest::newRow("letters") << "abc" << false;
        QTest::newRow("infinity symbol") << QString::fromUtf8("∞") << true;
        // The same content as between the dollar signs of the plain currency row above.
        QTest::newRow("digits") << "5 and " << false;
    }
    void mathSyntax()
    {
        QFETCH(QString, content);
        QFETCH(bool, expected);
        QCOMPARE(containsMathSyntax(content), expected);
    }
};

ORVELLE_TEST(TestInlineParser)
#include "test_inline_parser.moc"
