/*
 * Checks how attachments are found, numbered and named in raw MIME bytes, and how single header
 * parameters are read. Small messages are put together from part() and mixed(), turned to CRLF
 * line ends, and passed to EmailContentDecoder::attachmentMetas. Qt Test calls pathsAndNames and
 * headerParameter once for each row that the matching _data method adds, while fields() looks at
 * the remaining properties of three parts in one message. The rows pin down choices between
 * competing readings, such as which name wins or when a text part counts as the body, so a changed
 * expectation means changed behaviour for the reader of the mail.
 */
#include "content/email_content_decoder.h"
#include "test_registry.h"

#include <QTest>

using namespace orvelle;

namespace {

// Expects bare LF input: a CRLF already in the text would come out as CR CR LF.
QByteArray crlf(QByteArray s)
{
    return s.replace("\n", "\r\n");
}

// The parts must end with a line break, as part() makes sure, because the closing "--b--" is a
// delimiter only at the start of a line.
QByteArray mixed(const QByteArray &parts)
{
    return crlf("From: a@example.com\nContent-Type: multipart/mixed; boundary=\"b\"\n\n" + parts + "--b--\n");
}

// Yields one delimiter, the headers, the blank line that ends them, and the body. Several headers
// are given as one string with "\n" between them.
QByteArray part(const QByteArray &headers, const QByteArray &body = "data")
{
    return "--b\n" + headers + "\n\n" + body + "\n";
}

} // namespace

