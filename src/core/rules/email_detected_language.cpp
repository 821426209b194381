/*
 * Maps each detected language to its stored code, string-table key and fallback name through one
 * table, which the lookups and the full listing share. The list for the settings toggles is
 * written out separately.
 */
#include "rules/email_detected_language.h"

#include "model/localized_text.h"

namespace orvelle {

namespace {

struct LanguageRow {
    EmailDetectedLanguage language;
    const char *raw;
    const char *key;
    const char *name; // UTF-8
};

// The unknown row must stay at index 4, since row() falls back to it by position; a language added
// before it would shift that index.
constexpr LanguageRow kLanguages[] = {
    {EmailDetectedLanguage::chinese, "zh", "email.language.chinese", "中文"},
    {EmailDetectedLanguage::english, "en", "email.language.english", "English"},
    {EmailDetectedLanguage::japanese, "ja", "email.language.japanese", "日本語"},
    {EmailDetectedLanguage::korean, "ko", "email.language.korean", "한국어"},
    {EmailDetectedLanguage::unknown, "unknown", "email.language.unknown", "未知语言"},
};

const LanguageRow &row(EmailDetectedLanguage language)
{
    for (const auto &r : kLanguages)
        if (r.language == language)
            return r;
    return kLanguages[4];
}

} // namespace

QList<EmailDetectedLanguage> allEmailDetectedLanguages()
{
    QList<EmailDetectedLanguage> out;
    for (const auto &r : kLanguages)
        out << r.language;
    return out;
}

QString rawValue(EmailDetectedLanguage language)
{
    return QString::fromLatin1(row(language).raw);
}

// "unknown" is a valid raw value and yields the unknown case; nullopt is left for text that is not
// in the table, such as "EN".
std::optional<EmailDetectedLanguage> emailDetectedLanguageFromRawValue(const QString &raw)
{
    for (const auto &r : kLanguages)
        if (raw == QLatin1String(r.raw))
            return r.language;
    return std::nullopt;
}

QString localizedName(EmailDetectedLanguage language)
{
    const auto &r = row(language);
    return localized::text(QString::fromLatin1(r.key), QString::fromUtf8(r.name));
}

bool matches(EmailDetectedLanguage language, const QString &code)
{
    if (code == rawValue(language))
        return true;
    return language == EmailDetectedLanguage::chinese && code == QLatin1String("yue");
}

// Does not follow the table: a new language has to be added here as well to be selectable.
QList<EmailDetectedLanguage> selectableLanguages()
{
    return {EmailDetectedLanguage::chinese, EmailDetectedLanguage::english, EmailDetectedLanguage::japanese,
            EmailDetectedLanguage::korean};
}

} // namespace orvelle
