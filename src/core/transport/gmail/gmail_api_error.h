#pragma once
// Errors of the Gmail REST client and the Google OAuth client, each with its readable text.
#include <QString>

namespace orvelle {

struct GmailAPIError {
    enum class Kind {
        requestFailed,   // HTTP status other than 200 (0: not an HTTP response)
        missingToken,    // no access token held; nothing was sent
        invalidResponse, // not an HTTP response, or the address could not be formed
        decodeError,
        transportFailed, // the HTTP client's own failure (connection, time-out), its text in detail
        decodingFailed,  // the body did not decode as the expected model, the decoder's text in detail
    };
    Kind kind = Kind::invalidResponse;
    int statusCode = 0;
    QString detail;

    static GmailAPIError requestFailed(int status) { return {Kind::requestFailed, status, {}}; }
    static GmailAPIError missingToken() { return {Kind::missingToken, 0, {}}; }
    static GmailAPIError invalidResponse() { return {Kind::invalidResponse, 0, {}}; }
    static GmailAPIError transportFailed(const QString &text) { return {Kind::transportFailed, 0, text}; }
    static GmailAPIError decodingFailed(const QString &text) { return {Kind::decodingFailed, 0, text}; }

    QString description() const;
};

struct OAuthError {
    enum class Kind {
        notImplemented,
        invalidURL,
        tokenExchangeFailed,
        stateMismatch,       // the redirect's state is not the one this client sent
        authorizationDenied, // the provider redirected with an error
        timedOut,            // no redirect arrived in time
        cancelled,
        missingRefreshToken,
        transportFailed,
        decodingFailed,
        secretStoreFailed,
    };
    Kind kind = Kind::invalidURL;
    QString detail;

    static OAuthError make(Kind kind, const QString &detail = {}) { return {kind, detail}; }
    QString description() const;
};

} // namespace orvelle
