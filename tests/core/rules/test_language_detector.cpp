/*
 * Tests how a text is assigned to a language by counting its letters per script. Links are taken
 * out first, and only the beginning of a long text is looked at. Too little evidence gives
 * unknown. The second test covers the helpers around the detector: mapping language codes,
 * matching a detected language to a code, the list to choose from, raw values and display names.
 */
#include "rules/email_language_detector.h"
#include "test_registry.h"

#include <QTest>

using namespace orvelle;

namespace {

QString repeated(const char *utf8, int n)
{
    return QString::fromUtf8(utf8).repeated(n);
}

} // namespace

class TestLanguageDetector : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void detect_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<EmailDetectedLanguage>("expected");
        QTest::newRow("empty") << QString() << EmailDetectedLanguage::unknown;
        QTest::newRow("links only") << QStringLiteral("https://example.com/abcdefghijklmnopqrstuvwxyz http://a.b/c")
                                    << EmailDetectedLanguage::unknown;
        QTest::newRow("five hiragana") << QString::fromUtf8("こんにちは") << EmailDetectedLanguage::japanese;
        // Two kana among eight Han characters are too few for Japanese, so the text counts as
        // Chinese.
        QTest::newRow("han with two kana")
            << QString::fromUtf8("今日は東京都内会議の") << EmailDetectedLanguage::chinese;
        // Five Hangul syllables outweigh eleven Latin letters, so a foreign name or word does not
        // turn the text into English.
        QTest::newRow("korean with latin")
            << QString::fromUtf8("안녕하세요 Orvelle team") << EmailDetectedLanguage::korean;
        // Spaces are not counted: 10 + 10 + 4 letters make 24, which is enough for English, and
        // the next row stops at 23.
        QTest::newRow("24 letters") << QStringLiteral("abcdefghij klmnopqrst uvwx") << EmailDetectedLanguage::english;
        QTest::newRow("23 letters") << QStringLiteral("abcdefghij klmnopqrst uvw") << EmailDetectedLanguage::unknown;
        // The mixed rows weigh Han against Latin. Here 22 letters are under the 24 that English
        // needs, and ten Han characters are too few beside them, so neither wins.
        QTest::newRow("10 han 22 latin") << repeated("中", 10) + QString(22, QLatin1Char('a'))
                                         << EmailDetectedLanguage::unknown;
        QTest::newRow("10 han 30 latin") << repeated("中", 10) + QString(30, QLatin1Char('a'))
                                         << EmailDetectedLanguage::english;
        QTest::newRow("15 han 20 latin") << repeated("中", 15) + QString(20, QLatin1Char('a'))
                                         << EmailDetectedLanguage::chinese;
        // Thirty Latin letters would do for English, but twenty Han characters beside them still
        // make the text Chinese. With ten, as in the row above the last, the same thirty letters
        // win.
        QTest::newRow("20 han 30 latin") << repeated("中", 20) + QString(30, QLatin1Char('a'))
                                         << EmailDetectedLanguage::chinese;
        QTest::newRow("6 han 6 latin") << repeated("中", 6) + QString(6, QLatin1Char('a'))
                                       << EmailDetectedLanguage::chinese;
        QTest::newRow("accented letters count for nothing")
            << QString::fromUtf8("éééééééééééééééééééééééééééééé") << EmailDetectedLanguage::unknown;
        // The link holds 38 letters, enough for English, but only the five of "see" and "ok"
        // remain once it is removed.
        QTest::newRow("link letters do not count")
            << QStringLiteral("see https://abcdefghijklmnopqrstuvwxyzabcdefghijkl.example ok")
            << EmailDetectedLanguage::unknown;
        // The first 4000 characters are blanks, so the fifty Han characters after them fall
        // outside the part that is examined.
        QTest::newRow("beyond 4000 characters")
            << QString(4000, QLatin1Char(' ')) + repeated("中", 50) << EmailDetectedLanguage::unknown;
        QTest::newRow("4000 graphemes, not units")
            << QString::fromUtf8("👍🏽").repeated(3990) + QStringLiteral("abcdefghijklmnopqrstuvwxyz")
            << EmailDetectedLanguage::unknown;
    }
    void detect()
    {
        QFETCH(QString, text);
        QFETCH(EmailDetectedLanguage, expected);
        QCOMPARE(EmailLanguageDetector::detect(text), expected);
    }

    void codesAndMatching()
    {
        QCOMPARE(EmailLanguageDetector::languageCode(QStringLiteral("zh-Hans")), QStringLiteral("zh"));
        QCOMPARE(EmailLanguageDetector::languageCode(QStringLiteral("ja")), QStringLiteral("ja"));
        QCOMPARE(EmailLanguageDetector::languageCode(QStringLiteral("yue")), QStringLiteral("zh"));
        // A code that is not recognised falls back to "zh" and gives no error, so callers cannot
        // tell it from Chinese.
        QCOMPARE(EmailLanguageDetector::languageCode(QStringLiteral("fr")), QStringLiteral("zh"));
        QVERIFY(matches(EmailDetectedLanguage::chinese, QStringLiteral("yue")));
        QVERIFY(matches(EmailDetectedLanguage::chinese, QStringLiteral("zh")));
        // Codes are compared with their case, so "EN" does not match English.
        QVERIFY(!matches(EmailDetectedLanguage::english, QStringLiteral("EN")));
        QVERIFY(!matches(EmailDetectedLanguage::english, QStringLiteral("yue")));
        // Chinese, Japanese, Korean and English can be chosen. A new language changes this count,
        // while unknown must stay out of the list.
        QCOMPARE(selectableLanguages().size(), 4);
        QVERIFY(!selectableLanguages().contains(EmailDetectedLanguage::unknown));
        QCOMPARE(emailDetectedLanguageFromRawValue(QStringLiteral("ko")), EmailDetectedLanguage::korean);
        // Raw values are case-sensitive as well, and one that names no language gives nullopt,
        // unlike languageCode() with its fallback.
        QCOMPARE(emailDetectedLanguageFromRawValue(QStringLiteral("KO")), std::nullopt);
        QCOMPARE(localizedName(EmailDetectedLanguage::unknown), QString::fromUtf8("未知语言"));
        QCOMPARE(localizedName(EmailDetectedLanguage::korean), QString::fromUtf8("한국어"));
    }
};

ORVELLE_TEST(TestLanguageDetector)
#include "test_language_detector.moc"
