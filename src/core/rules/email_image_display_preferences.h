#pragma once
// EmailImageDisplayPreferences: the remembered answers to "load remote images from this sender?".
// One JSON object under the settings key "emailImageDisplayPreferences", mapping a lower-case
// address or a bare domain to true (show) or false (do not). An allow is remembered for the
// address only, so one allow never opens a whole webmail domain; a deny for the address and its
// domain. Domain entries stored earlier (also allows) are still honoured. Every call reads the
// file afresh and every change writes the whole map back; no cache. Main thread.
#include "model/email_contact.h"

#include <QMap>
#include <QString>
#include <optional>

namespace orvelle {

class UserDefaults;

class EmailImageDisplayPreferences
{
public:
    static EmailImageDisplayPreferences &shared();
    explicit EmailImageDisplayPreferences(UserDefaults &defaults);

    const QString preferencesKey = QStringLiteral("emailImageDisplayPreferences");

    // The stored map; missing or damaged (not an object of booleans) reads as empty.
    QMap<QString, bool> preferences() const;
    // Writes the whole map; false when the settings file could not be written.
    bool setPreferences(const QMap<QString, bool> &map);

    // The text after the first "@", lower-cased; nullopt without an "@" or with nothing after it.
    static std::optional<QString> domain(const QString &address);
    // The address entry, else the domain entry, else nullopt.
    std::optional<bool> allowsRemoteImages(const EmailContact &sender) const;
    void setRemoteImages(bool allow, const EmailContact &sender, bool remember);
    // Removes the address entry and its domain entry.
    void removeSetting(const EmailContact &sender);
    void removeAll();
    QMap<QString, bool> allSettings() const;
    void removeEntry(const QString &key);

private:
    UserDefaults &m_defaults;
};

} // namespace orvelle
