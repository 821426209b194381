/*
 * Builds the AI subsystem's error values and turns them into text for the user. Each factory fixes
 * an origin and a case and fills only the fields that case uses, leaving the others at their
 * defaults. The domain, code and text are later derived from the case and its payload, not from
 * the origin. The with-methods return changed copies, so an error already handed out is not
 * altered.
 */
#include "ai/ai_error.h"

#include "model/localized_text.h"

namespace orvelle {

AIError AIError::requestFailed(Origin origin, int statusCode, const QString &body)
{
    AIError e(origin, Case::requestFailed);
    e.m_statusCode = statusCode;
    e.m_body = body;
    return e;
}

AIError AIError::networkError(Origin origin, const QString &underlying)
{
    AIError e(origin, Case::networkError);
    e.m_detail = underlying;
    return e;
}

AIError AIError::invalidEndpoint(Origin origin)
{
    return AIError(origin, Case::invalidEndpoint);
}

AIError AIError::invalidResponse(Origin origin)
{
    return AIError(origin, Case::invalidResponse);
}

// The transport's number is kept apart from the HTTP status, so statusCode() stays 0 for these
// errors and cannot be mistaken for a server's answer.
AIError AIError::transportFailed(int code, const QString &description)
{
    AIError e(Origin::transport, Case::transportFailed);
    e.m_transportCode = code;
    e.m_detail = description;
    return e;
}

AIError AIError::decodingFailed(const QString &description)
{
    AIError e(Origin::jsonDecoder, Case::decodingFailed);
    e.m_detail = description;
    return e;
}

AIError AIError::serialisationFailed()
{
    return AIError(Origin::serialiser, Case::serialisationFailed);
}

AIError AIError::emptyInput(const QString &description)
{
    AIError e(Origin::emailAIService, Case::emptyInput);
    e.m_detail = description;
    return e;
}

AIError AIError::configMissing(const QString &readinessText)
{
    AIError e(Origin::emailQAError, Case::configMissing);
    e.m_detail = readinessText;
    return e;
}

AIError AIError::privacyModeBlocked()
{
    return AIError(Origin::emailQAError, Case::privacyModeBlocked);
}

AIError AIError::accountPrivacyBlocked()
{
    return AIError(Origin::emailQAError, Case::accountPrivacyBlocked);
}

AIError AIError::emptyResponse()
{
    return AIError(Origin::emailQAError, Case::emptyResponse);
}

QString AIError::domain() const
{
    // Tests the case, not the origin: an emptyInput error relabelled by withOrigin() still reports
    // this domain, while another case relabelled to emailAIService reports an empty one. code()
    // follows the same test, so the two always agree.
    return m_case == Case::emptyInput ? QStringLiteral("EmailAIService") : QString();
}

int AIError::code() const
{
    return m_case == Case::emptyInput ? -1 : 0;
}

// Replaces whatever wait was set before, so passing nullopt clears it. The case is not checked
// here; attaching a wait only to failed requests is up to the caller.
AIError AIError::withRetryAfter(std::optional<int> seconds) const
{
    AIError e = *this;
    e.m_retryAfterSeconds = seconds;
    return e;
}

AIError AIError::invalidImage()
{
    return AIError(Origin::ollamaError, Case::invalidImage);
}

// The text stays the same, but operator== compares the origin too, so the copy is unequal to the
// source unless the origin was already this one.
AIError AIError::withOrigin(Origin origin) const
{
    AIError e = *this;
    e.m_origin = origin;
    return e;
}

QString AIError::description() const
{
    // There is no default branch, so a compiler that warns about unhandled enumerators can point
    // out a case added without a text; such a case would otherwise yield the empty string below.
    switch (m_case) {
    case Case::requestFailed:
        // Status first, then body: 429 with the body "busy" reads "请求失败 (状态码: 429): busy" in the
        // built-in wording. The body is passed in whole, however long it is.
        return localized::format(
            localized::text(QStringLiteral("ai.error.request_failed"), QStringLiteral("请求失败 (状态码: %@): %@")),
            {QString::number(m_statusCode), m_body});
    case Case::networkError:
        return localized::format(localized::text(QStringLiteral("ai.error.network"), QStringLiteral("网络错误: %@")),
                                 {m_detail});
    case Case::invalidEndpoint:
        return localized::text(QStringLiteral("ai.error.invalid_endpoint"), QStringLiteral("无效的 API 端点地址"));
    case Case::invalidResponse:
        return localized::text(QStringLiteral("ai.error.invalid_response"), QStringLiteral("无效的响应格式"));
    case Case::transportFailed:
        // Shown exactly as the transport supplied it, untranslated, so anything left in that
        // description reaches the user.
        return m_detail;
    case Case::decodingFailed:
        return localized::format(
            localized::text(QStringLiteral("ai.error.decoding_failed"), QStringLiteral("无法解析 JSON: %@")),
            {m_detail});
    case Case::serialisationFailed:
        return localized::text(QStringLiteral("ai.error.serialisation_failed"), QStringLiteral("无法生成请求内容"));
    // Both cases carry a complete sentence from their creator, so no translation is looked up
    // here.
    case Case::emptyInput:
    case Case::configMissing:
        return m_detail;
    case Case::privacyModeBlocked:
        return localized::text(QStringLiteral("qa.error.privacy_mode"),
                               QStringLiteral("超级隐私模式已开启，AI 问答功能不可用。请在设置中关闭后再试。"));
    case Case::accountPrivacyBlocked:
        return localized::text(QStringLiteral("qa.error.account_privacy"),
                               QStringLiteral("该邮箱账户已开启隐私模式，邮件内容不会发送给 AI 服务。"));
    case Case::emptyResponse:
        return localized::text(
            QStringLiteral("qa.error.empty_response"),
            QStringLiteral("AI 服务返回了空内容。请检查 AI 配置是否正确（设置 → AI 与模型），或稍后重试。"));
    case Case::invalidImage:
        return localized::text(QStringLiteral("ai.error.invalid_image"), QStringLiteral("无效的图片格式"));
    }
    return QString();
}

} // namespace orvelle
