/*
 * Checks how EmailContentDecoder turns HTML into plain text and how EmailBodyContent shortens a
 * body to a preview. Qt Test pairs each slot with the _data slot of the same name: the _data slot
 * fills a table, then the test slot runs once per row and fetches the columns by name. A separate
 * timed test guards the running time of the converter on a very large malformed input.
 */
#include "content/email_content_decoder.h"
#include "platform/text.h"
#include "test_registry.h"

#include <QElapsedTimer>
#include <QTest>

using namespace orvelle;

class TestHtmlToText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void htmlToPlainText_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("expected");
        QTest::newRow("paragraphs") << "<p>One</p><p>Two</p>" << "One\n\nTwo";
        QTest::newRow("br and div") << "a<br>b<div>c</div>d" << "a\nb\nc\nd";
        QTest::newRow("whitespace collapsed") << "<p>  many \n\t spaces  </p>" << "many spaces";
        // Decimal 20013 and hexadecimal 6587 give 中 and 文; an unknown name such as &bogus; must
        // stay as written.
        QTest::newRow("entities") << "Fish &amp; chips &lt;3 &eacute;t&eacute; &#20013;&#x6587; &euro;5 &nbsp;x &bogus;"
                                  << QString::fromUtf8("Fish & chips <3 été 中文 €5  x &bogus;");
        QTest::newRow("legacy entity without semicolon") << "AT&amp T &copy 2024" << QString::fromUtf8("AT& T © 2024");
        // The script holds tags inside a string, so its content has to be skipped as a whole and
        // not parsed as markup.
        QTest::newRow("script style title comment dropped")
            << "<html><head><title>T</title><style>p{color:red}</style></head><body><!-- c --><script>alert('<p>x</p>')"
               "</script><p>Body</p></body></html>"
            << "Body";
        QTest::newRow("reading order") << "<h1>Title</h1><ul><li>first</li><li>second</li></ul><p>end</p>"
                                       << QString::fromUtf8("Title\n\n• first\n• second\n\nend");
        QTest::newRow("table cells") << "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>"
                                     << "a\tb\nc";
        QTest::newRow("pre keeps lines") << "<pre>line 1\n  line 2</pre>" << "line 1\n  line 2";
        // The > inside the quoted title must not end the tag, or the rest of the attributes would
        // leak into the text.
        QTest::newRow("quoted gt in attribute") << "<a title=\"a>b\" href='x'>link</a>" << "link";
        QTest::newRow("literal lt") << "1 < 2 and 3 > 2" << "1 < 2 and 3 > 2";
        QTest::newRow("unterminated tag") << "text <b" << "text";
        QTest::newRow("unterminated comment") << "text <!-- never closed" << "text";
        QTest::newRow("inline tags join") << "<b>bo</b><i>ld</i> text" << "bold text";
        // Zero, a lone surrogate and a number above 0x10FFFF are no valid characters; each becomes
        // one U+FFFD.
        QTest::newRow("invalid numeric reference") << "&#0;&#xD800;&#99999999;" << QString::fromUtf8("\uFFFD\uFFFD\uFFFD");
        QTest::newRow("empty") << "" << "";
    }
    void htmlToPlainText()
    {
        QFETCH(QString, html);
        QFETCH(QString, expected);
        QCOMPARE(EmailContentDecoder::htmlToPlainText(html), expected);
    }

    void htmlToPlainTextIsLinear()
    {
        // Pathological input for backtracking matchers: many unclosed tags and quotes.
        QString html;
        // This builds 1.2 million characters without a single >. Rescanning to the end from each
        // of the 200000 tags would take about 120 billion steps, far beyond the time limit below.
        for (int i = 0; i < 200000; ++i)
            html += QStringLiteral("<a x=\"");
        QElapsedTimer timer;
        timer.start();
        EmailContentDecoder::htmlToPlainText(html);
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
    }

    void previewText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("expected");
        // Marks a body that is not set at all, which must stay distinct from an empty one.
        // previewText() compares against the same literal.
        const QString absent = QStringLiteral("<absent>");
        const QString latin500 = QString(500, QLatin1Char('x'));
        // The outer spaces are trimmed before the cut; otherwise they would use up part of the 200
        // characters.
        QTest::newRow("500 characters cut to 200") << "  " + latin500 + "  " << absent << QString(200, QLatin1Char('x'));
        // "e" + combining acute is one character: 200 of them are 400 UTF-16 units.
        QString combining;
        for (int i = 0; i < 300; ++i)
            combining += QStringLiteral("e\u0301");
        QString expectedCombining;
        for (int i = 0; i < 200; ++i)
            expectedCombining += QStringLiteral("e\u0301");
        QTest::newRow("graphemes not code units") << combining << absent << expectedCombining;
        QString emoji;
        for (int i = 0; i < 250; ++i)
            emoji += QString::fromUtf8("👍🏽");
        // Thumb and skin tone take two UTF-16 units each but form one character, so 200 characters
        // are 800 units.
        QTest::newRow("emoji with modifier") << emoji << absent << emoji.left(200 * 4);
        QTest::newRow("html only") << absent << "<p>Hello</p><p>World</p>" << "Hello\n\nWorld";
        QTest::newRow("empty text body wins over html") << "" << "<p>Hello</p>" << "";
        QTest::newRow("nothing") << absent << absent << "";
    }
    void previewText()
    {
        QFETCH(QString, text);
        QFETCH(QString, html);
        QFETCH(QString, expected);
        const QString absent = QStringLiteral("<absent>");
        EmailBodyContent body;
        if (text != absent)
            body.textBody = text;
        if (html != absent)
            body.htmlBody = html;
        QCOMPARE(body.previewText(), expected);
        // The local variable text does not hide the namespace here, because a name before :: is
        // looked up only among namespaces, types and templates.
        QVERIFY(text::graphemeCount(body.previewText()) <= 200);
    }
};

ORVELLE_TEST(TestHtmlToText)
#include "test_html_to_text.moc"
