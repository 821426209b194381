/*
 * Carries a language choice to three places: the string table in use now, the setting, and the
 * language list for the next start. The constructor writes only the list, from the stored setting;
 * it installs no table and emits nothing.
 */
#include "preferences/localization_manager.h"

#include "model/localized_text.h"
#include "platform/user_defaults.h"
#include "preferences/string_tables.h"
#include "preferences/user_preferences.h"

namespace orvelle {

LocalizationManager &LocalizationManager::shared()
{
    // Created once and never deleted, so the reference stays valid while other static objects are
    // destroyed at exit.
    static LocalizationManager *instance = new LocalizationManager(UserPreferences::shared());
    return *instance;
}

LocalizationManager::LocalizationManager(UserPreferences &preferences, QObject *parent)
    : QObject(parent), m_preferences(&preferences),
      m_currentLanguage(preferences.textValue(Setting::defaultLanguage))
{
    applyLanguage(m_currentLanguage);
}

void LocalizationManager::setCurrentLanguage(const QString &code)
{
    m_currentLanguage = code;
    // The same match the next start makes; an unsupported code keeps the installed table.
    if (const auto supported = StringTables::match({code}))
        StringTables::installLanguage(*supported);
    // Directly connected slots run here, with the member and any supported table already new, but
    // before the setting and the language list are written.
    Q_EMIT currentLanguageChanged(code);
    m_preferences->setText(Setting::defaultLanguage, code);
    applyLanguage(code);
}

void LocalizationManager::applyLanguage(const QString &code)
{
    // UserDefaults saves every write to disk before returning.
    m_preferences->defaults().setStringList(StringTables::appleLanguagesKey, QStringList{code});
}

QString LocalizationManager::localizedString(const QString &key, const QString &comment)
{
    Q_UNUSED(comment);
    return localized::text(key);
}

} // namespace orvelle
