#pragma once
// A loopback local model server: "/api/generate", "/api/tags", "/api/pull", "/v1/chat/completions"
// (any ".../chat/completions") and a native DashScope path (".../api/v1/services/..."). It checks
// requests the way real servers do (JSON content type, the body fields each path needs, the key
// when one is set) and answers with fixed texts, a model listing and a download stream; any path
// can be given its own answer instead (status, delay, stall, stream of lines).
#include "loopback_http_server.h"

#include <QHash>
#include <QJsonObject>
#include <QList>

namespace orvelle::test {

class FakeLocalModelServer
{
public:
    FakeLocalModelServer();

    QString base() const { return server.baseUrl(); }
    // A native DashScope address on this server.
    QString nativeDashScopeURL() const;
    // When set, requests without "Authorization: Bearer <key>" get 401.
    void setKey(const QString &key) { m_key = key; }
    // Answers requests to `path` with `response` instead of the built-in answer.
    void setResponse(const QString &path, const HttpResponse &response) { m_overrides.insert(path, response); }
    void clearResponses() { m_overrides.clear(); }

    // A 200 download stream, one chunk per entry, `delayMs` before each; counts the chunks sent.
    HttpResponse pullStream(const QList<QByteArray> &chunks, int delayMs = 0);
    int pullChunksSent() const { return m_pullChunksSent; }

    QList<HttpRequest> requestsTo(const QString &path) const;
    QJsonObject lastBody() const;

    QString generateText = QStringLiteral("generated");
    QString chatText = QStringLiteral("chatted");
    QString nativeText = QStringLiteral("native");
    QJsonObject models;

    LoopbackHttpServer server;

private:
    HttpResponse handle(const HttpRequest &request);

    QString m_key;
    QHash<QString, HttpResponse> m_overrides;
    int m_pullChunksSent = 0;
};

} // namespace orvelle::test
