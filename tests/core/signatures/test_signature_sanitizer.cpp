// The allowlist that signature HTML passes before it reaches a draft or a preview.
#include "signatures/signature_html_sanitizer.h"
#include "test_registry.h"

#include <QTest>

using namespace orvelle;

// Runs HTML fragments through SignatureHtmlSanitizer::sanitize and compares the whole result, so
// the quoting, letter case, spacing and entity spelling of whatever survives are pinned as well.
// Qt Test pairs sanitize_data with sanitize by name: the first fills a table, the second runs once
// per row. The expected column is used twice, as the output of the first pass and as the input of
// a second, so a new row needs an expected text that sanitizes to itself.
class TestSignatureSanitizer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sanitize_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("expected");
        // The texts are decoded as UTF-8 because some rows hold characters beyond ASCII, such as
        // the middle dot and the Kelvin sign.
        auto row = [](const char *name, const char *html, const char *expected) {
            QTest::newRow(name) << QString::fromUtf8(html) << QString::fromUtf8(expected);
        };
        row("event attribute", "<b onclick=\"x()\">hi</b>", "<b>hi</b>");
        row("event attribute after a quoted value", "<b title=\"x\"onclick=\"y\">z</b>", "<b title=\"x\">z</b>");
        row("javascript href", "<a href=\"javascript:alert(1)\" title=\"t\">x</a>", "<a title=\"t\">x</a>");
        // &#83; is S and &colon; is a colon, so the value reads javascript:alert(1) once
        // references are decoded and case is ignored.
        row("href hidden by references", "<a href=\"JaVa&#83;cript&colon;alert(1)\">x</a>", "<a>x</a>");
        row("href hidden by white space", "<a href=\" java\tscript:x\">x</a>", "<a>x</a>");
        row("href after a slash", "<a/href=\"javascript:x\">x</a>", "<a>x</a>");
        row("vbscript and data hrefs", "<a href=\"vbscript:x\">1</a><a href=\"data:text/html,x\">2</a>",
            "<a>1</a><a>2</a>");
        row("allowed hrefs", "<a href=\"https://e.com/?a=1&amp;b\">1</a><a href='mailto:x@y'>2</a><a href=\"\">3</a>",
            "<a href=\"https://e.com/?a=1&amp;b\">1</a><a href='mailto:x@y'>2</a><a href=\"\">3</a>");
        row("allowed sources", "<img src=\"cid:logo\"><img src=\"data:image/png;base64,AA\"><img src=https://x/y.png>",
            "<img src=\"cid:logo\"><img src=\"data:image/png;base64,AA\"><img src=https://x/y.png>");
        // An image data URL passes as PNG but not as SVG. The > inside the quoted value must not
        // end the tag, or the rest of it would leak out as text.
        row("refused sources", "<img src=\"data:image/svg+xml,<svg>\" alt=\"a\"><img src=\"file:///etc/passwd\">",
            "<img alt=\"a\"><img>");
        row("unquoted event attribute", "<img src=x onerror=alert(1)>", "<img src=x>");
        row("script with content", "<script>alert(1)</script>after", "after");
        row("script in capitals", "<SCRIPT type=x>a</SCRIPT >b", "b");
        row("script without end", "a<script>alert(1)", "a");
        row("style element", "<style>body{}</style>z", "z");
        // Nesting is counted: the first end tag closes the inner svg only, so "in" is still
        // dropped and "out" is the first text kept.
        row("nested svg", "<svg><svg></svg>in</svg>out", "out");
        row("self-closing svg", "<svg/>after", "after");
        row("void input", "<input value=\"x\">rest", "rest");
        row("form with content", "<form action=\"x\"><input></form>after", "after");
        row("noscript", "<noscript><b>x</b></noscript>y", "y");
        row("iframe", "a<iframe src=\"https://x\"></iframe>b", "ab");
        row("meta and base", "<meta http-equiv=\"refresh\"><base href=\"https://x\">ok", "ok");
        row("comment", "<!-- c -->x", "x");
        row("forged marker", "a<!-- /orvelle-signature:ABC -->b", "ab");
        // HTML treats both <!--> and <!---> as complete comments, so x lies between two comments,
        // not inside one.
        row("abrupt comments", "<!-->x<!--->y", "xy");
        row("comment ended by --!>", "<!-- a --!>b", "b");
        row("unterminated comment", "a<!-- b", "a");
        row("declaration", "<!DOCTYPE html><?xml x?>t", "t");
        // Declarations are judged one by one. The semicolon goes with the refused one, leaving
        // "color: red".
        row("style with url", "<div style=\"color: red; background: url(javascript:x)\">a</div>",
            "<div style=\"color: red\">a</div>");
        row("style with expression", "<div style=\"width: expression(alert(1))\">a</div>", "<div style=\"\">a</div>");
        // In CSS \78 is the letter x, and p is no hex digit, so the name reads expression.
        row("style with escaped expression", "<div style=\"width: e\\78pression(1)\">a</div>",
            "<div style=\"\">a</div>");
        row("style with comment inside", "<p style=\"x:1;-moz-/**/binding:u\">a</p>", "<p style=\"x:1\">a</p>");
        row("style behavior and import", "<p style=\"behavior:x;color:red;@import 'x'\">a</p>",
            "<p style=\"color:red\">a</p>");
        row("style with http url", "<div style=\"background: url('https://x/y.png')\">a</div>",
            "<div style=\"background: url('https://x/y.png')\">a</div>");
        row("style gradient", "<div style=\"background: linear-gradient(90deg, #FF8A65 0%, #FF5252 100%);\"></div>",
            "<div style=\"background: linear-gradient(90deg, #FF8A65 0%, #FF5252 100%);\"></div>");
        // Unlike script or form, an unknown element loses only its tags.
        row("unknown element keeps its text", "<custom x=1>text</custom>", "text");
        row("unknown attribute", "<td width=\"10\" nowrap class=\"c\">a</td>", "<td width=\"10\">a</td>");
        // A < followed by a space starts no tag and stays as text.
        row("lone less-than", "a < b", "a < b");
        row("greater-than in a value", "<b title=\"a>b\">x</b>", "<b title=\"a>b\">x</b>");
        row("unclosed tag", "ok<b title=\"x", "ok");
        row("end tag attributes", "</b foo=\"x\">", "</b>");
        row("stray end tag", "a</script>b", "ab");
        row("self-closing breaks", "<br/><br />", "<br/><br />");
        row("line breaks stay", "<tr>\n    <td>a</td>\n</tr>\n", "<tr>\n    <td>a</td>\n</tr>\n");
        row("text untouched", "&nbsp;·&nbsp; 5 > 3", "&nbsp;·&nbsp; 5 > 3");
        // Names are compared as their lower case, which turns the Kelvin sign into 'k'.
        row("names in capitals", "<TD WIDTH=\"1\" NOWRAP>a</TD><SCRIPT>x</SCRIPT>", "<TD WIDTH=\"1\">a</TD>");
        row("kept name with a Kelvin sign", "<bloc\u212Aquote>q</bloc\u212Aquote>",
            "<bloc\u212Aquote>q</bloc\u212Aquote>");
        row("removed name with a Kelvin sign", "<lin\u212A href=\"https://x\">t", "t");
        // É lowers to é, not to an ASCII letter, so this name matches no kept element.
        row("other letters beyond ASCII", "<t\u00C9d>x</t\u00C9d><b t\u00EFtle=\"y\">z</b>", "x<b>z</b>");
        row("name longer than any kept", "<blockquoteblockquote>x</blockquoteblockquote>", "x");
    }
    void sanitize()
    {
        QFETCH(QString, html);
        QFETCH(QString, expected);
        QCOMPARE(SignatureHtmlSanitizer::sanitize(html), expected);
        QCOMPARE(SignatureHtmlSanitizer::sanitize(expected), expected); // a second pass changes nothing
    }
};

ORVELLE_TEST(TestSignatureSanitizer)
#include "test_signature_sanitizer.moc"
