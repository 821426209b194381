// Broken mail as the reader sees it: the bodies and the attachment list of one small message per
// kind of damage found in real mail.
#include "content/email_content_decoder.h"
#include "test_registry.h"

#include <QTest>

using namespace orvelle;

namespace {

// Lets the messages below be written with plain "\n". Text that already holds CRLF would get a
// second CR.
QByteArray crlf(QByteArray s)
{
    return s.replace("\n", "\r\n");
}

// Stands for a body the decoder did not find, so that a test row can tell "no body" from an empty
// one.
const QString kAbsent = QStringLiteral("<absent>");

QString orAbsent(const std::optional<QString> &s)
{
    return s ? *s : kAbsent;
}

// path|filename|type|size
QStringList attachmentLines(const QByteArray &raw)
{
    // Size is part of each line here, because damaged structure can leave the name right while the
    // part's extent is wrong.
    QStringList lines;
    for (const EmailAttachmentMeta &m : EmailContentDecoder::attachmentMetas(raw))
        lines << m.partPath + QLatin1Char('|') + m.filename + QLatin1Char('|') + m.mimeType + QLatin1Char('|') +
                QString::number(m.size);
    return lines;
}

// Uses the boundary "XX" of the message it is later put into. It ends without a line break, since
// the break before the outer delimiter belongs to that delimiter and not to the part.
const QByteArray kForwardedInner = "From: b@example.com\n"
                                   "Subject: inner\n"
                                   "MIME-Version: 1.0\n"
                                   "Content-Type: multipart/mixed; boundary=\"XX\"\n"
                                   "\n"
                                   "--XX\n"
                                   "Content-Type: text/plain; charset=utf-8\n"
                                   "\n"
                                   "Inner text of the forwarded message.\n"
                                   "--XX\n"
                                   "Content-Type: application/pdf; name=\"inner.pdf\"\n"
                                   "Content-Disposition: attachment; filename=\"inner.pdf\"\n"
                                   "Content-Transfer-Encoding: base64\n"
                                   "\n"
                                   "JVBERi0xLjQK\n"
                                   "--XX--";

} // namespace

