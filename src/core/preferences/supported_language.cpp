/*
 * Maps the interface languages to their stored codes, display names and detection codes through
 * one constant table. Conversions from the enum index the table directly, while conversions from
 * text search it by code.
 */
#include "preferences/supported_language.h"

#include <array>

namespace orvelle {

namespace {
struct LanguageRow
{
    SupportedLanguage language;
    const char *code;
    const char16_t *displayName;
    const char *detectionCode;
};
// Rows must stay in the order of the enum, because rawValue(), displayName() and
// languageDetectionCode() use the enum value as index. Swapping two rows would give one language
// the code and name of another.
constexpr std::array<LanguageRow, 5> rows = {{
    {SupportedLanguage::chinese, "zh-Hans", u"中文", "zh"},
    {SupportedLanguage::english, "en", u"English", "en"},
    {SupportedLanguage::japanese, "ja", u"日本語", "ja"},
    {SupportedLanguage::korean, "ko", u"한국어", "ko"},
    {SupportedLanguage::cantonese, "yue", u"粵語", "zh"},
}};
} // namespace

QString rawValue(SupportedLanguage l)
{
    return QString::fromLatin1(rows[std::size_t(l)].code);
}

// The match is exact and case-sensitive: "en" is found, "EN" and "en-US" give nullopt.
std::optional<SupportedLanguage> supportedLanguageFromRawValue(const QString &code)
{
    for (const LanguageRow &r : rows)
        if (code == QLatin1String(r.code))
            return r.language;
    return std::nullopt;
}

const QList<SupportedLanguage> &allSupportedLanguages()
{
    static const QList<SupportedLanguage> all = {SupportedLanguage::chinese, SupportedLanguage::english,
                                                 SupportedLanguage::japanese, SupportedLanguage::korean,
                                                 SupportedLanguage::cantonese};
    return all;
}

QString displayName(SupportedLanguage l)
{
    return QStringView(rows[std::size_t(l)].displayName).toString();
}

QString languageDetectionCode(const QString &appLanguage)
{
    if (const auto l = supportedLanguageFromRawValue(appLanguage))
        return QString::fromLatin1(rows[std::size_t(*l)].detectionCode);
    return QStringLiteral("zh");
}

} // namespace orvelle
