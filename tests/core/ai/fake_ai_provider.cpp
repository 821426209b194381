/*
 * Answers AI client requests over loopback as several provider families would. The constructor
 * installs the handler and starts the server, after which each request goes through handle(),
 * which picks the family from the path and then checks method, key and body in the style of that
 * family. A request that fails a check leaves through reject(), which also stores the reason for
 * the test to read. One that passes has its reply built both as a whole body and as a list of
 * stream events, and answer() picks between them and bends the result to the current mode.
 * Settings are read while a request is handled, so a test must set them before it sends.
 */
#include "fake_ai_provider.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

namespace orvelle::test {

namespace {

// The compact form has no line breaks, so an object fits on one "data:" line or one NDJSON line.
QByteArray compact(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Takes a non-empty list whose entries have the role user or assistant, or system when allowSystem
// is set. A missing value is not an array and fails like an empty list.
bool validChatMessages(const QJsonValue &value, bool allowSystem)
{
    const QJsonArray list = value.toArray();
    if (!value.isArray() || list.isEmpty())
        return false;
    for (const QJsonValue &m : list) {
        const QString role = m.toObject().value(QLatin1String("role")).toString();
        if (role != QLatin1String("user") && role != QLatin1String("assistant") &&
            !(allowSystem && role == QLatin1String("system")))
            return false;
        // Only the presence of content is checked, so text, a list of parts or null all pass.
        if (!m.toObject().contains(QLatin1String("content")))
            return false;
    }
    return true;
}

} // namespace

FakeAIProvider::FakeAIProvider()
{
    // The handler is in place before listen(), so no request can arrive without one. It captures
    // this, so the provider must stay at the same address while its server runs.
    server.setHandler([this](const HttpRequest &r) { return handle(r); });
    server.listen();
}

QJsonObject FakeAIProvider::lastBody() const
{
    // Needs at least one request, since last() on an empty list is not allowed. A body that isn't
    // a JSON object gives an empty object.
    return QJsonDocument::fromJson(lastRequest().body).object();
}

// Refuses the current request and keeps the reason for lastRejection(). Here "error" is plain
// text, while the failures made by a mode in answer() nest a "message" object under it.
HttpResponse FakeAIProvider::reject(int status, const QString &why)
{
    m_rejection = why;
    return HttpResponse::json(compact({{QStringLiteral("error"), why}}), status);
}

// Turns an accepted request into the reply of the current mode. handle() calls this after its
// checks, so a malformed request is refused in every mode, and a failure made here leaves
// lastRejection() empty.
HttpResponse FakeAIProvider::answer(const QByteArray &whole, const QList<QByteArray> &events, bool stream,
                                    const QByteArray &contentType)
{
    HttpResponse r;
    r.headers.append({"Content-Type", stream ? contentType : QByteArray("application/json")});
    switch (m_mode) {
    case Mode::tooManyRequests:
    case Mode::serverError: {
        HttpResponse busy = m_mode == Mode::tooManyRequests
            ? HttpResponse::json(R"({"error":{"message":"rate limited"}})", 429)
            : HttpResponse::json(R"({"error":{"message":"overloaded"}})", 503);
        // Only the 429 and 503 answers carry Retry-After; the 500 below goes out without it.
        if (!m_retryAfter.isEmpty())
            busy.headers.append({"Retry-After", m_retryAfter});
        return busy;
    }
    case Mode::internalError:
        return HttpResponse::json(R"({"error":{"message":"internal"}})", 500);
    case Mode::malformed:
        // A whole reply is JSON that breaks off after an opening bracket. A streamed one is well
        // framed but useless: one event is not JSON, the other is a list where an object is
        // expected.
        if (!stream)
            return HttpResponse::json("{\"choices\": [", 200);
        r.chunks = {"data: {broken\n\n", "data: [1,2]\n\n"};
        return r;
    // The remaining modes start from the normal answer and change how it is sent further down.
    default:
        break;
    }
    if (stream)
        r.chunks = events;
    else
        r.body = whole;
    if (m_mode == Mode::slow) {
        r.chunkDelayMs = m_delayMs;
        r.sliceBytes = 8;
    } else if (m_mode == Mode::stalled) {
        // The count includes the opening events of a family, not just pieces. With 1, a chat
        // stream sends its role event and no text, an Anthropic stream sends message_start, and a
        // Gemini stream already sends its first piece. An Anthropic stream needs 3 to get one
        // piece out.
        if (stream) {
            r.chunks = events.mid(0, m_stallAfter);
            r.holdOpen = true;
            // Nothing at all: not even the head goes out.
            r.stall = m_stallAfter == 0;
        } else {
            r.stall = true;
        }
    } else if (m_mode == Mode::truncated) {
        // A announced length that never arrives.
        if (stream) {
            // Joining the events into one body gives a total size to cut against; the chunks must
            // go, or the reply would hold both.
            r.chunks.clear();
            r.body = events.join();
        }
        // Half the size, rounded down: a body of 101 bytes is cut after 50.
        r.cutAfterBytes = r.body.size() / 2;
    }
    return r;
}

HttpResponse FakeAIProvider::handle(const HttpRequest &request)
{
    // Cleared first, so lastRejection() speaks of this request only and is empty when it was
    // accepted.
    m_rejection.clear();
    const QString path = request.path;
    // Listing models is a GET, so it has to be handled before the POST check below. It doesn't
    // pass through answer(): apart from malformed and tooManyRequests, the modes have no effect
    // and the listing is sent as usual.
    if (path.endsWith(QLatin1String("/models")) && request.method == "GET") {
        if (!m_key.isEmpty() && request.header("authorization") != "Bearer " + m_key.toUtf8())
            return reject(401, QStringLiteral("bad key"));
        // A success status with nothing to parse, so the client's JSON decoder has to fail rather
        // than its status check.
        if (m_mode == Mode::malformed)
            return HttpResponse::json("", 200);
        // Plain text instead of JSON, which lets a test see the body repeated unchanged in the
        // client's error text.
        if (m_mode == Mode::tooManyRequests)
            return HttpResponse::json("slow down", 429);
        return HttpResponse::json(compact(m_models));
    }
    if (request.method != "POST")
        return reject(405, QStringLiteral("method"));
    // A prefix match, so "application/json; charset=utf-8" is accepted as well.
    if (!request.header("content-type").startsWith("application/json"))
        return reject(415, QStringLiteral("content type"));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return reject(400, QStringLiteral("body is not a JSON object"));
    const QJsonObject body = document.object();
    // The default pieces "Hel" and "lo" join to "Hello", so a whole reply and a full stream carry
    // the same text.
    const QString text = m_pieces.join(QString());
    // The blank line after the data ends the event; without it a reader would keep waiting for
    // more lines of the same event.
    const auto sse = [](const QJsonObject &o) -> QByteArray { return "data: " + compact(o) + "\n\n"; };

    if (path.endsWith(QLatin1String("/chat/completions")) || path.endsWith(QLatin1String("/text/chatcompletion_v2"))) {
        // The key is checked before the body, so a request with both wrong gets 401. With no key
        // set, any or no Authorization header passes.
        if (!m_key.isEmpty() && request.header("authorization") != "Bearer " + m_key.toUtf8())
            return reject(401, QStringLiteral("bad key"));
        if (!body.value(QLatin1String("model")).isString() ||
            !validChatMessages(body.value(QLatin1String("messages")), true))
            return reject(400, QStringLiteral("model and messages are required"));
        // A missing "stream" reads as false and gives a whole reply, unlike the Ollama branch
        // below.
        const bool stream = body.value(QLatin1String("stream")).toBool();
        QList<QByteArray> events;
        // The opening event has a role but no content, so a client must cope with a delta that
        // brings no text. With the default pieces the stream is this event, "Hel", "lo" and the
        // end marker.
        events.append(
            sse({{QStringLiteral("choices"),
                  QJsonArray{QJsonObject{{QStringLiteral("delta"),
                                          QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")}}}}}}}));
        for (const QString &p : m_pieces)
            events.append(sse(
                {{QStringLiteral("choices"),
                  QJsonArray{QJsonObject{{QStringLiteral("delta"), QJsonObject{{QStringLiteral("content"), p}}}}}}}));
        // The end marker is not JSON, so it is written out by hand instead of going through sse().
        events.append("data: [DONE]\n\n");
        const QJsonObject whole{
            {QStringLiteral("choices"),
             QJsonArray{QJsonObject{{QStringLiteral("message"),
                                     QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")},
                                                 {QStringLiteral("content"), text}}}}}}};
        return answer(compact(whole), events, stream, "text/event-stream");
    }

    if (path.endsWith(QLatin1String("/messages"))) {
        // Any other path ending in "/messages" is refused here, so a doubled prefix such as
        // "/v1/v1/messages" gets 404.
        if (path != QLatin1String("/v1/messages"))
            return reject(404, QStringLiteral("not found"));
        if (request.header("anthropic-version").isEmpty())
            return reject(400, QStringLiteral("anthropic-version header is required"));
        if (!m_key.isEmpty() && request.header("x-api-key") != m_key.toUtf8())
            return reject(401, QStringLiteral("invalid x-api-key"));
        // The system role is not allowed in the list for this family; system text belongs in the
        // top-level "system" field, which is checked below.
        if (!validChatMessages(body.value(QLatin1String("messages")), false))
            return reject(400, QStringLiteral("messages: roles must be user or assistant"));
        // QJsonValue reports numbers as double, so isDouble() accepts a whole number like 1024 and
        // refuses the text "1024".
        if (!body.value(QLatin1String("max_tokens")).isDouble() || !body.value(QLatin1String("model")).isString())
            return reject(400, QStringLiteral("max_tokens and model are required"));
        if (body.contains(QLatin1String("system")) && !body.value(QLatin1String("system")).isString())
            return reject(400, QStringLiteral("system must be text"));
        QList<QByteArray> events{
            "event: message_start\ndata: {\"type\":\"message_start\"}\n\n",
            "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0}\n\n"};
        // The event type stands both on the "event:" line and inside the data, so a client can go
        // by either.
        for (const QString &p : m_pieces)
            events.append("event: content_block_delta\n" +
                          sse({{QStringLiteral("type"), QStringLiteral("content_block_delta")},
                               {QStringLiteral("delta"),
                                QJsonObject{{QStringLiteral("type"), QStringLiteral("text_delta")},
                                            {QStringLiteral("text"), p}}}}));
        events.append("event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n");
        const QJsonObject whole{{QStringLiteral("content"),
                                 QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                                        {QStringLiteral("text"), text}}}}};
        return answer(compact(whole), events, body.value(QLatin1String("stream")).toBool(), "text/event-stream");
    }

    if (path.startsWith(QLatin1String("/v1beta/models/"))) {
        // This family asks for a stream through the method name at the end of the path, not
        // through a body field.
        const bool stream = path.endsWith(QLatin1String(":streamGenerateContent"));
        if (!stream && !path.endsWith(QLatin1String(":generateContent")))
            return reject(404, QStringLiteral("unknown method"));
        if (stream && request.query.queryItemValue(QStringLiteral("alt")) != QLatin1String("sse"))
            return reject(400, QStringLiteral("alt=sse expected"));
        // A wrong key gives 403 here, where the other families that check one give 401.
        if (!m_key.isEmpty() && request.header("x-goog-api-key") != m_key.toUtf8())
            return reject(403, QStringLiteral("API key not valid"));
        // Top-level fields outside this set are refused, which catches a body built for another
        // family: a "messages" field fails with 'Unknown name "messages": Cannot find field.'
        static const QSet<QString> known{QStringLiteral("contents"),
                                         QStringLiteral("generationConfig"),
                                         QStringLiteral("systemInstruction"),
                                         QStringLiteral("safetySettings"),
                                         QStringLiteral("tools"),
                                         QStringLiteral("toolConfig"),
                                         QStringLiteral("cachedContent")};
        for (const QString &key : body.keys())
            if (!known.contains(key))
                return reject(400, QStringLiteral("Unknown name \"") + key + QStringLiteral("\": Cannot find field."));
        if (!body.value(QLatin1String("contents")).isArray() ||
            body.value(QLatin1String("contents")).toArray().isEmpty())
            return reject(400, QStringLiteral("contents is required"));
        const auto candidate = [](const QString &t) {
            return QJsonObject{
                {QStringLiteral("candidates"),
                 QJsonArray{QJsonObject{
                     {QStringLiteral("content"),
                      QJsonObject{{QStringLiteral("role"), QStringLiteral("model")},
                                  {QStringLiteral("parts"), QJsonArray{QJsonObject{{QStringLiteral("text"), t}}}}}}}}}};
        };
        QList<QByteArray> events;
        // Events end with CRLF pairs, so a client that splits on LF alone would be caught out. No
        // closing event follows; the stream simply ends after the last piece.
        for (const QString &p : m_pieces)
            events.append("data: " + compact(candidate(p)) + "\r\n\r\n");
        return answer(compact(candidate(text)), events, stream, "text/event-stream");
    }

    if (path.startsWith(QLatin1String("/api/v1/services/"))) {
        if (!m_key.isEmpty() && request.header("authorization") != "Bearer " + m_key.toUtf8())
            return reject(401, QStringLiteral("InvalidApiKey"));
        const QJsonValue messages = body.value(QLatin1String("input")).toObject().value(QLatin1String("messages"));
        // A "messages" list at the top level is the chat completions shape, so it is refused even
        // when input.messages is also present.
        if (!validChatMessages(messages, true) || body.contains(QLatin1String("messages")))
            return reject(400, QStringLiteral("input.messages is required"));
        // Streaming is requested by a header for this family; a "stream" field in the body has no
        // effect.
        const bool stream = request.header("x-dashscope-sse") == "enable";
        // Each event below carries just its own piece and not the text so far, which fits only a
        // client that asked for incremental output.
        if (stream &&
            !body.value(QLatin1String("parameters")).toObject().value(QLatin1String("incremental_output")).toBool())
            return reject(400, QStringLiteral("incremental_output expected"));
        const auto output = [](const QString &t) {
            return QJsonObject{
                {QStringLiteral("output"),
                 QJsonObject{{QStringLiteral("choices"),
                              QJsonArray{QJsonObject{
                                  {QStringLiteral("message"),
                                   QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")},
                                               {QStringLiteral("content"),
                                                QJsonArray{QJsonObject{{QStringLiteral("text"), t}}}}}}}}}}}};
        };
        QList<QByteArray> events;
        int n = 0;
        // Ids count from 1. The colon-led status line is an SSE comment to skip, and "data:" has
        // no space after it, so a client must not insist on one.
        for (const QString &p : m_pieces)
            events.append("id:" + QByteArray::number(++n) +
                          "\nevent:result\n:HTTP_STATUS/200\ndata:" + compact(output(p)) + "\n\n");
        return answer(compact(output(text)), events, stream, "text/event-stream");
    }

    // These paths must match exactly, and no key is checked even when one is set.
    if (path == QLatin1String("/api/generate") || path == QLatin1String("/api/chat")) {
        const bool chat = path == QLatin1String("/api/chat");
        if (!body.value(QLatin1String("model")).isString())
            return reject(400, QStringLiteral("model is required"));
        if (chat ? !validChatMessages(body.value(QLatin1String("messages")), true)
                 : !body.value(QLatin1String("prompt")).isString())
            return reject(400, chat ? QStringLiteral("messages required") : QStringLiteral("prompt required"));
        // Ollama streams unless told otherwise.
        const bool stream = !body.contains(QLatin1String("stream")) || body.value(QLatin1String("stream")).toBool();
        // The chat path puts the text in message.content, the generate path in "response".
        const auto line = [chat](const QString &t, bool done) {
            QJsonObject o{{QStringLiteral("done"), done}};
            if (chat)
                o.insert(
                    QStringLiteral("message"),
                    QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")}, {QStringLiteral("content"), t}});
            else
                o.insert(QStringLiteral("response"), t);
            return o;
        };
        QList<QByteArray> events;
        for (const QString &p : m_pieces)
            events.append(compact(line(p, false)) + "\n");
        // The last line has empty text and done set to true. The default pieces thus give "Hel"
        // and "lo" with done false, then this line.
        events.append(compact(line(QString(), true)) + "\n");
        return answer(compact(line(text, true)), events, stream, "application/x-ndjson");
    }
    // Reached by a POST with a JSON object body whose path no family above claimed.
    return reject(404, QStringLiteral("no such endpoint"));
}

} // namespace orvelle::test
