// Reading side of the adapter: whole replies and stream events.
#include "ai/ai_service_adapter.h"

#include "platform/text.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace orvelle {

namespace {

// Used for a body that is valid JSON but lacks the expected structure; broken JSON gets the
// decoder's own error instead.
const AIError kInvalid = AIError::invalidResponse(AIError::Origin::aiServiceError);

// The first element of a non-empty list of objects, or none.
std::optional<QJsonObject> firstObject(const QJsonValue &list)
{
    const QJsonArray array = list.toArray();
    // Only the first element counts: a list starting with a number gives none even if an object
    // follows.
    if (!list.isArray() || array.isEmpty() || !array.first().isObject())
        return std::nullopt;
    return array.first().toObject();
}

std::optional<QJsonObject> nonEmptyObject(const QJsonValue &value)
{
    // An empty object is treated like a missing one.
    if (!value.isObject() || value.toObject().isEmpty())
        return std::nullopt;
    return value.toObject();
}

// "choices"[0] → "message" → "content" as a text.
std::optional<QString> choicesText(const QJsonObject &root)
{
    const auto choice = firstObject(root.value(QLatin1String("choices")));
    if (!choice)
        return std::nullopt;
    const QJsonValue content = choice->value(QLatin1String("message")).toObject().value(QLatin1String("content"));
    // An empty text is still a text and gives an empty reply; null or a list gives none.
    if (!content.isString())
        return std::nullopt;
    return content.toString();
}

// A content that is a text, or a list of objects whose "text" texts are joined.
std::optional<QString> textOrParts(const QJsonValue &content, const QString &separator)
{
    if (content.isString())
        return content.toString();
    if (!content.isArray())
        return std::nullopt;
    // Parts without a "text" string are skipped, so a list holding none of them gives an empty
    // text, not none. Texts "a" and "b" become two lines with a newline separator and "ab" with an
    // empty one.
    QStringList texts;
    for (const QJsonValue &part : content.toArray()) {
        const QJsonValue t = part.toObject().value(QLatin1String("text"));
        if (t.isString())
            texts.append(t.toString());
    }
    return texts.join(separator);
}

// "choices"[0] → "message" (non-empty object), for the two DashScope forms.
std::optional<QJsonObject> firstChoiceMessage(const QJsonObject &holder)
{
    const auto choice = firstObject(holder.value(QLatin1String("choices")));
    if (!choice)
        return std::nullopt;
    return nonEmptyObject(choice->value(QLatin1String("message")));
}

std::optional<QString> ollamaText(const QJsonObject &root)
{
    // The generate form carries its text in "response", the chat form in "message"; "response" is
    // tried first, so one reader serves both.
    const QJsonValue response = root.value(QLatin1String("response"));
    if (response.isString())
        return response.toString();
    const QJsonValue content = root.value(QLatin1String("message")).toObject().value(QLatin1String("content"));
    if (content.isString())
        return content.toString();
    return std::nullopt;
}

std::optional<QJsonArray> geminiParts(const QJsonObject &root)
{
    const auto candidate = firstObject(root.value(QLatin1String("candidates")));
    if (!candidate)
        return std::nullopt;
    const auto content = nonEmptyObject(candidate->value(QLatin1String("content")));
    // The list may be empty here: parseResponse() rejects that, while the stream reader simply
    // gets no text from it.
    if (!content || !content->value(QLatin1String("parts")).isArray())
        return std::nullopt;
    return content->value(QLatin1String("parts")).toArray();
}

Result<AIReply, AIError> trimmedReply(const std::optional<QString> &text,
                                      const std::optional<QString> &thinking = std::nullopt)
{
    // Lets callers pass on a failed lookup directly: no text becomes the invalid-response error,
    // whatever the thinking holds.
    if (!text)
        return kInvalid;
    AIReply reply{text::trimmed(*text), std::nullopt};
    if (thinking)
        reply.thinking = text::trimmed(*thinking);
    return reply;
}

} // namespace