class TestAttachmentMetas : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pathsAndNames_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QStringList>("expected"); // "path|filename|mimeType"

        // A message that is not multipart has no part numbers of its own, so its single body
        // counts as part 1.
        QTest::newRow("single-part pdf is attachment 1")
            << crlf("Content-Type: application/pdf; name=\"scan.pdf\"\nContent-Transfer-Encoding: base64\n\nJVBERi0xLjQK\n")
            << QStringList{"1|scan.pdf|application/pdf"};
        QTest::newRow("single-part text has none") << crlf("Content-Type: text/plain\n\nhello\n") << QStringList{};
        // A part without a name gets one from its path, here "attachment-1" for path 1.
        QTest::newRow("single-part pdf without name")
            << crlf("Content-Type: application/pdf\n\n%PDF-1.4\n") << QStringList{"1|attachment-1|application/pdf"};
        // The alternative container takes number 1 even though nothing in it is listed, which
        // leaves 2 for the PDF.
        QTest::newRow("alternative then pdf gives path 2")
            << mixed("--b\nContent-Type: multipart/alternative; boundary=\"a\"\n\n"
                     "--a\nContent-Type: text/plain\n\nt\n--a\nContent-Type: text/html\n\n<p>t</p>\n--a--\n" +
                     part("Content-Type: application/pdf; name=\"r.pdf\""))
            << QStringList{"2|r.pdf|application/pdf"};
        // Outer text is 1 and the inner multipart is 2, so its children are 2.1, 2.2 and 2.3. The
        // two text children are numbered but not listed.
        QTest::newRow("nested third part gives 2.3")
            << mixed(part("Content-Type: text/plain", "body") +
                     "--b\nContent-Type: multipart/mixed; boundary=\"n\"\n\n"
                     "--n\nContent-Type: text/plain\n\none\n--n\nContent-Type: text/html\n\n<p>two</p>\n"
                     "--n\nContent-Type: application/pdf; name=\"deep.pdf\"\n\n%PDF\n--n--\n")
            << QStringList{"2.3|deep.pdf|application/pdf"};
        // An image needs no disposition to be listed, and its type keeps the letter case of the
        // header.
        QTest::newRow("image without disposition")
            << mixed(part("Content-Type: text/plain", "hi") + part("Content-Type: image/PNG"))
            << QStringList{"2|attachment-2|image/PNG"};
        // For text parts the disposition decides: "attachment" lists a.txt, while "inline" keeps
        // b.txt out although it has a file name.
        QTest::newRow("text attachment listed, inline text file not")
            << mixed(part("Content-Type: text/plain\nContent-Disposition: attachment; filename=\"a.txt\"") +
                     part("Content-Type: text/plain\nContent-Disposition: inline; filename=\"b.txt\""))
            << QStringList{"1|a.txt|text/plain"};
        QTest::newRow("calendar without disposition not listed")
            << mixed(part("Content-Type: text/calendar; method=REQUEST")) << QStringList{};
        QTest::newRow("rfc2231 utf-8 filename")
            << mixed(part("Content-Type: application/octet-stream\n"
                          "Content-Disposition: attachment; filename*=UTF-8''%E6%8A%A5%E5%91%8A.pdf"))
            << QStringList{QString::fromUtf8("1|报告.pdf|application/octet-stream")};
        // The bytes B1 A8 B8 E6 are 报告 in GBK, so the percent escapes have to be undone first and
        // the named charset applied to the bytes afterwards.
        QTest::newRow("rfc2231 gbk filename")
            << mixed(part("Content-Type: application/octet-stream\n"
                          "Content-Disposition: attachment; filename*=gbk''%B1%A8%B8%E6.pdf"))
            << QStringList{QString::fromUtf8("1|报告.pdf|application/octet-stream")};
        // Segment 0 ends in a star and is percent-encoded; segments 1 and 2 are plain quoted text.
        // Joined in order they give "年度" + " report" + ".pdf", and the result wins over the name
        // in Content-Type.
        QTest::newRow("rfc2231 continuations")
            << mixed(part("Content-Type: application/pdf; name=\"fallback.pdf\"\n"
                          "Content-Disposition: attachment;\n filename*0*=UTF-8''%E5%B9%B4%E5%BA%A6;\n"
                          " filename*1=\" report\";\n filename*2=\".pdf\""))
            << QStringList{QString::fromUtf8("1|年度 report.pdf|application/pdf")};
        // The language between the two quotes is skipped, and the charset before them is applied
        // per part: UTF-8 in the first, Latin-1 in the second, where E9 is é.
        QTest::newRow("rfc2231 language tag")
            << mixed(part("Content-Type: application/pdf\n"
                          "Content-Disposition: attachment; filename*=utf-8'zh'%E5%B9%B4%E5%BA%A6.pdf") +
                     part("Content-Type: application/pdf\n"
                          "Content-Disposition: attachment; filename*=iso-8859-1'fr'r%E9sum%E9.pdf"))
            << QStringList{QString::fromUtf8("1|年度.pdf|application/pdf"),
                           QString::fromUtf8("2|résumé.pdf|application/pdf")};
        // The bytes of 报 are spread over both encoded words. They must be joined before the
        // charset is decoded, since each word alone holds a broken character.
        QTest::newRow("encoded words split inside a character")
            << mixed(part(
                   "Content-Type: application/pdf\n"
                   "Content-Disposition: attachment; filename=\"=?utf-8?B?5bm05bqm5g==?= =?utf-8?B?iqXlkYoucGRm?=\""))
            << QStringList{QString::fromUtf8("1|年度报告.pdf|application/pdf")};
        // 镕 is in GBK but not in GB2312, so a strict reading of the label would lose the
        // character.
        QTest::newRow("encoded word gb2312 label read as gbk")
            << mixed(part("Content-Type: application/octet-stream\n"
                          "Content-Disposition: attachment; filename=\"=?gb2312?B?6UYudHh0?=\""))
            << QStringList{QString::fromUtf8("1|镕.txt|application/octet-stream")};
        QTest::newRow("html attachment listed")
            << mixed(part("Content-Type: text/plain", "see the invoice") +
                     part("Content-Type: text/html; charset=utf-8\nContent-Disposition: attachment; "
                          "filename=\"inv.html\""))
            << QStringList{"2|inv.html|text/html"};
        // After the body has been found, a name alone is enough to list page.html as part 2. The
        // explicit "inline" still keeps notes.txt out.
        QTest::newRow("named text after the body listed")
            << mixed(part("Content-Type: text/plain", "see the page") +
                     part("Content-Type: text/html; name=\"page.html\"") +
                     part("Content-Type: text/plain; name=\"notes.txt\"\nContent-Disposition: inline"))
            << QStringList{"2|page.html|text/html"};
        // The first text part is the body even when it has a name, so a name must not be taken as
        // proof of an attachment.
        QTest::newRow("named first text part is the body")
            << mixed(part("Content-Type: text/plain; name=\"msg.txt\"")) << QStringList{};
        // "x-old-boundary" ends in the word "boundary". A plain substring search would pick "old"
        // and find no parts at all.
        QTest::newRow("boundary parameter by name")
            << crlf(
                   "Content-Type: multipart/mixed; x-old-boundary=\"old\"; boundary=\"new\"\n\n"
                   "--new\nContent-Type: text/plain\n\nt\n--new\nContent-Type: image/gif; name=x.gif\n\nGIF\n--new--\n")
            << QStringList{"2|x.gif|image/gif"};
        QTest::newRow("encoded word in quotes")
            << mixed(part("Content-Type: application/pdf\n"
                          "Content-Disposition: attachment; filename=\"=?UTF-8?B?5oql5ZGKLnBkZg==?=\""))
            << QStringList{QString::fromUtf8("1|报告.pdf|application/pdf")};
        QTest::newRow("percent 20 in quoted name")
            << mixed(part("Content-Type: application/pdf\nContent-Disposition: attachment; filename=\"a%20b.pdf\""))
            << QStringList{"1|a b.pdf|application/pdf"};
        // The plain filename wins although the starred one stands first, so the order in the
        // header does not decide.
        QTest::newRow("quoted beats starred")
            << mixed(part("Content-Type: application/pdf\n"
                          "Content-Disposition: attachment; filename*=UTF-8''x.pdf; filename=\"q.pdf\""))
            << QStringList{"1|q.pdf|application/pdf"};
        // A name that is present but empty stays empty; the "attachment-1" fallback is for parts
        // without a name parameter.
        QTest::newRow("empty quoted name")
            << mixed(part("Content-Type: application/pdf\nContent-Disposition: attachment; filename=\"\""))
            << QStringList{"1||application/pdf"};
        // Unfolding removes the line break alone and keeps the blank after it, which is the space
        // between "report" and "final".
        QTest::newRow("folded quoted name keeps its space")
            << mixed(part("Content-Type: application/pdf\n"
                          "Content-Disposition: attachment; filename=\"Quarterly report\n final.pdf\""))
            << QStringList{"1|Quarterly report final.pdf|application/pdf"};
        // An attached message without a name is called after the subject in its own headers, with
        // ".eml" added.
        QTest::newRow("message/rfc822 part")
            << mixed(part("Content-Type: text/plain", "see attached") +
                     part("Content-Type: message/rfc822", "Subject: inner\n\ninner body"))
            << QStringList{"2|inner.eml|message/rfc822"};
        // The encoded subject is decoded first and made fit for a file name second, so the slash
        // in it becomes an underscore.
        QTest::newRow("message/rfc822 with an encoded subject holding a slash")
            << mixed(part("Content-Type: text/plain", "see attached") +
                     part("Content-Type: message/rfc822", "Subject: =?UTF-8?B?UGzDpG5lIDEvMg==?=\n\nbody"))
            << QStringList{QString::fromUtf8("2|Pl\xc3\xa4ne 1_2.eml|message/rfc822")};
        QTest::newRow("message/rfc822 without a subject")
            << mixed(part("Content-Type: text/plain", "see attached") +
                     part("Content-Type: message/rfc822", "From: a@example.com\n\nbody"))
            << QStringList{"2|attachment-2.eml|message/rfc822"};
        QTest::newRow("message/rfc822 keeps its own name")
            << mixed(part("Content-Type: text/plain", "see attached") +
                     part("Content-Type: message/rfc822; name=\"minutes.eml\"", "Subject: inner\n\nbody"))
            << QStringList{"2|minutes.eml|message/rfc822"};
        // Inside multipart/digest a part without a Content-Type is a message, not text. The second
        // part says text/plain itself and is therefore not listed.
        QTest::newRow("digest parts default to message/rfc822")
            << crlf("Content-Type: multipart/digest; boundary=\"b\"\n\n--b\n\nSubject: one\n\nfirst\n"
                    "--b\nContent-Type: text/plain\n\nnot a message\n--b--\n")
            << QStringList{"1|one.eml|message/rfc822"};
        // The first delimiter is followed by a blank line and the next delimiter. That empty part
        // still uses up number 1, so the image is 2.
        QTest::newRow("empty part still numbered")
            << mixed("--b\n\n" + part("Content-Type: image/gif; name=x.gif")) << QStringList{"2|x.gif|image/gif"};
    }
    void pathsAndNames()
    {
        QFETCH(QByteArray, raw);
        QFETCH(QStringList, expected);
        QStringList actual;
        // Joining the fields into one string per part lets a single comparison check order, count
        // and values.
        for (const EmailAttachmentMeta &m : EmailContentDecoder::attachmentMetas(raw))
            actual << m.partPath + QLatin1Char('|') + m.filename + QLatin1Char('|') + m.mimeType;
        QCOMPARE(actual, expected);
    }

    void fields()
    {
        const QByteArray b64 = "QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFB\nQUFB";
        const QByteArray raw =
            mixed(part("Content-Type: image/png; name=\"logo.png\"\nContent-ID: <logo@x>\n"
                       "Content-Disposition: inline\nContent-Transfer-Encoding: BASE64",
                       b64) +
                  part("Content-Type: text/plain\nContent-Disposition: attachment; filename=notes.txt", "n") +
                  part("Content-Type: application/zip\nContent-ID: bare-id"));
        const auto metas = EmailContentDecoder::attachmentMetas(raw);
        QCOMPARE(metas.size(), 3);
        // The angle brackets around a Content-ID are removed; the third part shows that an ID
        // written without them is taken as it is.
        QCOMPARE(metas[0].contentId, std::optional<QString>(QStringLiteral("logo@x")));
        QCOMPARE(metas[0].isInline, true);
        QCOMPARE(metas[0].encoding, std::optional<QString>(QStringLiteral("base64")));
        // The size is that of the encoded body, not of the decoded image. The line break inside
        // counts as one byte, although mixed() sends it as CRLF.
        QCOMPARE(metas[0].size, qint64(b64.size()));
        QCOMPARE(metas[0].charset, std::nullopt);
        // Text without a charset is reported as utf-8, while the image above has no charset at
        // all.
        QCOMPARE(metas[1].charset, std::optional<QString>(QStringLiteral("utf-8")));
        QCOMPARE(metas[1].isInline, false);
        QCOMPARE(metas[2].contentId, std::optional<QString>(QStringLiteral("bare-id")));
        QCOMPARE(metas[2].encoding, std::nullopt);
    }

    void headerParameter_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("quoted") << "filename" << "attachment; filename=\"a b.pdf\"" << "a b.pdf";
        QTest::newRow("unquoted") << "filename" << "attachment; filename=a.pdf; size=3" << "a.pdf";
        QTest::newRow("case-insensitive") << "name" << "application/pdf; NAME=\"X.pdf\"" << "X.pdf";
        // "%.p" is not a percent escape, so the sign is kept instead of being dropped or ending
        // the name.
        QTest::newRow("stray percent stays") << "filename" << "attachment; filename=\"100%.pdf\"" << "100%.pdf";
        QTest::newRow("missing") << "filename" << "attachment" << "<absent>";
        // "name" must match a whole parameter name; found inside "filename" it would wrongly
        // return a.pdf.
        QTest::newRow("name is not the tail of filename") << "name"
                                                          << "attachment; filename=\"a.pdf\""
                                                          << "<absent>";
        // A semicolon inside quotes belongs to the value, so the header cannot simply be split at
        // semicolons.
        QTest::newRow("quoted semicolon") << "filename"
                                          << "attachment; filename=\"a;b.pdf\""
                                          << "a;b.pdf";
        QTest::newRow("language tag stripped") << "filename"
                                               << "attachment; filename*=utf-8'en'a%20b.pdf"
                                               << "a b.pdf";
        QTest::newRow("empty language tag")
            << "filename"
            << "attachment; filename*=UTF-8''%E2%82%AC.txt" << QString::fromUtf8("€.txt");
    }
    void headerParameter()
    {
        QFETCH(QString, name);
        QFETCH(QString, value);
        QFETCH(QString, expected);
        // The marker keeps a missing parameter apart from one that is there but empty.
        QCOMPARE(EmailContentDecoder::headerParameter(name, value).value_or(QStringLiteral("<absent>")), expected);
        QCOMPARE(EmailContentDecoder::headerParameter(name, std::nullopt), std::nullopt);
    }
};

ORVELLE_TEST(TestAttachmentMetas)
#include "test_attachment_metas.moc"
