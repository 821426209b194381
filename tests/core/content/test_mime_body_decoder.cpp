/*
 * Checks the path from raw message bytes to decoded bodies: header parsing, splitting at multipart
 * boundaries, choosing the text and HTML bodies, charset handling, and the flag for remote
 * resources. Most cases are table rows that a _data slot supplies to the test slot of the same
 * name. The large nested fixture is shared: one row decodes it as it is, and a later test rewrites
 * its line ends to show that bodies and attachment details stay the same.
 */
#include "content/email_content_decoder.h"
#include "content/mime_text.h"
#include "platform/text.h"
#include "test_registry.h"

#include <QTest>

using namespace orvelle;

namespace {

// Fixtures are written with LF; mail arrives with CR LF.
QByteArray crlf(QByteArray s)
{
    // The input must hold bare LF only: an existing CR LF would become CR CR LF. The argument is a
    // copy, so the caller's bytes stay as they were.
    return s.replace("\n", "\r\n");
}

// An alternative part with text and HTML sits inside a mixed message, followed by a PDF. The
// preamble, the epilogue, the folded upper-case BOUNDARY and the mixed-case value Inner are there
// to be handled on the way. Some literals are split after a \x escape because the next letter is a
// hex digit: \xad followed by a would be read as one longer escape.
const QByteArray kNested = crlf("From: a@example.com\n"
                                "Subject: nested\n"
                                "MIME-Version: 1.0\n"
                                "Content-Type: multipart/mixed; boundary=\"outer\"\n"
                                "\n"
                                "This is a preamble: with a colon.\n"
                                "--outer\n"
                                "Content-Type: multipart/alternative;\n"
                                "\tBOUNDARY=\"Inner\"\n"
                                "\n"
                                "--Inner\n"
                                "Content-Type: text/plain; charset=utf-8\n"
                                "Content-Transfer-Encoding: 8bit\n"
                                "\n"
                                "Hola Mar\xc3\xad"
                                "a, \xc2\xbf"
                                "c\xc3\xb3mo est\xc3\xa1s?\n"
                                "--Inner\n"
                                "Content-Type: text/html; charset=utf-8\n"
                                "Content-Transfer-Encoding: quoted-printable\n"
                                "\n"
                                "<p>Hola Mar=C3=ADa</p><img src=3D\"https://t.example/p.gif\">\n"
                                "--Inner--\n"
                                "--outer\n"
                                "Content-Type: application/pdf; name=\"report.pdf\"\n"
                                "Content-Disposition: attachment; filename=\"report.pdf\"\n"
                                "Content-Transfer-Encoding: base64\n"
                                "\n"
                                "JVBERi0xLjQKJcOkw7zDtsOfCjIgMCBvYmoK\n"
                                "--outer--\n"
                                "Epilogue text/plain that must not become a part.\n");

} // namespace

