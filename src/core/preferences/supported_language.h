#pragma once
// The five interface languages. The code is the raw value stored under "defaultLanguage"; the
// display name is fixed, in the language's own script. Pure; thread-safe.
#include <QList>
#include <QString>
#include <optional>

namespace orvelle {

enum class SupportedLanguage { chinese, english, japanese, korean, cantonese };

QString rawValue(SupportedLanguage l);
std::optional<SupportedLanguage> supportedLanguageFromRawValue(const QString &code);
const QList<SupportedLanguage> &allSupportedLanguages();
QString displayName(SupportedLanguage l);
// The code that language detection reports for an interface language: zh-Hans and yue give "zh",
// en, ja and ko themselves, any other text "zh".
QString languageDetectionCode(const QString &appLanguage);

} // namespace orvelle
