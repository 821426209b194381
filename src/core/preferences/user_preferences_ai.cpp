// The AI profile configuration of UserPreferences: start-up seeding, lookups, resolution, the user
// texts about a missing or failing service, and the list operations.
#include "model/ai_profile_names.h"
#include "model/localized_text.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/user_defaults.h"
#include "platform/uuid.h"
#include "preferences/user_preferences.h"

#include <array>

namespace orvelle {

namespace {

const char *const component = "UserPreferences";

QString scenarioName(AIScenario s)
{
    return localized::text(titleKey(s), builtInDisplayName(s));
}

// Picks a protocol for an endpoint that was saved without one, by looking for known fragments
// anywhere in the lower-cased text. A text with no known fragment, the empty one included, gives
// openAI.
AIProtocolType inferLegacyProtocol(const QString &endpoint)
{
    struct Rule
    {
        const char *needle;
        AIProtocolType protocol;
    };
    // The order decides when several fragments occur, because the first hit wins: an endpoint
    // holding both "claude" and "localhost" becomes claude, not ollama. The needles must stay
    // lower case, since they are compared with lower-cased text.
    static constexpr std::array<Rule, 7> rules = {{
        {"dashscope", AIProtocolType::dashScope},
        {"aliyun", AIProtocolType::dashScope},
        {"anthropic", AIProtocolType::claude},
        {"claude", AIProtocolType::claude},
        {"localhost", AIProtocolType::ollama},
        {"127.0.0.1", AIProtocolType::ollama},
        {"11434", AIProtocolType::ollama},
    }};
    const QString lower = endpoint.toLower();
    for (const Rule &r : rules)
        if (lower.contains(QLatin1String(r.needle)))
            return r.protocol;
    return AIProtocolType::openAI;
}

// Works on a list handed in rather than on the members, so resolveProfile can apply it to the
// snapshot it already took. When several profiles are flagged, the earliest in the list wins; with
// none flagged, position 0 serves.
std::optional<AIServiceProfile> firstDefault(const QList<AIServiceProfile> &profiles)
{
    for (const AIServiceProfile &p : profiles)
        if (p.isDefault)
            return p;
    if (!profiles.isEmpty())
        return profiles.first();
    return std::nullopt;
}

} // namespace

// The migration has to run before the emptiness check. It appends a profile even when the legacy
// settings hold only their defaults, so the seeds are meant for a list that is empty although the
// migration was already done, for example after the user deleted every profile.
void UserPreferences::ensureAIProfiles()
{
    if (!m_defaults->boolForKey(hasMigratedAIConfigKey))
        migrateLegacyAIConfig();
    if (aiServiceProfiles().isEmpty())
        createDefaultAIProfiles();
}

// Builds one profile from the four legacy AI settings and appends it to the list. Settings, token
// and profiles must therefore be loaded before this runs. The legacy settings are only read here;
// resolveProfile still falls back to them.
void UserPreferences::migrateLegacyAIConfig()
{
    log::info("🔄", component, QStringLiteral("开始迁移旧版 AI 配置..."));
    const QString endpoint = textValue(Setting::aiAPIEndpoint);
    const AIProtocolType protocol = inferLegacyProtocol(endpoint);
    const QDateTime now = clock::now();
    AIServiceProfile p = AIServiceProfile::make(uuid::create(), QStringLiteral("默认配置（已迁移）"), protocol, endpoint,
                                                textValue(Setting::aiAPIToken), textValue(Setting::aiModel),
                                                realValue(Setting::aiTimeout), true, now, now);
    // The protocol was inferred from the endpoint as stored, so an empty endpoint means openAI and
    // receives that protocol's base address. If the protocol has no base address, the endpoint
    // stays empty and readinessMessage reports it.
    if (p.endpoint.isEmpty())
        if (const auto base = defaultBaseURL(protocol))
            p.endpoint = *base;
    QList<AIServiceProfile> profiles = aiServiceProfiles();
    profiles.append(p);
    setAIServiceProfiles(profiles);
    // Set only after the list was handed over, so a start interrupted earlier runs the migration
    // again. Each run creates a new id and appends, so without this flag every start would add
    // another profile.
    m_defaults->setBool(hasMigratedAIConfigKey, true);
    log::info("✅", component, QStringLiteral("AI 配置迁移完成"));
}

// Assigns a whole new list instead of appending, which is why ensureAIProfiles calls it only when
// there are no profiles.
void UserPreferences::createDefaultAIProfiles()
{
    log::info("🔄", component, QStringLiteral("创建默认 AI 服务配置..."));
    struct Seed
    {
        AIProtocolType protocol;
        const char16_t *name;
    };
    // The order is the order of the stored list, and the first entry becomes the default profile.
    // Moving another seed to the top changes the default.
    static constexpr std::array<Seed, 8> seeds = {{
        {AIProtocolType::nimbrel, u"Nimbrel"},
        {AIProtocolType::ollama, u"Ollama (本地)"},
        {AIProtocolType::openAI, u"OpenAI"},
        {AIProtocolType::dashScope, u"阿里云 DashScope"},
        {AIProtocolType::zhipuAI, u"智谱 AI"},
        {AIProtocolType::miniMaxCN, u"MiniMax (国内)"},
        {AIProtocolType::gemini, u"Google Gemini"},
        {AIProtocolType::claude, u"Claude"},
    }};
    QList<AIServiceProfile> profiles;
    for (const Seed &seed : seeds) {
        AIServiceProfile p = AIServiceProfile::makeDefault(seed.protocol);
        p.name = QStringView(seed.name).toString();
        profiles.append(p);
    }
    profiles.first().isDefault = true;
    setAIServiceProfiles(profiles);
    log::info("✅", component, QStringLiteral("默认 AI 服务配置创建完成"));
}

std::optional<AIServiceProfile> UserPreferences::defaultProfile() const
{
    return firstDefault(aiServiceProfiles());
}

std::optional<AIServiceProfile> UserPreferences::profile(const QUuid &id) const
{
    for (const AIServiceProfile &p : aiServiceProfiles())
        if (p.id == id)
            return p;
    return std::nullopt;
}

// Tries three sources in turn: the profile named by the scenario's binding, then the default
// profile, then the legacy settings. It works on local copies throughout, so a change made
// meanwhile does not affect the result.
ResolvedAIProfile UserPreferences::resolveProfile(AIScenario scenario) const
{
    QList<AIServiceProfile> profiles;
    QList<AIScenarioBinding> bindings;
    QString endpoint, token, model;
    double timeout = 0;
    {
        // The members are read directly because the getters take this same lock: nesting read
        // locks can deadlock once a writer waits between them, and separate getter calls could mix
        // values from before and after a change.
        QReadLocker lock(&m_lock); // one consistent snapshot for callers on other threads
        profiles = m_profiles;
        bindings = m_bindings;
        endpoint = m_values[std::size_t(Setting::aiAPIEndpoint)].toString();
        token = m_values[std::size_t(Setting::aiAPIToken)].toString();
        model = m_values[std::size_t(Setting::aiModel)].toString();
        timeout = m_values[std::size_t(Setting::aiTimeout)].toDouble();
    }
    const QString name = scenarioName(scenario);

    // Points into the local copy of the bindings, so it stays valid after the lock is released.
    const AIScenarioBinding *binding = nullptr;
    for (const AIScenarioBinding &b : bindings)
        if (b.scenario == scenario) {
            binding = &b;
            break;
        }
    if (binding && binding->profileId) {
        // A binding may name a profile that no longer exists, since deleteProfile leaves bindings
        // alone. The loop then ends without a match and the default profile serves, with its own
        // model and timeout; the binding's overrides are not applied.
        for (const AIServiceProfile &p : profiles) {
            if (p.id != *binding->profileId)
                continue;
            // Each override is taken on its own. With default model "a", timeout 60 and a binding
            // that sets only the model "b", the result is "b" and 60. An override that is present
            // but empty still counts, and readinessMessage then reports a missing model.
            const QString m = binding->modelOverride.value_or(p.defaultModel);
            const double t = binding->timeoutOverride.value_or(p.timeout);
            log::info("✅", component,
                      QStringLiteral("场景 ") + name + QStringLiteral(" 使用配置: ") + p.name + QStringLiteral(" (") + m
                          + QStringLiteral(")"));
            return {p, m, t};
        }
    }
    if (const auto p = firstDefault(profiles)) {
        log::info("ℹ️", component,
                  QStringLiteral("场景 ") + name + QStringLiteral(" 使用默认配置: ") + p->name + QStringLiteral(" (")
                      + p->defaultModel + QStringLiteral(")"));
        return {*p, p->defaultModel, p->timeout};
    }
    log::warning("⚠️", component, QStringLiteral("场景 ") + name + QStringLiteral(" 使用兼容配置（旧版配置）"));
    const QDateTime now = clock::now();
    // Gets a new id on every call, so the id cannot be used to find the profile again or to bind a
    // scenario to it. The protocol is ollama whatever the legacy endpoint says.
    const AIServiceProfile compat = AIServiceProfile::make(uuid::create(), QStringLiteral("兼容配置（旧版）"),
                                                           AIProtocolType::ollama, endpoint, token, model, timeout,
                                                           false, now, now);
    return {compat, model, timeout};
}

// Looks only at the configuration and does not contact the service. The checks run in the order
// endpoint, model, key, and the first gap found is the one reported, so a user with several gaps
// sees them one at a time.
std::optional<QString> UserPreferences::readinessMessage(AIScenario scenario) const
{
    const ResolvedAIProfile r = resolveProfile(scenario);
    const auto say = [&](const char *key, const char16_t *fallback) {
        return localized::format(localized::text(QString::fromLatin1(key), QString::fromUtf16(fallback)),
                                 {scenarioName(scenario), shownName(r.profile)});
    };
    if (trimmedText(r.profile.endpoint).isEmpty())
        return say(
            "ai.readiness.noEndpoint",
            u"AI 场景「%@」当前使用的服务「%@」还没有配置 API Endpoint。请到设置里的「AI 与模型」补充服务地址。");
    // Tests the resolved model, not the profile's defaultModel, because a binding can supply a
    // model the profile lacks or replace it with an empty one.
    if (trimmedText(r.model).isEmpty())
        return say("ai.readiness.noModel",
                   u"AI 场景「%@」当前使用的服务「%@」还没有选择模型。请到设置里的「AI 与模型」选择或填写模型。");
    // A key that could not be read at start is an empty text here, so it gives the same message as
    // a key that was never entered.
    if (requiresAPIKey(r.profile.protocolType) && trimmedText(r.profile.apiKey).isEmpty())
        return say("ai.readiness.noKey",
                   u"AI 场景「%@」当前使用的服务「%@」还没有填写 API Key。翻译、摘要、AI "
                   u"排版等功能需要可用的 AI 服务后才能工作。");
    return std::nullopt;
}

// The missing profile must be tested first: readinessMessage would not notice it, as
// resolveProfile then answers with the compatibility profile.
std::optional<QString> UserPreferences::aiSetupHint() const
{
    const auto p = defaultProfile();
    if (!p)
        return localized::text(
            QStringLiteral("ai.setup.noService"),
            QStringLiteral("还没有 AI 服务配置。翻译、摘要、AI 排版等功能需要先在「AI 与模型」里添加服务。"));
    if (auto text = readinessMessage(AIScenario::emailTranslate))
        return text;
    // This tests the default profile, while the check above tested the profile that serves
    // translation. With translation bound to a ready cloud service and an ollama default, the
    // local hint still appears.
    if (p->protocolType == AIProtocolType::ollama)
        return localized::format(
            localized::text(
                QStringLiteral("ai.setup.localService"),
                QStringLiteral("当前默认 AI 服务是「%@」。如果没有启动本地 Ollama，或模型「%@」还没下载，翻译/"
                               "摘要/AI 排版会失败；也可以在「AI 与模型」里配置云端服务并填写 API Key。")),
            {shownName(*p), p->defaultModel});
    return std::nullopt;
}

// Resolves the scenario anew, so the text names the service configured now, which may differ from
// the one that failed if settings changed meanwhile. A local service is handled before the key
// check, so its text is about starting the service and loading the model.
QString UserPreferences::aiFailureMessage(const QString &operation, const QString &errorDescription,
                                          AIScenario scenario) const
{
    const ResolvedAIProfile r = resolveProfile(scenario);
    if (r.profile.protocolType == AIProtocolType::ollama)
        return localized::format(
            localized::text(
                QStringLiteral("ai.failure.localService"),
                QStringLiteral("%@失败：当前使用的是本地 AI 服务「%@」。请确认 Ollama 已启动、模型「%@」已下载，"
                               "或在设置里的「AI 与模型」配置云端服务/API Key 后设为默认。原始错误：%@")),
            {operation, shownName(r.profile), r.model, errorDescription});
    // The original error is left out here, since the missing key is presented as the cause.
    if (requiresAPIKey(r.profile.protocolType) && trimmedText(r.profile.apiKey).isEmpty())
        return localized::format(
            localized::text(
                QStringLiteral("ai.failure.noKey"),
                QStringLiteral(
                    "%@失败：当前 AI 服务「%@」缺少 API Key。请到设置里的「AI 与模型」填写 API Key 并测试连接。")),
            {operation, shownName(r.profile)});
    // Arguments fill the placeholders of the fallback text from left to right. Here the error
    // comes before the service name, unlike in the local service text, where it comes last.
    return localized::format(
        localized::text(QStringLiteral("ai.failure.other"),
                        QStringLiteral("%@失败：%@。请到设置里的「AI 与模型」测试当前服务「%@」。")),
        {operation, errorDescription, shownName(r.profile)});
}

// Updates or adds a profile in three steps: match by id, else match by equal name, protocol and
// endpoint, else append. The second step keeps a repeated setup of the same service from creating
// a twin.
void UserPreferences::saveProfile(const AIServiceProfile &profile)
{
    QList<AIServiceProfile> profiles = aiServiceProfiles();
    log::debug("🔍", component, QStringLiteral("saveProfile 调用"));
    log::debug("🔍", component, QStringLiteral("  - Profile ID: ") + uuid::toText(profile.id));
    log::debug("🔍", component, QStringLiteral("  - Profile Name: ") + profile.name);
    log::debug("🔍", component, QStringLiteral("  - 当前 Profiles 数量: ") + QString::number(profiles.size()));
    const QDateTime now = clock::now();
    qsizetype index = -1;
    for (qsizetype i = 0; i < profiles.size(); ++i)
        if (profiles.at(i).id == profile.id) {
            index = i;
            break;
        }
    if (index >= 0) {
        AIServiceProfile p = profile;
        p.updatedAt = now;
        profiles[index] = p;
        log::debug("🔍", component, QStringLiteral("  - 找到已存在的 Profile，索引: %1，将更新").arg(index));
        log::debug("🔍", component, QStringLiteral("  - 更新后 Profiles 数量: %1").arg(profiles.size()));
    } else {
        // Reached only when no id matched, so index is still -1 and can be reused for this search.
        for (qsizetype i = 0; i < profiles.size(); ++i) {
            const AIServiceProfile &stored = profiles.at(i);
            if (stored.name == profile.name && stored.protocolType == profile.protocolType
                && stored.endpoint == profile.endpoint) {
                index = i;
                break;
            }
        }
        if (index >= 0) {
            AIServiceProfile p = profile;
            // The stored id survives because bindings and the key's SecretStore account refer to
            // it. Saving id B over an equal entry with id A leaves one entry, id A, with B's other
            // fields; a later lookup of B finds nothing.
            p.id = profiles.at(index).id;
            p.createdAt = profiles.at(index).createdAt;
            p.updatedAt = now;
            profiles[index] = p;
            log::debug("🔍", component, QStringLiteral("  - 未找到同 ID，但检测到相同配置，将覆盖索引: %1").arg(index));
            log::debug("🔍", component, QStringLiteral("  - 覆盖后 Profiles 数量: %1").arg(profiles.size()));
        } else {
            profiles.append(profile);
            log::debug("🔍", component, QStringLiteral("  - 未找到已存在的 Profile，将添加新的"));
            log::debug("🔍", component, QStringLiteral("  - 添加后 Profiles 数量: %1").arg(profiles.size()));
        }
    }
    if (replaceProfiles(profiles))
        log::debug("🔍", component, QStringLiteral("  - 已保存到 UserDefaults"));
    // Lists the profiles as handed over, whether or not the write succeeded. Only names and ids
    // are logged; apiKey is filled in on these objects and must stay out of the log.
    log::debug("🔍", component, QStringLiteral("当前所有 Profiles:"));
    for (qsizetype i = 0; i < profiles.size(); ++i)
        log::debug("🔍", component,
                   QStringLiteral("  [%1] ").arg(i) + profiles.at(i).name + QStringLiteral(" - ID: ")
                       + uuid::toText(profiles.at(i).id));
}

// Removes the profile from the list, then drops its pending clear-text key and its stored key,
// both filed under the profile id. Bindings to it stay and resolve to the default profile from
// then on.
void UserPreferences::deleteProfile(const AIServiceProfile &profile)
{
    QList<AIServiceProfile> profiles = aiServiceProfiles();
    profiles.removeIf([&](const AIServiceProfile &p) { return p.id == profile.id; });
    // Goes by the flag of the passed copy. Deleting the flagged A from A, B, C makes B the
    // default.
    if (profile.isDefault && !profiles.isEmpty())
        profiles.first().isDefault = true;
    setAIServiceProfiles(profiles);
    m_pendingClearKeys.remove(profile.id);
    m_keys.remove(uuid::toText(profile.id));
}

// Assigns the list twice, first with no flag set and then with the chosen one, so listeners hear
// two changes. During the first, defaultProfile answers with the first profile in the list.
void UserPreferences::setDefaultProfile(const AIServiceProfile &profile)
{
    QList<AIServiceProfile> profiles = aiServiceProfiles();
    for (AIServiceProfile &p : profiles)
        p.isDefault = false;
    setAIServiceProfiles(profiles);
    for (AIServiceProfile &p : profiles)
        if (p.id == profile.id) {
            // The passed copy replaces the stored entry whole, so other edits in it are saved
            // along with the flag. If no id matches, no profile stays flagged and the first one
            // serves as default.
            p = profile;
            p.isDefault = true;
            break;
        }
    setAIServiceProfiles(profiles);
}

// Replaces the scenario's binding in place or appends it, so saving adds no second binding for a
// scenario. resolveProfile relies on the first match. Whether the named profile exists is not
// checked here.
void UserPreferences::saveScenarioBinding(const AIScenarioBinding &binding)
{
    QList<AIScenarioBinding> bindings = aiScenarioBindings();
    bool replaced = false;
    for (AIScenarioBinding &b : bindings)
        if (b.scenario == binding.scenario) {
            b = binding;
            replaced = true;
            break;
        }
    if (!replaced)
        bindings.append(binding);
    setAIScenarioBindings(bindings);
}

// Afterwards the scenario is served by the default profile. The list is assigned even when no
// binding matched.
void UserPreferences::removeScenarioBinding(AIScenario scenario)
{
    QList<AIScenarioBinding> bindings = aiScenarioBindings();
    bindings.removeIf([&](const AIScenarioBinding &b) { return b.scenario == scenario; });
    setAIScenarioBindings(bindings);
}

// Takes the same steps with the same text keys as aiSetupHint, so a change to the rules or texts
// of one has to be made in the other to keep them in agreement.
std::optional<QString> UserPreferences::aiReadinessNotice() const
{
    const std::optional<AIServiceProfile> profile = defaultProfile();
    if (!profile)
        return localized::text(
            QStringLiteral("ai.setup.noService"),
            QStringLiteral("还没有 AI 服务配置。翻译、摘要、AI 排版等功能需要先在「AI 与模型」里添加服务。"));
    if (std::optional<QString> issue = readinessMessage(AIScenario::emailTranslate))
        return issue;
    if (profile->protocolType == AIProtocolType::ollama)
        return localized::format(
            localized::text(
                QStringLiteral("ai.setup.localService"),
                QStringLiteral("当前默认 AI 服务是「%@」。如果没有启动本地 Ollama，或模型「%@」还没下载，翻译/"
                               "摘要/AI 排版会失败；也可以在「AI 与模型」里配置云端服务并填写 API Key。")),
            {shownName(*profile), profile->defaultModel});
    return std::nullopt;
}

} // namespace orvelle
