#pragma once
// The gateway's browser login: a device code and a pair token made from the system's secure
// random source, the login page address that carries both (the gateway's contract), the
// browser-status address (which never carries the token) and one status request authenticated by
// the token, with its reply decoded. The gateway's web base must be https; plain http is accepted
// only for a loopback host (a local stand-in). The token never reaches a log line or a text.
// Main thread for fetchStatus; the rest is pure.
#include "platform/result.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QUrl>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace orvelle {

// Random bytes of the operating system (getrandom(2)); tests install a fixed source.
class RandomSource
{
public:
    virtual ~RandomSource() = default;
    // None when the system could not give them.
    virtual std::optional<QByteArray> bytes(int count) = 0;
    static RandomSource &system();
};

// Opens an address in the user's browser; the desktop layer installs the implementation.
class UrlOpener
{
public:
    virtual ~UrlOpener() = default;
    virtual void open(const QUrl &url) = 0;
};

struct NimbrelBrowserLoginError {
    enum class Case { httpFailed, invalidURL, invalidResponse, randomFailed };
    Case kind = Case::invalidResponse;
    int statusCode = 0;
    QString description() const;
    bool operator==(const NimbrelBrowserLoginError &) const = default;
};

namespace NimbrelBrowserLoginConnector {

inline const QString alphabet = QStringLiteral("ABCDEFGHJKLMNPQRSTUVWXYZ23456789");
constexpr int statusTimeoutMs = 12'000;

struct LoginRequest {
    QString code;
    QString pairToken;
    QUrl url;
    bool operator==(const LoginRequest &) const = default;
};

enum class LoginState { pending, connected, expired, unknown };

struct StatusData {
    QString status = QStringLiteral("unknown");
    std::optional<QString> apiKey;
};

// The gateway's web base (scheme and host). Set at start-up; tests point it at a loopback server.
void setWebBase(const QString &base);
QString webBase();

QChar codeCharacter(quint8 byte);
Result<LoginRequest, NimbrelBrowserLoginError> makeRequest(RandomSource &random);
Result<QUrl, NimbrelBrowserLoginError> loginURL(const QString &code, const QString &pairToken);
Result<QUrl, NimbrelBrowserLoginError> apiURL(const QString &path);
Result<QUrl, NimbrelBrowserLoginError> statusURL(const QString &code);
// A JSON object wrapped in "data" or bare; an error text when the body is no JSON object.
Result<StatusData, QString> decodeStatus(const QByteArray &body);
LoginState loginState(const QString &status);

struct StatusReply {
    LoginState state = LoginState::unknown;
    std::optional<QString> apiKey;
};
// One status request. `abort`, when given, receives the reply so the caller can abort it.
QCoro::Task<Result<StatusReply, QString>> fetchStatus(LoginRequest request, QNetworkAccessManager &network,
                                                      std::function<void(QNetworkReply *)> started = {});

} // namespace NimbrelBrowserLoginConnector

} // namespace orvelle
