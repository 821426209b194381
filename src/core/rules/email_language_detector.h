#pragma once
// EmailLanguageDetector: which of four languages a text is written in, by counting the letters of
// each script (ASCII Latin, Han, Kana, Hangul) in its first 4000 characters once web links are
// blanked. No dictionaries and no recogniser. Pure functions, any thread.
#include "rules/email_detected_language.h"

#include <QString>

namespace orvelle::EmailLanguageDetector {

// Characters (grapheme clusters) inspected after link removal.
constexpr qsizetype inspectedCharacters = 4000;

EmailDetectedLanguage detect(const QString &text);
// The detected-language code of an interface language: "zh-Hans" "zh", "en", "ja", "ko" as they
// are; every other code (Cantonese included) "zh".
QString languageCode(const QString &appLanguage);

} // namespace orvelle::EmailLanguageDetector
