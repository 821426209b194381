/*
 * Looks up AI scenarios in one fixed table, builds service profiles, and converts profiles and
 * scenario bindings to and from JSON. A profile comes from make, makeDefault or fromJson, and each
 * fills gaps from the presets of the protocol type, so the protocol has to be known before the
 * endpoint, model and timeout. Decoding runs every read through one json::Reader and checks for
 * failure once, at the end. Names are stored as plain text and translated only when shown, through
 * shownName for profiles and displayName for scenarios.
 */
#include "model/ai_service_profile.h"
#include "model/ai_profile_names.h"

#include "model/coding.h"
#include "model/localized_text.h"
#include "platform/clock.h"
#include "platform/uuid.h"

namespace orvelle {

namespace {

struct ScenarioRow
{
    AIScenario scenario;
    const char *raw;
    const char *builtIn; // UTF-8
};

// The rows must stand in the declaration order of AIScenario, because row() uses the enum value as
// the index: emailSummary has the value 2 and so needs the third row. A new case needs its row at
// the same position, and an entry in allAIScenarios as well.
constexpr ScenarioRow scenarioRows[] = {
    {AIScenario::emailTranslate, "email_translate", "邮件翻译"},
    {AIScenario::emailCompose, "email_compose", "AI 邮件撰写"},
    {AIScenario::emailSummary, "email_summary", "AI 邮件摘要"},
    {AIScenario::emailReply, "email_reply", "AI 回复建议"},
    {AIScenario::emailAnalysis, "email_analysis", "邮件智能分析"},
};

const ScenarioRow &row(AIScenario s)
{
    return scenarioRows[static_cast<size_t>(s)];
}

// Stands in only when the JSON has no name; a stored empty name stays empty.
const QString unnamedProfileName = QStringLiteral("未命名服务");

QString firstSuggestedModel(AIProtocolType p)
{
    const QStringList models = suggestedModels(p);
    return models.isEmpty() ? QString() : models.first();
}

} // namespace

QString rawValue(AIScenario s)
{
    return QString::fromLatin1(row(s).raw);
}

std::optional<AIScenario> aiScenarioFromRawValue(const QString &raw)
{
    // The comparison is exact, so "email_reply" is found while "Email_Reply" gives nullopt.
    for (const ScenarioRow &r : scenarioRows) {
        if (raw == QLatin1String(r.raw))
            return r.scenario;
    }
    return std::nullopt;
}

const QList<AIScenario> &allAIScenarios()
{
    // Built on the first call and kept for the rest of the program, so the returned reference
    // stays valid.
    static const QList<AIScenario> all{AIScenario::emailTranslate, AIScenario::emailCompose, AIScenario::emailSummary,
                                       AIScenario::emailReply, AIScenario::emailAnalysis};
    return all;
}

QString titleKey(AIScenario s)
{
    // For emailReply this gives "ai.scenario.email_reply"; a change to a raw value therefore
    // changes the string-table keys as well as the stored JSON.
    return QStringLiteral("ai.scenario.") + rawValue(s);
}

QString builtInDisplayName(AIScenario s)
{
    return QString::fromUtf8(row(s).builtIn);
}

QString detailTextKey(AIScenario s)
{
    return QStringLiteral("ai.scenario.") + rawValue(s) + QStringLiteral(".desc");
}

QString displayName(AIScenario s)
{
    return localized::text(titleKey(s), builtInDisplayName(s));
}

QString detailText(AIScenario s)
{
    return localized::text(detailTextKey(s));
}

QString shownName(const AIServiceProfile &profile)
{
    // The names written by the migration, the compatibility fallback and the built-in list that
    // differ between languages; the string tables hold them under the stored text.
    static const QStringList ownNames = {
        QStringLiteral("默认配置（已迁移）"), QStringLiteral("兼容配置（旧版）"), QStringLiteral("Ollama (本地)"),
        QStringLiteral("阿里云 DashScope"),   QStringLiteral("智谱 AI"),          QStringLiteral("MiniMax (国内)"),
    };
    // The stored name serves as both key and fallback, so a missing table entry still shows the
    // name. The match is on the text alone: a profile the user gave one of these names is
    // translated too. The profile itself is not changed.
    if (ownNames.contains(profile.name))
        return localized::text(profile.name, profile.name);
    return profile.name;
}

// Endpoint and timeout are tested for presence, not for value, so a given timeout of 0 is kept.
// The model is a plain text, and there empty means "not given".
AIServiceProfile AIServiceProfile::make(const QUuid &id, const QString &name, AIProtocolType protocolType,
                                        const std::optional<QString> &endpoint, const QString &apiKey,
                                        const QString &defaultModel, std::optional<double> timeout, bool isDefault,
                                        const QDateTime &createdAt, const QDateTime &updatedAt)
{
    AIServiceProfile p;
    p.id = id;
    p.name = name;
    p.protocolType = protocolType;
    p.endpoint = endpoint ? *endpoint : defaultBaseURL(protocolType).value_or(QString());
    p.apiKey = apiKey;
    p.defaultModel = defaultModel.isEmpty() ? firstSuggestedModel(protocolType) : defaultModel;
    p.timeout = timeout ? *timeout : defaultTimeout(protocolType);
    p.isDefault = isDefault;
    p.createdAt = createdAt;
    p.updatedAt = updatedAt;
    return p;
}

AIServiceProfile AIServiceProfile::makeDefault(AIProtocolType protocolType)
{
    AIServiceProfile p;
    p.id = uuid::create();
    // Picks the protocol overload, which returns the built-in text and not a translation, so that
    // shownName can still match the stored name later.
    p.name = displayName(protocolType);
    p.protocolType = protocolType;
    p.endpoint = defaultBaseURL(protocolType).value_or(QString());
    p.defaultModel = firstSuggestedModel(protocolType);
    p.timeout = defaultTimeout(protocolType);
    p.isDefault = false;
    p.createdAt = clock::now();
    p.updatedAt = clock::now();
    return p;
}

// Texts compare by canonical equivalence, so a composed and a decomposed "é" are equal; the other
// fields compare exactly. The key and both dates count too, so two profiles that differ only in
// updatedAt are unequal.
bool AIServiceProfile::operator==(const AIServiceProfile &o) const
{
    return id == o.id && coding::textEqual(name, o.name) && protocolType == o.protocolType
        && coding::textEqual(endpoint, o.endpoint) && coding::textEqual(apiKey, o.apiKey)
        && coding::textEqual(defaultModel, o.defaultModel) && timeout == o.timeout && isDefault == o.isDefault
        && createdAt == o.createdAt && updatedAt == o.updatedAt;
}

// A profile that holds a key does not equal its own copy after toJson and fromJson, because the
// key comes back empty.
QJsonObject AIServiceProfile::toJson(json::DateCoding dates) const
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), json::uuidValue(id));
    o.insert(QStringLiteral("name"), name);
    o.insert(QStringLiteral("protocolType"), rawValue(protocolType));
    o.insert(QStringLiteral("endpoint"), endpoint);
    o.insert(QStringLiteral("apiKey"), QString()); // the key lives in the Secret Service only
    o.insert(QStringLiteral("defaultModel"), defaultModel);
    o.insert(QStringLiteral("timeout"), timeout);
    o.insert(QStringLiteral("isDefault"), isDefault);
    o.insert(QStringLiteral("createdAt"), json::dateValue(createdAt, dates));
    o.insert(QStringLiteral("updatedAt"), json::dateValue(updatedAt, dates));
    return o;
}

