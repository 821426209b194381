/*
 * Checks EmailContentDecoder's static decoders against tables of exact input and output: charset
 * names, strict byte conversion, base64, quoted-printable, encoded header words and attachment
 * transfer encodings. A slot ending in _data fills a table, and Qt Test runs the slot of the same
 * base name once per row. The strict decoders return an optional, and their rows fix when it must
 * be empty. decodeTransferEncoding gives bytes back in all its rows and reports damage through the
 * log instead. That last test is the one using shared state: it clears g_lines, then fills it
 * through a log sink around a single call.
 */
#include "content/email_content_decoder.h"
#include "platform/log.h"
#include "test_registry.h"

#include <QTest>

using namespace orvelle;

namespace {
// Lines logged while transferEncoding has captureLine installed. The list outlives a table row, so
// it has to be cleared before the next call or old warnings would be counted again.
QStringList g_lines;
void captureLine(const QString &line) { g_lines << line; }
} // namespace

// The class is declared in a .cpp file, so its Q_OBJECT code comes from the .moc file included
// after it; without that include the test would not link.
class TestTransferCodecs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Labels match without regard to case, and a label that is not recognised falls back to UTF-8
    // instead of failing.
    void stringEncoding_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("gb2312 lower") << "gb2312" << QByteArray("GB2312");
        QTest::newRow("GB2312 upper") << "GB2312" << QByteArray("GB2312");
        // GB18030 is a superset of GBK, so text labelled GBK loses nothing by being read with the
        // larger table.
        QTest::newRow("gbk is gb18030") << "GBK" << QByteArray("GB18030");
        QTest::newRow("unknown label") << "x-no-such-charset" << QByteArray("UTF-8");
        // The label is not trimmed: with its leading space " utf-16" counts as unknown and gives
        // UTF-8, not UTF-16. Transfer encoding names are more lenient, see the "BASE64 " row
        // further down.
        QTest::newRow("stray space") << " utf-16" << QByteArray("UTF-8");
        QTest::newRow("empty") << "" << QByteArray("UTF-8");
        QTest::newRow("big5") << "big5" << QByteArray("big5");
        QTest::newRow("windows-1252") << "windows-1252" << QByteArray("windows-1252");
    }
    void stringEncoding()
    {
        QFETCH(QString, label);
        QFETCH(QByteArray, expected);
        QCOMPARE(EmailContentDecoder::stringEncoding(label), expected);
    }

    // Conversion is all or nothing: bytes that are invalid in the charset make the result absent,
    // with no replacement characters in partly decoded text.
    void strictConversion_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("charset");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("expected");
        QTest::newRow("utf-8 valid") << QByteArray("Z\xc3\xbcrich") << "utf-8" << true << QString::fromUtf8("Zürich");
        // 0xFC can't occur in valid UTF-8. The next row gives the same bytes to ISO-8859-1, where
        // 0xFC is ü, so the result depends on the charset alone.
        QTest::newRow("utf-8 invalid fails") << QByteArray("Z\xfcrich") << "utf-8" << false << QString();
        QTest::newRow("latin-1 accepts all") << QByteArray("Z\xfcrich") << "ISO-8859-1" << true
                                             << QString::fromUtf8("Zürich");
        // 0x93 and 0x94 are curly quotes in windows-1252 but control codes in ISO-8859-1, so this
        // row fails if the two charsets are treated as one.
        QTest::newRow("windows-1252 quotes") << QByteArray("\x93hi\x94") << "windows-1252" << true
                                             << QString::fromUtf8("“hi”");
        QTest::newRow("us-ascii high byte fails") << QByteArray("a\xe9") << "us-ascii" << false << QString();
        QTest::newRow("gbk") << QByteArray("\xc4\xe3\xba\xc3") << "gbk" << true << QString::fromUtf8("你好");
        // 0xBA is a lead byte whose second byte is gone. The whole input is refused, although 0xC4
        // 0xE3 before it is a complete 你.
        QTest::newRow("gbk truncated") << QByteArray("\xc4\xe3\xba") << "gbk" << false << QString();
        QTest::newRow("unknown name as utf-8") << QByteArray("caf\xc3\xa9") << "x-unknown" << true
                                               << QString::fromUtf8("café");
    }
    void strictConversion()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, charset);
        QFETCH(bool, ok);
        QFETCH(QString, expected);
        const auto r = EmailContentDecoder::convert(bytes, charset);
        // Presence is compared first. A failed QCOMPARE returns from the slot, so an empty
        // optional is not dereferenced below.
        QCOMPARE(r.has_value(), ok);
        if (ok)
            QCOMPARE(*r, expected);
    }

    void base64_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("plain") << QByteArray("aGVsbG8gd29ybGQ=") << true << QByteArray("hello world");
        // Characters outside the base64 alphabet (CR, LF, * and !) are dropped before grouping, so
        // the groups of four are counted over the remaining characters.
        QTest::newRow("line breaks and junk skipped") << QByteArray("aGVs\r\nbG8g*d29y!bGQ=\n") << true
                                                      << QByteArray("hello world");
        QTest::newRow("two pads") << QByteArray("YQ==") << true << QByteArray("a");
        // 14 characters are three full groups and two left over without padding. The strict
        // decoder refuses them; decodeTransferEncoding keeps the whole bytes of such input.
        QTest::newRow("cut mid group") << QByteArray("aGVsbG8gd29ybG") << false << QByteArray();
        // 15 data characters need one pad to fill the last group of four, and three are given.
        QTest::newRow("padding mid data fails") << QByteArray("aGVsbG8gd29ybGQ===") << false << QByteArray();
        // Empty input is a success with no bytes, which is different from an absent result.
        QTest::newRow("empty") << QByteArray("") << true << QByteArray();
    }
    void base64()
    {
        QFETCH(QByteArray, input);
        QFETCH(bool, ok);
        QFETCH(QByteArray, expected);
        const auto r = EmailContentDecoder::decodeBase64(input);
        QCOMPARE(r.has_value(), ok);
        if (ok)
            QCOMPARE(*r, expected);
    }

    void quotedPrintable_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("charset");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("expected");
        QTest::newRow("=3D is equals") << "a=3Db" << "utf-8" << true << "a=b";
        QTest::newRow("=e9 latin-1") << "caf=e9" << "iso-8859-1" << true << QString::fromUtf8("café");
        QTest::newRow("utf-8 bytes") << "caf=C3=A9" << "utf-8" << true << QString::fromUtf8("café");
        QTest::newRow("soft break LF") << "long li=\nne" << "utf-8" << true << "long line";
        QTest::newRow("soft break CRLF") << "long li=\r\nne" << "utf-8" << true << "long line";
        // Spaces and tabs between the = and the line end belong to the soft break and vanish with
        // it.
        QTest::newRow("soft break with padding") << "long li= \t\nne" << "utf-8" << true << "long line";
        // An = that starts neither a soft break nor two hex digits is kept as text, so this row
        // and the next two succeed with their input unchanged.
        QTest::newRow("trailing =") << "end=" << "utf-8" << true << "end=";
        QTest::newRow("= and one char") << "end=A" << "utf-8" << true << "end=A";
        QTest::newRow("not hex stays") << "a=ZZb" << "utf-8" << true << "a=ZZb";
        // An underscore means a space only in the Q encoding of header words, so the body decoder
        // must leave it alone.
        QTest::newRow("underscore kept in body") << "snake_case" << "utf-8" << true << "snake_case";
        QTest::newRow("invalid utf-8 absent") << "caf=E9" << "utf-8" << false << QString();
    }
    void quotedPrintable()
    {
        QFETCH(QString, input);
        QFETCH(QString, charset);
        QFETCH(bool, ok);
        QFETCH(QString, expected);
        const auto r = EmailContentDecoder::decodeQuotedPrintable(input, charset);
        QCOMPARE(r.has_value(), ok);
        if (ok)
            QCOMPARE(*r, expected);
    }

    void encodedWords_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no words") << "Plain subject" << "Plain subject";
        QTest::newRow("B utf-8") << "=?UTF-8?B?5L2g5aW9?=" << QString::fromUtf8("你好");
        QTest::newRow("Q underscores are spaces") << "=?utf-8?q?Hello_World?=" << "Hello World";
        // =5F is the escaped underscore. Underscores have to become spaces before or while escapes
        // are decoded, not after, or this would read "a b".
        QTest::newRow("Q escaped underscore") << "=?utf-8?Q?a=5Fb?=" << "a_b";
        // White space between two decoded words is dropped, whether it is a space as here or a
        // folded line as in the next row. Next to plain text it is kept.
        QTest::newRow("two adjacent words joined") << "=?UTF-8?B?5L2g?= =?UTF-8?B?5aW9?=" << QString::fromUtf8("你好");
        QTest::newRow("folded words joined") << "=?UTF-8?B?5L2g?=\r\n\t=?UTF-8?B?5aW9?=" << QString::fromUtf8("你好");
        QTest::newRow("plain text spaces kept") << "Re: =?utf-8?Q?caf=C3=A9?= today"
                                                << QString::fromUtf8("Re: café today");
        QTest::newRow("gbk word") << "=?gbk?B?xOO6ww==?=" << QString::fromUtf8("你好");
        QTest::newRow("gb2312 word") << "=?GB2312?B?xOO6ww==?=" << QString::fromUtf8("你好");
        // The payload switches to the two-byte Japanese set with an escape sequence and back to
        // ASCII at its end, so the decoder must carry state between bytes.
        QTest::newRow("iso-2022-jp word") << "=?ISO-2022-JP?B?GyRCJDMkcyRLJEEkTxsoQg==?="
                                          << QString::fromUtf8("こんにちは");
        QTest::newRow("unknown charset as utf-8") << "=?x-unknown?Q?caf=C3=A9?=" << QString::fromUtf8("café");
        // The fallback to UTF-8 is strict as well: a lone 0xE9 is invalid there, so the word stays
        // as it was written.
        QTest::newRow("unknown charset invalid bytes stays") << "=?x-unknown?Q?caf=E9?=" << "=?x-unknown?Q?caf=E9?=";
        QTest::newRow("space next to undecoded word stays")
            << "=?utf-8?Q?caf=E9?= =?utf-8?Q?ok?=" << "=?utf-8?Q?caf=E9?= ok";
        QTest::newRow("broken base64 by fold") << "=?UTF-8?B?5L2g\r\n 5aW9?=" << QString::fromUtf8("你好");
        QTest::newRow("language suffix") << "=?utf-8*en?Q?hi?=" << "hi";
        QTest::newRow("malformed kept") << "=?utf-8?X?abc?=" << "=?utf-8?X?abc?=";
        // 你 is E4 BD A0 in UTF-8. The first word carries E4 BD and the second A0 E5 A5 BD, so the
        // bytes must be joined before conversion; each word alone is invalid.
        QTest::newRow("character split across two words")
            << "=?UTF-8?B?5L0=?= =?UTF-8?B?oOWlvQ==?=" << QString::fromUtf8("你好");
        // Joining works on decoded bytes, so the two words may use different encodings as long as
        // the charset is the same.
        QTest::newRow("split character, Q then B")
            << "=?utf-8?Q?=E4=BD?=\r\n =?utf-8?B?oOWlvQ==?=" << QString::fromUtf8("你好");
        QTest::newRow("B word without padding") << "=?utf-8?B?aGk?="
                                                << "hi";
        // 0xE9 is é in ISO-8859-1 but would be invalid if appended to the UTF-8 bytes. The space
        // between the words still goes.
        QTest::newRow("other charsets not joined") << "=?utf-8?Q?a?= =?iso-8859-1?Q?=E9?=" << QString::fromUtf8("aé");
        // The bytes are E9 46. A second byte of 0x46 lies outside GB2312, whose bytes start at A1,
        // so the label has to be widened to GBK. The next two rows do the same with 9D EF for Big5
        // and 8C 63 for Korean.
        QTest::newRow("gb2312 label read as gbk") << "=?gb2312?B?6UY=?=" << QString::fromUtf8("镕");
        QTest::newRow("big5 label read as big5-hkscs") << "=?big5?B?ne8=?=" << QString::fromUtf8("嘅");
        QTest::newRow("ks_c_5601-1987 read as cp949") << "=?ks_c_5601-1987?B?jGM=?=" << QString::fromUtf8("똠");
    }
    void encodedWords()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(EmailContentDecoder::decodeEncodedWords(input), expected);
    }

    void transferEncoding_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<bool>("hasEncoding");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<QString>("warning"); // the log line's text, empty for none
        // Start of the damage warning, up to the byte count. Rows that append nothing check this
        // prefix alone; the cut short row also checks the count.
        const QString damaged = QString::fromUtf8("base64 内容已损坏，已解码其中完整的部分（");
        QTest::newRow("base64 capitals and space")
            << QByteArray("aGk=") << "BASE64 " << true << QByteArray("hi") << QString();
        // A 76-character line holds 19 groups, so 57 bytes, and the short line adds 3, which makes
        // the 60 expected.
        QTest::newRow("base64 76-column lines")
            << QByteArray("QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFB\r\nQUFB\r\n")
            << "base64" << true << QByteArray(60, 'A') << QString();
        // Seven characters carry 42 bits: five whole bytes, and two bits that are dropped.
        QTest::newRow("base64 cut short keeps whole bytes")
            << QByteArray("aGVsbG8") << "base64" << true << QByteArray("hello") << damaged + QStringLiteral("5 字节）");
        QTest::newRow("base64 stray padding after data")
            << QByteArray("aGVsbG8gd29ybGQ===\r\n") << "base64" << true << QByteArray("hello world") << damaged;
        // Twelve characters give nine bytes. The thirteenth has only six bits, too few for a byte,
        // even though it stands on a line of its own.
        QTest::newRow("base64 one dangling character dropped")
            << QByteArray("aGVsbG8gd29y\r\nb\r\n") << "base64" << true << QByteArray("hello wor") << damaged;
        QTest::newRow("qp keeps CRLF, joins soft break")
            << QByteArray("a=3D1\r\nline=\r\ntwo\r\n") << "quoted-printable" << true << QByteArray("a=1\r\nlinetwo\r\n")
            << QString();
        QTest::newRow("qp soft break on the last line")
            << QByteArray("a=3D1\r\nend=\r\n") << "quoted-printable" << true << QByteArray("a=1\r\nend") << QString();
        // The length is passed because the data contains a zero byte; without it the array would
        // end after 0xFF.
        QTest::newRow("8bit unchanged") << QByteArray("\xff\x00x", 3) << "8bit" << true << QByteArray("\xff\x00x", 3)
                                        << QString();
        QTest::newRow("absent silent") << QByteArray("abc") << "" << false << QByteArray("abc") << QString();
        // "#" is 35, and 35 - 32 = 3 is the number of bytes on the line; "86)C" then decodes to
        // abc.
        QTest::newRow("x-uuencode decoded") << QByteArray("begin 644 a.txt\r\n#86)C\r\n`\r\nend\r\n") << "x-uuencode"
                                            << true << QByteArray("abc") << QString();
        // "$" announces four bytes, which need eight characters, but only six are left. The
        // missing ones count as spaces, which stand for zero.
        QTest::newRow("x-uue, trailing spaces stripped by the sender")
            << QByteArray("begin 600 a.txt\n$86)C80\n`\nend\n") << "X-UUE" << true << QByteArray("abca") << QString();
        QTest::newRow("uuencode without begin line warns")
            << QByteArray("#86)C\n") << "x-uuencode" << true << QByteArray("#86)C\n")
            << QString::fromUtf8("uuencode 内容缺少 begin 行，原样落盘");
        QTest::newRow("unknown encoding warns") << QByteArray("x") << "x-gzip64" << true << QByteArray("x")
                                                << QString::fromUtf8("未知附件编码 'x-gzip64'，原样落盘");
    }
    void transferEncoding()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, encoding);
        QFETCH(bool, hasEncoding);
        QFETCH(QByteArray, expected);
        QFETCH(QString, warning);
        g_lines.clear();
        // The sink is removed again before the first comparison, because a failing QCOMPARE
        // returns at once and would leave it installed for later tests.
        log::setSink(captureLine);
        const QByteArray out = EmailContentDecoder::decodeTransferEncoding(
            input, hasEncoding ? std::optional<QString>(encoding) : std::nullopt);
        log::setSink(nullptr);
        QCOMPARE(out, expected);
        // A damaged part must log exactly one line, and an intact one none.
        QCOMPARE(g_lines.size(), warning.isEmpty() ? 0 : 1);
        if (!warning.isEmpty())
            QVERIFY2(g_lines.first().contains(warning), qPrintable(g_lines.first()));
    }
};

ORVELLE_TEST(TestTransferCodecs)
#include "test_transfer_codecs.moc"
