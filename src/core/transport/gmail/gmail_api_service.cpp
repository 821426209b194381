/*
 * Sends Gmail REST requests and turns the answers into model values or a GmailAPIError. An
 * endpoint method builds the path and hands it to perform, which supplies the token and handles a
 * 401; send does one HTTP exchange, and decodeAs parses the body. The calls share the stored token
 * and refresher, so setAccessToken must come before the first request, or it ends as missingToken
 * with nothing sent.
 */
#include "transport/gmail/gmail_api_service.h"

#include "platform/json.h"
#include "platform/log.h"
#include "platform/user_defaults.h"

#include <QCoro/QCoroNetworkReply>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace orvelle {

namespace {

// Milliseconds, so 60 s. Qt applies it to a transfer that makes no progress, not to the total
// duration.
constexpr int requestTimeoutMs = 60000;

// Encodes all but unreserved characters, so an id such as a/b becomes a%2Fb and stays one path
// segment. It serves query values too.
QString segment(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// An empty id would otherwise leave an empty segment in the path, as in /users//labels.
QString userOrMe(const QString &userId)
{
    return userId.isEmpty() ? QStringLiteral("me") : userId;
}

// Both stages, JSON syntax and the model's own field checks, report as decodingFailed with the
// reason in detail.
template <typename T>
Result<T, GmailAPIError> decodeAs(const QByteArray &body)
{
    QString why;
    const auto object = json::parseObject(body, &why);
    if (!object)
        return GmailAPIError::decodingFailed(why);
    auto value = T::fromJson(*object, &why);
    if (!value)
        return GmailAPIError::decodingFailed(why);
    return std::move(*value);
}

} // namespace

// The setting is read once, on the first call; a later change has no effect on the running
// process. An empty setting counts as unset. The instance is never deleted, so references to it
// stay valid until exit.
GmailAPIService &GmailAPIService::shared()
{
    static GmailAPIService *instance = [] {
        const auto stored = UserDefaults::standard().stringForKey(QLatin1String(baseURLSettingKey));
        return new GmailAPIService(stored && !stored->isEmpty() ? *stored : QString::fromLatin1(defaultBaseURL));
    }();
    return *instance;
}

// A manager passed in stays the caller's and is held through a QPointer; without one the service
// creates its own as a child, freed along with it.
GmailAPIService::GmailAPIService(QString baseURL, QNetworkAccessManager *network, QObject *parent)
    : QObject(parent), m_baseURL(std::move(baseURL)), m_network(network ? network : new QNetworkAccessManager(this))
{
}

QCoro::Task<GmailAPIService::RawReply> GmailAPIService::perform(QByteArray method, QString path, QByteArray body,
                                                                bool jsonContentType, bool notHttpIsRequestFailed)
{
    if (!m_accessToken)
        co_return RawReply{0, {}, GmailAPIError::missingToken()};
    // The service may be destroyed while a request or refresh is awaited, so self is tested before
    // members are touched again.
    QPointer<GmailAPIService> self(this);
    RawReply reply = co_await send(method, path, body, jsonContentType, notHttpIsRequestFailed, *m_accessToken);
    // self comes first because m_refresher is a member. Only a 401 with a refresher installed goes
    // on; any other result is final.
    if (!self || !reply.error || reply.error->kind != GmailAPIError::Kind::requestFailed || reply.status != 401
        || !m_refresher)
        co_return reply;

    log::info("🔄", "GmailAPI", QStringLiteral("访问令牌已失效，刷新后重试一次"));
    const std::optional<QString> fresh = co_await m_refresher();
    // Without a new token the caller gets the original 401 reply.
    if (!self || !fresh)
        co_return reply;
    // Stored before the repeat, so later calls start with the new token. The second reply is
    // returned whatever its status, which limits a call to one retry.
    m_accessToken = *fresh;
    co_return co_await send(method, path, body, jsonContentType, notHttpIsRequestFailed, *fresh);
}

// The arguments are taken by value because the coroutine outlives the call expression; references
// could dangle after the first suspension.
QCoro::Task<GmailAPIService::RawReply> GmailAPIService::send(QByteArray method, QString path, QByteArray body,
                                                             bool jsonContentType, bool notHttpIsRequestFailed,
                                                             QString token)
{
    const QUrl url(m_baseURL + path, QUrl::StrictMode);
    // A QUrl without scheme or host can still be valid: an empty base URL would give the relative
    // /users/me/labels. Hence the two extra tests.
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        co_return RawReply{0, {}, GmailAPIError::invalidResponse()};

    QNetworkRequest request(url);
    request.setTransferTimeout(requestTimeoutMs);
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    if (jsonContentType)
        request.setRawHeader("Content-Type", "application/json");

    // Any method other than POST goes out as GET, and its body is ignored.
    QNetworkReply *reply = method == "POST" ? m_network->post(request, body) : m_network->get(request);
    co_await qCoro(reply).waitForFinished();
    // The coroutine can resume from within the reply's own finished signal, where deleting it
    // directly is not allowed; deleteLater waits for the event loop.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> guard(reply, [](QNetworkReply *r) { r->deleteLater(); });

    // Tested before error(), because Qt also sets an error for HTTP failures: a 404 must become
    // requestFailed(404), not transportFailed.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        if (reply->error() != QNetworkReply::NoError)
            co_return RawReply{0, {}, GmailAPIError::transportFailed(reply->errorString())};
        co_return RawReply{0, {}, notHttpIsRequestFailed ? GmailAPIError::requestFailed(0)
                                                         : GmailAPIError::invalidResponse()};
    }
    const int code = status.toInt();
    // Only 200 counts as success, so even a 204 is reported as requestFailed. The body of a failed
    // reply is dropped.
    if (code != 200)
        co_return RawReply{code, {}, GmailAPIError::requestFailed(code)};
    co_return RawReply{code, reply->readAll(), std::nullopt};
}

