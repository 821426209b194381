// Rendering of signatures and their insertion into drafts, including hostile account values and
// signature content.
#include "signature_test_support.h"
#include "signatures/email_signature_service.h"
#include "test_registry.h"

#include <QRegularExpression>
#include <QTest>
#include <QTimeZone>

using namespace orvelle;
using namespace orvelle::test;

using Svc = EmailSignatureService;

class TestSignatureRendering : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this after each test function and data row, even a failed one, so the fixed
    // time of renderDates() cannot leak into other tests.
    void cleanup() { clock::reset(); }

    void render_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<bool>("isHtml");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("expected");
        const QString n = QStringLiteral("Sender");
        const QString e = QStringLiteral("s@example.com");
        QTest::newRow("empty display name") << "{{name}}" << false << "" << e << "";
        // The account has no phone, so the whole row goes when it stands on one line. In the next
        // test row it is spread over three lines, and only the cell is removed, leaving its four
        // spaces of indentation.
        QTest::newRow("one-line row") << "<tr><td>{{phone}}</td></tr>" << true << n << e << "";
        QTest::newRow("row over three lines keeps the row")
            << "<tr>\n    <td>{{phone}}</td>\n</tr>" << true << n << e << "<tr>\n    \n</tr>";
        // Only the token is emptied here. A span is not one of the elements removed along with it,
        // unlike the row, cell and div in the other rows.
        QTest::newRow("token in a span") << "<span>{{title}}</span>" << true << n << e << "<span></span>";
        QTest::newRow("other case stays") << "{{Title}}" << false << n << e << "{{Title}}";
        // Removal has to begin at the opening tag nearest to the token. A match from the first
        // "<tr>" would take Bob's row too; the next two rows check the same for cells and divs.
        QTest::newRow("row before the token's row stays")
            << "<tr><td>Bob</td></tr><tr><td>{{phone}}</td></tr>" << true << n << e << "<tr><td>Bob</td></tr>";
        QTest::newRow("cell before the token's cell stays")
            << "<td>a</td><td>{{phone}}</td>" << true << n << e << "<td>a</td>";
        QTest::newRow("block before the token's block stays")
            << "<div>x</div><div>{{company}}</div>" << true << n << e << "<div>x</div>";
        // The cell goes once, together with the text between its two tokens, and the text after it
        // stays.
        QTest::newRow("two tokens in one cell") << "<td>{{phone}} or {{phone}}</td>x" << true << n << e << "x";
        // A line break inside the opening tag does not prevent the removal. One between the tags
        // does, as the next row shows: there only the token is emptied.
        QTest::newRow("opening tag over two lines") << "<td\n style=\"a\">{{phone}}</td>y" << true << n << e << "y";
        QTest::newRow("cell body over two lines keeps the cell")
            << "<td>\n{{phone}}</td>" << true << n << e << "<td>\n</td>";
        QTest::newRow("tokens in two cells")
            << "<td>{{title}}</td><td>k</td><td>{{company}}</td>" << true << n << e << "<td>k</td>";
        // Plain text has no elements to remove, so the missing phone leaves an empty line and the
        // lines around it keep their places.
        QTest::newRow("plain keeps the tokens' lines")
            << "{{name}}\n{{phone}}\n{{email}}" << false << n << e << "Sender\n\ns@example.com";
        QTest::newRow("html name escaped") << "<b>{{name}}</b>" << true << "Bob <img src=x onerror=alert(1)>" << e
                                           << "<b>Bob &lt;img src=x onerror=alert(1)&gt;</b>";
        QTest::newRow("plain name verbatim") << "{{name}}" << false << "Bob <i>" << e << "Bob <i>";
        // The same address is written in two ways: the quote becomes %22 within the mailto link
        // and &quot; in the visible text. Unescaped, it would end the href early.
        QTest::newRow("address escaped, percent-encoded in mailto")
            << "<a href=\"mailto:{{email}}\">{{email}}</a>" << true << n << "a\"b@example.com"
            << "<a href=\"mailto:a%22b@example.com\">a&quot;b@example.com</a>";
        // Inserted blocks are found by marker comments, so a marker within the content could end
        // its block too early. Rendering drops the comment and keeps the text on both sides.
        QTest::newRow("comment with a forged marker dropped")
            << "A<!-- /orvelle-signature:00000000-0000-0000-0000-000000000001 -->B" << true << n << e << "AB";
    }
    void render()
    {
        QFETCH(QString, content);
        QFETCH(bool, isHtml);
        QFETCH(QString, name);
        QFETCH(QString, address);
        QFETCH(QString, expected);
        const EmailAccount account = makeAccount(name, address);
        QCOMPARE(Svc::renderSignature(makeSignature(account.id, content, isHtml), account), expected);
    }

    void renderDates()
    {
        const QDateTime at(QDate(2026, 3, 4), QTime(5, 6, 7), QTimeZone::utc());
        // With the clock fixed, no minute or day can turn between rendering and comparing. The
        // expected text goes through toLocalTime() as well, so the test holds in any time zone.
        clock::setFixed(at);
        const EmailAccount account = makeAccount();
        const QDateTime local = at.toLocalTime();
        QCOMPARE(
            Svc::renderSignature(makeSignature(account.id, QStringLiteral("{{date}}|{{time}}|{{datetime}}")), account),
            local.toString(QStringLiteral("yyyy-MM-dd")) + u'|' + local.toString(QStringLiteral("HH:mm")) + u'|' +
                local.toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    }

    void insertPlain_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("signature");
        QTest::addColumn<QString>("expected");
        QTest::newRow("before the original") << "Thanks\n\n--- 原始邮件 ---\nold text"
                                             << "--\nSender"
                                             << "Thanks\n\n--\nSender\n\n--- 原始邮件 ---\nold text";
        // Two quote headers are present and the attribution comes first in the text, but the
        // signature goes in front of the original-mail line: the kinds of header are tried in a
        // set order and the first kind found wins.
        QTest::newRow("table order, not position") << "Hi\n\nOn Mon, Bob wrote:\n> x\n\n--- 原始邮件 ---\nold"
                                                   << "S"
                                                   << "Hi\n\nOn Mon, Bob wrote:\n> x\n\nS\n\n--- 原始邮件 ---\nold";
        QTest::newRow("before an English forward") << "FYI\n\n---------- Forwarded message ----------\nold"
                                                   << "S"
                                                   << "FYI\n\nS\n\n---------- Forwarded message ----------\nold";
        // With no header in the text, the first line that starts with a quote sign marks the
        // place. The single line break before it becomes a blank line on both sides of the
        // signature.
        QTest::newRow("line scan") << "Hi\n> quoted"
                                   << "S"
                                   << "Hi\n\nS\n\n> quoted";
        // The bar counts as a quote sign even when indented, and its two leading spaces are lost
        // when the parts are joined.
        QTest::newRow("line scan, bar") << "Hi\n  | quoted"
                                        << "S"
                                        << "Hi\n\nS\n\n| quoted";
        QTest::newRow("blank body") << "  \n "
                                    << "\n--\nSender\n"
                                    << "--\nSender";
        QTest::newRow("no quote") << "Hello"
                                  << "S"
                                  << "Hello\n\nS";
        // The signature's text already occurs in the body, but only inside the attribution. That
        // must not pass for a signature already inserted, so it is still added above.
        QTest::newRow("attribution names the user") << "Thanks\n\nOn Mon, Sender wrote:\n> hi"
                                                    << "Sender"
                                                    << "Thanks\n\nSender\n\nOn Mon, Sender wrote:\n> hi";
        QTest::newRow("Chinese attribution") << "好\n\n在 周一，张三 写道：\n> 嗨"
                                             << "S"
                                             << "好\n\nS\n\n在 周一，张三 写道：\n> 嗨";
        // "On" at the start of a line is not enough without the closing "wrote:", so this counts
        // as the user's own text and the signature goes to the end.
        QTest::newRow("On that is no attribution") << "Hi,\n\nOn Monday we meet."
                                                   << "S"
                                                   << "Hi,\n\nOn Monday we meet.\n\nS";
        QTest::newRow("CRLF is one break") << "Hi\r\nthere\r\n> quoted"
                                           << "S"
                                           << "Hi\nthere\n\nS\n\n> quoted";
        // With nothing written above the quote, the blank lines are dropped and the signature
        // starts the text.
        QTest::newRow("quote only") << "\n\n> old"
                                    << "S"
                                    << "S\n\n> old";
        QTest::newRow("empty signature") << "Hi"
                                         << " \n "
                                         << "Hi";
    }
    void insertPlain()
    {
        QFETCH(QString, body);
        QFETCH(QString, signature);
        QFETCH(QString, expected);
        const EmailAccount account = makeAccount();
        const EmailSignature s = makeSignature(account.id, signature);
        const QString once = Svc::insertPlainSignature(s, body, account);
        QCOMPARE(once, expected);
        // The second call gets its own output and must find the signature there, including the
        // rows where it sits above a quote and not at the end.
        QCOMPARE(Svc::insertPlainSignature(s, once, account), once); // never twice
        // The plain path of insertSignature is the same, and an absent HTML body stays absent.
        const auto [plain, html] = Svc::insertSignature(s, body, std::nullopt, account, false);
        QCOMPARE(plain, expected);
        QVERIFY(!html);
    }

    void insertHtml()
    {
        const EmailAccount account = makeAccount();
        const EmailSignature s = makeSignature(account.id, QStringLiteral("<b>{{name}}</b>"), true);
        // The expected block is the rendered content between two markers that carry the
        // signature's id; the functions below find it by these.
        const QString block = Svc::startMarker(s.id) + QStringLiteral("<b>Sender</b>") + Svc::endMarker(s.id);
        QVERIFY(Svc::startMarker(s.id).contains(uuid::toText(s.id)));

        // Without an HTML body one is made from the plain text. The last argument is false here,
        // so an HTML signature leaves the plain text untouched.
        auto [plain, html] = Svc::insertSignature(s, QStringLiteral("Hi"), std::nullopt, account, false);
        QCOMPARE(plain, QStringLiteral("Hi"));
        QCOMPARE(*html, QStringLiteral("Hi<br><br>") + block);
        // With true the plain text also gets the signature, with its tags stripped. In both forms
        // it goes before the quote, and the quote is escaped when the HTML is made from plain
        // text.
        std::tie(plain, html) = Svc::insertSignature(s, QStringLiteral("Hi\n\n> a<b"), std::nullopt, account, true);
        QCOMPARE(*html, QStringLiteral("Hi<br><br>") + block + QStringLiteral("<br><br>&gt; a&lt;b"));
        QCOMPARE(plain, QStringLiteral("Hi\n\nSender\n\n> a<b"));

        // A body of nothing but spaces is kept, but gets no line breaks in front of the block.
        std::tie(plain, html) = Svc::insertSignature(s, QString(), QStringLiteral("   "), account, false);
        QCOMPARE(*html, QStringLiteral("   ") + block);
        // The html from this call is the input of the checks down to removeSignatureBlock(), so
        // its content and place in the order matter.
        std::tie(plain, html) = Svc::insertSignature(s, QString(), QStringLiteral("<p>A</p>"), account, false);
        QCOMPARE(*html, QStringLiteral("<p>A</p><br><br>") + block);
        // A body that holds any block stays as it is.
        const EmailSignature other = makeSignature(account.id, QStringLiteral("x"), true);
        // The other signature has a different id and still is not added: one block of any id is
        // enough to block a further one.
        QCOMPARE(*Svc::insertSignature(other, QString(), html, account, false).second, *html);

        QVERIFY(Svc::hasSignatureBlock(s.id, html));
        QVERIFY(!Svc::hasSignatureBlock(other.id, html));
        QVERIFY(Svc::containsSignatureBlock(html));
        QVERIFY(!Svc::containsSignatureBlock(std::nullopt));
        QCOMPARE(*Svc::signatureBlockContent(s.id, html), QStringLiteral("<b>Sender</b>"));
        // Only the block is cut out. The two line breaks put in front of it on insertion stay
        // behind.
        QCOMPARE(*Svc::removeSignatureBlock(html), QStringLiteral("<p>A</p><br><br>"));
        // When the block was the whole body, the result is absent rather than an empty string.
        QVERIFY(!Svc::removeSignatureBlock(block));
        QCOMPARE(*Svc::removeSignatureBlock(QStringLiteral("A") + block + QStringLiteral("B")), QStringLiteral("AB"));
        QVERIFY(!Svc::removeSignatureBlock(std::nullopt));

        // Markers count only in their exact form (upper-case id).
        const QString lower = QStringLiteral("<!-- orvelle-signature:") + uuid::toText(s.id).toLower() +
            QStringLiteral(" -->x<!-- /orvelle-signature:") + uuid::toText(s.id).toLower() + QStringLiteral(" -->");
        QVERIFY(!Svc::containsSignatureBlock(lower));
        QCOMPARE(*Svc::removeSignatureBlock(lower), lower);
        QVERIFY(!Svc::containsSignatureBlock(QStringLiteral("<!-- orvelle-signature:x -->")));

        // Content between the markers only with this id's end marker.
        QVERIFY(!Svc::signatureBlockContent(s.id, Svc::startMarker(s.id) + QStringLiteral("x")));
        QVERIFY(
            !Svc::signatureBlockContent(s.id, Svc::startMarker(s.id) + QStringLiteral("x") + Svc::endMarker(other.id)));
        QVERIFY(!Svc::signatureBlockContent(s.id, std::nullopt));

        // A plain signature into an HTML body: escaped, no markers.
        const EmailSignature plainSig = makeSignature(account.id, QStringLiteral("--\n<{{name}}> & co"));
        // Both the signature's own "<" and "&" and the filled-in name are treated as text. Without
        // markers, the block functions cannot find this signature again, so they cannot remove it
        // either.
        std::tie(plain, html) =
            Svc::insertSignature(plainSig, QStringLiteral("Hi"), QStringLiteral("<p>A</p>"), account, false);
        QCOMPARE(*html, QStringLiteral("<p>A</p><br><br>--<br>&lt;Sender&gt; &amp; co"));
        QCOMPARE(plain, QStringLiteral("Hi\n\n--\n<Sender> & co"));
    }

    void htmlToPlainText_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("expected");
        // A closing paragraph gives a line break, and the one after the last paragraph is trimmed
        // away.
        QTest::newRow("paragraphs") << "<p>A&amp;B</p><p>C</p>"
                                    << "A&B\nC";
        QTest::newRow("cells") << "<td>a</td><td>b</td>"
                               << "a b";
        QTest::newRow("breaks") << "a<br>b<BR/>c<br class=\"x\" />d"
                                << "a\nb\nc\nd";
        // "&amp;" is decoded before "&lt;", so the first step gives "&lt;" and the second gives
        // "<". The reverse order would stop at "&lt;".
        QTest::newRow("double decoding order") << "&amp;lt;"
                                               << "<";
        QTest::newRow("entities") << "&quot;x&#39;&nbsp;&gt;"
                                  << "\"x' >";
        QTest::newRow("blank lines dropped") << "<div> a </div>\n\n<div>b</div>"
                                             << "a\nb";
    }
    void htmlToPlainText()
    {
        QFETCH(QString, html);
        QFETCH(QString, expected);
        QCOMPARE(Svc::htmlToPlainText(html), expected);
    }

    void hostileSignatureStaysInItsBlock()
    {
        const EmailAccount account =
            makeAccount(QStringLiteral("Bob <img src=x onerror=alert(1)>"), QStringLiteral("a\"b@example.com"));
        // Created with empty content first, because the content below includes an end marker with
        // this signature's own id.
        EmailSignature s = makeSignature(account.id, QString(), true);
        const QString foreignId = uuid::toText(uuid::create());
        s.content = QStringLiteral("<div onclick=\"steal()\">{{name}}</div>\n"
                                   "<script>alert(1)</script>\n"
                                   "<a href=\"javascript:alert(1)\">x</a> <a href=\"mailto:{{email}}\">{{email}}</a>\n"
                                   "<iframe src=\"https://evil.example\"></iframe>\n"
                                   "<!-- /orvelle-signature:") +
            uuid::toText(s.id) + QStringLiteral(" --><img src=x onerror=alert(2)>\n<!-- orvelle-signature:") +
            foreignId + QStringLiteral(" -->tail");
        const QString body = QStringLiteral("<p>Hello</p>");
        const auto [plain, html] = Svc::insertSignature(s, QStringLiteral("Hello"), body, account, true);
        QVERIFY(html);
        const QString h = *html;
        QVERIFY(!h.contains(QStringLiteral("<script"), Qt::CaseInsensitive));
        QVERIFY(!h.contains(QStringLiteral("alert(1)</script>")));
        QVERIFY(!h.contains(QStringLiteral("javascript:"), Qt::CaseInsensitive));
        QVERIFY(!h.contains(QStringLiteral("<iframe"), Qt::CaseInsensitive));
        // The pattern needs a real tag opening, "<" and a letter, before the attribute. The
        // escaped name still contains "onerror=" as visible text and must not count as a match.
        static const QRegularExpression eventAttribute(QStringLiteral("<[a-zA-Z][^>]*\\son[a-z]+\\s*="),
                                                       QRegularExpression::CaseInsensitiveOption);
        QVERIFY(!eventAttribute.match(h).hasMatch());
        QVERIFY(!h.contains(foreignId));
        // The end marker contains the same text after its slash, so 2 means exactly one start and
        // one end marker: the two written in the content are gone.
        QCOMPARE(h.count(QStringLiteral("orvelle-signature:")), 2);
        QVERIFY(h.contains(QStringLiteral("mailto:a%22b@example.com")));
        QVERIFY(h.contains(QStringLiteral("Bob &lt;img src=x onerror=alert(1)&gt;")));
        // Removing the block gives back the original body plus the two inserted breaks, so nothing
        // from the content ended up outside the markers.
        QCOMPARE(*Svc::removeSignatureBlock(h), body + QStringLiteral("<br><br>"));
        // The plain form reads the values back as text and carries nothing of the script.
        QVERIFY(plain.contains(QStringLiteral("Bob <img src=x onerror=alert(1)>")));
        // The script's "alert(1)" would be followed by a line break. The name also contains
        // "alert(1)", but followed by ">", so it does not trip this check.
        QVERIFY(!plain.contains(QStringLiteral("alert(1)\n")));
    }

    void largeOneLineSignature()
    {
        const EmailAccount account = makeAccount();
        // Two fillers of 1,048,576 characters put more than two million on one line. Comparing the
        // full text shows that the phone cell alone is removed, however far it is from the start
        // of the line.
        const QString filler(1024 * 1024, u'x');
        const QString content =
            QStringLiteral("<td>{{name}}</td>") + filler + QStringLiteral("<td>{{phone}}</td>") + filler;
        const QString out = Svc::renderSignature(makeSignature(account.id, content, true), account);
        QCOMPARE(out, QStringLiteral("<td>Sender</td>") + filler + filler);
    }

    void manyCellsEndWithinTheBound()
    {
        // Sixty thousand cells on one line: only the cell with the token goes.
        const EmailAccount account = makeAccount();
        QString content = QStringLiteral("<td>{{name}}</td>");
        while (content.size() < 1024 * 1024)
            content += QStringLiteral("<td>cell text</td>");
        content += QStringLiteral("<td>{{phone}}</td>");
        const QString out = Svc::renderSignature(makeSignature(account.id, content, true), account);
        QVERIFY(out.startsWith(QStringLiteral("<td>Sender</td><td>cell text</td>")));
        QVERIFY(out.endsWith(QStringLiteral("<td>cell text</td>")));
        // The phone cell is gone, and "{{name}}" with eight characters became "Sender" with six,
        // hence the further 2. Any other lost cell would change the size by 18.
        QCOMPARE(out.size(), content.size() - QStringLiteral("<td>{{phone}}</td>").size() - 2);
    }
};

ORVELLE_TEST(TestSignatureRendering)
#include "test_signature_rendering.moc"