std::optional<AIServiceProfile> AIServiceProfile::fromJson(const QJsonObject &object, QString *error,
                                                           json::DateCoding dates)
{
    json::Reader r(object, QStringLiteral("AIServiceProfile"), dates);
    AIServiceProfile p;
    const auto id = r.optionalUuid(QStringLiteral("id"));
    // Without a stored id, each decoding creates a new one, so reading the same object twice gives
    // two different profiles.
    p.id = id ? *id : uuid::create();
    p.name = r.optionalString(QStringLiteral("name")).value_or(unnamedProfileName);
    // Has to be read before endpoint, defaultModel and timeout, whose fallbacks depend on it. An
    // object with neither protocolType nor endpoint becomes an ollama profile with Ollama's
    // default base.
    p.protocolType = r.optionalEnumeration(QStringLiteral("protocolType"), &aiProtocolTypeFromRawValue)
                         .value_or(AIProtocolType::ollama);
    p.endpoint = r.optionalString(QStringLiteral("endpoint"))
                     .value_or(defaultBaseURL(p.protocolType).value_or(QString()));
    p.apiKey = r.optionalString(QStringLiteral("apiKey")).value_or(QString());
    // Unlike in make, a stored empty model stays empty; only a missing or null key brings in the
    // first suggested model.
    p.defaultModel = r.optionalString(QStringLiteral("defaultModel")).value_or(firstSuggestedModel(p.protocolType));
    p.timeout = r.optionalNumber(QStringLiteral("timeout")).value_or(defaultTimeout(p.protocolType));
    p.isDefault = r.optionalBoolean(QStringLiteral("isDefault")).value_or(false);
    p.createdAt = r.optionalDate(QStringLiteral("createdAt")).value_or(clock::now());
    // Relies on createdAt being set already: when both dates are missing, both fields carry the
    // same moment.
    p.updatedAt = r.optionalDate(QStringLiteral("updatedAt")).value_or(p.createdAt);
    if (!coding::finish(r, error))
        return std::nullopt;
    return p;
}

// The date form goes unused because a binding holds no dates; the parameter keeps the signature
// shared by the records.
QJsonObject AIScenarioBinding::toJson(json::DateCoding) const
{
    QJsonObject o;
    o.insert(QStringLiteral("scenario"), rawValue(scenario));
    json::putOptional(o, QStringLiteral("profileId"), profileId, &json::uuidValue);
    json::putOptional(o, QStringLiteral("modelOverride"), modelOverride, [](const QString &s) { return QJsonValue(s); });
    json::putOptional(o, QStringLiteral("timeoutOverride"), timeoutOverride, [](double d) { return QJsonValue(d); });
    return o;
}

std::optional<AIScenarioBinding> AIScenarioBinding::fromJson(const QJsonObject &object, QString *error,
                                                             json::DateCoding dates)
{
    json::Reader r(object, QStringLiteral("AIScenarioBinding"), dates);
    AIScenarioBinding b;
    // The one required key: a binding without a known scenario fails, while the three fields below
    // may be absent.
    b.scenario = r.enumeration(QStringLiteral("scenario"), &aiScenarioFromRawValue);
    b.profileId = r.optionalUuid(QStringLiteral("profileId"));
    b.modelOverride = r.optionalString(QStringLiteral("modelOverride"));
    b.timeoutOverride = r.optionalNumber(QStringLiteral("timeoutOverride"));
    if (!coding::finish(r, error))
        return std::nullopt;
    return b;
}

} // namespace orvelle
