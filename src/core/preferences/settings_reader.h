#pragma once
// Reads settings straight from the settings file, by the same rules and defaults as
// UserPreferences: for code on other threads and for the MCP process, which have no settings
// object. Every call reads the file's current content (UserDefaults re-reads it when another
// process changed it). Thread-safe; the UserDefaults must outlive the reader.
//
// Reading rules, by type (a missing key gives the table's default):
//   boolean, integer, real: the stored JSON value taken as that type (a bool; an integral number;
//     any number); any other kind gives the default. hasCompletedOnboarding uses the boolean
//     reading instead (a number, or a text such as "YES").
//   text: a text, or a number rendered as text; any other kind gives the default. For
//     mcpExposureLevel any other kind reads "readonly".
//   list of text: an array of texts only; anything else gives the empty list.
//   followUpWaitingDays: below 1 reads as 1.
#include "preferences/mcp_exposure_level.h"
#include "preferences/setting_table.h"

#include <QJsonArray>
#include <QStringList>
#include <QVariant>

namespace orvelle {

class UserDefaults;

class SettingsReader
{
public:
    explicit SettingsReader(UserDefaults &defaults);

    bool boolValue(Setting s) const;
    qint64 integerValue(Setting s) const;
    double realValue(Setting s) const;
    QString textValue(Setting s) const;
    QStringList textListValue(Setting s) const;
    // The value as UserPreferences holds it; for the two AI lists, the stored JSON array (profiles
    // without their keys) or an empty array.
    QVariant value(Setting s) const;
    // The MCP exposure level (damaged or unknown: readonly).
    MCPExposureLevel mcpExposureLevel() const;

    // The typed rules above applied to one stored value (Undefined when the key is missing); not
    // the boolean reading of hasCompletedOnboarding.
    static QVariant readStored(Setting s, const QJsonValue &stored);
    // One setting read from a UserDefaults by the rules above.
    static QVariant read(UserDefaults &defaults, Setting s);
    // The stored JSON array of an AI list: from data holding a JSON array, else an empty array.
    static QJsonArray storedArray(UserDefaults &defaults, Setting s);

private:
    UserDefaults *m_defaults;
};

} // namespace orvelle
