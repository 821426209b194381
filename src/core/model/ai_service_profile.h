#pragma once
// AI scenarios (the kinds of AI work on mail), service profiles (one configured provider account)
// and the bindings of a scenario to a profile, with their JSON forms.
// The JSON of a profile never carries the API key: toJson writes "apiKey" as the empty text and
// only the settings object fills the key in from the Secret Service. A stored JSON with a key is
// still read (the settings object moves it to the Secret Service). Value types; thread-safe.
#include "model/ai_protocol_type.h"
#include "platform/json.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

namespace orvelle {

enum class AIScenario {
    emailTranslate,
    emailCompose,
    emailSummary,
    emailReply,
    emailAnalysis,
};

QString rawValue(AIScenario s);
std::optional<AIScenario> aiScenarioFromRawValue(const QString &raw);
// The five cases in the order the settings list them.
const QList<AIScenario> &allAIScenarios();
// String-table key of the display name ("ai.scenario." + raw value) and its built-in fallback.
QString titleKey(AIScenario s);
QString builtInDisplayName(AIScenario s);
// String-table key of the detail text ("ai.scenario." + raw value + ".desc"); no built-in fallback.
QString detailTextKey(AIScenario s);
// The string-table text of titleKey, the built-in name when the key has no entry.
QString displayName(AIScenario s);
// The string-table text of detailTextKey (the key itself when it has no entry).
QString detailText(AIScenario s);

struct AIServiceProfile
{
    QUuid id;
    QString name;
    AIProtocolType protocolType = AIProtocolType::ollama;
    QString endpoint; // API base exactly as configured; never trimmed or rewritten here
    QString apiKey;   // empty when none; never written to JSON
    QString defaultModel;
    double timeout = 0; // seconds
    bool isDefault = false;
    QDateTime createdAt;
    QDateTime updatedAt;

    // The initialiser with the fallbacks: an absent endpoint becomes the protocol's default base (or
    // empty; a given empty text is kept), an empty defaultModel the first suggested model (or stays
    // empty), an absent timeout the protocol's default timeout.
    static AIServiceProfile make(const QUuid &id, const QString &name, AIProtocolType protocolType,
                                 const std::optional<QString> &endpoint, const QString &apiKey,
                                 const QString &defaultModel, std::optional<double> timeout, bool isDefault,
                                 const QDateTime &createdAt, const QDateTime &updatedAt);
    // A fresh profile with the protocol's presets, a new id, empty key, not default, dated now.
    static AIServiceProfile makeDefault(AIProtocolType protocolType);

    bool operator==(const AIServiceProfile &other) const;

    // All ten keys; "apiKey" is always the empty text.
    QJsonObject toJson(json::DateCoding dates = json::DateCoding::sinceReferenceDate) const;
    // Tolerant: every key may be missing or null and gets its fallback; a present value of the
    // wrong type or an unknown protocolType fails the whole profile.
    static std::optional<AIServiceProfile> fromJson(const QJsonObject &object, QString *error = nullptr,
                                                    json::DateCoding dates = json::DateCoding::sinceReferenceDate);
};

// Which profile (and optionally which model and timeout) serves a scenario. No equality.
struct AIScenarioBinding
{
    AIScenario scenario = AIScenario::emailTranslate;
    std::optional<QUuid> profileId;         // none (or unknown) = the default profile
    std::optional<QString> modelOverride;   // a present empty text is used as it is
    std::optional<double> timeoutOverride;  // seconds

    // Writes "scenario" and each override only when it holds a value.
    QJsonObject toJson(json::DateCoding dates = json::DateCoding::sinceReferenceDate) const;
    static std::optional<AIScenarioBinding> fromJson(const QJsonObject &object, QString *error = nullptr,
                                                     json::DateCoding dates = json::DateCoding::sinceReferenceDate);
};

} // namespace orvelle
