/*
 * Pins how mail part bytes turn into readable text. A row supplies body bytes with an optional
 * transfer encoding and charset label, and the decoder has to undo the transfer encoding, then
 * trust, correct or guess the charset. Two further table tests hold the raw CR LF path and the
 * breaking of overlong lines to the same text as the plain path. The remaining tests cover the
 * heuristics on their own: base64 detection, readability scoring, HTML and ideograph checks, and
 * repair of garbled subjects. The tests share fixtures and the enc() helper but no mutable state,
 * so they can run in any order.
 */
#include "content/email_content_decoder.h"
#include "content/mime_text.h"
#include "platform/text.h"
#include "test_registry.h"

#include <QTest>

using namespace orvelle;

namespace {

// Builds fixture bytes from a UTF-8 literal. The strict encoder returns nothing when the charset
// lacks a character, and qFatal then ends the whole run, so a row cannot quietly test substituted
// characters.
QByteArray enc(const char *utf8, const char *charset)
{
    const auto b = text::encodeStrict(QString::fromUtf8(utf8), charset);
    if (!b)
        qFatal("fixture not encodable in %s", charset);
    return *b;
}

// Encoded as GB2312 as well as GB18030 and UTF-8 below, so new characters must exist in GB2312,
// the smallest of these sets; one outside it aborts in enc(). The same holds for the next two
// texts with Big5, and with Shift_JIS and ISO-2022-JP.
const char *kChinese = "您好，您的订单已经发货。请注意查收，如有任何问题请随时联系我们的客服团队。祝您生活愉快！";
const char *kTraditional = "您好，您的訂單已經發貨。請注意查收，如有任何問題請隨時聯繫我們的客服團隊。祝您生活愉快！";
const char *kJapanese =
    "お世話になっております。ご注文の商品を本日発送いたしました。到着まで今しばらくお待ちください。";

} // namespace

