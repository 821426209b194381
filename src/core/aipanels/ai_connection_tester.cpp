/*
 * Sends one small chat request for a profile and turns whatever comes back into a success flag and
 * a line of text. test() asks the adapter for the URL, headers and body, posts the request under
 * an idle timer and waits for the reply. The result is judged in a fixed order: the tester's own
 * timeout, then a complete HTTP answer through evaluate(), and last the transport error. The
 * tester keeps no result from one test to the next.
 */
#include "aipanels/ai_connection_tester.h"

#include "ai/ai_network.h"
#include "ai/ai_service_adapter.h"
#include "model/localized_text.h"
#include "platform/log.h"
#include "platform/timing.h"

#include <QCoroNetworkReply>
#include <QHostAddress>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>

namespace orvelle {

namespace {
constexpr const char *component = "测试连接";

QString text(const char *key)
{
    return localized::text(QString::fromLatin1(key));
}

QString withArgument(const char *key, const QString &argument)
{
    return localized::format(localized::text(QString::fromLatin1(key)), {argument});
}

bool isLoopback(const QUrl &url)
{
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QString headerNames(const AIHeaderSet &headers)
{
    QStringList names;
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        names.append(QLatin1Char('"') + it.key() + QLatin1Char('"'));
    return QLatin1Char('[') + names.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// The limit counts UTF-16 units, not bytes: 2048 units pass unchanged, 2049 become the first 2048
// and an ellipsis.
QString clipped(const QString &dump)
{
    if (dump.size() <= AiConnectionTester::logDumpLimit)
        return dump;
    return dump.left(AiConnectionTester::logDumpLimit) + QStringLiteral("…");
}

AIConnectionOutcome failure(QString value)
{
    return {false, std::move(value)};
}

} // namespace

AiConnectionTester::AiConnectionTester(AIServiceAdapter *adapter, QNetworkAccessManager *network)
    : m_adapter(adapter ? *adapter : AIServiceAdapter::shared()), m_network(network)
{}

QJsonArray AiConnectionTester::testMessages(const AIServiceProfile &profile)
{
    const QString endpoint = profile.endpoint.toLower();
    // A DashScope profile whose endpoint has either marker gets the plain string "test"; without
    // one, content becomes [{"text":"test"}]. The endpoint was lower-cased first, so the match
    // ignores case.
    const bool compatible =
        endpoint.contains(QLatin1String("compatible-mode")) || endpoint.contains(QLatin1String("/chat/completions"));
    QJsonObject message{{QStringLiteral("role"), QStringLiteral("user")}};
    if (profile.protocolType == AIProtocolType::dashScope && !compatible)
        message.insert(QStringLiteral("content"),
                       QJsonArray{QJsonObject{{QStringLiteral("text"), QStringLiteral("test")}}});
    else
        message.insert(QStringLiteral("content"), QStringLiteral("test"));
    return QJsonArray{message};
}

AIConnectionOutcome AiConnectionTester::evaluate(int status, const QByteArray &body)
{
    switch (status) {
    // Only 200 is a success; 204 or a redirect status ends in the general status message below.
    case 200:
        return {true, text("ai.service.test.success")};
    case 401:
        return failure(text("ai.service.test.error.401"));
    case 403:
        return failure(text("ai.service.test.error.403"));
    case 404:
        return failure(text("ai.service.test.error.404"));
    case 400: {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(body, &error);
        if (error.error == QJsonParseError::NoError && document.isObject()) {
            const QJsonObject object = document.object();
            log::info("🔍", component,
                      QStringLiteral("错误响应: ") +
                          clipped(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented))));
            QString detail;
            // The first matching shape wins: a top-level message string, then error.message, then
            // error itself as a string. {"error":{"message":"bad model"}} gives bad model; an
            // object with none of them gives the general 400 text.
            if (object.value(QStringLiteral("message")).isString())
                detail = object.value(QStringLiteral("message")).toString();
            else if (object.value(QStringLiteral("error")).isObject() &&
                     object.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).isString())
                detail = object.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString();
            else if (object.value(QStringLiteral("error")).isString())
                detail = object.value(QStringLiteral("error")).toString();
            if (detail.isEmpty())
                return failure(text("ai.service.test.error.400"));
            return failure(withArgument("ai.service.test.error.400.detail", detail));
        }
        // Reached for a body that is not a JSON object, a JSON array included. Bytes that do not
        // decode get the general text; decoded text goes into the outcome whole, and only its log
        // copy is clipped.
        const auto decoded = ai::decodeUtf8(body);
        if (!decoded)
            return failure(text("ai.service.test.error.400"));
        log::info("🔍", component, QStringLiteral("错误响应（文本）: ") + clipped(*decoded));
        return failure(withArgument("ai.service.test.error.400.detail", *decoded));
    }
    default:
        break;
    }
    // A 503 is reported through the 500 text with 503 as its argument; a 429 goes to the status
    // text below.
    if (status >= 500)
        return failure(withArgument("ai.service.test.error.500", QString::number(status)));
    return failure(withArgument("ai.service.test.error.status", QString::number(status)));
}