// Reads a complete body in two steps: JSON first, then the one place where the profile's wire
// shape puts the answer. A body that parses but has no text there is an error, unlike in
// parseStreamChunk(), where it is an empty piece.
Result<AIReply, AIError> AIServiceAdapter::parseResponse(const QByteArray &body, const AIServiceProfile &profile) const
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return ai::jsonDecoderError(parseError);
    if (!document.isObject())
        return kInvalid;
    const QJsonObject root = document.object();

    switch (wireShape(profile)) {
    case AIWireShape::chatCompletions:
        // The shape alone is not enough here, since this protocol may send its content as a list
        // of parts, which choicesText() would refuse.
        if (profile.protocolType == AIProtocolType::dashScope) {
            const auto message = firstChoiceMessage(root);
            return trimmedReply(message ? textOrParts(message->value(QLatin1String("content")), QStringLiteral("\n"))
                                        : std::nullopt);
        }
        // A custom endpoint may answer in the OpenAI form or with a bare "response" text, tried in
        // that order.
        if (profile.protocolType == AIProtocolType::custom) {
            if (const auto text = choicesText(root))
                return trimmedReply(text);
            const QJsonValue response = root.value(QLatin1String("response"));
            return trimmedReply(response.isString() ? std::optional<QString>(response.toString()) : std::nullopt);
        }
        return trimmedReply(choicesText(root));
    case AIWireShape::dashScopeNative: {
        const QJsonObject output = root.value(QLatin1String("output")).toObject();
        // toObject() turns a missing "output" into an empty object, so the type is tested on the
        // original value.
        if (!root.value(QLatin1String("output")).isObject())
            return kInvalid;
        const QJsonValue text = output.value(QLatin1String("text"));
        // A direct text wins over "choices", even when it is empty.
        if (text.isString())
            return trimmedReply(text.toString());
        const auto message = firstChoiceMessage(output);
        if (!message)
            return kInvalid;
        // Optional: a reply without a thinking text is still valid, and its thinking stays unset.
        const QJsonValue thinking = message->value(QLatin1String("thinking"));
        return trimmedReply(textOrParts(message->value(QLatin1String("content")), QStringLiteral("\n")),
                            thinking.isString() ? std::optional<QString>(thinking.toString()) : std::nullopt);
    }
    case AIWireShape::anthropicMessages: {
        // Only the first block is read; if it has no "text" string, the reply is invalid.
        const auto block = firstObject(root.value(QLatin1String("content")));
        const QJsonValue text = block ? block->value(QLatin1String("text")) : QJsonValue();
        return trimmedReply(text.isString() ? std::optional<QString>(text.toString()) : std::nullopt);
    }
    case AIWireShape::geminiGenerateContent: {
        const auto parts = geminiParts(root);
        if (!parts || parts->isEmpty())
            return kInvalid;
        // A whole reply takes the first part only, whereas the stream reader joins the texts of
        // all parts.
        const QJsonValue text = parts->first().toObject().value(QLatin1String("text"));
        return trimmedReply(text.isString() ? std::optional<QString>(text.toString()) : std::nullopt);
    }
    case AIWireShape::ollamaGenerate:
    case AIWireShape::ollamaChat:
        // A bare base picks generate or chat by the message list, which a reply no longer knows.
        return trimmedReply(ollamaText(root));
    }
    return kInvalid;
}

// Looks for the text in "delta" first and in "message" second, so a provider that sends whole
// messages as events is read too. An event with neither gives an empty text.
QString AIServiceAdapter::deltaText(const QJsonObject &event)
{
    const auto choice = firstObject(event.value(QLatin1String("choices")));
    if (!choice)
        return QString();
    const QJsonValue delta = choice->value(QLatin1String("delta"));
    if (delta.isObject()) {
        const QJsonValue content = delta.toObject().value(QLatin1String("content"));
        if (content.isString())
            return content.toString();
        // Once the content is a list its joined texts are final, even if empty; a null or missing
        // content falls through to "message".
        if (content.isArray()) {
            QString joined;
            for (const QJsonValue &part : content.toArray()) {
                const QJsonValue t = part.toObject().value(QLatin1String("text"));
                if (t.isString())
                    joined += t.toString();
            }
            return joined;
        }
    }
    const QJsonValue content = choice->value(QLatin1String("message")).toObject().value(QLatin1String("content"));
    return content.isString() ? content.toString() : QString();
}

QString AIServiceAdapter::parseStreamChunk(const QString &chunk, const AIServiceProfile &profile) const
{
    return parseStreamChunk(chunk, wireShape(profile));
}

// Has no error result: whatever cannot be read gives an empty text, so one bad chunk does not end
// the stream. Only the chunk is trimmed, not the text found in it, because pieces such as "Hello"
// and " world" need their spaces when joined.
QString AIServiceAdapter::parseStreamChunk(const QString &chunk, AIWireShape shape)
{
    const QString trimmed = text::trimmed(chunk);
    // The end mark is tested here as well, since a line holding it without the "data:" prefix
    // reaches this function as raw text.
    if (trimmed.isEmpty() || trimmed == QLatin1String("[DONE]"))
        return QString();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(trimmed.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return QString();
    const QJsonObject event = document.object();

    switch (shape) {
    case AIWireShape::chatCompletions:
        return deltaText(event);
    case AIWireShape::dashScopeNative: {
        const QJsonObject output = event.value(QLatin1String("output")).toObject();
        const QJsonValue text = output.value(QLatin1String("text"));
        // The same order as in parseResponse(), but parts are joined without a separator, because
        // a piece of a stream must not gain line breaks.
        if (text.isString())
            return text.toString();
        const auto choice = firstObject(output.value(QLatin1String("choices")));
        if (!choice)
            return QString();
        return textOrParts(choice->value(QLatin1String("message")).toObject().value(QLatin1String("content")),
                           QString())
            .value_or(QString());
    }
    case AIWireShape::anthropicMessages: {
        // Other event types carry no answer text for this reader and are dropped before their
        // fields are looked at.
        if (event.value(QLatin1String("type")).toString() != QLatin1String("content_block_delta"))
            return QString();
        const auto delta = nonEmptyObject(event.value(QLatin1String("delta")));
        // A delta of another kind, with no "text" string, also ends up empty through toString().
        return delta ? delta->value(QLatin1String("text")).toString() : QString();
    }
    case AIWireShape::geminiGenerateContent: {
        QString joined;
        // Missing candidates or content become an empty array, so the loop does not run and the
        // piece is empty.
        for (const QJsonValue &part : geminiParts(event).value_or(QJsonArray())) {
            const QJsonValue t = part.toObject().value(QLatin1String("text"));
            if (t.isString())
                joined += t.toString();
        }
        return joined;
    }
    case AIWireShape::ollamaGenerate:
    case AIWireShape::ollamaChat:
        // Each line is a whole JSON object in the same form as a full reply, so the same reader
        // serves, untrimmed here.
        return ollamaText(event).value_or(QString());
    }
    return QString();
}

} // namespace orvelle
