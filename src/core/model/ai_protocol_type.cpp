/*
 * Holds the fixed facts about each AI service type in one compile-time table and answers questions
 * about a type from its row. Most functions fetch the row through preset and convert a single
 * column; the model suggestions and the vision markers live in switches of their own instead.
 * Nothing is changed after construction and no request is made, so the functions depend only on
 * their arguments. A new type needs a row at its enum position as well as a case in both switches.
 */
#include "model/ai_protocol_type.h"

#include <array>

namespace orvelle {

namespace {

// Selects the header name and the form of its value together; authHeaderName and authHeaderValue
// both read it, so the two cannot disagree for a type.
enum class Auth { bearer, anthropicKey, googKey };

// One row of the table. The texts are pointers to literals, which lets the table be constexpr;
// QStrings are made only when a function is asked. Apart from displayName, the texts are plain
// ASCII and are decoded as Latin-1.
struct Preset
{
    AIProtocolType type;
    const char *raw;
    const char *displayName; // UTF-8
    const char *icon;
    const char *base;        // nullptr = none
    bool requiresKey;
    double timeout;
    Auth auth;
    bool openAICompatible;
    const char *keyPage;     // nullptr = none
};

// The first address is used twice, as the default base in the table and as the first choice in
// gatewayEndpointOptions, so changing it here keeps both in step.
constexpr const char *nimbrelChinaBase = "https://api.nimbrel.cn/v1";
constexpr const char *nimbrelGlobalBase = "https://api.nimbrel.com/v1";

// Rows in declaration order, so presets[int(type)] is the row of type.
constexpr std::array<Preset, 19> presets{{
    {AIProtocolType::openAI, "openai", "OpenAI", "sparkles", "https://api.openai.com/v1", true, 30, Auth::bearer,
     true, nullptr},
    {AIProtocolType::azureOpenAI, "azure_openai", "Azure OpenAI", "cloud.fill", nullptr, true, 30, Auth::bearer, true,
     nullptr},
    {AIProtocolType::dashScope, "dashscope", "阿里云 DashScope", "cloud.sun.fill",
     "https://dashscope.aliyuncs.com/compatible-mode/v1", true, 60, Auth::bearer, true,
     "https://dashscope.console.aliyun.com/apiKey"},
    {AIProtocolType::ollama, "ollama", "Ollama (本地)", "server.rack", "http://127.0.0.1:11434", false, 5, Auth::bearer,
     false, nullptr},
    {AIProtocolType::claude, "claude", "Claude (Anthropic)", "brain.head.profile", "https://api.anthropic.com/v1", true,
     60, Auth::anthropicKey, false, nullptr},
    {AIProtocolType::nimbrel, "nimbrel_im", "Nimbrel", "message.fill", nimbrelChinaBase, true, 30, Auth::bearer, true,
     nullptr},
    {AIProtocolType::gemini, "gemini", "Google Gemini", "star.fill", "https://generativelanguage.googleapis.com/v1beta",
     true, 60, Auth::googKey, false, nullptr},
    {AIProtocolType::openRouter, "openrouter", "OpenRouter", "arrow.triangle.branch", "https://openrouter.ai/api/v1",
     true, 30, Auth::bearer, true, nullptr},
    {AIProtocolType::zhipuAI, "zhipu_ai", "智谱 AI", "brain", "https://open.bigmodel.cn/api/paas/v4", true, 60,
     Auth::bearer, true, "https://open.bigmodel.cn/usercenter/apikeys"},
    {AIProtocolType::miniMaxCN, "minimax_cn", "MiniMax (国内)", "globe.asia.australia.fill",
     "https://api.minimaxi.com/v1", true, 60, Auth::bearer, true,
     "https://platform.minimaxi.com/user-center/basic-information/interface-key"},
    {AIProtocolType::miniMaxGlobal, "minimax_global", "MiniMax (国际)", "globe.americas.fill",
     "https://api.minimax.io/v1", true, 60, Auth::bearer, true,
     "https://www.minimax.io/platform/user-center/basic-information/interface-key"},
    {AIProtocolType::deepSeek, "deepseek", "DeepSeek", "wave.3.right", "https://api.deepseek.com/v1", true, 60,
     Auth::bearer, true, "https://platform.deepseek.com/api_keys"},
    {AIProtocolType::moonshot, "moonshot", "月之暗面 Kimi", "moon.stars.fill", "https://api.moonshot.cn/v1", true, 60,
     Auth::bearer, true, "https://platform.moonshot.cn/console/api-keys"},
    {AIProtocolType::doubao, "doubao", "字节豆包 (火山方舟)", "flame.fill", "https://ark.cn-beijing.volces.com/api/v3",
     true, 60, Auth::bearer, true, "https://console.volcengine.com/ark/region:ark+cn-beijing/apiKey"},
    {AIProtocolType::stepFun, "stepfun", "阶跃星辰 StepFun", "stairs", "https://api.stepfun.com/v1", true, 60,
     Auth::bearer, true, "https://platform.stepfun.com/interface-key"},
    {AIProtocolType::xiaomi, "xiaomi", "小米大模型", "m.circle.fill", "https://api.xiaomimimo.com/v1", true, 60,
     Auth::bearer, true, "https://platform.xiaomimimo.com/#/console/api-keys"},
    {AIProtocolType::xAI, "xai", "xAI Grok", "x.circle.fill", "https://api.x.ai/v1", true, 30, Auth::bearer, true,
     "https://console.x.ai"},
    {AIProtocolType::mistral, "mistral", "Mistral AI", "wind", "https://api.mistral.ai/v1", true, 30, Auth::bearer,
     true, "https://console.mistral.ai/api-keys"},
    {AIProtocolType::custom, "custom", "自定义（中转站）", "gearshape.fill", nullptr, true, 60, Auth::bearer, true,
     nullptr},
}};

// The index is not checked: a value cast from an unverified number would read past the table, so
// stored texts should come in through aiProtocolTypeFromRawValue. The array size must grow with
// the enum too; a size larger than the number of rows would compile and leave zeroed rows with
// null text pointers.
const Preset &preset(AIProtocolType p)
{
    return presets[static_cast<size_t>(p)];
}

// Decodes the literals as UTF-8 and keeps their order, which is the order in which suggestions are
// returned.
QStringList list(std::initializer_list<const char *> items)
{
    QStringList out;
    out.reserve(qsizetype(items.size()));
    for (const char *s : items)
        out.append(QString::fromUtf8(s));
    return out;
}

} // namespace

QString rawValue(AIProtocolType p)
{
    return QString::fromLatin1(preset(p).raw);
}

// The inverse of rawValue. The comparison is exact and case-sensitive: "openai" finds
// AIProtocolType::openAI, while "OpenAI" or an empty text finds nothing.
std::optional<AIProtocolType> aiProtocolTypeFromRawValue(const QString &raw)
{
    for (const Preset &row : presets) {
        if (raw == QLatin1String(row.raw))
            return row.type;
    }
    return std::nullopt;
}

// Built once, on first use, in table order; the returned reference stays valid until the program
// ends.
const QList<AIProtocolType> &allAIProtocolTypes()
{
    static const QList<AIProtocolType> all = [] {
        QList<AIProtocolType> out;
        for (const Preset &row : presets)
            out.append(row.type);
        return out;
    }();
    return all;
}

// Needs UTF-8, unlike the other columns: several names hold Chinese characters, which Latin-1
// decoding would garble.
QString displayName(AIProtocolType p)
{
    return QString::fromUtf8(preset(p).displayName);
}

QString iconName(AIProtocolType p)
{
    return QString::fromLatin1(preset(p).icon);
}

// There is no default for azureOpenAI and custom. They give nullopt rather than an empty text, so
// a caller must obtain the address elsewhere for them.
std::optional<QString> defaultBaseURL(AIProtocolType p)
{
    if (!preset(p).base)
        return std::nullopt;
    return QString::fromLatin1(preset(p).base);
}

// False for ollama alone.
bool requiresAPIKey(AIProtocolType p)
{
    return preset(p).requiresKey;
}

// A fixed list, not a query to the service, so a model missing here may still exist. custom has no
// suggestions, and callers must cope with the empty list. The return after the switch only serves
// values outside the enum.
QStringList suggestedModels(AIProtocolType p)
{
    switch (p) {
    case AIProtocolType::openAI: return list({"gpt-4o-mini", "gpt-4o", "gpt-3.5-turbo", "gpt-4-turbo"});
    case AIProtocolType::azureOpenAI: return list({"gpt-4o-mini", "gpt-4o", "gpt-3.5-turbo"});
    case AIProtocolType::dashScope:
        return list({"qwen-flash", "qwen3.5-flash", "qwen3.5-plus", "qwen-turbo", "qwen-plus", "qwen-max",
                     "qwen-max-longcontext", "qwen-vl-plus", "qwen-vl-max"});
    case AIProtocolType::ollama: return list({"gemma2:2b", "deepseek-r1:1.5b", "qwen2.5:7b", "llama3.2:3b"});
    case AIProtocolType::claude:
        return list({"claude-3-5-sonnet-20241022", "claude-3-opus-20240229", "claude-3-sonnet-20240229"});
    case AIProtocolType::nimbrel:
        return list({"nimbrel-auto-flash", "nimbrel-auto-pro", "deepseek-v4-flash", "gpt-4o-mini", "gpt-4o"});
    case AIProtocolType::gemini:
        return list({"gemini-3-pro-preview", "gemini-2.5-pro", "gemini-2.5-flash", "gemini-1.5-pro",
                     "gemini-1.5-flash", "gemini-pro"});
    case AIProtocolType::openRouter:
        return list({"openai/gpt-4o-mini", "openai/gpt-4o", "anthropic/claude-3.5-sonnet", "google/gemini-2.0-flash",
                     "deepseek/deepseek-chat", "meta-llama/llama-3.1-70b-instruct"});
    case AIProtocolType::zhipuAI:
        return list({"glm-4-flash", "glm-4-air", "glm-4", "glm-4-plus", "glm-4-long", "glm-4-airx", "glm-4v",
                     "glm-4v-plus"});
    // Both regional variants offer the same models; they differ in address, name and key page.
    case AIProtocolType::miniMaxCN:
    case AIProtocolType::miniMaxGlobal:
        return list({"MiniMax-M2.5", "MiniMax-M2.5-highspeed", "MiniMax-M2.1", "MiniMax-M2.1-highspeed", "MiniMax-M2",
                     "M2-her"});
    case AIProtocolType::deepSeek:
        return list({"deepseek-v4-flash", "deepseek-v4-pro", "deepseek-chat", "deepseek-reasoner"});
    case AIProtocolType::moonshot:
        return list({"moonshot-v1-8k", "moonshot-v1-32k", "moonshot-v1-128k", "kimi-k2-0905-preview", "kimi-latest"});
    case AIProtocolType::doubao:
        return list({"doubao-1-5-pro-32k-250115", "doubao-1-5-pro-256k-250115", "doubao-1-5-lite-32k-250115",
                     "doubao-pro-32k-241215", "doubao-pro-128k-240628"});
    case AIProtocolType::stepFun:
        return list({"step-1-8k", "step-1-32k", "step-1-128k", "step-1-256k", "step-1-flash", "step-2-16k",
                     "step-2-mini"});
    case AIProtocolType::xiaomi: return list({"mimo-7b", "mimo-vl", "milm-6b"});
    case AIProtocolType::xAI:
        return list({"grok-2-latest", "grok-2-1212", "grok-2-mini", "grok-beta", "grok-vision-beta"});
    case AIProtocolType::mistral:
        return list({"mistral-large-latest", "mistral-small-latest", "mistral-medium-latest", "open-mistral-nemo",
                     "codestral-latest", "pixtral-large-latest"});
    case AIProtocolType::custom: return {};
    }
    return {};
}

// ollama, whose default address is on the local machine, gets 5; the other types get 30 or 60.
double defaultTimeout(AIProtocolType p)
{
    return preset(p).timeout;
}

QString authHeaderName(AIProtocolType p)
{
    switch (preset(p).auth) {
    case Auth::anthropicKey: return QStringLiteral("x-api-key");
    case Auth::googKey: return QStringLiteral("x-goog-api-key");
    case Auth::bearer: break;
    }
    // Reached by bearer, the scheme of all types except claude and gemini.
    return QStringLiteral("Authorization");
}

// For the key "abc" a bearer type gives "Bearer abc", the other two schemes the bare "abc". An
// empty key is not detected: ollama, which needs none, would still get "Bearer " with nothing
// after it, so the caller decides whether to send the header.
QString authHeaderValue(AIProtocolType p, const QString &apiKey)
{
    if (preset(p).auth == Auth::bearer)
        return QStringLiteral("Bearer ") + apiKey;
    return apiKey;
}

// False for ollama, claude and gemini, which therefore need request handling of their own.
bool isOpenAICompatible(AIProtocolType p)
{
    return preset(p).openAICompatible;
}

// nullopt where the row names no key page, as for openAI and custom; a caller has to be ready to
// show no link.
std::optional<QString> apiKeyPageURL(AIProtocolType p)
{
    if (!preset(p).keyPage)
        return std::nullopt;
    return QString::fromLatin1(preset(p).keyPage);
}

// Only nimbrel has a choice of addresses. An empty list means there is nothing to choose, not that
// the type lacks a base address.
QList<GatewayEndpointOption> gatewayEndpointOptions(AIProtocolType p)
{
    if (p != AIProtocolType::nimbrel)
        return {};
    return {
        {QStringLiteral("ai.service.nimbrel.endpoint.cn"), QString::fromLatin1(nimbrelChinaBase)},
        {QStringLiteral("ai.service.nimbrel.endpoint.global"), QString::fromLatin1(nimbrelGlobalBase)},
    };
}

// Judges by the model's name alone: true when the lower-cased id contains one of the type's
// markers anywhere. With openAI, "gpt-4o-mini" contains "gpt-4o" and passes, while "gpt-3.5-turbo"
// contains no marker and fails. An empty id gives false.
bool supportsVision(AIProtocolType p, const QString &modelId)
{
    QStringList markers;
    switch (p) {
    case AIProtocolType::openAI:
    case AIProtocolType::azureOpenAI: markers = list({"gpt-4o", "gpt-4-vision", "gpt-4-turbo"}); break;
    case AIProtocolType::dashScope: markers = list({"qwen-vl", "qwen2-vl"}); break;
    case AIProtocolType::ollama: markers = list({"llava", "vision", "qwen-vl"}); break;
    case AIProtocolType::claude: markers = list({"claude-3"}); break;
    case AIProtocolType::nimbrel:
    case AIProtocolType::openRouter:
    // These types can front models of many makers, so the markers are short fragments:
    // "openai/gpt-4o-mini" matches through "4o", "deepseek/deepseek-chat" matches none.
    case AIProtocolType::custom: markers = list({"vision", "vl", "4o", "gpt-4"}); break;
    case AIProtocolType::gemini: markers = list({"gemini-1.5", "gemini-2"}); break;
    case AIProtocolType::zhipuAI: markers = list({"glm-4v", "glm-4-plus"}); break;
    case AIProtocolType::miniMaxCN:
    case AIProtocolType::miniMaxGlobal: markers = list({"abab6.5s", "vision", "m2"}); break;
    // Answers at once, whatever the model id.
    case AIProtocolType::deepSeek: return false;
    case AIProtocolType::moonshot: markers = list({"vision", "kimi-k2", "kimi-latest"}); break;
    // "pro" accepts "doubao-1-5-pro-32k-250115", while "doubao-1-5-lite-32k-250115" matches no
    // marker.
    case AIProtocolType::doubao: markers = list({"vision", "vl", "pro"}); break;
    case AIProtocolType::stepFun: markers = list({"1v", "vision", "2-", "step-2"}); break;
    case AIProtocolType::xiaomi: markers = list({"vl", "vision"}); break;
    case AIProtocolType::xAI: markers = list({"vision", "grok-2"}); break;
    case AIProtocolType::mistral: markers = list({"pixtral"}); break;
    }
    // Markers must be written in lower case, since only the id is folded: "MiniMax-M2.5" matches
    // "m2" thanks to this line, but a marker "M2" could never match.
    const QString id = modelId.toLower();
    for (const QString &m : markers) {
        if (id.contains(m))
            return true;
    }
    return false;
}

} // namespace orvelle
