/*
 * Picks the interface language and makes its string table answer text lookups. install() takes the
 * language from chooseLanguage(), which tries the saved list and then the system's through
 * match(), and passes it to installLanguage(). That loads the table from the compiled-in
 * resources, hands it to the lookup, sets the default locale and records the code under a mutex.
 */
#include "preferences/string_tables.h"

#include "model/localized_text.h"
#include "platform/log.h"
#include "platform/user_defaults.h"
#include "preferences/supported_language.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QMutex>
#include <memory>

// Q_INIT_RESOURCE declares a function of its own, so it has to expand outside any namespace; that
// is why this helper stands before orvelle opens.
static void initStringTableResources()
{
    Q_INIT_RESOURCE(string_tables);
}

namespace orvelle {

namespace {
// Guards installedCode, which installLanguage() writes and installedLanguage() copies.
QMutex installedMutex;
QString installedCode;

// Dates, day names and numbers in the interface language: the system's own conventions when the
// system speaks that language already (en_GB stays en_GB), else the language's usual ones.
QLocale interfaceLocale(const QString &code)
{
    const QLocale wanted(code);
    const QLocale system = QLocale::system();
    // The script has to agree as well: a Traditional Chinese system under the zh-Hans interface
    // gets the zh-Hans locale, not its own.
    if (system.language() == wanted.language() && system.script() == wanted.script())
        return system;
    return wanted;
}
} // namespace

QHash<QString, QString> StringTables::load(const QString &code)
{
    QHash<QString, QString> table;
    if (!supportedLanguageFromRawValue(code))
        return table;
    initStringTableResources();
    QFile file(QStringLiteral(":/orvelle/strings/") + code + QStringLiteral(".json"));
    if (!file.open(QIODevice::ReadOnly)) {
        log::warning("⚠️", "Localization", QStringLiteral("缺少字符串表: ") + code);
        return table;
    }
    // Malformed JSON, or a top level that is not an object, gives an empty object here and so an
    // empty table.
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    for (auto it = object.begin(); it != object.end(); ++it)
        if (it.value().isString())
            table.insert(it.key(), it.value().toString());
    return table;
}

std::optional<QString> StringTables::match(const QStringList &preferred)
{
    for (QString code : preferred) {
        // System codes may use underscores. "en_US" becomes "en-US", is no supported code itself,
        // and then matches by its language part "en". "zh-Hant-TW" ends up as zh-Hans in the same
        // way.
        code.replace(QLatin1Char('_'), QLatin1Char('-'));
        if (supportedLanguageFromRawValue(code))
            return code;
        const QString lower = code.toLower();
        const QString language = lower.section(QLatin1Char('-'), 0, 0);
        if (language == QLatin1String("yue"))
            return QStringLiteral("yue");
        if (language == QLatin1String("zh"))
            return QStringLiteral("zh-Hans");
        for (const char *simple : {"en", "ja", "ko"})
            if (language == QLatin1String(simple))
                return QString::fromLatin1(simple);
    }
    return std::nullopt;
}

QString StringTables::chooseLanguage(UserDefaults &defaults, const QStringList &systemLanguages)
{
    // A saved list without a supported language does not end the search; the system's order is
    // tried next.
    if (const auto chosen = defaults.stringListForKey(appleLanguagesKey))
        if (auto code = match(*chosen))
            return *code;
    return match(systemLanguages).value_or(QStringLiteral("zh-Hans"));
}

QString StringTables::install(UserDefaults &defaults)
{
    const QString code = chooseLanguage(defaults, QLocale::system().uiLanguages());
    installLanguage(code);
    return code;
}

void StringTables::installLanguage(const QString &code)
{
    // The lookup shares ownership of the table, so it stays alive after this function returns. It
    // is const, so lookups need no lock on it.
    auto table = std::make_shared<const QHash<QString, QString>>(load(code));
    localized::setLookup([table](const QString &key) -> std::optional<QString> {
        const auto it = table->constFind(key);
        if (it == table->constEnd())
            return std::nullopt;
        return *it;
    });
    QLocale::setDefault(interfaceLocale(code));
    QMutexLocker lock(&installedMutex);
    installedCode = code;
}

QString StringTables::installedLanguage()
{
    QMutexLocker lock(&installedMutex);
    return installedCode;
}

} // namespace orvelle
