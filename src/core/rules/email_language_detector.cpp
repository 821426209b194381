/*
 * Sorts text into a language by running per-script letter counts through an ordered chain of
 * thresholds. detect() blanks links, cuts the rest at a grapheme boundary and counts once; the
 * first test met decides, so reordering the tests changes results.
 */
#include "rules/email_language_detector.h"

#include "rules/grapheme_cursor.h"
#include "rules/icu_regex.h"

namespace orvelle::EmailLanguageDetector {

namespace {

const IcuRegex &webLinks()
{
    static const IcuRegex re(QStringLiteral("https?://\\S+"), false);
    return re;
}

struct ScriptCounts {
    qsizetype latin = 0, han = 0, kana = 0, hangul = 0;
};

ScriptCounts countScripts(QStringView text)
{
    ScriptCounts c;
    for (char32_t u : text.toUcs4()) {
        if ((u >= 0x41 && u <= 0x5A) || (u >= 0x61 && u <= 0x7A))
            ++c.latin;
        else if ((u >= 0x4E00 && u <= 0x9FFF) || (u >= 0x3400 && u <= 0x4DBF))
            ++c.han;
        else if ((u >= 0x3040 && u <= 0x30FF) || (u >= 0x31F0 && u <= 0x31FF))
            ++c.kana;
        else if ((u >= 0x3130 && u <= 0x318F) || (u >= 0xAC00 && u <= 0xD7AF) || (u >= 0x1100 && u <= 0x11FF))
            ++c.hangul;
    }
    return c;
}

} // namespace

EmailDetectedLanguage detect(const QString &text)
{
    // Letters of an address would count as Latin: 10 Han beside a 30-letter link would pass the
    // English test, while with the link blanked they give Chinese.
    const QString blanked = webLinks().replaced(text, QStringLiteral(" "));
    if (blanked.isEmpty())
        return EmailDetectedLanguage::unknown;
    const GraphemeCursor cursor(blanked);
    const qsizetype end = cursor.forward(0, inspectedCharacters);
    const ScriptCounts c = countScripts(QStringView(blanked).left(end));

    if (c.hangul >= 4 && c.hangul >= c.kana && c.hangul >= c.han)
        return EmailDetectedLanguage::korean;
    // Japanese mixes Kana with many Han, so three Kana decide before Han are weighed.
    if (c.kana >= 3)
        return EmailDetectedLanguage::japanese;
    if (c.han >= 6 && c.han >= c.latin)
        return EmailDetectedLanguage::chinese;
    if (c.latin >= 24 && c.latin >= 2 * c.han)
        return EmailDetectedLanguage::english;
    // Mixed or short text gets here: 20 Han with 30 Latin fail both tests above and end as
    // Chinese, 5 Han with 10 Latin as unknown.
    if (c.han <= 11)
        return EmailDetectedLanguage::unknown;
    return EmailDetectedLanguage::chinese;
}

QString languageCode(const QString &appLanguage)
{
    if (appLanguage == QLatin1String("zh-Hans"))
        return QStringLiteral("zh");
    if (appLanguage == QLatin1String("en") || appLanguage == QLatin1String("ja") || appLanguage == QLatin1String("ko"))
        return appLanguage;
    return QStringLiteral("zh");
}

} // namespace orvelle::EmailLanguageDetector
