#pragma once
// AppLaunchService keeps the XDG autostart entry $XDG_CONFIG_HOME/autostart/orvelle.desktop in line
// with the preference launchAtLogin. The entry counts as enabled when the file exists and does not
// say "Hidden=true". Enabling writes a copy of the application's desktop entry atomically (a
// temporary file in the same folder, synced, then renamed; folder 0700, file 0600); disabling
// removes the file. A failed change keeps the system's error text (strerror) in lastErrorMessage,
// and the published state and the preference follow the real status of the file.
// Main thread only; the file calls are made synchronously.
#include <QObject>
#include <QString>
#include <optional>

namespace orvelle {
class UserPreferences;
}

namespace orvelle::ui {

class AppLaunchService : public QObject
{
    Q_OBJECT
public:
    static AppLaunchService &shared();
    // Reads the status of the entry at filePath (the standard one when empty).
    AppLaunchService(UserPreferences &preferences, QString filePath = QString(), QObject *parent = nullptr);

    bool isLaunchAtLoginEnabled() const { return m_enabled; }
    std::optional<QString> lastErrorMessage() const { return m_lastErrorMessage; }
    QString filePath() const;

    void setLaunchAtLogin(bool enabled);
    // setLaunchAtLogin(launchAtLogin of the preferences).
    void applyPreference();
    void refreshStatus();

    // $XDG_CONFIG_HOME/autostart/orvelle.desktop; empty when there is no usable config folder.
    static QString standardFilePath();
    // The application's desktop entry (resources/orvelle.desktop).
    static QByteArray desktopEntry();
    static bool isEntryEnabled(const QString &filePath);

Q_SIGNALS:
    void launchAtLoginEnabledChanged(bool enabled);
    void lastErrorMessageChanged();

private:
    void setEnabled(bool enabled);
    void setLastErrorMessage(std::optional<QString> message);
    // Empty on success, else the error text.
    QString writeEntry();
    QString removeEntry();

    UserPreferences &m_preferences;
    QString m_filePath;
    bool m_enabled = false;
    std::optional<QString> m_lastErrorMessage;
};

} // namespace orvelle::ui
