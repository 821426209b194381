/*
 * Builds the error values that wrap a libetpan session error and turns a code plus payload into
 * the text users see. The factories copy the lower error's description as payload and keep the
 * error itself beside it, so localizedDescription() needs only code and text. The report queries
 * walk a connection test's stages in order.
 */
#include "transport/email_service_error.h"

namespace orvelle {

EmailServiceError EmailServiceError::networkError(const LibEtPanError &error)
{
    EmailServiceError e(Code::networkError, error.description);
    e.m_session = error;
    return e;
}

EmailServiceError EmailServiceError::passedOn(const LibEtPanError &error)
{
    EmailServiceError e(Code::passedOn, error.description);
    e.m_session = error;
    return e;
}

QString EmailServiceError::prefix(Code code)
{
    switch (code) {
    case Code::connectionFailed: return QStringLiteral("连接失败: ");
    case Code::authenticationFailed: return QStringLiteral("认证失败: ");
    case Code::invalidConfiguration: return QStringLiteral("配置无效: ");
    case Code::networkError: return QStringLiteral("网络错误: ");
    case Code::parseError: return QStringLiteral("解析错误: ");
    case Code::timedOut: return QStringLiteral("请求超时: ");
    case Code::passedOn: return QString();
    case Code::local:
        return QStringLiteral("本机错误: ");
    }
    return QString();
}

QString EmailServiceError::localizedDescription() const
{
    // A lower layer's text that already names the failure keeps it once.
    const QString head = prefix(m_code);
    // With timedOut, "x" becomes "请求超时: x", while a payload already starting with that prefix is
    // returned as it stands.
    if (!head.isEmpty() && m_text.startsWith(head))
        return m_text;
    return head + m_text;
}

bool EmailConnectionTestReport::allPassed() const
{
    for (const EmailConnectionStageResult &stage : stages)
        if (!stage.success)
            return false;
    return true;
}

// A failed stage without detail still yields an engaged, empty string; nullopt means that no stage
// failed.
std::optional<QString> EmailConnectionTestReport::firstFailureDetail() const
{
    for (const EmailConnectionStageResult &stage : stages)
        if (!stage.success)
            return stage.detail;
    return std::nullopt;
}

} // namespace orvelle
