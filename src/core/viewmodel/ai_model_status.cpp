/*
 * Builds the status in two steps. The detail text is chosen first, from the default profile and
 * the setup hint; then the case is chosen, with its icon, colour and title. The first two cases
 * replace the whole struct, detail included, so the text from the first step lasts only in the
 * ready cases, which set the other fields one by one.
 */
#include "viewmodel/ai_model_status.h"

#include "model/ai_profile_names.h"
#include "model/ai_protocol_type.h"
#include "model/localized_text.h"
#include "preferences/user_preferences.h"

namespace orvelle {

namespace {
QString noProfileDetail()
{
    return localized::text(
        QStringLiteral("请先添加一个 AI 服务；云端服务需要填写 API Key，本地 Ollama 需要先启动服务并下载模型。"));
}

QString composedDetail(const AIServiceProfile &profile)
{
    // Both tails begin with the full-width bracket that closes the one opened in the return below,
    // so a new variant must begin with it too.
    const QString tail = profile.protocolType == AIProtocolType::nimbrel
        ? QStringLiteral(
              "）。推荐用「管理 AI 服务」里的 Nimbrel 浏览器连接；也可以继续添加自己的 Provider、API Key 和模型。")
        : QStringLiteral("）。建议在「管理 AI 服务」里点一次测试连接。");
    return QStringLiteral("当前默认服务：") + shownName(profile) + QStringLiteral("（") +
        displayName(profile.protocolType) + QStringLiteral(" / ") + profile.defaultModel + tail;
}
} // namespace

AIModelStatus aiModelStatus(const UserPreferences &preferences)
{
    AIModelStatus status;
    const bool hasProfiles = !preferences.aiServiceProfiles().isEmpty();
    const std::optional<QString> readiness = preferences.readinessMessage(AIScenario::emailTranslate);
    const std::optional<AIServiceProfile> defaultProfile = preferences.defaultProfile();

    // A setup hint goes before the composed text, and is asked for only when there is a default
    // profile.
    if (!defaultProfile)
        status.detail = noProfileDetail();
    else if (const auto hint = preferences.aiSetupHint())
        status.detail = *hint;
    else
        status.detail = composedDetail(*defaultProfile);

    if (!hasProfiles) {
        status = {AIModelStatus::Case::noProfile, QStringLiteral("exclamationmark.triangle.fill"),
                  AIModelStatus::Color::orange, localized::text(QStringLiteral("尚未配置 AI 服务")), noProfileDetail()};
    } else if (readiness) {
        // The readiness message says what is missing, so it serves as both title and detail.
        status = {AIModelStatus::Case::notReady, QStringLiteral("exclamationmark.triangle.fill"),
                  AIModelStatus::Color::orange, *readiness, *readiness};
    } else if (defaultProfile && defaultProfile->protocolType == AIProtocolType::ollama) {
        // The detail is left alone from here on: it already holds the hint or the composed text.
        status.statusCase = AIModelStatus::Case::readyOllama;
        status.icon = QStringLiteral("server.rack");
        status.color = AIModelStatus::Color::blue;
        status.title = localized::text(QStringLiteral("默认使用本地 Ollama"));
    } else if (defaultProfile && defaultProfile->protocolType == AIProtocolType::nimbrel) {
        status.statusCase = AIModelStatus::Case::readyNimbrel;
        status.icon = QStringLiteral("safari");
        status.color = AIModelStatus::Color::green;
        status.title = localized::text(QStringLiteral("默认使用 Nimbrel"));
    } else {
        status.statusCase = AIModelStatus::Case::ready;
        status.icon = QStringLiteral("checkmark.circle.fill");
        status.color = AIModelStatus::Color::green;
        status.title = localized::text(QStringLiteral("默认 AI 服务已配置"));
    }
    return status;
}

} // namespace orvelle
