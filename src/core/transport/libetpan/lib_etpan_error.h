#pragma once
// Error of the IMAP and SMTP session layer, domain "LibEtPanError": code -1 for failures the session
// finds itself, otherwise libetpan's numeric IMAP or SMTP result code, always with its description.
// A failed SMTP connect also carries a failure reason; userInfo() gives the dictionary form with
// the key "LibEtPanErrorCode" for it. `cause` says what went wrong as far as the session can tell
// and `serverText` keeps the server's own words (its last response line) when it sent any; the
// connection test tells the user from these. Plain value, any thread.
#include <QString>
#include <QVariantMap>
#include <optional>
#include <utility>
#include <variant>

namespace orvelle {

struct LibEtPanError {
    enum class Cause {
        other,
        hostNotFound,            // the host name did not resolve
        refused,                 // nothing listening at host:port
        unreachable,             // no route, or the network is down
        timedOut,                // no answer within the timeout
        proxy,                   // the configured proxy failed
        notMailServer,           // the peer did not greet as the protocol's server
        greetingRejected,        // the server greeted with a refusal
        tlsHandshake,            // TLS could not be set up (or STARTTLS was refused)
        certificateUntrusted,    // the chain does not lead to a trusted root
        certificateHostMismatch, // the certificate names another host
        certificateExpired,      // the certificate has expired or is not valid yet
        credentialsRejected,     // user name or password refused
        noUsableLogin,           // the server offers no password login we may use
        plainTextRefused,        // we will not send the password unencrypted
        connectionLost,          // the connection broke off during the exchange
    };

    static constexpr const char *domain = "LibEtPanError";
    static constexpr const char *codeKey = "LibEtPanErrorCode";

    int code = -1;
    QString description;
    QString failureReason; // SMTP connect only
    bool hasCodeKey = false; // SMTP connect only
    Cause cause = Cause::other;
    QString serverText;

    static LibEtPanError session(const QString &description, Cause cause = Cause::other)
    {
        LibEtPanError e;
        e.description = description;
        e.cause = cause;
        return e;
    }
    static LibEtPanError library(int code, const QString &description, Cause cause = Cause::other)
    {
        LibEtPanError e;
        e.code = code;
        e.description = description;
        e.cause = cause;
        return e;
    }
    // A stream that hit its deadline reports the timeout in its text.
    bool isTimeout() const { return timedOut; }
    bool timedOut = false;

    QVariantMap userInfo() const;
};

// Value or error; T = std::monostate for operations that only succeed or fail.
template <typename T>
class LibEtPanResult
{
public:
    LibEtPanResult(T value) : m_data(std::move(value)) {}
    LibEtPanResult(LibEtPanError error) : m_data(std::move(error)) {}

    bool ok() const { return m_data.index() == 0; }
    explicit operator bool() const { return ok(); }
    const T &value() const { return std::get<0>(m_data); }
    T &value() { return std::get<0>(m_data); }
    const T &operator*() const { return value(); }
    const T *operator->() const { return &value(); }
    const LibEtPanError &error() const { return std::get<1>(m_data); }

private:
    std::variant<T, LibEtPanError> m_data;
};

using LibEtPanStatus = LibEtPanResult<std::monostate>;
inline LibEtPanStatus libEtPanOk() { return LibEtPanStatus(std::monostate{}); }

} // namespace orvelle
