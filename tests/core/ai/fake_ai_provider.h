#pragma once
// A loopback AI provider that speaks the five request families (chat completions, Anthropic
// messages, Gemini generateContent, native DashScope, Ollama generate/chat), checks requests the
// way the real services do (wrong paths, missing headers or keys, unknown fields → 400/401/404)
// and answers whole, streamed, rate-limited, failing, slow, stalled, truncated or malformed.
#include "loopback_http_server.h"

#include <QJsonObject>
#include <QStringList>

namespace orvelle::test {

class FakeAIProvider
{
public:
    enum class Mode { normal, tooManyRequests, serverError, internalError, slow, stalled, truncated, malformed };

    FakeAIProvider();

    QString base() const { return server.baseUrl(); }
    void setKey(const QString &key) { m_key = key; }
    void setMode(Mode mode) { m_mode = mode; }
    // The answer: whole replies join the pieces, streams send one event per piece.
    void setPieces(const QStringList &pieces) { m_pieces = pieces; }
    void setDelayMs(int ms) { m_delayMs = ms; }
    // How many events a stalled stream sends before it holds the connection open (default 1: the
    // opening event of a chat stream, before any piece; 0 sends not even the head).
    void setStallAfterPieces(int count) { m_stallAfter = count; }
    // Sent as Retry-After with the 429 and 503 answers (none when empty).
    void setRetryAfter(const QByteArray &value) { m_retryAfter = value; }
    void setModels(const QJsonObject &listing) { m_models = listing; }

    // Why the last request was refused (empty when it was accepted).
    QString lastRejection() const { return m_rejection; }
    const HttpRequest &lastRequest() const { return server.requests().last(); }
    QJsonObject lastBody() const;

    LoopbackHttpServer server;

private:
    HttpResponse handle(const HttpRequest &request);
    HttpResponse reject(int status, const QString &why);
    HttpResponse answer(const QByteArray &whole, const QList<QByteArray> &events, bool stream,
                        const QByteArray &contentType);

    QString m_key;
    Mode m_mode = Mode::normal;
    QStringList m_pieces{QStringLiteral("Hel"), QStringLiteral("lo")};
    int m_delayMs = 20;
    int m_stallAfter = 1;
    QJsonObject m_models;
    QString m_rejection;
    QByteArray m_retryAfter;
};

} // namespace orvelle::test
