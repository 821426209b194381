/*
 * Builds the device code, pair token and login address of a browser login, then asks the gateway,
 * once per call, how far that login has got. makeRequest draws both values from a RandomSource and
 * hands them to loginURL; fetchStatus later sends the token to the address from statusURL and puts
 * the reply through decodeStatus and loginState. Both addresses start from one shared web base,
 * which is checked each time an address is built, not when it is set. Failures come back as
 * values: a typed error while building, plain text from a status request.
 */
#include "aipanels/nimbrel_browser_login_connector.h"

#include "ai/ai_network.h"
#include "platform/timing.h"

#include <QCoroNetworkReply>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrlQuery>

#include <cerrno>
#include <sys/random.h>

namespace orvelle {

namespace {

class SystemRandom final : public RandomSource
{
public:
    std::optional<QByteArray> bytes(int count) override
    {
        QByteArray out(count, Qt::Uninitialized);
        qsizetype filled = 0;
        // getrandom may hand back fewer bytes than asked, so the loop goes on where it stopped: of
        // 32 bytes, a first call giving 20 leaves 12 to be written at offset 20. An interrupting
        // signal only repeats the call; another error gives up, so a partly filled buffer is not
        // returned.
        while (filled < count) {
            const ssize_t n = ::getrandom(out.data() + filled, size_t(count - filled), 0);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return std::nullopt;
            }
            filled += n;
        }
        return out;
    }
};

// Function-local, so the value is built at first use; the returned reference is what lets
// setWebBase replace it for later addresses.
QString &base()
{
    static QString value = QStringLiteral("https://www.nimbrel.com");
    return value;
}

NimbrelBrowserLoginError error(NimbrelBrowserLoginError::Case kind, int status = 0)
{
    return {kind, status};
}

bool allowedBase(const QUrl &url)
{
    if (url.scheme() == QLatin1String("https"))
        return !url.host().isEmpty();
    if (url.scheme() != QLatin1String("http"))
        return false;
    const QHostAddress address(url.host());
    return url.host() == QLatin1String("localhost") || (!address.isNull() && address.isLoopback());
}

// Turns a JSON string or number into text, so a gateway may send either. Blank strings, booleans,
// null, objects and absent members give none, which lets callers go on to their next candidate
// name.
std::optional<QString> usable(const QJsonValue &value)
{
    if (value.isString()) {
        const QString trimmed = value.toString().trimmed();
        return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
    }
    if (value.isDouble()) {
        const double d = value.toDouble();
        // Whole numbers print as plain integers, so 42.0 becomes "42"; fractions get 17
        // significant digits, enough to read back the same double.
        if (d == double(qint64(d)))
            return QString::number(qint64(d));
        return QString::number(d, 'g', 17);
    }
    return std::nullopt;
}

// The order of the names is their precedence, and a blank value does not count: with "api_key"
// blank and "apiKey" set to "k1", the result is "k1".
std::optional<QString> firstKey(const QJsonObject &object)
{
    for (const char *name : {"api_key", "apiKey", "app_api_key", "appApiKey", "quessant_api_key", "quessantApiKey"})
        if (const auto v = usable(object.value(QLatin1String(name))))
            return v;
    return std::nullopt;
}

NimbrelBrowserLoginConnector::StatusData readStatus(const QJsonObject &object)
{
    NimbrelBrowserLoginConnector::StatusData out;
    for (const char *name : {"status", "state", "login_status"})
        if (const auto v = usable(object.value(QLatin1String(name)))) {
            out.status = *v;
            break;
        }
    out.apiKey = firstKey(object);
    // A key at the top level wins. Otherwise the first of the two names that holds an object
    // decides, even if no key is found in it.
    if (!out.apiKey)
        for (const char *name : {"credentials", "credential"}) {
            const QJsonValue nested = object.value(QLatin1String(name));
            if (nested.isObject()) {
                out.apiKey = firstKey(nested.toObject());
                break;
            }
        }
    return out;
}

} // namespace

RandomSource &RandomSource::system()
{
    static SystemRandom random;
    return random;
}

