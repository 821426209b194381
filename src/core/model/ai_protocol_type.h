#pragma once
// The AI providers and wire protocols a service profile can speak, with the fixed presets the rest
// of the system reads: names and icons for the settings, the default API base and timeout of a new
// profile, how the key goes into a request, the suggested models and the image-input test.
// Pure functions over compiled-in tables; thread-safe; no I/O.
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

namespace orvelle {

enum class AIProtocolType {
    openAI,
    azureOpenAI,
    dashScope,
    ollama,
    claude,
    nimbrel, // the product's own AI gateway
    gemini,
    openRouter,
    zhipuAI,
    miniMaxCN,
    miniMaxGlobal,
    deepSeek,
    moonshot,
    doubao,
    stepFun,
    xiaomi,
    xAI,
    mistral,
    custom, // any OpenAI-compatible relay whose base the user types in
};

// One choice of gateway endpoint: the string-table key of its label and its base URL.
struct GatewayEndpointOption
{
    QString titleKey;
    QString baseURL;
    bool operator==(const GatewayEndpointOption &) const = default;
};

QString rawValue(AIProtocolType p);
// Exact, case-sensitive match ("Ollama" has no value).
std::optional<AIProtocolType> aiProtocolTypeFromRawValue(const QString &raw);
// The 19 cases in the order the settings list them.
const QList<AIProtocolType> &allAIProtocolTypes();

// Built-in texts (not looked up in the string tables).
QString displayName(AIProtocolType p);
// A symbol name of the icon set.
QString iconName(AIProtocolType p);
// None for azureOpenAI and custom. Ollama's base is plain HTTP to the loopback address.
std::optional<QString> defaultBaseURL(AIProtocolType p);
bool requiresAPIKey(AIProtocolType p);
// The first one is the model a new profile starts with.
QStringList suggestedModels(AIProtocolType p);
// Seconds.
double defaultTimeout(AIProtocolType p);
QString authHeaderName(AIProtocolType p);
// The key unchanged for claude and gemini; "Bearer " + key for every other case.
QString authHeaderValue(AIProtocolType p, const QString &apiKey);
// Whether the provider speaks the OpenAI-style chat and model-list protocol.
bool isOpenAICompatible(AIProtocolType p);
// The provider console page where a key is created, when there is one.
std::optional<QString> apiKeyPageURL(AIProtocolType p);
// Two choices for nimbrel (China first, which is also its default base); empty for the others.
QList<GatewayEndpointOption> gatewayEndpointOptions(AIProtocolType p);
// Whether a model id accepts image input: the lower-cased id contains one of the case's markers.
bool supportsVision(AIProtocolType p, const QString &modelId);

inline size_t qHash(AIProtocolType p, size_t seed = 0)
{
    return ::qHash(rawValue(p), seed);
}

} // namespace orvelle