QCoro::Task<AIConnectionOutcome> AiConnectionTester::test(AIServiceProfile profile)
{
    // The URL and the body are chosen from the same messages, so their shapes agree.
    const QJsonArray messages = testMessages(profile);
    const auto url = m_adapter.endpointURL(profile, true, profile.defaultModel, messages);
    if (!url)
        co_return failure(withArgument("ai.service.test.error.generic", url.error().description()));
    // Only the web's own schemes: a file:, data: or qrc: endpoint reads nothing.
    const QString scheme = url.value().scheme().toLower();
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.value().host().isEmpty())
        co_return failure(withArgument("ai.service.test.error.generic", AIError::invalidEndpoint().description()));
    log::info("🔍", component, QStringLiteral("URL: ") + log::redactedUrl(url.value()));
    const AIHeaderSet headers = m_adapter.headers(profile);
    log::info("🔍", component, QStringLiteral("Headers: ") + headerNames(headers));
    if (!profile.apiKey.isEmpty() && scheme == QLatin1String("http") && !isLoopback(url.value()))
        log::warning("⚠️", component, QStringLiteral("API 密钥将以明文 HTTP 发送到 ") + url.value().host());

    const QJsonObject body = m_adapter.requestBody(profile, messages, profile.defaultModel, std::nullopt, 0.1,
                                                   std::nullopt, 10, std::nullopt);
    const QByteArray payload = QJsonDocument(body).toJson(QJsonDocument::Compact);
    log::info("🔍", component, QStringLiteral("请求体: ") + clipped(QString::fromUtf8(payload)));

    QNetworkAccessManager &network = m_network ? *m_network : ai::sharedNetwork();
    // Our own idle timer: QNAM's transfer timeout reads as a cancellation, not as a timeout.
    const QNetworkRequest request = ai::makeRequest(url.value(), headers, 3600);
    ai::ReplyPointer reply(network.post(request, payload));
    bool timedOut = false;
    timing::Timer idle;
    idle.setSingleShot(true);
    idle.setInterval(timing::Milliseconds(idleTimeoutMs));
    QNetworkReply *raw = reply.get();
    // The flag is set before abort(), because abort() emits finished() and the wait below may
    // resume from it at once.
    QObject::connect(&idle, &timing::Timer::timeout, raw, [raw, &timedOut] {
        timedOut = true;
        raw->abort();
    });
    // Each sign of progress restarts the 10 s, so the limit is on silence, not on total time:
    // progress at 9 s moves the deadline to 19 s.
    QObject::connect(raw, &QNetworkReply::downloadProgress, &idle, [&idle] { idle.start(); });
    QObject::connect(raw, &QNetworkReply::uploadProgress, &idle, [&idle] { idle.start(); });
    idle.start();
    co_await raw;
    idle.stop();
    const QByteArray data = raw->readAll();

    // Comes first because abort() leaves a cancellation error on the reply, which the checks below
    // would not report as a timeout.
    if (timedOut)
        co_return failure(text("ai.service.test.error.timeout"));
    const std::optional<int> status = ai::httpStatus(*raw);
    // Qt flags statuses such as 401 and 404 as reply errors too, so a complete answer goes to
    // evaluate() before raw->error() is looked at.
    if (status && !ai::bodyCutShort(*raw, data.size())) {
        log::info("🔍", component, QStringLiteral("状态码: ") + QString::number(*status));
        co_return evaluate(*status, data);
    }
    switch (raw->error()) {
    case QNetworkReply::NoError:
        // A status here means that the body was cut short, since complete answers have already
        // returned; without a status there is no HTTP answer to judge.
        if (status)
            co_return failure(text("ai.service.test.error.connection_lost"));
        co_return failure(text("ai.service.test.error.invalid_response"));
    case QNetworkReply::TimeoutError:
        co_return failure(text("ai.service.test.error.timeout"));
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ConnectionRefusedError:
        co_return failure(text("ai.service.test.error.cannot_connect"));
    case QNetworkReply::RemoteHostClosedError:
        co_return failure(text("ai.service.test.error.connection_lost"));
    default:
        break;
    }
    // Another error after the status arrived is also a broken transfer; the transport's own
    // description is used when no status came.
    if (status)
        co_return failure(text("ai.service.test.error.connection_lost"));
    co_return failure(withArgument("ai.service.test.error.network", ai::transportError(*raw).description()));
}

} // namespace orvelle