QString NimbrelBrowserLoginError::description() const
{
    switch (kind) {
    case Case::httpFailed:
        return QStringLiteral("Nimbrel request failed with HTTP %1.").arg(statusCode);
    case Case::invalidURL:
        return QStringLiteral("Invalid Nimbrel URL.");
    case Case::invalidResponse:
        return QStringLiteral("Invalid Nimbrel response.");
    case Case::randomFailed:
        return QStringLiteral("Unable to create a secure Nimbrel login request.");
    }
    return {};
}

namespace NimbrelBrowserLoginConnector {

void setWebBase(const QString &value)
{
    base() = value;
}

QString webBase()
{
    return base();
}

// The alphabet has 32 characters and 256 is a multiple of 32, so each character is equally likely
// for a random byte. Byte 35 gives index 3, "D". Changing the alphabet's length would break this,
// and a shorter one could be indexed past its end.
QChar codeCharacter(quint8 byte)
{
    return alphabet.at(byte % 32);
}

Result<LoginRequest, NimbrelBrowserLoginError> makeRequest(RandomSource &random)
{
    // The size is checked as well as the presence, because the source is replaceable and the loop
    // below reads exactly 8 bytes.
    const auto codeBytes = random.bytes(8);
    if (!codeBytes || codeBytes->size() != 8)
        return error(NimbrelBrowserLoginError::Case::randomFailed);
    QString code = QStringLiteral("KX-");
    // The hyphen goes in before the fifth character, so the bytes 0 to 7 give "KX-ABCD-EFGH".
    for (int i = 0; i < 8; ++i) {
        if (i == 4)
            code += QLatin1Char('-');
        code += codeCharacter(quint8(codeBytes->at(i)));
    }
    const auto tokenBytes = random.bytes(32);
    if (!tokenBytes || tokenBytes->size() != 32)
        return error(NimbrelBrowserLoginError::Case::randomFailed);
    // Hex doubles the length: 32 bytes become 64 characters, all of them plain in a URL and in a
    // header.
    const QString token = QString::fromLatin1(tokenBytes->toHex());
    const auto url = loginURL(code, token);
    if (!url)
        return url.error();
    return LoginRequest{code, token, url.value()};
}

Result<QUrl, NimbrelBrowserLoginError> loginURL(const QString &code, const QString &pairToken)
{
    QUrl url(base().trimmed(), QUrl::StrictMode);
    if (!url.isValid() || !allowedBase(url))
        return error(NimbrelBrowserLoginError::Case::invalidURL);
    // Replaces a path that the web base may carry, so only its scheme, host and port matter here.
    url.setPath(QStringLiteral("/customer/login"));
    QUrlQuery query;
    // Every value fully encoded, so "&" and "=" inside `next` stay one value.
    const auto add = [&query](const QString &name, const QString &value) {
        query.addQueryItem(QString::fromLatin1(QUrl::toPercentEncoding(name)),
                           QString::fromLatin1(QUrl::toPercentEncoding(value)));
    };
    add(QStringLiteral("client_id"), QStringLiteral("quessant"));
    add(QStringLiteral("quessant_device_code"), code);
    add(QStringLiteral("quessant_pair_token"), pairToken);
    add(QStringLiteral("return_to"), QStringLiteral("Orvelle"));
    // The code and token are joined into this inner address unescaped, which works because
    // makeRequest yields only letters, digits and hyphens. The outer encoding then turns its "&"
    // into "%26" and its "=" into "%3D".
    add(QStringLiteral("next"),
        QStringLiteral("/customer?quessant_return=1&quessant_device_code=") + code +
            QStringLiteral("&quessant_pair_token=") + pairToken);
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    if (!url.isValid())
        return error(NimbrelBrowserLoginError::Case::invalidURL);
    return url;
}

Result<QUrl, NimbrelBrowserLoginError> apiURL(const QString &path)
{
    QUrl url(base().trimmed(), QUrl::StrictMode);
    if (!url.isValid() || !allowedBase(url))
        return error(NimbrelBrowserLoginError::Case::invalidURL);
    QString trimmed = path;
    // Slashes at both ends are dropped so that the join gives exactly one: "/a/b/" becomes
    // "/api/v1/a/b".
    while (trimmed.startsWith(QLatin1Char('/')))
        trimmed.remove(0, 1);
    while (trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    url.setPath(QStringLiteral("/api/v1/") + trimmed);
    url.setQuery(QString());
    url.setQuery(QUrlQuery());
    return url;
}

Result<QUrl, NimbrelBrowserLoginError> statusURL(const QString &code)
{
    auto api = apiURL(QStringLiteral("public/client-login/browser-status"));
    if (!api)
        return api;
    QUrl url = api.value();
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("client_id"), QStringLiteral("quessant"));
    query.addQueryItem(QStringLiteral("quessant_device_code"), QString::fromLatin1(QUrl::toPercentEncoding(code)));
    url.setQuery(query);
    return url;
}

Result<StatusData, QString> decodeStatus(const QByteArray &body)
{
    QJsonParseError parse;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parse);
    if (parse.error != QJsonParseError::NoError)
        return parse.errorString();
    if (!document.isObject())
        return QStringLiteral("The reply is not a JSON object.");
    const QJsonObject object = document.object();
    const QJsonValue data = object.value(QStringLiteral("data"));
    // An object under "data" replaces the outer one entirely:
    // {"status":"ok","data":{"status":"pending"}} reads as pending. With "data" absent or of
    // another type, the outer object is read.
    if (data.isObject())
        return readStatus(data.toObject());
    return readStatus(object);
}

