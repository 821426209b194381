#pragma once
// OAuth 2.0 authorization-code flow for Google accounts, in the form for installed applications:
// PKCE with S256 (RFC 7636) and a random state checked on the redirect (RFC 6749 §10.12).
// authorize() opens the authorization address through the installed browser opener and waits
// for handleRedirect() to deliver the redirect; the code is then exchanged for tokens, which are
// kept only in the Secret Service. Endpoints, client id and client secret are settings (no secret
// is built in). Main thread only.
#include "platform/result.h"
#include "transport/gmail/gmail_api_error.h"
#include "transport/gmail/gmail_models.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <chrono>
#include <memory>

class QNetworkAccessManager;

namespace orvelle {

class SecretStore;

// Opens an address in the user's browser; the desktop layer installs the real one.
class OAuthBrowserOpener
{
public:
    virtual ~OAuthBrowserOpener() = default;
    virtual bool openUrl(const QUrl &url) = 0;
};

struct GoogleOAuthSettings {
    static constexpr const char *authorizationEndpointKey = "googleOAuthAuthorizationEndpoint";
    static constexpr const char *tokenEndpointKey = "googleOAuthTokenEndpoint";
    static constexpr const char *clientIdKey = "googleOAuthClientId";
    static constexpr const char *clientSecretKey = "googleOAuthClientSecret";

    QString authorizationEndpoint = QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth");
    QString tokenEndpoint = QStringLiteral("https://oauth2.googleapis.com/token");
    QString clientId;
    QString clientSecret;
    QString redirectURI = QStringLiteral("com.pellor:/oauth/callback");
};

class GoogleOAuthService : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *secretService = "com.pellor.email.oauth";
    static constexpr const char *refreshTokenAccount = "google.refresh_token";
    static constexpr const char *accessTokenAccount = "google.access_token";

    static GoogleOAuthService &shared();
    GoogleOAuthService(GoogleOAuthSettings settings, std::shared_ptr<SecretStore> secrets,
                       QNetworkAccessManager *network = nullptr, QObject *parent = nullptr);
    ~GoogleOAuthService() override;

    static QStringList scopes();
    QString clientId() const { return m_settings.clientId; }
    void setClientId(const QString &v) { m_settings.clientId = v; }
    QString clientSecret() const { return m_settings.clientSecret; }
    void setClientSecret(const QString &v) { m_settings.clientSecret = v; }
    QString redirectURI() const { return m_settings.redirectURI; }
    void setRedirectURI(const QString &v) { m_settings.redirectURI = v; }
    void setBrowserOpener(std::shared_ptr<OAuthBrowserOpener> opener) { m_browser = std::move(opener); }

    template <typename T>
    using Reply = QCoro::Task<Result<T, OAuthError>>;

    // Opens the browser and waits for the redirect (handleRedirect), then exchanges the code and
    // stores the tokens. A second authorize() cancels the first.
    Reply<OAuthTokenResponse> authorize(std::chrono::milliseconds timeout = std::chrono::minutes(10));
    // Delivers a redirect to redirectURI. Returns false when it is not for a pending authorization
    // (other address, no authorization waiting, wrong state); a wrong state also ends the wait.
    bool handleRedirect(const QUrl &url);
    void cancelAuthorization();

    // Exchanges a code (with the PKCE verifier of the authorization that produced it).
    Reply<OAuthTokenResponse> exchangeCodeForToken(QString code, QString codeVerifier = {});
    // Uses the stored refresh token for a new access token, which is stored too.
    Reply<QString> refreshAccessToken();

    // The authorization address for a state and PKCE challenge (exposed for tests).
    std::optional<QUrl> authorizationUrl(const QString &state, const QString &codeChallenge) const;
    static QString codeChallengeFor(const QString &verifier);

Q_SIGNALS:
    void redirectHandled();

private:
    struct PendingAuthorization {
        QString state;
        QString verifier;
        std::optional<Result<QString, OAuthError>> outcome; // code or failure
    };
    void notifyRedirect();
    Reply<OAuthTokenResponse> postToken(QList<QPair<QString, QString>> form);
    QCoro::Task<std::optional<OAuthError>> storeTokens(OAuthTokenResponse tokens);

    GoogleOAuthSettings m_settings;
    std::shared_ptr<SecretStore> m_secrets;
    QPointer<QNetworkAccessManager> m_network;
    std::shared_ptr<OAuthBrowserOpener> m_browser;
    std::shared_ptr<PendingAuthorization> m_pending;
};

} // namespace orvelle
