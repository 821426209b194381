/*
 * Exercises Unicode text handling: splitting into user-visible characters (grapheme clusters),
 * blank-line removal, trimming, case-insensitive comparison and search, word splitting, and strict
 * charset conversion. Most checks are table driven: a slot ending in _data fills rows, and Qt Test
 * runs the slot of the same name once per row, where QFETCH picks columns by name and type. The
 * column strings and the QFETCH variables must therefore change together. The tests share no
 * state, so they can run in any order.
 */
#include "platform/text.h"
#include "test_registry.h"

#include <QTest>

using namespace orvelle;

class TestText : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The column prefix2 holds what the first two clusters of the input look like, so each row
    // checks the count and a cut at a cluster boundary together.
    void graphemes_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("prefix2");
        // The accent U+0301 joins the letter before it, so these three code units are two clusters
        // and the two-cluster prefix is the whole input.
        QTest::newRow("combining accent") << QStringLiteral("e\u0301x") << 2 << QStringLiteral("e\u0301x");
        // Zero-width joiners bind three emoji into one cluster of eight UTF-16 units; with "!" and
        // "a" that makes three.
        QTest::newRow("family emoji") << QStringLiteral("👨‍👩‍👧!a") << 3 << QStringLiteral("👨‍👩‍👧!");
        QTest::newRow("crlf is one") << QStringLiteral("a\r\nb") << 3 << QStringLiteral("a\r\n");
        QTest::newRow("empty") << QString() << 0 << QString();
        QTest::newRow("cjk") << QStringLiteral("邮件客户端") << 5 << QStringLiteral("邮件");
        // Four regional indicators pair up from the left into two flags, so the count is neither
        // four nor one.
        QTest::newRow("flag pair") << QStringLiteral("🇨🇳🇯🇵") << 2 << QStringLiteral("🇨🇳🇯🇵");
    }
    void graphemes()
    {
        QFETCH(QString, input);
        QFETCH(int, count);
        QFETCH(QString, prefix2);
        QCOMPARE(text::graphemeCount(input), qsizetype(count));
        QCOMPARE(text::graphemes(input).size(), qsizetype(count));
        QCOMPARE(text::graphemePrefix(input, 2), prefix2);
        // Joining the clusters must rebuild the input exactly, which shows that the split neither
        // drops nor normalises a code unit.
        QCOMPARE(text::graphemes(input).join(QString()), input);
    }

    void prefixOfALongText_data()
    {
        // A long text's prefix is found from its head; clusters that reach past the head, or a
        // text with fewer clusters than asked for, still come out whole.
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("expected");
        const QString flags = QStringLiteral("🇨🇳").repeated(300);
        QTest::newRow("long line") << QStringLiteral("x").repeated(1000000) << 10 << QStringLiteral("x").repeated(10);
        // One flag is four UTF-16 units, so the cut belongs at unit 400. Cutting between two
        // indicators would leave half a flag at the end.
        QTest::newRow("flags, pairs kept") << flags << 100 << QStringLiteral("🇨🇳").repeated(100);
        // One letter with 500 combining marks is a single cluster of 501 code units, so its length
        // can't be bounded by a small constant.
        const QString marks = QStringLiteral("e") + QString(500, QChar(0x0301));
        QTest::newRow("a cluster longer than the head")
            << marks + QStringLiteral("xyz") << 2 << marks + QStringLiteral("x");
        // The text holds two clusters and five are asked for, so the result is the whole text.
        QTest::newRow("fewer clusters than asked") << marks + marks << 5 << marks + marks;
        // "ab" uses two of the 30 clusters and leaves 28 families, so the prefix is 2 + 28 * 8 =
        // 226 units long. The two letters also shift the family boundaries off multiples of eight.
        QTest::newRow("family emoji across the head's end")
            << QStringLiteral("ab") + QStringLiteral("👨‍👩‍👧").repeated(40) << 30
            << QStringLiteral("ab") + QStringLiteral("👨‍👩‍👧").repeated(28);
    }
    void prefixOfALongText()
    {
        QFETCH(QString, text);
        QFETCH(int, count);
        QFETCH(QString, expected);
        QCOMPARE(text::graphemePrefix(text, count), expected);
    }

    void removingEmptyLines_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        // Three line feeds in a row enclose two blank lines; one blank line is kept, which leaves
        // two line feeds.
        QTest::newRow("two blanks become one") << QStringLiteral("a\n\n\nb") << QStringLiteral("a\n\nb");
        // The middle line of space, tab, space shrinks to nothing, while the space after "a" and
        // the tab before "b" stay because their lines hold text.
        QTest::newRow("spaces and tabs, indentation kept")
            << QStringLiteral("  a \n \t \n\tb  ") << QStringLiteral("  a \n\n\tb  ");
        QTest::newRow("ideographic and no-break spaces are blank")
            << QStringLiteral("a\n\u3000\u3000\n\u00a0\nb") << QStringLiteral("a\n\nb");
        QTest::newRow("ends trimmed") << QStringLiteral("\n \na\n") << QStringLiteral("a");
        QTest::newRow("only blanks") << QStringLiteral(" \n\n \u3000\n") << QString();
        // Without a line feed the text comes back as it is, even when it is all spaces; the row
        // above, which has line feeds, collapses to nothing.
        QTest::newRow("no line feed unchanged") << QStringLiteral("   ") << QStringLiteral("   ");
        // Lines are split at the line feed alone, so the carriage return stays on the line and
        // makes it count as text.
        QTest::newRow("crlf lines are not blank")
            << QStringLiteral("a\r\n\r\n\r\nb") << QStringLiteral("a\r\n\r\n\r\nb");
        QTest::newRow("zero-width space is text") << QStringLiteral("a\n\u200b\nb") << QStringLiteral("a\n\u200b\nb");
    }
    void removingEmptyLines()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(text::removingEmptyLines(input), expected);
    }

    void trimming()
    {
        QCOMPARE(text::trimmed(QStringLiteral("\u3000 \t hi \n\u00a0")), QStringLiteral("hi"));
        // trimmedSpaces stops at a line feed: the space after it goes, but the line feed itself
        // stays. trimmed above removes both.
        QCOMPARE(text::trimmedSpaces(QStringLiteral(" \u2003hi\n ")), QStringLiteral("hi\n"));
        QCOMPARE(text::trimmed(QStringLiteral("\u200b")), QStringLiteral("\u200b")); // not White_Space
        // The line separator U+2028 counts as a newline and not as plain whitespace, so the two
        // predicates must differ on it.
        QVERIFY(text::isWhitespaceOrNewline(U'\u2028'));
        QVERIFY(!text::isWhitespace(U'\u2028'));
    }

    void caseAndNormalisation()
    {
        QVERIFY(text::canonicallyEqual(QStringLiteral("é"), QStringLiteral("e\u0301")));
        QVERIFY(!text::canonicallyEqual(QStringLiteral("e"), QStringLiteral("é")));
        // Full folding turns one letter into two, so the folded text can be longer than its
        // source: six letters become seven here. Offsets in the folded text don't map straight
        // back.
        QCOMPARE(text::caseFolded(QStringLiteral("Straße")), QStringLiteral("strasse"));
        // The two sides differ both in case and in how the accent is composed, so folding alone
        // would not make them equal.
        QCOMPARE(text::compareCaseInsensitive(QStringLiteral("ÉCOLE"), QStringLiteral("e\u0301cole")), 0);
        QVERIFY(text::containsCaseInsensitive(QStringLiteral("Invoice from STRASSE GmbH"), QStringLiteral("straße")));
        QVERIFY(!text::containsCaseInsensitive(QStringLiteral("abc"), QStringLiteral("abd")));
    }

    // The byte search agrees with full case folding on ASCII, wherever the match lies.
    void asciiSearch_data()
    {
        QTest::addColumn<QByteArray>("haystack");
        QTest::addColumn<QByteArray>("needle");
        QTest::newRow("at the start") << QByteArray("Invoice due") << QByteArray("INVOICE");
        QTest::newRow("at the end") << QByteArray("pay the INVOICE") << QByteArray("invoice");
        // The match starts at index 1. After the mismatch on the third byte the search must retry
        // from the next byte, not from where it failed.
        QTest::newRow("after a false start") << QByteArray("aaab") << QByteArray("AAB");
        // The "c" at index 2 matches three bytes and then fails; the real match starts at index 5.
        QTest::newRow("repeated tail") << QByteArray("abcabcabd") << QByteArray("cabd");
        QTest::newRow("one byte") << QByteArray("xyz") << QByteArray("Y");
        QTest::newRow("absent") << QByteArray("abcabcabc") << QByteArray("abd");
        QTest::newRow("longer than the text") << QByteArray("ab") << QByteArray("abc");
        // "[" and "{" differ by the same 0x20 bit as "A" and "a", so setting that bit on all bytes
        // would give a false match.
        QTest::newRow("punctuation is not folded") << QByteArray("a[b") << QByteArray("A{B");
        QTest::newRow("empty needle") << QByteArray("abc") << QByteArray();
    }
    void asciiSearch()
    {
        QFETCH(QByteArray, haystack);
        QFETCH(QByteArray, needle);
        // There is no expected column: the general search supplies the answer, so the byte search
        // can't drift from it.
        QCOMPARE(text::containsAsciiCaseInsensitive(haystack, needle),
                 text::containsCaseInsensitive(QString::fromLatin1(haystack), QString::fromLatin1(needle)));
    }

    void words()
    {
        QCOMPARE(text::words(QStringLiteral("Hello, world! 42")),
                 (QStringList{QStringLiteral("Hello"), QStringLiteral("world"), QStringLiteral("42")}));
        // Chinese has no spaces to split at. The exact boundaries are left open; the test asks for
        // at least two words and that no character is lost.
        const QStringList cjk = text::words(QStringLiteral("我们明天开会"));
        QVERIFY2(cjk.size() >= 2, qPrintable(cjk.join(QLatin1Char('|'))));
        QCOMPARE(cjk.join(QString()), QStringLiteral("我们明天开会"));
    }

    void strictCharsets_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("charset");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("expected");
        QTest::newRow("gbk") << QByteArray("\xc4\xe3\xba\xc3") << QByteArray("GBK") << true << QStringLiteral("你好");
        QTest::newRow("gb2312 alias") << QByteArray("\xc4\xe3\xba\xc3") << QByteArray("gb2312") << true << QStringLiteral("你好");
        // The last byte opens a pair that never ends, so the whole decode fails instead of
        // returning the first character.
        QTest::newRow("gbk truncated") << QByteArray("\xc4\xe3\xba") << QByteArray("GBK") << false << QString();
        QTest::newRow("gbk invalid pair") << QByteArray("\xc4\x20\xff\xff") << QByteArray("GBK") << false << QString();
        // 0xc3 announces a two-byte sequence, but 0x28 is not a continuation byte.
        QTest::newRow("utf8 invalid") << QByteArray("ab\xc3\x28") << QByteArray("utf-8") << false << QString();
        QTest::newRow("latin1") << QByteArray("caf\xe9") << QByteArray("iso-8859-1") << true << QStringLiteral("café");
        QTest::newRow("shift_jis") << QByteArray("\x82\xa0") << QByteArray("Shift_JIS") << true << QStringLiteral("あ");
        // The bytes are plain ASCII, yet a charset name that isn't known still gives no result.
        QTest::newRow("unknown charset") << QByteArray("abc") << QByteArray("x-no-such") << false << QString();
    }
    void strictCharsets()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, charset);
        QFETCH(bool, valid);
        QFETCH(QString, expected);
        const auto decoded = text::decodeStrict(bytes, charset);
        QCOMPARE(decoded.has_value(), valid);
        if (valid) {
            QCOMPARE(*decoded, expected);
            // Encoding must give back the very same bytes. A failed encode turns into an empty
            // array, which matches none of the valid rows.
            QCOMPARE(text::encodeStrict(*decoded, charset).value_or(QByteArray()), bytes);
        }
    }

    void encodeRefusesUnmappable()
    {
        QVERIFY(!text::encodeStrict(QStringLiteral("😀"), "GBK").has_value());
        QVERIFY(text::isKnownCharset("big5"));
        QVERIFY(!text::isKnownCharset(""));
        QVERIFY(text::isValidUtf8("h\xc3\xa9"));
        QVERIFY(!text::isValidUtf8("\xed\xa0\x80")); // encoded surrogate
    }
};

ORVELLE_TEST(TestText)
#include "test_text.moc"
