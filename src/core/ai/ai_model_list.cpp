// The adapter's model list: GET <base>/models of an OpenAI-compatible provider.
#include "ai/ai_service_adapter.h"

#include "platform/text.h"

#include <QCoroNetworkReply>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSet>
#include <memory>

namespace orvelle {

namespace {

constexpr double kMinimumModelListTimeout = 10;

QString nonEmptyText(const QJsonValue &value)
{
    return value.isString() ? value.toString() : QString();
}

} // namespace

// The profile is taken by value because the coroutine still needs its own copy after the caller
// has moved on. A provider that is not OpenAI-compatible gives a success holding no list, which
// differs from an empty list.
QCoro::Task<Result<std::optional<QStringList>, AIError>> AIServiceAdapter::listModels(AIServiceProfile profile)
{
    using Outcome = Result<std::optional<QStringList>, AIError>;
    if (!isOpenAICompatible(profile.protocolType))
        co_return Outcome(std::optional<QStringList>());

    QString base = text::trimmed(profile.endpoint);
    if (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    // The lowered copy serves only the comparison; the cut is made on base, so the path keeps its
    // case. A base ending in /v1/chat/completions loses 17 characters and one ending in /v1/chat
    // loses 5, both giving /v1/models.
    const QString lowered = base.toLower();
    if (lowered.endsWith(QLatin1String("/chat/completions")))
        base.chop(17);
    else if (lowered.endsWith(QLatin1String("/chat")))
        base.chop(5);
    const std::optional<QUrl> url = ai::requestURL(base + QStringLiteral("/models"));
    if (!url)
        co_return Outcome(AIError::invalidEndpoint());

    QNetworkRequest request =
        ai::makeRequest(*url, headers(profile), std::max(kMinimumModelListTimeout, profile.timeout));
    // Owns the reply across the wait, so each return below also schedules its deletion.
    ai::ReplyPointer reply(network().get(request));
    co_await reply.get();

    if (ai::failedInTransport(*reply))
        co_return Outcome(ai::transportError(*reply));
    const QByteArray body = reply->readAll();
    const std::optional<int> status = ai::httpStatus(*reply);
    // An error status keeps the body as its message, or an empty text when the body is not valid
    // UTF-8.
    if (status && (*status < 200 || *status > 299))
        co_return Outcome(
            AIError::requestFailed(AIError::Origin::aiServiceError, *status, ai::decodeUtf8(body).value_or(QString())));

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        co_return Outcome(ai::jsonDecoderError(parseError));
    if (!document.isObject())
        co_return Outcome(AIError::invalidResponse(AIError::Origin::aiServiceError));

    // A set, since "data" and "models" may name the same model; a missing list reads as an empty
    // array.
    QSet<QString> names;
    const QJsonObject root = document.object();
    for (const QJsonValue &entry : root.value(QLatin1String("data")).toArray()) {
        const QString id = nonEmptyText(entry.toObject().value(QLatin1String("id")));
        if (!id.isEmpty())
            names.insert(id);
    }
    for (const QJsonValue &entry : root.value(QLatin1String("models")).toArray()) {
        // An entry may be a plain text or an object, where "id" wins over "name".
        QString name = nonEmptyText(entry);
        if (entry.isObject()) {
            name = nonEmptyText(entry.toObject().value(QLatin1String("id")));
            if (name.isEmpty())
                name = nonEmptyText(entry.toObject().value(QLatin1String("name")));
        }
        if (!name.isEmpty())
            names.insert(name);
    }
    // The set has no fixed order, so sorting makes the result repeatable.
    QStringList sorted(names.begin(), names.end());
    sorted.sort();
    co_return Outcome(std::optional<QStringList>(sorted));
}

} // namespace orvelle