// Each row gives one raw message and what must come out of it: text, HTML and attachment list. All
// three are checked together, because a part that is wrongly taken as a body tends to go missing
// from the list, and the reverse.
class TestBrokenMail : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void whatTheReaderSees_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("html");
        QTest::addColumn<QStringList>("attachments");

        // The label says base64, but the commas and the exclamation mark are not in its alphabet.
        // The words must come through as they stand, apart from the final line break, rather than
        // as decoded garbage.
        QTest::newRow("base64 label on plain words")
            << crlf("From: a@example.com\nMIME-Version: 1.0\n"
                    "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: base64\n\n"
                    "Hello Anna, the meeting moves to Thursday at ten.\nSee you there!\n")
            << "Hello Anna, the meeting moves to Thursday at ten.\nSee you there!" << kAbsent << QStringList();

        // The named HTML sits at 2.1 and is the message's HTML body in spite of its name. The logo
        // after it is 2.2, and its size of 12 is the length of its base64 text.
        QTest::newRow("named html in related in alternative")
            << crlf("From: a@example.com\nMIME-Version: 1.0\n"
                    "Content-Type: multipart/alternative; boundary=\"alt\"\n\n"
                    "--alt\nContent-Type: text/plain; charset=utf-8\n\nPlain version\n"
                    "--alt\nContent-Type: multipart/related; boundary=\"rel\"\n\n"
                    "--rel\nContent-Type: text/html; charset=utf-8; name=\"message.html\"\n\n"
                    "<p>HTML version <img src=\"cid:logo\"></p>\n"
                    "--rel\nContent-Type: image/png; name=\"logo.png\"\nContent-ID: <logo>\n"
                    "Content-Transfer-Encoding: base64\n\niVBORw0KGgo=\n"
                    "--rel--\n--alt--\n")
            << "Plain version"
            << "<p>HTML version <img src=\"cid:logo\"></p>" << QStringList{QStringLiteral("2.2|logo.png|image/png|12")};

        // The UTF-8 words must survive and each of the four stray Latin-1 bytes turn into one
        // U+FFFD; reading the whole text as Latin-1 would spoil the first line. The literal is cut
        // after \x9f because the "e" that follows would be read as another hex digit.
        QTest::newRow("utf-8 text with a latin-1 footer")
            << crlf("From: a@example.com\nMIME-Version: 1.0\n"
                    "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n"
                    "Gr\xc3\xbc\xc3\x9f"
                    "e aus Z\xc3\xbcrich, bis Montag.\n"
                    "Thanks for the long report on the quarterly numbers, we read all of it.\n"
                    "-- \nListe f\xfcr Caf\xe9-Freunde, \xe0 bient\xf4t\n")
            << QString::fromUtf8("Grüße aus Zürich, bis Montag.\n"
                                 "Thanks for the long report on the quarterly numbers, we read all of it.\n"
                                 "-- \nListe f\uFFFDr Caf\uFFFD-Freunde, \uFFFD bient\uFFFDt")
            << kAbsent << QStringList();

        // "Grüße aus Zürich, bis Montag." in UTF-8, base64 without padding, then the list's footer.
        QTest::newRow("base64 text with a plain list footer")
            << crlf("From: a@example.com\nMIME-Version: 1.0\n"
                    "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: base64\n\n" +
                    QByteArray("Grüße aus Zürich, bis Montag. Das Protokoll folgt morgen.").toBase64() +
                    "\n\n_______________________________________________\n"
                    "Team mailing list\nhttps://lists.example.org/listinfo/team\n")
            << QString::fromUtf8("Grüße aus Zürich, bis Montag. Das Protokoll folgt morgen.\n\n"
                                 "_______________________________________________\n"
                                 "Team mailing list\nhttps://lists.example.org/listinfo/team")
            << kAbsent << QStringList();

        // Content-Description holds a Latin-1 byte while the file name is raw UTF-8. The charset
        // therefore has to be judged for each header: one guess for the whole block would garble
        // the "Ü" of the name.
        QTest::newRow("one latin-1 header beside a raw utf-8 file name")
            << crlf("From: a@example.com\nMIME-Version: 1.0\n"
                    "Content-Type: multipart/mixed; boundary=\"b\"\n\n"
                    "--b\nContent-Type: text/plain; charset=utf-8\n\nSee the file.\n"
                    "--b\nContent-Type: application/pdf; name=\"\xc3\x9c"
                    "bersicht.pdf\"\n"
                    "Content-Description: Pr\xfc"
                    "fbericht\n"
                    "Content-Disposition: attachment; filename=\"\xc3\x9c"
                    "bersicht.pdf\"\n"
                    "Content-Transfer-Encoding: base64\n\nJVBERi0xLjQK\n"
                    "--b--\n")
            << "See the file." << kAbsent << QStringList{QString::fromUtf8("2|Übersicht.pdf|application/pdf|12")};

        // The inner "--XX" lines look just like outer delimiters. The forwarded message must still
        // be one part, with inner.pdf not listed on its own. Its size equals the LF text of
        // kForwardedInner, so each CRLF counts as one byte.
        QTest::newRow("forwarded message reusing the outer boundary")
            << crlf("From: a@example.com\nMIME-Version: 1.0\n"
                    "Content-Type: multipart/mixed; boundary=\"XX\"\n\n"
                    "--XX\nContent-Type: text/plain; charset=utf-8\n\nSee the forwarded message.\n"
                    "--XX\nContent-Type: message/rfc822\n\n" +
                    kForwardedInner + "\n--XX--\n")
            << "See the forwarded message." << kAbsent
            << QStringList{QStringLiteral("2|inner.eml|message/rfc822|") + QString::number(kForwardedInner.size())};
    }

    void whatTheReaderSees()
    {
        QFETCH(QByteArray, raw);
        QFETCH(QString, text);
        QFETCH(QString, html);
        QFETCH(QStringList, attachments);
        // The bodies and the attachment list come from two separate calls on the same bytes, so
        // the decoder has to judge the parts alike in both.
        const EmailBodyContent body = EmailContentDecoder::decodeBody(raw);
        QCOMPARE(orAbsent(body.textBody), text);
        QCOMPARE(orAbsent(body.htmlBody), html);
        QCOMPARE(attachmentLines(raw), attachments);
    }
};

ORVELLE_TEST(TestBrokenMail)
#include "test_broken_mail.moc"
