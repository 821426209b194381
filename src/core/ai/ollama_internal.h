#pragma once
// What the parts of OllamaService share: log lines, the request conventions and the body shape of
// a final URL. Internal to the ai library.
#include "ai/ai_error.h"
#include "ai/ai_network.h"
#include "platform/result.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <optional>

class QNetworkAccessManager;

namespace orvelle::ollama {

inline constexpr const char *kComponent = "OllamaService";
inline constexpr int kSuccessStatus = 200;
inline constexpr double kShortTimeoutSeconds = 10;

void info(const char *emoji, const QString &message);
void warning(const char *emoji, const QString &message);
void error(const char *emoji, const QString &message);

// A floating-point number the way the log lines show it: 5 → "5.0", 0.25 → "0.25".
QString seconds(double value);
// An endpoint as it may be logged: no user-info, query or fragment.
QString loggedEndpoint(const QString &endpoint);
// Reply bodies and object dumps in a log line: at most 200 characters.
QString excerpt(const QString &text);
QString compactJson(const QJsonObject &object);

enum class BodyShape { generate, chatCompletions, dashScopeNative };
// The body (and reading) a final request URL takes.
BodyShape shapeOfURL(const QUrl &url);

// The endpoint as passed with one trailing "/" removed and `path` appended; no trimming.
Result<QUrl, AIError> fixedPathURL(const QString &endpoint, const char *path);

std::optional<QByteArray> serialised(const QJsonObject &body);

struct HttpOutcome {
    std::optional<int> status; // none: not an HTTP reply
    QByteArray body;
};

// One whole request with the service's conventions: "Content-Type" on a POST, "Authorization"
// only for a key that is not empty, `timeoutSeconds` as the idle timeout.
QCoro::Task<Result<HttpOutcome, AIError>> send(QNetworkAccessManager &network, QUrl url, std::optional<QString> key,
                                               std::optional<QByteArray> postBody, double timeoutSeconds);
AIHeaderSet requestHeaders(const std::optional<QString> &key, bool jsonBody);
// GET <endpoint>/api/tags; a reply without an HTTP status is the service's invalid response.
QCoro::Task<Result<HttpOutcome, AIError>> getTags(QNetworkAccessManager &network, QString endpoint,
                                                  std::optional<QString> key, double timeoutSeconds);

} // namespace orvelle::ollama
