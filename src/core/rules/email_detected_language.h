#pragma once
// The language a message is written in, as the script counts of EmailLanguageDetector tell it.
// Raw values are what the settings store ("emailAutoTranslateIgnoredLanguages").
#include <QList>
#include <QString>
#include <optional>

namespace orvelle {

enum class EmailDetectedLanguage { chinese, english, japanese, korean, unknown };

QList<EmailDetectedLanguage> allEmailDetectedLanguages();
QString rawValue(EmailDetectedLanguage language);
// Exact and case-sensitive; nullopt for a text that names no case.
std::optional<EmailDetectedLanguage> emailDetectedLanguageFromRawValue(const QString &raw);
// The string table's name of the language, else the language's own name.
QString localizedName(EmailDetectedLanguage language);
// True when code is the raw value; Chinese also matches Cantonese ("yue"). Case-sensitive.
bool matches(EmailDetectedLanguage language, const QString &code);
// The four named languages (every case but unknown), in order, for the settings toggles.
QList<EmailDetectedLanguage> selectableLanguages();

} // namespace orvelle
