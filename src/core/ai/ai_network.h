#pragma once
// The HTTP plumbing every AI request shares: one QNetworkAccessManager for the subsystem (main
// thread), requests with an idle timeout and same-origin redirects only, and the mapping of a
// failed reply to an AIError whose text carries no URL query, user-info or header value.
#include "ai/ai_error.h"

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
struct QJsonParseError;

namespace orvelle {

// Header name → value. Values may hold an API key: never log them.
using AIHeaderSet = QMap<QString, QString>;

namespace ai {

// Created on first use, owned by the application object; main thread only. Proxies come from the
// environment, loopback hosts always go direct; the mail proxy is never used.
QNetworkAccessManager &sharedNetwork();
// Sets up `manager` the way the shared one is (proxy choice, redirects); for tests and benchmarks
// that bring their own manager.
void configureNetwork(QNetworkAccessManager &manager);

// `timeoutSeconds` is an idle timeout: a transfer that keeps moving never expires. Values that are
// not positive fall back to 60 seconds.
QNetworkRequest makeRequest(const QUrl &url, const AIHeaderSet &headers, double timeoutSeconds);

// Whether the reply failed below HTTP (no connection, timeout, cut body, refused redirect) rather
// than with an HTTP status.
bool failedInTransport(const QNetworkReply &reply);
// Whether a finished reply brought fewer body bytes than its Content-Length announced (Qt can miss
// a connection closed mid-body), judged from `received` body bytes.
bool bodyCutShort(const QNetworkReply &reply, qint64 received);
AIError bodyCutShortError();
// The transport error of a failed reply, its text redacted.
AIError transportError(const QNetworkReply &reply);
// The HTTP status, none when the reply is not an HTTP response.
std::optional<int> httpStatus(const QNetworkReply &reply);
// Retry-After of the reply in seconds from now: delta-seconds or an HTTP date (RFC 9110 §10.2.3);
// none when absent or unreadable; a date in the past gives 0.
std::optional<int> retryAfterSeconds(const QNetworkReply &reply);
std::optional<int> retryAfterSeconds(const QByteArray &value, const QDateTime &now);

// The JSON decoder's own failure.
AIError jsonDecoderError(const QJsonParseError &error);

// Deletes a reply from the event loop (a reply may not be deleted inside its own signals).
struct ReplyDeleter {
    void operator()(QNetworkReply *reply) const;
};
using ReplyPointer = std::unique_ptr<QNetworkReply, ReplyDeleter>;

// An http or https URL with a host; anything else is an invalid endpoint.
std::optional<QUrl> requestURL(const QString &text);

// Strict UTF-8 (invalid or cut sequences fail).
std::optional<QString> decodeUtf8(const QByteArray &bytes);

} // namespace ai
} // namespace orvelle