// An empty userId with maxResults 20 gives /users/me/messages?maxResults=20; a page token a+b adds
// &pageToken=a%2Bb. Without a token the listing starts at the first page.
GmailAPIService::Reply<GmailMessagesResponse> GmailAPIService::listMessages(QString userId, qint64 maxResults,
                                                                            std::optional<QString> pageToken)
{
    QString path = QStringLiteral("/users/") + segment(userOrMe(userId)) + QStringLiteral("/messages?maxResults=")
        + QString::number(maxResults);
    if (pageToken)
        path += QStringLiteral("&pageToken=") + segment(*pageToken);
    // The last flag differs from the other endpoints: here a reply without HTTP status becomes
    // invalidResponse, elsewhere requestFailed(0).
    const RawReply reply = co_await perform("GET", path, {}, true, false);
    if (reply.error)
        co_return *reply.error;
    co_return decodeAs<GmailMessagesResponse>(reply.body);
}

GmailAPIService::Reply<GmailMessage> GmailAPIService::getMessage(QString userId, QString messageId)
{
    const QString path = QStringLiteral("/users/") + segment(userOrMe(userId)) + QStringLiteral("/messages/")
        + segment(messageId) + QStringLiteral("?format=full");
    const RawReply reply = co_await perform("GET", path, {}, false, true);
    if (reply.error)
        co_return *reply.error;
    co_return decodeAs<GmailMessage>(reply.body);
}

// raw must already be base64url text, as GmailMessageConverter::rawForSending produces it; it goes
// into the JSON unchanged.
GmailAPIService::Reply<GmailSendResponse> GmailAPIService::sendMessage(QString userId, QString raw)
{
    const QString path = QStringLiteral("/users/") + segment(userOrMe(userId)) + QStringLiteral("/messages/send");
    const QByteArray body = json::compact(QJsonObject{{"raw", raw}});
    const RawReply reply = co_await perform("POST", path, body, true, true);
    if (reply.error)
        co_return *reply.error;
    co_return decodeAs<GmailSendResponse>(reply.body);
}

GmailAPIService::Reply<QList<GmailLabel>> GmailAPIService::listLabels(QString userId)
{
    const QString path = QStringLiteral("/users/") + segment(userOrMe(userId)) + QStringLiteral("/labels");
    const RawReply reply = co_await perform("GET", path, {}, false, true);
    if (reply.error)
        co_return *reply.error;
    auto decoded = decodeAs<GmailLabelsResponse>(reply.body);
    if (!decoded)
        co_return decoded.error();
    co_return decoded->labels;
}

} // namespace orvelle