// Qt Test pairs slots by name: foo_data() fills the table, then foo() runs once per row and
// fetches columns by name and type. Renaming one slot or column without its partner breaks the
// pair.
class TestPartTextDecoder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decodePartText_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<QString>("charset");
        QTest::addColumn<QString>("expected");
        // Stands for "no header given", because the columns are plain QString. The test turns it
        // back into std::nullopt; an empty string would instead mean a label that is present but
        // empty.
        const QString none = QStringLiteral("<none>");
        auto row = [&](const char *name, const QByteArray &body, const char *encoding, const char *charset,
                       const QString &expected) {
            QTest::newRow(name) << body << (encoding ? QString::fromLatin1(encoding) : none)
                                << (charset ? QString::fromLatin1(charset) : none) << expected;
        };
        const QString zh = QString::fromUtf8(kChinese);
        const QString tw = QString::fromUtf8(kTraditional);
        const QString ja = QString::fromUtf8(kJapanese);

        // A stray character in the last line of the data is damage, not text appended to it.
        row("base64 damaged in its last line",
            QByteArray("RGFzIFByb3Rva29sbCBkZXIgU2l0enVuZyB2b20gRGllbnN0YWcgbGllZ3QgYmVpLCBkaWUgWmFo\n"
                       "bGVuI*GZvbGdl biBtb3JnZW4u#IEdyw7zDn2UgYXVzIFrDvHJpY2gh\n"),
            "base64", "utf-8",
            QString::fromUtf8("Das Protokoll der Sitzung vom Dienstag liegt bei, die Zahlen folgen morgen. Grüße aus "
                              "Zürich!"));

        // Regression cases: correctly decoded Latin text is never re-guessed.
        row("8bit utf-8 Spanish",
            QByteArray("Hola Mar\xc3\xad"
                       "a, \xc2\xbf"
                       "c\xc3\xb3mo est\xc3\xa1s?"),
            "8bit", "utf-8", QString::fromUtf8("Hola María, ¿cómo estás?"));
        row("8bit utf-8 Zurich", QByteArray("Z\xc3\xbcrich"), "8bit", "utf-8", QString::fromUtf8("Zürich"));
        // C3 BC is a valid UTF-8 pair, so the text must come out as UTF-8 without a label to say
        // so.
        row("undeclared utf-8 Zurich", QByteArray("Z\xc3\xbcrich"), nullptr, nullptr, QString::fromUtf8("Zürich"));
        row("ascii not sniffed", QByteArray("Your order has been shipped today"), "7bit", "us-ascii",
            QStringLiteral("Your order has been shipped today"));
        row("trimmed", QByteArray("\r\n  hello  \r\n"), nullptr, nullptr, QStringLiteral("hello"));

        // Declared charsets.
        row("gbk declared", enc(kChinese, "GB18030"), "8bit", "gbk", zh);
        // The fixture is encoded with the narrow charset itself here, whereas the rows with
        // characters beyond GB2312 have to be built through GB18030.
        row("gb2312 declared", enc(kChinese, "GB2312"), "8bit", "gb2312", zh);
        row("big5 declared", enc(kTraditional, "Big5"), "8bit", "big5", tw);
        row("shift_jis declared", enc(kJapanese, "Shift_JIS"), "8bit", "shift_jis", ja);
        // ISO-2022-JP switches character sets with escape sequences and stays within 7-bit bytes,
        // so the body holds no high byte that could hint at Japanese; the label has to be
        // honoured.
        row("iso-2022-jp declared", enc(kJapanese, "ISO-2022-JP"), "7bit", "iso-2022-jp", ja);
        // 93 and 94 are curly quotes, 96 an en dash and 80 the euro sign. The literal is split
        // after \x93 because C, a and f are hex digits and would be read as part of the escape.
        row("windows-1252 declared",
            QByteArray("\x93"
                       "Caf\xe9 cr\xe8me\x94 \x96 10\x80"),
            "8bit", "windows-1252", QString::fromUtf8("“Café crème” – 10€"));

        // Undeclared, not UTF-8: recovered by score.
        row("gbk undeclared", enc(kChinese, "GB18030"), "8bit", nullptr, zh);
        // Big5 and GBK overlap in much of their byte ranges, so the same bytes can decode under
        // both. This row and the one before guard the choice from both sides.
        row("big5 undeclared", enc(kTraditional, "Big5"), "8bit", nullptr, tw);
        row("latin-1 undeclared",
            QByteArray("Gr\xfc\xdf"
                       "e aus M\xfcnchen, sch\xf6nen Tag noch."),
            nullptr, nullptr, QString::fromUtf8("Grüße aus München, schönen Tag noch."));

        // Mislabelled.
        row("gbk labelled utf-8", enc(kChinese, "GB18030"), "8bit", "utf-8", zh);
        // High bytes contradict a us-ascii label, so the label must give way to what the bytes
        // show.
        row("gbk labelled us-ascii", enc(kChinese, "GB18030"), "8bit", "us-ascii", zh);
        // 镕, 測 and 試 are in GBK but not in GB2312. Encoding them as GB2312 would abort in enc(),
        // so the bytes come from GB18030, and the decoder must read the gb2312 label as the wider
        // set.
        row("gb2312 label with gbk-only chars", enc("您好，这是一个測試：镕", "GB18030"), "8bit", "gb2312",
            QString::fromUtf8("您好，这是一个測試：镕"));

        // Base64 parts.
        row("base64 utf-8", enc(kChinese, "UTF-8").toBase64(), "base64", "utf-8", zh);
        // The charset label can only be judged after the base64 layer is removed: the encoded body
        // is pure ASCII and would pass as UTF-8.
        row("base64 declared utf-8 holding gbk", enc(kChinese, "GB18030").toBase64(), "base64", "utf-8", zh);
        row("base64 declared gb2312 beyond gb2312", enc("镕基测试文本内容在此", "GB18030").toBase64(), "base64",
            "gb2312", QString::fromUtf8("镕基测试文本内容在此"));
        {
            // The size is given explicitly because the data contains zero bytes; without it the
            // constructor would stop at the first one, after 8 bytes.
            QByteArray png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10\0\0\0\x10\x08\x06\0\0\0\x1f\xf3\xff"
                           "a",
                           32);
            const QByteArray b64 = png.toBase64();
            // The bytes decode to binary and not to text, so the expected result is the base64
            // itself, in spite of the matching encoding label.
            row("base64 mislabelled image stays base64", b64, "base64", "utf-8", QString::fromLatin1(b64));
        }
        {
            QByteArray wrapped;
            const QByteArray b64 = enc(kChinese, "UTF-8").toBase64();
            // The text is 44 characters, 132 bytes in UTF-8 and 176 in base64, giving lines of 76,
            // 76 and 24. Equal lines with a shorter last one are the shape that lets the decoder
            // overrule the 7bit label.
            for (qsizetype i = 0; i < b64.size(); i += 76)
                wrapped += b64.mid(i, 76) + "\r\n";
            row("base64 block labelled 7bit is sniffed", wrapped, "7bit", "utf-8", zh);
        }
        // Damaged base64: every whole group is the text.
        row("base64 cut short", QByteArray("R3LDvMOfZSBhdXMgWsO8cmljaC"), "base64", "utf-8",
            QString::fromUtf8("Grüße aus Zürich"));
        // Skipping the space, the asterisk, the line ends and the surplus padding leaves 27 base64
        // characters: six groups give 18 bytes and the final "aCE" gives two more, "h!".
        row("base64 stray padding and junk inside", QByteArray("R3LDvMOf ZSBh*dXMg\r\nWsO8cmljaCE===\r\n=="), "base64",
            "utf-8", QString::fromUtf8("Grüße aus Zürich!"));
        // The leading % is the line's length, 37 - 32 = 5 bytes: three for "caf" and two for é.
        // The two groups decode to six bytes, so the count is what drops the last one. The line
        // with the backquote has length zero and ends the data.
        row("x-uuencode text part", QByteArray("begin 644 note.txt\n%8V%FPZD \n`\nend\n"), "x-uuencode", "utf-8",
            QString::fromUtf8("café"));

        // Declared UTF-8 with a few bad bytes stays UTF-8.
        row("utf-8 with one bad byte",
            QByteArray("Gr\xc3\xbc\xc3\x9f"
                       "e, 12 \x80 pro Person"),
            "8bit", "utf-8", QString::fromUtf8("Grüße, 12 \xEF\xBF\xBD pro Person"));
        // EF would open a three-byte sequence, but "v" cannot continue it. Only EF becomes U+FFFD
        // and the "v" survives; the valid pair for é marks the rest as UTF-8.
        row("undeclared utf-8 with one bad byte", QByteArray("caf\xc3\xa9 na\xefve"), nullptr, nullptr,
            QString::fromUtf8("café na\xEF\xBF\xBDve"));
        row("base64 utf-8 with one bad byte", QByteArray("Z\xc3\xbcrich \xff ok").toBase64(), "base64", "utf-8",
            QString::fromUtf8("Zürich \xEF\xBF\xBD ok"));
        // Latin text never reads as Chinese, and iso-8859-1 reads as windows-1252.
        row("undeclared spanish is latin",
            QByteArray("Nos vemos ma\xf1"
                       "ana, tendr\xe1s tiempo despu\xe9s."),
            "8bit", nullptr, QString::fromUtf8("Nos vemos mañana, tendrás tiempo después."));
        // Unlike the rows with one bad byte, no high byte here belongs to a valid UTF-8 sequence,
        // so the label is dropped instead of showing U+FFFD for ñ and á.
        row("latin labelled utf-8 is latin",
            QByteArray("Nos vemos ma\xf1"
                       "ana, tendr\xe1s tiempo."),
            "8bit", "utf-8", QString::fromUtf8("Nos vemos mañana, tendrás tiempo."));
        // In true ISO-8859-1 the bytes 80 to 9F are control characters, so a literal reading would
        // lose the quotes, the dash and the euro sign.
        row("iso-8859-1 label reads as windows-1252",
            QByteArray("\x93"
                       "Caf\xe9\x94 \x96 10\x80"),
            "8bit", "iso-8859-1", QString::fromUtf8("“Café” – 10€"));
        // 똠 is missing from the KS C 5601 set the label names and exists only in the cp949
        // extension, so a strict reading of the label would fail on the first character.
        row("ks_c_5601-1987 read as cp949", enc("똠방각하 안녕하세요", "windows-949-2000"), "8bit", "ks_c_5601-1987",
            QString::fromUtf8("똠방각하 안녕하세요"));

        // Quoted-printable.
        row("qp soft break at the very end", QByteArray("caf=C3=A9 au lait=\r\n"), "quoted-printable", "utf-8",
            QString::fromUtf8("café au lait"));
        // The soft break removes "=" and the line end but not the space before it, which keeps
        // "café" and "au" apart.
        row("qp utf-8", QByteArray("caf=C3=A9 =\r\nau lait"), "quoted-printable", "utf-8",
            QString::fromUtf8("café au lait"));
        {
            QByteArray qp;
            // The cast matters where char is signed: a byte above 7F would be negative and not
            // print as its two hex digits. number() does not pad either, so the fixture must not
            // contain bytes below 10 hex.
            for (const char c : enc("您好世界，订单已发货", "GB18030"))
                qp += "=" + QByteArray::number(uchar(c), 16).toUpper();
            row("qp gbk labelled utf-8 is recovered", qp, "quoted-printable", "utf-8",
                QString::fromUtf8("您好世界，订单已发货"));
        }
    }
    void decodePartText()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, encoding);
        QFETCH(QString, charset);
        QFETCH(QString, expected);
        const auto e = encoding == QLatin1String("<none>") ? std::nullopt : std::optional<QString>(encoding);
        const auto c = charset == QLatin1String("<none>") ? std::nullopt : std::optional<QString>(charset);
        QCOMPARE(EmailContentDecoder::decodePartText(body, e, c), expected);
    }

    // The walk decodes parts straight from the message bytes with their CR LF line ends: the same
    // text as from the bytes with LF line ends.
    void rawLineEnds_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<QString>("charset");
        QByteArray prose;
        for (int i = 0; i < 40; ++i)
            prose += "Gr\xc3\xbc\xc3\x9f"
                     "e aus Z\xc3\xbcrich, line " +
                QByteArray::number(i) + (i % 7 ? "\r\n" : "\r\r\n");
        QTest::newRow("utf-8 prose") << prose << "8bit"
                                     << "utf-8";
        QTest::newRow("undeclared, lone carriage returns") << QByteArray("one\rtwo\r\nthree\r\n\r\n  ") << "<none>"
                                                           << "<none>";
        QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBFhello\r\nworld\r\n") << "7bit"
                                         << "utf-8";
        QTest::newRow("latin-1 under utf-8") << QByteArray("caf\xe9\r\nna\xefve\r\n") << "8bit"
                                             << "utf-8";
        // No encoding is declared, so the body can only be recognised by its shape, lines of 32
        // and 12 characters. Carriage returns left in the raw bytes must not change that verdict.
        QTest::newRow("base64 shaped") << QByteArray("SGVsbG8gV29ybGQsIGhvdyBhcmUgeW91\r\nIHRvZGF5Pw==\r\n") << "<none>"
                                       << "utf-8";
        // The body's own line ends exist before decoding, while =0D=0A becomes one only through
        // it, so normalising at another stage could change the text. The lone CR, the blank after
        // "=" and the incomplete =A probe the places where an escape meets a line end.
        QTest::newRow("quoted-printable")
            << QByteArray("caf=C3=A9 and a soft=\r\n break, padded = \r\nbreak, =0D=0A escapes\r\n"
                          "a lone\rCR, =\rX, =A\r\nend=\r\n")
            << "quoted-printable"
            << "utf-8";
        QTest::newRow("quoted-printable, wrong charset")
            << QByteArray("na=EFve\r\nplain line\r\n") << "quoted-printable"
            << "utf-8";
        QTest::newRow("other charset") << QByteArray("Pr\xfc"
                                                     "fung\r\nzwei\r\n")
                                       << "8bit"
                                       << "iso-8859-1";
    }
    void rawLineEnds()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, encoding);
        QFETCH(QString, charset);
        const auto e = encoding == QLatin1String("<none>") ? std::nullopt : std::optional<QString>(encoding);
        const auto c = charset == QLatin1String("<none>") ? std::nullopt : std::optional<QString>(charset);
        // Only agreement between the two paths is checked, not the text itself; a mistake common
        // to both would pass here and has to be caught by the rows of decodePartText.
        QCOMPARE(mime::decodePartText(body, e, c, true),
                 EmailContentDecoder::decodePartText(mime::normalizeLineEnds(body), e, c));
    }

    // A line longer than mail allows is broken into lines of at most 998 octets before decoding:
    // base64 and quoted-printable keep their text exactly, other text keeps every character
    // (breaks between characters, never inside one).
    void longLinesAreBrokenBeforeDecoding_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<QString>("text");
        // False for plain text, where inserted breaks stay visible as newlines; true for encodings
        // whose decoding makes the breaks vanish.
        QTest::addColumn<bool>("exact");
        // 1500 two-byte characters after a one-byte "x" start at odd offsets, so one of them fills
        // offsets 997 and 998. A cut after 998 octets would fall between its two bytes.
        const QString accents = QString(1500, QChar(0xE9)) + QStringLiteral(" end");
        QTest::newRow("8bit, a break would split a character")
            << (QByteArray("x") + accents.toUtf8() + "\r\nnext\r\n") << "8bit"
            << (QStringLiteral("x") + accents + QStringLiteral("\nnext")) << false;
        QTest::newRow("7bit, no line end at all") << QByteArray("word ").repeated(1000) << "7bit"
                                                  << QStringLiteral("word ").repeated(1000).trimmed() << false;
        // "a" and 166 copies of the six-character pair fill 997 octets, so octet 998 is the "=" of
        // the next =C3. A cut at the bound would tear that escape apart.
        QTest::newRow("quoted-printable escapes across the bound")
            << (QByteArray("a") + QByteArray("=C3=A9").repeated(700) + "\r\n") << "quoted-printable"
            << (QStringLiteral("a") + QString(700, QChar(0xE9))) << true;
        // 34 characters repeated 200 times make 6800 bytes, or 9068 base64 characters in a single
        // line, since toBase64() adds no breaks.
        const QByteArray prose = QByteArray("The quarterly figures, once more. ").repeated(200);
        QTest::newRow("base64 in one line")
            << prose.toBase64() << "base64" << QString::fromLatin1(prose).trimmed() << true;
    }
    void longLinesAreBrokenBeforeDecoding()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, encoding);
        QFETCH(QString, text);
        QFETCH(bool, exact);
        const std::optional<QByteArray> bounded = mime::boundedLines(body, encoding);
        QVERIFY(bounded);
        // Splitting at LF leaves the CR of a CR LF on the line, hence the one octet of allowance
        // above the maximum.
        for (const QByteArray &line : bounded->split('\n'))
            QVERIFY2(line.size() <= mime::maximumLineLength + 1, qPrintable(QString::number(line.size())));
        // Both paths receive the original long body and not the bounded copy, so the decoders
        // themselves must yield the expected text from overlong input.
        for (const bool raw : {false, true}) {
            QString decoded = raw
                ? mime::decodePartText(body, encoding, QStringLiteral("utf-8"), true)
                : EmailContentDecoder::decodePartText(mime::normalizeLineEnds(body), encoding, QStringLiteral("utf-8"));
            // Where breaks land is left open, so newlines are taken out of both sides, including
            // the genuine one before "next". Characters and their order are still compared.
            if (!exact)
                decoded.remove(QLatin1Char('\n'));
            QCOMPARE(decoded, exact ? text : QString(text).remove(QLatin1Char('\n')));
        }
        // Lines within the bound stand as they are.
        const QByteArray within = QByteArray(998, 'a') + "\r\n" + QByteArray(998, 'b');
        // An empty optional means nothing had to be broken. Both lines are exactly 998 octets
        // without their line end, so this fixes the bound as inclusive and the CR LF as not
        // counted.
        QVERIFY(!mime::boundedLines(within, encoding));
    }

    void looksLikeBase64_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("expected");
        // Every character belongs to the base64 alphabet, so length alone must be the reason for
        // refusal.
        QTest::newRow("19 characters") << QString(19, QLatin1Char('A')) << false;
        QTest::newRow("long base64 line") << QString::fromLatin1(QByteArray(300, 'x').toBase64()) << true;
        QTest::newRow("angle bracket") << QStringLiteral("<QUFBQUFBQUFBQUFBQUFBQUFBQUFB") << false;
        // This check is deliberately loose: ordinary prose passes despite its spaces and comma. A
        // true result is only a hint, and isBase64Shaped() is the one that rejects text with
        // spaces.
        QTest::newRow("prose") << QStringLiteral("Hi Sarah, the meeting is moved to Wednesday") << true;
        QTest::newRow("punctuation heavy") << QStringLiteral("!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!") << false;
    }
    void looksLikeBase64()
    {
        QFETCH(QString, text);
        QFETCH(bool, expected);
        QCOMPARE(EmailContentDecoder::looksLikeBase64(text), expected);
    }

    void base64Shape_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("expected");
        // Lines of 16, 16 and 8 characters: the last may be shorter and carry the padding.
        QTest::newRow("equal lines") << QByteArray("QUFBQUFBQUFBQUFB\nQUFBQUFBQUFBQUFB\nQUFBQQ==") << true;
        QTest::newRow("spaces") << QByteArray("Your order has been shipped today") << false;
        QTest::newRow("not multiple of 4") << QByteArray("QUFBQUFBQUFBQUFBQUFBQ") << false;
        // The lengths 8, 16 and 4 add up to 28, a multiple of 4, so the unequal lines are what
        // rules it out.
        QTest::newRow("uneven lines") << QByteArray("QUFBQUFB\nQUFBQUFBQUFBQUFB\nQUFB") << false;
        QTest::newRow("padding inside") << QByteArray("QUFB==QUFBQUFBQUFBQUFB") << false;
    }
    void base64Shape()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, expected);
        QCOMPARE(EmailContentDecoder::isBase64Shaped(text), expected);
    }

    void readabilityScore_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("expected");
        const QString cjk80 = QString(80, QChar(0x4E2D));
        QTest::newRow("empty") << QString() << 0.0;
        // Fully readable text need not score 1.0: at the same length, ASCII letters get 0.8 and
        // ideographs 1.0. The score weighs the kind of character too, which matters when readings
        // in different charsets compete.
        QTest::newRow("200 ascii letters") << QString(200, QLatin1Char('a')) << 0.8;
        QTest::newRow("200 ideographs") << QString(200, QChar(0x4E2D)) << 1.0;
        QTest::newRow("80 ideographs 20 controls") << cjk80 + QString(20, QChar(0x01)) << 0.832;
        QTest::newRow("short ascii") << QStringLiteral("hello") << 1.0;
    }
    void readabilityScore()
    {
        QFETCH(QString, text);
        QFETCH(double, expected);
        // An absolute tolerance absorbs rounding in values such as 0.832 and also works at 0.0,
        // where a relative comparison leaves no room.
        QVERIFY2(qAbs(EmailContentDecoder::readabilityScore(text) - expected) < 1e-9,
                 qPrintable(QString::number(EmailContentDecoder::readabilityScore(text))));
    }

    void looksReadable_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("expected");
        QTest::newRow("empty") << QString() << false;
        // 15 of 50 characters are controls, or 30 percent, and the text is refused; the next row
        // has 10 of 50, or 20 percent, and passes.
        QTest::newRow("35 letters 15 controls") << QString(35, QLatin1Char('a')) + QString(15, QChar(0x02)) << false;
        QTest::newRow("40 ideographs 10 controls") << QString(40, QChar(0x4E2D)) + QString(10, QChar(0x02)) << true;
        QTest::newRow("plain sentence") << QStringLiteral("A plain sentence.") << true;
    }
    void looksReadable()
    {
        QFETCH(QString, text);
        QFETCH(bool, expected);
        QCOMPARE(EmailContentDecoder::looksReadable(text), expected);
    }

    void htmlAndCjkTests()
    {
        QVERIFY(EmailContentDecoder::containsCJKIdeograph(QString::fromUtf8("abc中")));
        // The ideographic comma is CJK punctuation and not an ideograph, so it must not count as
        // Chinese text.
        QVERIFY(!EmailContentDecoder::containsCJKIdeograph(QString::fromUtf8("abc、")));
        QVERIFY(EmailContentDecoder::looksLikeHTML(QStringLiteral("x <BR> y")));
        QVERIFY(EmailContentDecoder::looksLikeHTML(QStringLiteral("a </b>")));
        // Both angle brackets are present, but a space follows the "<", so no tag starts there.
        QVERIFY(!EmailContentDecoder::looksLikeHTML(QStringLiteral("a < b and c > d")));
    }

    void repairGarbledText_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        // 13 characters make 26 GB18030 bytes and 36 base64 characters. A subject carries neither
        // label here, so repair has to spot the base64 and then work out the charset of its bytes.
        const QString gbkSubject = QString::fromLatin1(enc("关于下周项目进度的会议通知", "GB18030").toBase64());
        QTest::newRow("bare base64 of gbk") << gbkSubject << QString::fromUtf8("关于下周项目进度的会议通知");
        // From here on the rows expect their input back unchanged. This one is prose of the sort
        // the loose base64 check accepts, so repair needs more evidence than that check.
        QTest::newRow("ascii subject unchanged") << "Your order has been shipped today"
                                                 << "Your order has been shipped today";
        QTest::newRow("chinese subject") << QString::fromUtf8("关于下周项目进度的会议通知以及其他事项")
                                         << QString::fromUtf8("关于下周项目进度的会议通知以及其他事项");
        // The run between the tags is valid base64 for a string of "A"s; the markup around it must
        // keep it from being decoded. The Chinese comma does the same in the next row.
        QTest::newRow("html fragment") << "<div>QUFBQUFBQUFBQUFBQUFBQUFB</div>"
                                       << "<div>QUFBQUFBQUFBQUFBQUFBQUFB</div>";
        QTest::newRow("chinese punctuation")
            << QString::fromUtf8("QUFBQUFBQUFBQUFBQUFBQUFB，") << QString::fromUtf8("QUFBQUFBQUFBQUFBQUFBQUFB，");
        QTest::newRow("19 characters") << "QUFBQUFBQUFBQUFBQUF"
                                       << "QUFBQUFBQUFBQUFBQUF";
    }
    void repairGarbledText()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(EmailContentDecoder::repairGarbledText(input), expected);
    }
};

// The moc include has to come after the class, because Q_OBJECT is used in a .cpp file and the
// generated code needs the full class definition.
ORVELLE_TEST(TestPartTextDecoder)
#include "test_part_text_decoder.moc"
