/*
 * Maps each error kind to the text shown for it: a fixed Chinese phrase, a phrase followed by the
 * status code or detail, or the detail alone where another component already worded the failure.
 */
#include "transport/gmail/gmail_api_error.h"

namespace orvelle {

QString GmailAPIError::description() const
{
    switch (kind) {
    case Kind::requestFailed: return QStringLiteral("请求失败，状态码: ") + QString::number(statusCode);
    case Kind::missingToken: return QStringLiteral("缺少访问令牌");
    case Kind::invalidResponse: return QStringLiteral("无效的响应");
    case Kind::decodeError: return QStringLiteral("数据解析失败");
    case Kind::transportFailed: return detail;
    case Kind::decodingFailed: return detail;
    }
    // Reached only when kind holds a value outside the enumerators. The switch has no default, so
    // a compiler can warn when a new kind lacks its text.
    return {};
}

QString OAuthError::description() const
{
    switch (kind) {
    case Kind::notImplemented: return QStringLiteral("未实现: ") + detail;
    case Kind::invalidURL: return QStringLiteral("无效的 URL");
    case Kind::tokenExchangeFailed: return QStringLiteral("令牌交换失败");
    case Kind::stateMismatch: return QStringLiteral("授权回调的 state 不匹配");
    case Kind::authorizationDenied: return QStringLiteral("授权被拒绝: ") + detail;
    case Kind::timedOut: return QStringLiteral("等待授权回调超时");
    case Kind::cancelled: return QStringLiteral("授权已取消");
    case Kind::missingRefreshToken: return QStringLiteral("缺少刷新令牌");
    case Kind::transportFailed: return detail;
    case Kind::decodingFailed: return detail;
    case Kind::secretStoreFailed: return QStringLiteral("无法保存令牌: ") + detail;
    }
    // As above, an unlisted value gives an empty string.
    return {};
}

} // namespace orvelle
