/*
 * Signs a Google account in and renews its access token. authorize() puts a record in m_pending,
 * opens the browser and suspends; handleRedirect() or cancelAuthorization() writes the outcome
 * into that record, clears m_pending and wakes the coroutine through redirectHandled. A code then
 * goes through exchangeCodeForToken(), which, like refreshAccessToken(), builds a form, sends it
 * with postToken() and saves the answer with storeTokens(). Failures travel back as OAuthError
 * values.
 */
#include "transport/gmail/google_oauth_service.h"

#include "platform/json.h"
#include "platform/log.h"
#include "platform/secret_store.h"
#include "platform/timing.h"
#include "platform/user_defaults.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroNetworkReply>
#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QUrlQuery>
#include <QtConcurrent/QtConcurrent>

namespace orvelle {

namespace {

constexpr int requestTimeoutMs = 60000;

// `bytes` must be a multiple of 4, because the buffer starts uninitialized and is filled in whole
// 32-bit words. 24 bytes take 6 words and give 32 base64url characters, with no padding to strip.
QString randomToken(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(raw.data()), bytes / 4);
    return QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// A space becomes %20, not '+'. The pair ("scope", "a b") gives "scope=a%20b", and an empty list
// gives an empty body.
QByteArray formEncode(const QList<QPair<QString, QString>> &pairs)
{
    QByteArray out;
    for (const auto &[key, value] : pairs) {
        if (!out.isEmpty())
            out += '&';
        // application/x-www-form-urlencoded: everything but unreserved characters is escaped.
        out += QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
    }
    return out;
}

// Query and fragment are left out of the comparison, since the query carries the answer. With an
// address such as com.pellor:/oauth/callback both hosts are empty and both ports are -1, so scheme
// and path decide. The path must match in case too.
bool sameRedirectTarget(const QUrl &a, const QUrl &b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && a.port() == b.port() && a.path() == b.path();
}

} // namespace

// The instance is built on first use and never deleted. Settings are read only at that moment, so
// a value changed in the defaults later does not reach it; the setters do.
GoogleOAuthService &GoogleOAuthService::shared()
{
    static GoogleOAuthService *instance = [] {
        GoogleOAuthSettings settings;
        UserDefaults &defaults = UserDefaults::standard();
        // A missing or empty entry leaves the built-in default in place.
        const auto read = [&defaults](const char *key, QString &into) {
            if (const auto v = defaults.stringForKey(QLatin1String(key)); v && !v->isEmpty())
                into = *v;
        };
        read(GoogleOAuthSettings::authorizationEndpointKey, settings.authorizationEndpoint);
        read(GoogleOAuthSettings::tokenEndpointKey, settings.tokenEndpoint);
        read(GoogleOAuthSettings::clientIdKey, settings.clientId);
        read(GoogleOAuthSettings::clientSecretKey, settings.clientSecret);
        return new GoogleOAuthService(settings, SecretStore::shared());
    }();
    return *instance;
}

// Without a network manager the service creates one as its own child. One passed in stays the
// caller's and must outlive the requests.
GoogleOAuthService::GoogleOAuthService(GoogleOAuthSettings settings, std::shared_ptr<SecretStore> secrets,
                                       QNetworkAccessManager *network, QObject *parent)
    : QObject(parent), m_settings(std::move(settings)), m_secrets(std::move(secrets)),
      m_network(network ? network : new QNetworkAccessManager(this))
{
}

GoogleOAuthService::~GoogleOAuthService() = default;

// Set the outcome before calling this: the signal carries no data, and the woken coroutine looks
// only at its record.
void GoogleOAuthService::notifyRedirect()
{
    // Queued, so the waiting authorization resumes outside the caller's stack.
    QMetaObject::invokeMethod(this, &GoogleOAuthService::redirectHandled, Qt::QueuedConnection);
}

QStringList GoogleOAuthService::scopes()
{
    return {QStringLiteral("https://www.googleapis.com/auth/gmail.readonly"),
            QStringLiteral("https://www.googleapis.com/auth/gmail.send"),
            QStringLiteral("https://www.googleapis.com/auth/gmail.modify")};
}

// The SHA-256 digest has 32 bytes, which gives 43 base64url characters without padding. toLatin1()
// loses nothing as long as the verifier is ASCII, as randomToken() makes it.
QString GoogleOAuthService::codeChallengeFor(const QString &verifier)
{
    const QByteArray digest = QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

std::optional<QUrl> GoogleOAuthService::authorizationUrl(const QString &state, const QString &codeChallenge) const
{
    QUrl url(m_settings.authorizationEndpoint, QUrl::StrictMode);
    // Strict parsing still accepts relative addresses, so scheme and host are checked separately.
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return std::nullopt;
    QUrlQuery query;
    // access_type=offline asks Google for a refresh token, and prompt=consent makes it issue one
    // again for an account that has already agreed. Without them refreshAccessToken() could find
    // nothing stored.
    const QList<QPair<QString, QString>> items = {
        {QStringLiteral("client_id"), m_settings.clientId},
        {QStringLiteral("redirect_uri"), m_settings.redirectURI},
        {QStringLiteral("response_type"), QStringLiteral("code")},
        {QStringLiteral("scope"), scopes().join(QLatin1Char(' '))},
        {QStringLiteral("access_type"), QStringLiteral("offline")},
        {QStringLiteral("prompt"), QStringLiteral("consent")},
        {QStringLiteral("state"), state},
        {QStringLiteral("code_challenge"), codeChallenge},
        {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
    };
    // Encode every value fully so '&', '=', '+' and spaces survive as data.
    QString encoded;
    for (const auto &[k, v] : items) {
        if (!encoded.isEmpty())
            encoded += QLatin1Char('&');
        encoded += QString::fromLatin1(QUrl::toPercentEncoding(k)) + QLatin1Char('=')
            + QString::fromLatin1(QUrl::toPercentEncoding(v));
    }
    // Replaces any query already present in the configured endpoint.
    url.setQuery(encoded, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

GoogleOAuthService::Reply<OAuthTokenResponse> GoogleOAuthService::authorize(std::chrono::milliseconds timeout)
{
    // Ends an older attempt first; its coroutine holds its own record and would otherwise wait on
    // after m_pending is replaced.
    cancelAuthorization();
    // Shared between this coroutine and m_pending, so the outcome stays readable after
    // handleRedirect() has cleared the member.
    auto pending = std::make_shared<PendingAuthorization>();
    pending->state = randomToken(24);
    pending->verifier = randomToken(48); // 64 characters, within RFC 7636's 43..128
    const auto url = authorizationUrl(pending->state, codeChallengeFor(pending->verifier));
    if (!url)
        co_return OAuthError::make(OAuthError::Kind::invalidURL);
    // Registered before the browser opens, because handleRedirect() turns away a redirect that
    // finds nothing pending.
    m_pending = pending;
    if (m_browser)
        m_browser->openUrl(*url);
    else
        log::warning("⚠️", "GoogleOAuth", QStringLiteral("没有可用的浏览器打开授权页面"));

    QPointer<GoogleOAuthService> self(this);
    // The signal says only that some attempt has ended. When a second authorize() cancels the
    // first, the queued signal can wake both; the second finds its own outcome still empty and
    // waits again.
    while (!pending->outcome) {
        const bool fired = co_await timing::SignalWait(this, &GoogleOAuthService::redirectHandled, timeout);
        // The service may have been destroyed during the wait, so this comes before any use of a
        // member.
        if (!self)
            co_return OAuthError::make(OAuthError::Kind::cancelled);
        // An outcome may already be set while its queued signal is still on the way; it then wins
        // over the timeout.
        if (!fired && !pending->outcome) {
            // Forgets the attempt, so that a late redirect is refused.
            if (m_pending == pending)
                m_pending.reset();
            co_return OAuthError::make(OAuthError::Kind::timedOut);
        }
    }
    if (!pending->outcome->ok())
        co_return pending->outcome->error();
    // The verifier must be the one whose challenge went into the address, or the server refuses
    // the code.
    co_return co_await exchangeCodeForToken(pending->outcome->value(), pending->verifier);
}

bool GoogleOAuthService::handleRedirect(const QUrl &url)
{
    if (!m_pending || !sameRedirectTarget(url, QUrl(m_settings.redirectURI)))
        return false;
    const QUrlQuery query(url);
    // Taken out before the answer is examined, so each attempt accepts one redirect. A repeated
    // one finds m_pending null and returns false.
    auto pending = m_pending;
    m_pending.reset();
    // Checked before anything else in the query is used, so an error answer without the right
    // state also counts as a mismatch.
    if (query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded) != pending->state) {
        log::warning("⚠️", "GoogleOAuth", QStringLiteral("授权回调的 state 不匹配，已拒绝"));
        pending->outcome = Result<QString, OAuthError>(OAuthError::make(OAuthError::Kind::stateMismatch));
        notifyRedirect();
        return false;
    }
    if (query.hasQueryItem(QStringLiteral("error"))) {
        pending->outcome = Result<QString, OAuthError>(OAuthError::make(
            OAuthError::Kind::authorizationDenied, query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded)));
    } else {
        // Decoded here because formEncode() escapes it again: "4%2Fab" becomes "4/ab" and is sent
        // as "4%2Fab". Left encoded, it would go out as "4%252Fab".
        const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
        if (code.isEmpty())
            pending->outcome = Result<QString, OAuthError>(OAuthError::make(OAuthError::Kind::tokenExchangeFailed));
        else
            pending->outcome = Result<QString, OAuthError>(code);
    }
    notifyRedirect();
    // True for a denial or a missing code as well: the redirect belonged to this attempt, and
    // authorize() reports the failure.
    return true;
}

// Acts only while the redirect is awaited. Once handleRedirect() has cleared m_pending, a running
// token exchange continues.
void GoogleOAuthService::cancelAuthorization()
{
    if (!m_pending)
        return;
    auto pending = m_pending;
    m_pending.reset();
    pending->outcome = Result<QString, OAuthError>(OAuthError::make(OAuthError::Kind::cancelled));
    notifyRedirect();
}

GoogleOAuthService::Reply<OAuthTokenResponse> GoogleOAuthService::postToken(QList<QPair<QString, QString>> form)
{
    const QUrl url(m_settings.tokenEndpoint, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        co_return OAuthError::make(OAuthError::Kind::invalidURL);
    QNetworkRequest request(url);
    request.setTransferTimeout(requestTimeoutMs);
    request.setRawHeader("Content-Type", "application/x-www-form-urlencoded");
    QNetworkReply *reply = m_network->post(request, formEncode(form));
    co_await qCoro(reply).waitForFinished();
    // Frees the reply on every return path below; deleteLater() leaves the deletion to the event
    // loop.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> guard(reply, [](QNetworkReply *r) { r->deleteLater(); });

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A status is present whenever an HTTP answer arrived, even when Qt also sets an error for it.
    // A 400 for an expired code therefore ends as tokenExchangeFailed, while a failed host lookup
    // ends as transportFailed.
    if (!status.isValid() && reply->error() != QNetworkReply::NoError)
        co_return OAuthError::make(OAuthError::Kind::transportFailed, reply->errorString());
    if (status.toInt() != 200)
        co_return OAuthError::make(OAuthError::Kind::tokenExchangeFailed);
    QString why;
    const auto object = json::parseObject(reply->readAll(), &why);
    if (!object)
        co_return OAuthError::make(OAuthError::Kind::decodingFailed, why);
    auto tokens = OAuthTokenResponse::fromJson(*object, &why);
    if (!tokens)
        co_return OAuthError::make(OAuthError::Kind::decodingFailed, why);
    co_return std::move(*tokens);
}

// Gives nullopt on success. The work runs on a pool thread with its own copies of the store
// pointer and the tokens, so it touches no member of the service.
QCoro::Task<std::optional<OAuthError>> GoogleOAuthService::storeTokens(OAuthTokenResponse tokens)
{
    auto secrets = m_secrets;
    if (!secrets)
        co_return OAuthError::make(OAuthError::Kind::secretStoreFailed, QStringLiteral("no secret store"));
    auto saving = QtConcurrent::run([secrets, tokens]() -> QString {
        SecretStatus s = secrets->store(QLatin1String(secretService), QLatin1String(accessTokenAccount),
                                        tokens.accessToken.toUtf8(), QStringLiteral("Orvelle Google access token"));
        if (!s.ok())
            return s.error;
        // An answer without a refresh token leaves the stored one untouched, which keeps later
        // refreshes working.
        if (tokens.refreshToken) {
            s = secrets->store(QLatin1String(secretService), QLatin1String(refreshTokenAccount),
                               tokens.refreshToken->toUtf8(), QStringLiteral("Orvelle Google refresh token"));
            if (!s.ok())
                return s.error;
        }
        return {};
    });
    const QString failure = co_await saving;
    if (!failure.isEmpty())
        co_return OAuthError::make(OAuthError::Kind::secretStoreFailed, failure);
    co_return std::nullopt;
}

GoogleOAuthService::Reply<OAuthTokenResponse> GoogleOAuthService::exchangeCodeForToken(QString code,
                                                                                       QString codeVerifier)
{
    QList<QPair<QString, QString>> form;
    form.append({QStringLiteral("code"), code});
    form.append({QStringLiteral("client_id"), m_settings.clientId});
    form.append({QStringLiteral("client_secret"), m_settings.clientSecret});
    // Must equal the redirect_uri of the authorization request, so the setting must not change
    // between the two steps.
    form.append({QStringLiteral("redirect_uri"), m_settings.redirectURI});
    form.append({QStringLiteral("grant_type"), QStringLiteral("authorization_code")});
    if (!codeVerifier.isEmpty())
        form.append({QStringLiteral("code_verifier"), codeVerifier});
    QPointer<GoogleOAuthService> self(this);
    auto tokens = co_await postToken(form);
    // With the service gone, the tokens are returned without being stored, since storeTokens()
    // needs its members.
    if (!tokens || !self)
        co_return tokens;
    // Tokens that could not be saved count as a failure, although the server has issued them.
    if (const auto failed = co_await storeTokens(*tokens))
        co_return *failed;
    co_return tokens;
}

GoogleOAuthService::Reply<QString> GoogleOAuthService::refreshAccessToken()
{
    auto secrets = m_secrets;
    if (!secrets)
        co_return OAuthError::make(OAuthError::Kind::secretStoreFailed, QStringLiteral("no secret store"));
    auto reading = QtConcurrent::run(
        [secrets] { return secrets->read(QLatin1String(secretService), QLatin1String(refreshTokenAccount)); });
    const SecretReadResult stored = co_await reading;
    // A store that cannot be read is kept apart from one that holds no token: only the latter,
    // missingRefreshToken, means that the user has to authorize again.
    if (stored.failed())
        co_return OAuthError::make(OAuthError::Kind::secretStoreFailed, stored.error);
    if (!stored.found())
        co_return OAuthError::make(OAuthError::Kind::missingRefreshToken);
    QPointer<GoogleOAuthService> self(this);
    QList<QPair<QString, QString>> form;
    form.append({QStringLiteral("refresh_token"), stored.text()});
    form.append({QStringLiteral("client_id"), m_settings.clientId});
    form.append({QStringLiteral("client_secret"), m_settings.clientSecret});
    form.append({QStringLiteral("grant_type"), QStringLiteral("refresh_token")});
    auto tokens = co_await postToken(form);
    if (!tokens)
        co_return tokens.error();
    if (!self)
        co_return OAuthError::make(OAuthError::Kind::cancelled);
    // Saves the new access token, and a new refresh token too if the server sent one.
    if (const auto failed = co_await storeTokens(*tokens))
        co_return *failed;
    co_return tokens->accessToken;
}

} // namespace orvelle
