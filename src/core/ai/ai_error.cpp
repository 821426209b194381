#include "ai/ai_error.h"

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

AIError AIError::invalidImage()
{
    return AIError(Origin::ollamaError, Case::invalidImage);
}

AIError AIError::withOrigin(Origin origin) const
{
    AIError e = *this;
    e.m_origin = origin;
    return e;
}

QString AIError::description() const
{
    switch (m_case) {
    case Case::requestFailed:
        return QStringLiteral("请求失败 (状态码: ") + QString::number(m_statusCode) + QStringLiteral("): ") + m_body;
    case Case::networkError:
        return QStringLiteral("网络错误: ") + m_detail;
    case Case::invalidEndpoint:
        return QStringLiteral("无效的 API 端点地址");
    case Case::invalidResponse:
        return QStringLiteral("无效的响应格式");
    case Case::transportFailed:
        return m_detail;
    case Case::decodingFailed:
        return QStringLiteral("无法解析 JSON: ") + m_detail;
    case Case::serialisationFailed:
        return QStringLiteral("无法生成请求内容");
    case Case::invalidImage:
        return QStringLiteral("无效的图片格式");
    }
    return QString();
}

} // namespace orvelle
