#pragma once
// The string tables of the interface texts (resources/strings/<code>.json: one JSON object from
// key to text, for zh-Hans, en, ja, ko and yue), compiled into the library. One language is chosen
// at start-up and used for the whole run: the language saved under "AppleLanguages" (written when
// the user picks one), else the first supported language of the system's order, else zh-Hans.
// install() makes localized::text() (model/localized_text.h) answer from that table.
// Thread-safe after install().
#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>

namespace orvelle {

class UserDefaults;

class StringTables
{
public:
    static constexpr QLatin1String appleLanguagesKey{"AppleLanguages"};

    // The table of a supported language code; empty for any other code.
    static QHash<QString, QString> load(const QString &code);
    // The supported language for a list of preferred codes ("zh-CN", "en_US", "yue-Hant-HK", ...);
    // nullopt when none matches.
    static std::optional<QString> match(const QStringList &preferred);
    // The language of this run: "AppleLanguages" of `defaults`, then `systemLanguages`, then zh-Hans.
    static QString chooseLanguage(UserDefaults &defaults, const QStringList &systemLanguages);
    // Chooses with the system's UI languages, loads that table and installs its lookup.
    static QString install(UserDefaults &defaults);
    // Installs the table of one language (tests).
    static void installLanguage(const QString &code);
    // The language installed last; empty when none.
    static QString installedLanguage();
};

} // namespace orvelle