// Ignores case. A status outside the three known words is not an error but unknown, which leaves
// the caller free to ask again.
LoginState loginState(const QString &status)
{
    const QString s = status.toLower();
    if (s == QLatin1String("pending"))
        return LoginState::pending;
    if (s == QLatin1String("connected"))
        return LoginState::connected;
    if (s == QLatin1String("expired"))
        return LoginState::expired;
    return LoginState::unknown;
}

// The request is taken by value because the coroutine outlives the call; the network manager is a
// reference and must live until the reply has ended.
QCoro::Task<Result<StatusReply, QString>> fetchStatus(LoginRequest request, QNetworkAccessManager &network,
                                                      std::function<void(QNetworkReply *)> started)
{
    const auto url = statusURL(request.code);
    if (!url)
        co_return url.error().description();
    const QNetworkRequest http =
        ai::makeRequest(url.value(),
                        {{QStringLiteral("Accept"), QStringLiteral("application/json")},
                         {QStringLiteral("Authorization"), QStringLiteral("Bearer ") + request.pairToken}},
                        3600);
    ai::ReplyPointer reply(network.get(http));
    QNetworkReply *raw = reply.get();
    // Called before the first wait, so the caller can abort the request from the moment it is
    // under way.
    if (started)
        started(raw);
    // The idle limit on the timing seam, so a stalled gateway ends the request.
    bool timedOut = false;
    timing::Timer idle;
    idle.setSingleShot(true);
    idle.setInterval(timing::Milliseconds(statusTimeoutMs));
    QObject::connect(&idle, &timing::Timer::timeout, raw, [raw, &timedOut] {
        timedOut = true;
        raw->abort();
    });
    // Each sign of progress restarts the timer, so the limit counts 12 s of silence and not the
    // length of the whole transfer.
    QObject::connect(raw, &QNetworkReply::downloadProgress, &idle, [&idle] { idle.start(); });
    idle.start();
    co_await raw;
    idle.stop();
    const QByteArray body = raw->readAll();
    // Tested first, because abort() also leaves a transport error on the reply, which would
    // otherwise hide the reason.
    if (timedOut)
        co_return QStringLiteral("The Nimbrel request timed out.");
    // The HTTP status is looked at before the transport error, since Qt reports a 4xx or 5xx as an
    // error too; a 503 thus reads "HTTP 503". Without a status no HTTP answer arrived, and the
    // transport error is the better text.
    const std::optional<int> status = ai::httpStatus(*raw);
    if (!status) {
        if (raw->error() != QNetworkReply::NoError)
            co_return ai::transportError(*raw).description();
        co_return error(NimbrelBrowserLoginError::Case::invalidResponse).description();
    }
    if (*status < 200 || *status > 299)
        co_return error(NimbrelBrowserLoginError::Case::httpFailed, *status).description();
    const auto decoded = decodeStatus(body);
    if (!decoded)
        co_return decoded.error();
    co_return StatusReply{loginState(decoded.value().status), decoded.value().apiKey};
}

} // namespace NimbrelBrowserLoginConnector

} // namespace orvelle
