#pragma once
// What the AI model tab of the settings says about the configured AI services: one of five cases,
// judged by the translation scenario and the default profile, with its symbol, colour, title and
// detail. Pure over the settings object; main thread (or any thread the settings' getters allow).
#include <QString>

namespace orvelle {

class UserPreferences;

struct AIModelStatus {
    enum class Case { noProfile, notReady, readyOllama, readyNimbrel, ready };
    enum class Color { orange, blue, green };

    Case statusCase = Case::noProfile;
    QString icon; // symbol name
    Color color = Color::orange;
    QString title;
    QString detail;
};

AIModelStatus aiModelStatus(const UserPreferences &preferences);

} // namespace orvelle