class TestMimeBodyDecoder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decodeBody_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("html");
        QTest::addColumn<bool>("remote");
        // Stands for a body that the decoder leaves unset, as opposed to one that is present but
        // empty.
        const QString absent = QStringLiteral("<absent>");

        // The first line has no colon, so no header block starts and even the header-like second
        // line is body text. The expected value also shows that CR LF becomes LF and the last line
        // end is dropped.
        QTest::newRow("no blank line") << crlf("just one line\nand: another\n") << "just one line\nand: another"
                                       << absent << false;
        QTest::newRow("no content type") << crlf("Subject: x\n\n  Body text\n") << "Body text" << absent << false;
        QTest::newRow("single html") << crlf("Content-Type: text/html\n\n<a href=\"//x.example/\">x</a>\n") << absent
                                     << "<a href=\"//x.example/\">x</a>" << true;
        // A message whose only part is not text leaves both bodies unset; the base64 data must not
        // show up as text.
        QTest::newRow("single pdf has no text body")
            << crlf("Content-Type: application/pdf\nContent-Transfer-Encoding: base64\n\nJVBERi0xLjQK\n") << absent
            << absent << false;
        QTest::newRow("subject-like plain body")
            << crlf("Content-Type: text/plain\n\nYour order has been shipped today\n")
            << "Your order has been shipped today" << absent << false;
        // Both bodies come from the inner alternative. Quoted-printable =C3=AD decodes to í and
        // =3D to an equals sign, and the https image sets the remote flag.
        QTest::newRow("nested mixed and alternative")
            << kNested << QString::fromUtf8("Hola María, ¿cómo estás?")
            << QString::fromUtf8("<p>Hola María</p><img src=\"https://t.example/p.gif\">") << true;
        // With no boundary parameter there is nothing to split at, and both bodies stay unset. A
        // boundary that is given but matches no line behaves differently: the content is then kept
        // as text, as a later row shows.
        QTest::newRow("multipart without boundary")
            << crlf("Content-Type: multipart/mixed\n\n--x\n\nhello\n--x--\n") << absent << absent << false;
        QTest::newRow("html first alternative") << crlf("Content-Type: multipart/alternative; boundary=b\n\n"
                                                        "--b\nContent-Type: text/html\n\n<b>bold</b>\n"
                                                        "--b\nContent-Type: text/plain\n\nbold\n--b--\n")
                                                << "bold"
                                                << "<b>bold</b>" << false;
        // Position alone does not decide: the first text part is marked as an attachment, so the
        // second one becomes the body.
        QTest::newRow("text attachment before the text is not the body")
            << crlf("Content-Type: multipart/mixed; boundary=b\n\n"
                    "--b\nContent-Type: text/plain\nContent-Disposition: attachment; filename=a.txt\n\nattached\n"
                    "--b\nContent-Type: text/plain\n\nmessage\n--b--\n")
            << "message" << absent << false;
        QTest::newRow("html attachment is not the body")
            << crlf("Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nsee the invoice\n"
                    "--b\nContent-Type: text/html; name=\"invoice.html\"\nContent-Disposition: attachment\n\n"
                    "<h1>Invoice</h1>\n--b--\n")
            << "see the invoice" << absent << false;
        // These three rows belong together. In a mixed message, a name on an HTML part that
        // follows the text makes it a file; an explicit inline disposition makes it the body
        // again; and inside multipart/alternative the name does not matter.
        QTest::newRow("named html after the text is a file")
            << crlf("Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nsee the page\n"
                    "--b\nContent-Type: text/html; name=\"page.html\"\n\n<h1>Page</h1>\n--b--\n")
            << "see the page" << absent << false;
        QTest::newRow("named inline html after the text is the html body")
            << crlf("Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\ntext\n"
                    "--b\nContent-Type: text/html\nContent-Disposition: inline; "
                    "filename=\"m.html\"\n\n<p>m</p>\n--b--\n")
            << "text"
            << "<p>m</p>" << false;
        QTest::newRow("named alternative stays the html body")
            << crlf("Content-Type: multipart/alternative; boundary=b\n\n--b\nContent-Type: text/plain\n\ntext\n"
                    "--b\nContent-Type: text/html; name=\"body.html\"\n\n<p>text</p>\n--b--\n")
            << "text"
            << "<p>text</p>" << false;
        // With a single part there is no other candidate, so the attachment disposition does not
        // keep it from being the body.
        QTest::newRow("single-part html attachment is the body")
            << crlf("Content-Type: text/html\nContent-Disposition: attachment; filename=\"a.html\"\n\n<p>only</p>\n")
            << absent << "<p>only</p>" << false;
        QTest::newRow("boundary matches no delimiter")
            << crlf("Content-Type: multipart/mixed; boundary=\"unused\"\n\nText written without\nany delimiter.\n")
            << "Text written without\nany delimiter." << absent << false;
        // The input ends inside the headers, without a blank line or a final line end. The text
        // body must then be set and empty, not absent.
        QTest::newRow("headers only has an empty body")
            << crlf("From: a@example.com\nSubject: nothing else\nDate: Tue, 15 Dec 2026 10:00:00 +0000") << "" << absent
            << false;
        // A plain search for boundary= would hit the end of x-old-boundary first and return the
        // part that says wrong.
        QTest::newRow("boundary parameter by name")
            << crlf("Content-Type: multipart/mixed; x-old-boundary=\"old\"; boundary=\"new\"\n\n"
                    "--old\nContent-Type: text/plain\n\nwrong\n--old--\n"
                    "--new\nContent-Type: text/plain\n\nright\n--new--\n")
            << "right" << absent << false;
        // Taking x-charset for the charset would decode the bytes C3 BC as GBK, and the ü would be
        // lost.
        QTest::newRow("charset parameter by name")
            << crlf("Content-Type: text/plain; x-charset=gbk; charset=\"utf-8\"\n\nZ\xc3\xbcrich\n")
            << QString::fromUtf8("Zürich") << absent << false;
        // The blank line directly after the delimiter means an empty header block, so Note: is
        // text and not a header name.
        QTest::newRow("headerless part is plain utf-8")
            << crlf("Content-Type: multipart/mixed; boundary=b\n\n--b\n\nNote: a colon in the first line\n--b--\n")
            << "Note: a colon in the first line" << absent << false;
        QTest::newRow("continuation after last header")
            << crlf("Content-Type: multipart/mixed; boundary=b\n\n"
                    "--b\nContent-Type: text/plain;\n charset=utf-8\n\nbody\n--b--\n")
            << "body" << absent << false;
        // The HTML body is the first HTML part, which only refers to a cid image. The flag is
        // still true because the nested HTML part, which is not returned, has an https address.
        QTest::newRow("nested remote flag ORed")
            << crlf("Content-Type: multipart/mixed; boundary=o\n\n"
                    "--o\nContent-Type: text/html\n\n<p>local <img src=\"cid:x\"></p>\n"
                    "--o\nContent-Type: multipart/alternative; boundary=i\n\n"
                    "--i\nContent-Type: text/html\n\n<img src='https://t.example/p.gif'>\n--i--\n--o--\n")
            << absent << "<p>local <img src=\"cid:x\"></p>" << true;
        QTest::newRow("relative references only")
            << crlf("Content-Type: text/html\n\n<img src='//t.example/p.gif'><a href=\"page.html\">x</a>\n") << absent
            << "<img src='//t.example/p.gif'><a href=\"page.html\">x</a>" << false;
        // Without a closing delimiter the last part runs to the end of the input.
        QTest::newRow("missing closing delimiter") << crlf("Content-Type: multipart/mixed; boundary=b\n\n"
                                                           "--b\nContent-Type: text/plain\n\nunterminated\n")
                                                   << "unterminated" << absent << false;
        // The outer delimiter --=_a is also the start of the inner --=_a_2. Matching by prefix
        // alone would split the outer part at the inner delimiters.
        QTest::newRow("boundary prefix of inner boundary")
            << crlf("Content-Type: multipart/mixed; boundary=\"=_a\"\n\n"
                    "--=_a\nContent-Type: multipart/alternative; boundary=\"=_a_2\"\n\n"
                    "--=_a_2\nContent-Type: text/plain\n\ninner text\n--=_a_2--\n--=_a--\n")
            << "inner text" << absent << false;
        QTest::newRow("header given twice, last wins")
            << crlf("Content-Type: text/html\nContent-Type: text/plain\n\nplain\n") << "plain" << absent << false;
        QTest::newRow("delimiter mid-line is text")
            << crlf("Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nsee --b "
                    "here\n--b--\n")
            << "see --b here" << absent << false;
        // The first line without a colon ends the header block and already belongs to the text.
        // Waiting for a blank line would lose bar and the HTML paragraph.
        QTest::newRow("part without blank line keeps its text")
            << crlf("Content-Type: multipart/mixed; boundary=foo\n\n--foo\nContent-Type: text/plain\nbar\n\n"
                    "--foo\nContent-Type: text/html\n<p>baz</p>\n--foo--\n")
            << "bar"
            << "<p>baz</p>" << false;
        QTest::newRow("headers then text without blank line")
            << crlf("From: a@example.com\nSubject: s\nno blank line before this text\n")
            << "no blank line before this text" << absent << false;
        QTest::newRow("type without subtype is plain text")
            << crlf("Content-Type: text; charset=us-ascii\n\nhello\n") << "hello" << absent << false;
        // The extended form is charset, language and value separated by single quotes. The
        // language is empty here, and only XyZ is the boundary.
        QTest::newRow("rfc2231 boundary")
            << crlf("Content-Type: multipart/mixed; boundary*=\"us-ascii''XyZ\"\n\n--XyZ\nContent-Type: text/plain\n\n"
                    "part 1\n--XyZ--\n")
            << "part 1" << absent << false;
        // The Chinese text is encoded as GB18030 although the header says utf-8. The bytes are not
        // valid UTF-8, so the decoder has to find the real encoding from the content. GB18030
        // covers all these characters, so the strict encoding yields a value to dereference. The
        // closing delimiter is outside crlf() and therefore writes its own CR LF.
        QTest::newRow("gbk body labelled utf-8 in multipart")
            << crlf("Content-Type: multipart/alternative; boundary=b\n\n--b\n"
                    "Content-Type: text/plain; charset=\"utf-8\"\nContent-Transfer-Encoding: 8bit\n\n") +
                *text::encodeStrict(QString::fromUtf8("您好，您的订单已经发货。"), "GB18030") + "\r\n--b--\r\n"
            << QString::fromUtf8("您好，您的订单已经发货。") << absent << false;
    }
    void decodeBody()
    {
        QFETCH(QByteArray, raw);
        QFETCH(QString, text);
        QFETCH(QString, html);
        QFETCH(bool, remote);
        const EmailBodyContent body = EmailContentDecoder::decodeBody(raw);
        const QString absent = QStringLiteral("<absent>");
        QCOMPARE(body.textBody.value_or(absent), text);
        QCOMPARE(body.htmlBody.value_or(absent), html);
        QCOMPARE(body.containsRemoteResources, remote);
        // These values hold for the rows with attachments too: decodeBody() does not fill the
        // attachment list, and attachmentMetas() reports the parts instead.
        QCOMPARE(body.originalSize, 0);
        QCOMPARE(body.wasTruncated, false);
        QVERIFY(body.attachments.isEmpty());
    }

    void parseHeaders_data()
    {
        QTest::addColumn<QString>("block");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        // Unfolding removes only the line break; the tab that began the continuation stays in the
        // value. Keys are stored in lower case.
        QTest::newRow("folded content type") << "Content-Type: multipart/mixed;\n\tboundary=\"B\""
                                             << "content-type"
                                             << "multipart/mixed;\tboundary=\"B\"";
        QTest::newRow("value trimmed") << "X-A:   v  "
                                       << "x-a"
                                       << "v";
        // The key keeps its trailing space, so a lookup for the plain name does not find this
        // header.
        QTest::newRow("space before colon stays in key") << "Subject : s"
                                                         << "subject "
                                                         << "s";
        // The line without a colon is skipped but does not close X-A, so the continuation after it
        // is still appended: a and then b with its leading space.
        QTest::newRow("colonless line keeps header open") << "X-A: a\nnot a header\n b"
                                                          << "x-a"
                                                          << "a b";
        QTest::newRow("last occurrence wins") << "X-A: 1\nX-A: 2"
                                              << "x-a"
                                              << "2";
    }
    void parseHeaders()
    {
        QFETCH(QString, block);
        QFETCH(QString, key);
        QFETCH(QString, value);
        // The default value makes a missing key fail visibly instead of passing for an empty
        // header.
        QCOMPARE(EmailContentDecoder::parseHeaders(block).value(key, QStringLiteral("<missing>")), value);
    }

    // The walk reads only the content headers, straight from the bytes: the same values as the
    // general parser gives them.
    void contentHeadersAsParsed_data()
    {
        QTest::addColumn<QByteArray>("block");
        QTest::newRow("folded, repeated, other headers")
            << QByteArray("Received: from x\n\tby y\nContent-Type: text/plain;\n charset=\"utf-8\"\n"
                          "CONTENT-DISPOSITION: attachment\nContent-ID: <a@b>\nContent-Type: text/html");
        QTest::newRow("crlf and a lone cr") << QByteArray("Content-Type: text/plain\r\nContent-ID: a\rb\r\n");
        QTest::newRow("colonless line keeps header open")
            << QByteArray("Content-Type: multipart/mixed;\nnot a header\n boundary=b\nX: y");
        QTest::newRow("space before colon")
            << QByteArray("Content-Type : text/html\nContent-Transfer-Encoding:\tBase64 ");
        // \xfc is ü in Latin-1 but no valid UTF-8, while \xc3\x9c is Ü in UTF-8, so one block
        // mixes both encodings. The first literal is split because the f of fung would otherwise
        // extend the escape.
        QTest::newRow("latin-1 and utf-8 headers") << QByteArray("Content-Description: Pr\xfc"
                                                                 "fung\n"
                                                                 "Content-Type: text/plain; name=\"\xc3\x9c.txt\"");
        QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF"
                                                       "Content-Type: text/html");
    }
    void contentHeadersAsParsed()
    {
        QFETCH(QByteArray, block);
        // Both settings of the flag go to the general parser's input and to contentHeaders()
        // alike, so the two results stay comparable.
        for (const bool raw : {false, true}) {
            const MimeHeaderMap all = EmailContentDecoder::parseHeaders(mime::headerText(mime::textOf(block, raw)));
            const MimeHeaderMap content = mime::contentHeaders(block, raw);
            for (const char *key : {"content-type", "content-transfer-encoding", "content-disposition", "content-id"})
                QCOMPARE(content.value(QLatin1String(key), QStringLiteral("<missing>")),
                         all.value(QLatin1String(key), QStringLiteral("<missing>")));
            // At most the four names compared above may be present; a header such as Received must
            // not be carried along.
            QVERIFY(content.size() <= 4);
        }
    }

    void splitMultipartBody()
    {
        // A delimiter may be followed by a space, but --bx is ordinary text. The line end before a
        // delimiter belongs to the delimiter, so the first part ends at one. After --b-- nothing
        // counts any more, not even another --b line.
        const QByteArray body = "preamble\n--b\nA: 1\n\none\n--b \ntwo\n--bx\nstill two\n--b--\nepilogue\n--b\nlost\n";
        const QList<QByteArray> parts = EmailContentDecoder::splitMultipartBody(body, "b");
        QCOMPARE(parts.size(), 2);
        QCOMPARE(parts[0], QByteArray("A: 1\n\none"));
        QCOMPARE(parts[1], QByteArray("two\n--bx\nstill two"));
    }

    void detectRemoteResources_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<bool>("expected");
        QTest::newRow("https image") << "<img src=\"https://x/y.png\">" << true;
        QTest::newRow("protocol relative quoted") << "<a href=\"//x/\">" << true;
        // The scheme is matched without regard to case, and in visible text as well as in
        // attributes.
        QTest::newRow("visible text url") << "visit HTTP://example.com" << true;
        QTest::newRow("relative only") << "<img src=\"a.png\"><a href=\"b.html\">" << false;
        // The protocol-relative form counts only directly after a double quote, which is why this
        // row differs from the quoted one above.
        QTest::newRow("single-quoted relative protocol") << "<img src='//x/y.png'>" << false;
        QTest::newRow("cid") << "<img src=\"cid:abc\">" << false;
    }
    void detectRemoteResources()
    {
        QFETCH(QString, html);
        QFETCH(bool, expected);
        QCOMPARE(EmailContentDecoder::detectRemoteResources(html), expected);
    }

    // Mail reaches us with CR LF, bare LF or a mix of both; the decoded parts and the
    // attachment paths and sizes must not depend on which.
    void lineEndsDoNotChangeResult_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QByteArray lf = kNested;
        // Changes only the local copy; kNested keeps its CR LF for the second row.
        lf.replace("\r\n", "\n");
        QByteArray mixed;
        const QList<QByteArray> lines = lf.split('\n');
        for (qsizetype i = 0; i < lines.size(); ++i) {
            mixed += lines[i];
            // Lines with an even index end in LF and those with an odd index in CR LF, so both
            // kinds occur among headers and bodies. The last element after the split gets no line
            // end, which avoids adding one that the fixture does not have.
            if (i + 1 < lines.size())
                mixed += (i % 2) ? "\r\n" : "\n";
        }
        QTest::newRow("bare LF") << lf;
        QTest::newRow("CR LF") << kNested;
        QTest::newRow("mixed") << mixed;
    }
    void lineEndsDoNotChangeResult()
    {
        QFETCH(QByteArray, raw);
        const EmailBodyContent body = EmailContentDecoder::decodeBody(raw);
        QCOMPARE(body.textBody.value_or(QString()), QString::fromUtf8("Hola María, ¿cómo estás?"));
        QCOMPARE(body.htmlBody.value_or(QString()),
                 QString::fromUtf8("<p>Hola María</p><img src=\"https://t.example/p.gif\">"));
        const QList<EmailAttachmentMeta> metas = EmailContentDecoder::attachmentMetas(raw);
        QCOMPARE(metas.size(), 1);
        // The path is the position inside the outer multipart: the alternative part is 1 and the
        // PDF is 2.
        QCOMPARE(metas[0].partPath, QStringLiteral("2"));
        QCOMPARE(metas[0].filename, QStringLiteral("report.pdf"));
        // This is the length of the base64 text without its line end. The decoded data would be 27
        // bytes, and counting the line end would give 37 or 38 depending on the row.
        QCOMPARE(metas[0].size, qint64(36));
    }
};

ORVELLE_TEST(TestMimeBodyDecoder)
#include "test_mime_body_decoder.moc"
