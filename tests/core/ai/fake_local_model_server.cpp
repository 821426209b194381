/*
 * Stands in for a local model server so that client code can be run against real HTTP. Each
 * request goes to handle(), which checks the key first, then looks for an answer the test has set
 * for that path, and only then applies the built-in checks and replies. The reply texts and the
 * model listing are public fields read at request time, so a test may change them between
 * requests. Requests are kept by the server and can be looked up afterwards by path.
 */
#include "fake_local_model_server.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace orvelle::test {

namespace {

// Must equal the path handle() compares against in full, which is why the URL given to tests is
// built from the same constant.
const QString kNativePath = QStringLiteral("/dashscope/api/v1/services/aigc/text-generation/generation");

HttpResponse failure(int status, const QString &why)
{
    return HttpResponse::json(QJsonDocument(QJsonObject{{QStringLiteral("error"), why}}).toJson(QJsonDocument::Compact),
                              status);
}

HttpResponse answer(const QJsonObject &o)
{
    return HttpResponse::json(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

} // namespace

FakeLocalModelServer::FakeLocalModelServer()
{
    // A default listing of two models; a test can replace the whole object before the client asks
    // for it.
    models = QJsonDocument::fromJson(
                 R"({"models":[{"name":"qwen2.5:7b","size":4683087332,"details":{"parameter_size":"7.6B"}},
                               {"name":"gemma2:2b","size":1629518495,"details":{"parameter_size":"2.6B"}}]})")
                 .object();
    // Set before listen(), so the first request already finds a handler. It captures this, so the
    // object must not move.
    server.setHandler([this](const HttpRequest &r) { return handle(r); });
    server.listen();
}

QString FakeLocalModelServer::nativeDashScopeURL() const
{
    return base() + kNativePath;
}

HttpResponse FakeLocalModelServer::pullStream(const QList<QByteArray> &chunks, int delayMs)
{
    HttpResponse r;
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/x-ndjson")));
    r.chunks = chunks;
    r.chunkDelayMs = delayMs;
    // The chunk passes through unchanged; the hook is there to count. The counter runs on over all
    // streams and is never reset, so compare differences when one server sends several. As it
    // captures this, the response must not be used after this object is gone.
    r.stampChunk = [this](const QByteArray &chunk) {
        ++m_pullChunksSent;
        return chunk;
    };
    return r;
}

// Matches the path exactly and returns copies in the order the server holds them; the list is
// empty if there were none.
QList<HttpRequest> FakeLocalModelServer::requestsTo(const QString &path) const
{
    QList<HttpRequest> out;
    for (const HttpRequest &r : server.requests())
        if (r.path == path)
            out.append(r);
    return out;
}

// Needs at least one earlier request, whatever its path.
QJsonObject FakeLocalModelServer::lastBody() const
{
    return QJsonDocument::fromJson(server.requests().last().body).object();
}

HttpResponse FakeLocalModelServer::handle(const HttpRequest &request)
{
    if (!m_key.isEmpty() && request.header("Authorization") != "Bearer " + m_key.toUtf8())
        return failure(401, QStringLiteral("invalid api key"));
    // Set answers come after the key check but before the checks of method and body, so they also
    // answer a GET or a broken body. They stay until replaced or cleared.
    if (const auto it = m_overrides.constFind(request.path); it != m_overrides.constEnd())
        return *it;

    const QString path = request.path;
    if (path == QLatin1String("/api/tags")) {
        if (request.method != "GET")
            return failure(405, QStringLiteral("method not allowed"));
        return answer(models);
    }
    if (request.method != "POST")
        return failure(404, QStringLiteral("not found"));
    if (!request.header("Content-Type").startsWith("application/json"))
        return failure(400, QStringLiteral("content type"));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return failure(400, QStringLiteral("invalid JSON"));
    const QJsonObject body = document.object();
    // Applies to every POST path, so even an unknown path gets 400 instead of 404 when "model" is
    // missing.
    if (!body.value(QLatin1String("model")).isString())
        return failure(400, QStringLiteral("model is required"));

    if (path == QLatin1String("/api/generate")) {
        // "messages" belongs to the chat paths; refusing it here shows up a client that mixes the
        // two body shapes.
        if (!body.value(QLatin1String("prompt")).isString() || body.contains(QLatin1String("messages")))
            return failure(400, QStringLiteral("prompt is required"));
        return answer({{QStringLiteral("model"), body.value(QLatin1String("model"))},
                       {QStringLiteral("response"), generateText},
                       {QStringLiteral("done"), true}});
    }
    if (path == QLatin1String("/api/pull")) {
        // Comparing with a JSON true refuses a missing field as well as the text "true".
        if (body.value(QLatin1String("stream")) != QJsonValue(true))
            return failure(400, QStringLiteral("stream expected"));
        return pullStream({"{\"status\":\"pulling manifest\"}\n", "{\"status\":\"success\"}\n"});
    }
    if (path.endsWith(QLatin1String("/chat/completions"))) {
        // "prompt" and "input" belong to the other request shapes, so a body carrying either was
        // built for the wrong path.
        if (!body.value(QLatin1String("messages")).isArray() || body.contains(QLatin1String("prompt")) ||
            body.contains(QLatin1String("input")))
            return failure(400, QStringLiteral("messages is required"));
        return answer({{QStringLiteral("choices"),
                        QJsonArray{QJsonObject{{QStringLiteral("message"),
                                                QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")},
                                                            {QStringLiteral("content"), chatText}}}}}}});
    }
    if (path == kNativePath) {
        if (!body.value(QLatin1String("input")).toObject().value(QLatin1String("messages")).isArray() ||
            body.contains(QLatin1String("messages")))
            return failure(400, QStringLiteral("input.messages is required"));
        return answer({{QStringLiteral("output"), QJsonObject{{QStringLiteral("text"), nativeText}}}});
    }
    return failure(404, QStringLiteral("not found"));
}

} // namespace orvelle::test
