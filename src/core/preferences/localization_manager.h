#pragma once
// LocalizationManager records the user's interface language. Assigning currentLanguage stores it
// in the settings (defaultLanguage), saves it as the language list "AppleLanguages" (read by
// StringTables at the next start) and installs that language's table at once, so texts looked up
// from then on are in the new language; the UI re-labels its open windows on currentLanguageChanged.
// Any code is accepted (an unsupported one keeps the installed table). Main thread only;
// currentLanguageChanged is emitted after the change.
#include <QObject>
#include <QString>

namespace orvelle {

class UserPreferences;

class LocalizationManager : public QObject
{
    Q_OBJECT
public:
    // The manager on UserPreferences::shared(), created on first use.
    static LocalizationManager &shared();
    // Takes the language from preferences.defaultLanguage and applies it at once.
    explicit LocalizationManager(UserPreferences &preferences, QObject *parent = nullptr);

    QString currentLanguage() const { return m_currentLanguage; }
    void setCurrentLanguage(const QString &code);
    // Saves "AppleLanguages" as a list holding the one code (written to disk at once).
    void applyLanguage(const QString &code);
    // The text of key in this run's table; the key itself when it has none. `comment` is for
    // translators only.
    static QString localizedString(const QString &key, const QString &comment = QString());

Q_SIGNALS:
    void currentLanguageChanged(const QString &code);

private:
    UserPreferences *m_preferences;
    QString m_currentLanguage;
};

} // namespace orvelle
