/*
 * Builds the requests of the AI subsystem and interprets what their replies report. The shared
 * manager is created on demand and set up by the same function that callers can apply to their own
 * manager. Once a reply has finished, failedInTransport() decides which way it is read:
 * transportError() for a failure below HTTP, otherwise httpStatus() and the body. The remaining
 * helpers check endpoints, retry delays and text encoding, giving no value where the input does
 * not qualify.
 */
#include "ai/ai_network.h"
#include "platform/main_thread.h"

#include "platform/log.h"
#include "platform/text.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>
#include <algorithm>
#include <cmath>

namespace orvelle::ai {

namespace {

constexpr double kFallbackTimeoutSeconds = 60;

class AIProxyFactory : public QNetworkProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override
    {
        const QString host = query.peerHostName();
        const QHostAddress address(host);
        if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
            (!address.isNull() && address.isLoopback()))
            return {QNetworkProxy(QNetworkProxy::NoProxy)};
        return systemProxyForQuery(query);
    }
};

// Becomes null when the application object deletes the manager, so no dangling pointer is left
// behind.
QPointer<QNetworkAccessManager> sharedManager;

} // namespace

void configureNetwork(QNetworkAccessManager &manager)
{
    // The manager takes ownership of the factory.
    manager.setProxyFactory(new AIProxyFactory);
    // A key header must never follow a redirect to a host the user did not type.
    manager.setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
}

QNetworkAccessManager &sharedNetwork()
{
    ORVELLE_ASSERT_MAIN_THREAD();
    if (!sharedManager) {
        QCoreApplication *app = QCoreApplication::instance();
        Q_ASSERT(app && app->thread() == QThread::currentThread());
        sharedManager = new QNetworkAccessManager(app);
        configureNetwork(*sharedManager);
    }
    return *sharedManager;
}

QNetworkRequest makeRequest(const QUrl &url, const AIHeaderSet &headers, double timeoutSeconds)
{
    QNetworkRequest request(url);
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
    // Zero, negative, infinite and NaN values all take the fallback.
    const double seconds =
        std::isfinite(timeoutSeconds) && timeoutSeconds > 0 ? timeoutSeconds : kFallbackTimeoutSeconds;
    // Seconds become milliseconds, 1.5 giving 1500. The limit is applied while still a double,
    // because converting a value beyond the int range would be undefined.
    request.setTransferTimeout(int(std::min(seconds * 1000.0, double(std::numeric_limits<int>::max()))));
    // Set on the request too, so the rule holds even on a manager that configureNetwork() never
    // touched.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    return request;
}

std::optional<int> httpStatus(const QNetworkReply &reply)
{
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return std::nullopt;
    return status.toInt();
}

// Both forms are capped at 86400 seconds: "120" gives 120, "100000" gives 86400, and "-5" gives
// none. Text that is not a whole number is tried as a date and measured from now.
std::optional<int> retryAfterSeconds(const QByteArray &value, const QDateTime &now)
{
    const QByteArray text = value.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    bool ok = false;
    const qint64 seconds = text.toLongLong(&ok);
    if (ok)
        return seconds < 0 ? std::nullopt : std::optional<int>(int(std::min<qint64>(seconds, 86400)));
    // IMF-fixdate ends in "GMT", which the RFC 2822 reader wants as an offset.
    QString date = QString::fromLatin1(text);
    // Cuts the four characters of " GMT", so a date ending in "08:49:37 GMT" is parsed as
    // "08:49:37 +0000".
    if (date.endsWith(QLatin1String(" GMT")))
        date = date.chopped(4) + QStringLiteral(" +0000");
    const QDateTime at = QDateTime::fromString(date, Qt::RFC2822Date);
    if (!at.isValid())
        return std::nullopt;
    return int(std::clamp<qint64>(now.secsTo(at), 0, 86400));
}

std::optional<int> retryAfterSeconds(const QNetworkReply &reply)
{
    if (!reply.hasRawHeader("Retry-After"))
        return std::nullopt;
    return retryAfterSeconds(reply.rawHeader("Retry-After"), QDateTime::currentDateTimeUtc());
}

bool failedInTransport(const QNetworkReply &reply)
{
    const int code = reply.error();
    if (code == QNetworkReply::NoError)
        return false;
    // These codes only mirror an HTTP status (400 is ProtocolInvalidOperationError, 407
    // ProxyAuthenticationRequiredError); the status itself is read then.
    const bool statusMirror = (code >= 201 && code <= 299) || (code >= 401 && code <= 499) ||
        code == QNetworkReply::ProtocolInvalidOperationError || code == QNetworkReply::ProxyAuthenticationRequiredError;
    // A 404 arrives as ContentNotFoundError (203) with a status, so it is not a transport failure.
    // The same code without a status is one, since there is no HTTP answer to read.
    return !statusMirror || !httpStatus(reply);
}

bool bodyCutShort(const QNetworkReply &reply, qint64 received)
{
    const QVariant length = reply.header(QNetworkRequest::ContentLengthHeader);
    // A compressed body's length counts the compressed bytes, not the decoded ones.
    const QByteArray encoding = reply.rawHeader("Content-Encoding").trimmed().toLower();
    if (!length.isValid() || (!encoding.isEmpty() && encoding != "identity"))
        return false;
    // With 500 bytes announced, 480 received means cut short and 500 does not.
    return received < length.toLongLong();
}

AIError bodyCutShortError()
{
    return AIError::transportFailed(QNetworkReply::RemoteHostClosedError, QStringLiteral("Connection closed"));
}

AIError transportError(const QNetworkReply &reply)
{
    // A transfer timeout aborts the reply, which Qt reports as OperationCanceledError.
    if (reply.error() == QNetworkReply::OperationCanceledError)
        return AIError::transportFailed(reply.error(), QStringLiteral("请求超时"));
    QString text = reply.errorString();
    // Qt writes the request URL into some of its texts.
    for (const QUrl &url : {reply.url(), reply.request().url()}) {
        for (const QString &form : {url.toString(), url.toString(QUrl::FullyEncoded), url.toDisplayString()})
            if (!form.isEmpty())
                text.replace(form, log::redactedUrl(url));
    }
    return AIError::transportFailed(reply.error(), text);
}

AIError jsonDecoderError(const QJsonParseError &error)
{
    return AIError::decodingFailed(error.errorString() + QStringLiteral(" (offset ") + QString::number(error.offset) +
                                   QLatin1Char(')'));
}

void ReplyDeleter::operator()(QNetworkReply *reply) const
{
    reply->deleteLater();
}

std::optional<QUrl> requestURL(const QString &text)
{
    // Strict mode rejects malformed text instead of repairing it. A text such as "host/v1" has no
    // scheme and gives none.
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return std::nullopt;
    return url;
}

std::optional<QString> decodeUtf8(const QByteArray &bytes)
{
    // Checked first because fromUtf8() would silently put replacement characters in place of bad
    // bytes.
    if (!text::isValidUtf8(bytes))
        return std::nullopt;
    return QString::fromUtf8(bytes);
}

} // namespace orvelle::ai
