// OllamaService: image description and comparison, meeting summaries.
#include "ai/chat_ai_service.h"
#include "ai/ollama_internal.h"
#include "ai/ollama_service.h"
#include "platform/text.h"
#include "preferences/user_preferences.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace orvelle {

using namespace ollama;

namespace {

// Sends pictures or a meeting transcript to a model and returns its answer as text. The image
// calls end in describeImages, the meeting calls in summarizeMeeting; the profile and scenario
// forms only supply endpoint, model, key and timeout and delegate. Both workers build the URL
// first, because its shape decides the body and, for pictures, how the reply is read. Meeting
// replies then pass through meetingMarkdown, which falls back to picking items out of plain text
// when the model did not return the requested JSON.
constexpr double kMediaTimeoutSeconds = 30;
// Counted in grapheme clusters, and applied only when the fallback in meetingMarkdown found no
// action items.
constexpr qsizetype kFallbackSummaryCharacters = 200;

// Speaks of two pictures, so it goes only with the pair that compareImages sends.
const QString kComparisonPrompt = QStringLiteral(
    "请仔细比较这两张图片，描述它们之间的主要差异。\n重点关注：\n1. 场景或背景的变化\n2. 人物或物体的出现/消失\n"
    "3. 动作或姿态的变化\n4. 整体氛围或情绪的变化\n\n请用简洁的中文描述主要变化。");

// The key names "summary" and "actionItems" are the ones meetingMarkdown looks up, so a rename has
// to be made in both places. The "- " asked for here is also one of the bullet marks its text
// fallback recognises.
const QString kMeetingSystemPrompt = QStringLiteral(
    "你是一个专业的会议记录助手。请分析以下会议转录文本，生成：\n1. 简洁的会议摘要（200字以内）\n"
    "2. 明确的待办事项列表（每项一行，使用\"- \"开头）\n\n请以 JSON 格式返回：\n{\n  \"summary\": \"会议摘要内容\",\n"
    "  \"actionItems\": [\"待办事项1\", \"待办事项2\"]\n}\n\n只返回 JSON，不要其他内容。如果没有待办事项，actionItems "
    "为空数组。");

bool isPng(const QByteArray &bytes)
{
    // Only these eight leading bytes are compared and the picture is not decoded. Empty or shorter
    // data fails.
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    return bytes.startsWith(signature);
}

std::optional<QString> keyOf(const AIServiceProfile &profile)
{
    // An empty key in a profile stands for no key.
    return profile.apiKey.isEmpty() ? std::nullopt : std::optional<QString>(profile.apiKey);
}

// Nested under "options" in a generate body and under "parameters" in a native DashScope body. The
// chat-completions body needs the same two values at its top level, where chatBody writes them
// itself, so a change of top_p has to be made there too.
QJsonObject sampling(double temperature)
{
    return QJsonObject{{QStringLiteral("temperature"), temperature}, {QStringLiteral("top_p"), 0.9}};
}

QJsonObject message(const char *role, const QJsonValue &content)
{
    return QJsonObject{{QStringLiteral("role"), QLatin1String(role)}, {QStringLiteral("content"), content}};
}

// The chat-completions or native DashScope body for one message list.
QJsonObject chatBody(BodyShape shape, const QString &model, const QJsonArray &messages, double temperature,
                     bool nativeParts)
{
    QJsonObject body{{QStringLiteral("model"), model}};
    // nativeParts has ChatAIService convert the messages for the native form. describeImages asks
    // for it because its content is an array of typed parts; summarizeMeeting sends plain strings
    // and passes them as they are. The chat-completions branch ignores the flag.
    if (shape == BodyShape::dashScopeNative) {
        body.insert(QStringLiteral("input"),
                    QJsonObject{{QStringLiteral("messages"),
                                 nativeParts ? ChatAIService::dashScopeNativeMessages(messages, false) : messages}});
        body.insert(QStringLiteral("parameters"), sampling(temperature));
    } else {
        body.insert(QStringLiteral("messages"), messages);
        body.insert(QStringLiteral("temperature"), temperature);
        body.insert(QStringLiteral("top_p"), 0.9);
    }
    return body;
}

QString markdown(const QString &summary, const QStringList &items)
{
    QString out = QStringLiteral("## 会议摘要\n\n") + summary;
    // The heading for action items appears only when there are some. Summary "S" with the item "a"
    // gives the summary section, a blank line, the second heading and "- a" with a closing line
    // break; without items the text ends right after "S".
    if (!items.isEmpty()) {
        out += QStringLiteral("\n\n## 待办事项\n\n");
        for (const QString &item : items)
            out += QStringLiteral("- ") + item + QLatin1Char('\n');
    }
    return out;
}

// All or nothing: ["a", 1] gives none, so meetingMarkdown drops to its text fallback instead of
// losing an item silently. An empty array gives an empty list, which is a valid answer and differs
// from none.
std::optional<QStringList> stringArray(const QJsonValue &value)
{
    if (!value.isArray())
        return std::nullopt;
    QStringList items;
    for (const QJsonValue &item : value.toArray()) {
        if (!item.isString())
            return std::nullopt;
        items.append(item.toString());
    }
    return items;
}

} // namespace

QString OllamaService::meetingMarkdown(const QString &replyText)
{
    static const QString fence = QStringLiteral("```");
    QString unfenced = replyText;
    // The longer mark is tested first because it also starts with the shorter one; removing just
    // three characters would leave "json" in front of the object and break the parse. 7 and 3 are
    // the lengths of the two marks.
    if (unfenced.startsWith(fence + QStringLiteral("json")))
        unfenced.remove(0, 7);
    else if (unfenced.startsWith(fence))
        unfenced.remove(0, 3);
    // The closing fence is found only at the very end, so the text must arrive without trailing
    // white space. summarizeMeeting meets this, as readReplyText trims its result.
    if (unfenced.endsWith(fence))
        unfenced.chop(3);
    unfenced = text::trimmed(unfenced);

    const QJsonDocument document = QJsonDocument::fromJson(unfenced.toUtf8());
    if (document.isObject()) {
        const QJsonValue summary = document.object().value(QLatin1String("summary"));
        const auto items = stringArray(document.object().value(QLatin1String("actionItems")));
        // Both keys must have the right type. A summary with "actionItems" missing is handled by
        // the fallback, while one with an empty array is complete and is returned without an item
        // section.
        if (summary.isString() && items) {
            info("✅", QStringLiteral("会议摘要生成完成"));
            return markdown(summary.toString(), *items);
        }
    }

    warning("⚠️", QStringLiteral("JSON 解析失败，尝试从文本中提取信息"));
    QStringList lines;
    // The fallback works on the reply as received, fences included. Trimming each line lets
    // indented bullets be recognised.
    for (const QString &line : replyText.split(QLatin1Char('\n')))
        lines.append(text::trimmed(line));
    QStringList items;
    for (const QString &line : std::as_const(lines)) {
        // Each mark is two UTF-16 units long, a sign and a space, which mid(2) removes: "- 发邮件"
        // becomes "发邮件". The size test keeps empty items out.
        if ((line.startsWith(QStringLiteral("- ")) || line.startsWith(QStringLiteral("• "))) && line.size() > 2)
            items.append(line.mid(2));
    }
    // Keywords are a second resort, used only when no bullet was found. The length must be 6 to 99
    // grapheme clusters, so a bare heading like "待办事项：" with its 5 is passed over, as are long
    // paragraphs. A matching line is kept whole.
    if (items.isEmpty()) {
        for (const QString &line : std::as_const(lines)) {
            const qsizetype length = text::graphemeCount(line);
            if ((line.contains(QStringLiteral("待办")) || line.contains(QStringLiteral("任务"))) && length > 5 &&
                length < 100)
                items.append(line);
        }
    }
    QString summary = replyText;
    // With items the whole reply stays as the summary, so they appear there as well as in the
    // list. Without items a reply of 250 clusters is cut to 200 plus "...", and one of exactly 200
    // stays whole.
    if (items.isEmpty() && text::graphemeCount(replyText) > kFallbackSummaryCharacters)
        summary = text::graphemePrefix(replyText, kFallbackSummaryCharacters) + QStringLiteral("...");
    info("✅", QStringLiteral("会议摘要生成完成（降级模式）"));
    return markdown(summary, items);
}

// Does the work for both analysing and comparing; `comparison` changes only the log lines.
// Pictures, URL and body are all checked before anything is sent, so those failures cost no
// request.
QCoro::Task<Result<QString, AIError>>
OllamaService::describeImages(QList<QByteArray> pngs, QString prompt, QString endpoint, QString model,
                              std::optional<QString> key, std::optional<double> timeoutSeconds, bool comparison)
{
    using Outcome = Result<QString, AIError>;
    const double timeout = timeoutSeconds.value_or(kMediaTimeoutSeconds);
    info("🤖",
         (comparison ? QStringLiteral("开始比较两张图片，模型: ") : QStringLiteral("开始分析图片，模型: ")) + model);
    // One picture that is not PNG rejects the whole call. The chat body below labels the data as
    // image/png, so other formats must not get through.
    for (const QByteArray &png : std::as_const(pngs))
        if (!isPng(png))
            co_return Outcome(AIError::invalidImage());
    QStringList encoded;
    for (const QByteArray &png : std::as_const(pngs))
        encoded.append(QString::fromLatin1(png.toBase64()));

    // No type is given, so buildEndpointURL detects it from the address. The body shape is then
    // taken from the finished URL, which may be a complete address that was kept unchanged.
    const auto url = buildEndpointURL(endpoint);
    if (!url)
        co_return Outcome(url.error());
    const BodyShape shape = shapeOfURL(*url);
    QJsonObject body;
    if (shape == BodyShape::generate) {
        // The generate form takes bare base64 strings in "images", separate from the prompt.
        // "stream" must stay false: the reply is parsed below as a single JSON document, and a
        // streamed one would be a series of objects.
        body = QJsonObject{{QStringLiteral("model"), model},
                           {QStringLiteral("prompt"), prompt},
                           {QStringLiteral("images"), QJsonArray::fromStringList(encoded)},
                           {QStringLiteral("stream"), false},
                           {QStringLiteral("options"), sampling(0.2)}};
    } else {
        QJsonArray parts{
            QJsonObject{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), prompt}}};
        // Here each picture becomes a data URL in a part of its own. The parts follow the prompt
        // in the order of the list, which keeps the first picture of a comparison ahead of the
        // second.
        for (const QString &image : std::as_const(encoded))
            parts.append(QJsonObject{
                {QStringLiteral("type"), QStringLiteral("image_url")},
                {QStringLiteral("image_url"),
                 QJsonObject{{QStringLiteral("url"), QString(QStringLiteral("data:image/png;base64,") + image)}}}});
        body = chatBody(shape, model, QJsonArray{message("user", parts)}, 0.2, true);
    }
    const auto bytes = serialised(body);
    if (!bytes)
        co_return Outcome(AIError::serialisationFailed());

    info("🤖",
         (comparison ? QStringLiteral("发送图片比较请求（超时: ") : QStringLiteral("发送图片分析请求（超时: ")) +
             seconds(timeout) + QStringLiteral("秒）..."));
    auto sending = send(network(), *url, key, *bytes, timeout);
    const auto reply = co_await std::move(sending);
    if (!reply)
        co_return Outcome(reply.error());

    QString description;
    // The generate form is read here and accepts only a string "response"; readReplyText would try
    // "choices" and "output" before it.
    if (shape == BodyShape::generate) {
        if (!reply->status)
            co_return Outcome(AIError::invalidResponse(AIError::Origin::ollamaError));
        const int status = *reply->status;
        info("🤖", QStringLiteral("收到响应，状态码: ") + QString::number(status));
        if (status != kSuccessStatus) {
            const QString failure = ai::decodeUtf8(reply->body).value_or(QStringLiteral("未知错误"));
            error("❌", QStringLiteral("请求失败: ") + excerpt(failure));
            co_return Outcome(AIError::requestFailed(AIError::Origin::ollamaError, status, failure));
        }
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(reply->body, &parseError);
        if (parseError.error != QJsonParseError::NoError)
            co_return Outcome(ai::jsonDecoderError(parseError));
        // object() of a document that is not an object is empty, so the lookup may precede the
        // isObject test; both cases end in the same error.
        const QJsonValue response = document.object().value(QLatin1String("response"));
        if (!document.isObject() || !response.isString()) {
            error("❌", QStringLiteral("无法解析响应"));
            co_return Outcome(AIError::invalidResponse(AIError::Origin::ollamaError));
        }
        description = text::trimmed(response.toString());
    } else {
        // A chat URL answers in the chat form.
        Result<QString, AIError> reading = readReplyText(reply->status, reply->body);
        if (!reading)
            co_return reading;
        description = *reading;
    }
    // A description that is empty after trimming is still returned as a success.
    if (comparison)
        info("✅", QStringLiteral("图片比较完成"));
    else
        info("✅", QStringLiteral("图片分析完成，描述长度: ") + QString::number(text::graphemeCount(description)));
    co_return Outcome(description);
}

QCoro::Task<Result<QString, AIError>> OllamaService::analyzeImage(QByteArray png, QString prompt, QString endpoint,
                                                                  QString model, std::optional<QString> key,
                                                                  std::optional<double> timeoutSeconds)
{
    auto describing = describeImages({png}, prompt, endpoint, model, key, timeoutSeconds, false);
    co_return co_await std::move(describing);
}

QCoro::Task<Result<QString, AIError>> OllamaService::analyzeImageWithProfile(QByteArray png, QString prompt,
                                                                             AIServiceProfile profile,
                                                                             std::optional<QString> model,
                                                                             std::optional<double> timeoutSeconds)
{
    // A model or timeout from the caller wins over the profile's. The profile's timeout is handed
    // on as a set value, so the 30-second default of describeImages does not apply on this path.
    auto describing = analyzeImage(png, prompt, profile.endpoint, model.value_or(profile.defaultModel), keyOf(profile),
                                   timeoutSeconds.value_or(profile.timeout));
    co_return co_await std::move(describing);
}

QCoro::Task<Result<QString, AIError>> OllamaService::compareImages(QByteArray firstPng, QByteArray secondPng,
                                                                   QString endpoint, QString model,
                                                                   std::optional<QString> key,
                                                                   std::optional<double> timeoutSeconds)
{
    auto describing =
        describeImages({firstPng, secondPng}, kComparisonPrompt, endpoint, model, key, timeoutSeconds, true);
    co_return co_await std::move(describing);
}

QCoro::Task<Result<QString, AIError>> OllamaService::compareImagesWithProfile(QByteArray firstPng, QByteArray secondPng,
                                                                              AIServiceProfile profile,
                                                                              std::optional<QString> model,
                                                                              std::optional<double> timeoutSeconds)
{
    // Same precedence as in analyzeImageWithProfile: the caller's model and timeout first, then
    // the profile's.
    auto comparing = compareImages(firstPng, secondPng, profile.endpoint, model.value_or(profile.defaultModel),
                                   keyOf(profile), timeoutSeconds.value_or(profile.timeout));
    co_return co_await std::move(comparing);
}

QCoro::Task<Result<QString, AIError>> OllamaService::summarizeMeeting(QString transcript, QString endpoint,
                                                                      QString model, std::optional<QString> key,
                                                                      std::optional<double> timeoutSeconds)
{
    using Outcome = Result<QString, AIError>;
    const double timeout = timeoutSeconds.value_or(kMediaTimeoutSeconds);
    info("🤖", QStringLiteral("开始生成会议摘要，文本长度: ") + QString::number(text::graphemeCount(transcript)));
    // The detected type only helps to complete a bare address. The body still follows the finished
    // URL, so an address that matches an OpenAI marker but has the path /api/generate gets the
    // generate body.
    const bool openAI = isOpenAICompatibleEndpoint(endpoint);
    const auto url = buildEndpointURL(endpoint, openAI ? APIType::openAI : APIType::ollama);
    if (!url)
        co_return Outcome(url.error());
    const BodyShape shape = shapeOfURL(*url);
    QJsonObject body;
    if (shape == BodyShape::generate) {
        // The instructions travel in "system" and the transcript is the unaltered prompt. The chat
        // forms below use a system message instead and put a short request in front of the
        // transcript.
        body = QJsonObject{{QStringLiteral("model"), model},
                           {QStringLiteral("prompt"), transcript},
                           {QStringLiteral("system"), kMeetingSystemPrompt},
                           {QStringLiteral("stream"), false},
                           {QStringLiteral("options"), sampling(0.3)}};
    } else {
        const QJsonArray messages{
            message("system", kMeetingSystemPrompt),
            message("user", QString(QStringLiteral("请分析以下会议转录文本，生成摘要和待办事项：\n\n") + transcript))};
        body = chatBody(shape, model, messages, 0.3, false);
    }
    const auto bytes = serialised(body);
    if (!bytes)
        co_return Outcome(AIError::serialisationFailed());
    info("🤖", QStringLiteral("发送会议摘要生成请求（超时: ") + seconds(timeout) + QStringLiteral("秒）..."));
    auto sending = send(network(), *url, key, *bytes, timeout);
    const auto reply = co_await std::move(sending);
    if (!reply)
        co_return Outcome(reply.error());
    // Used for every body shape, unlike in describeImages, since readReplyText also understands
    // the generate form's "response".
    const Result<QString, AIError> reading = readReplyText(reply->status, reply->body);
    if (!reading)
        co_return Outcome(reading.error());
    // meetingMarkdown has no failure result: once the reply text was read, an answer that is not
    // the requested JSON gives a reduced summary and not an error.
    co_return Outcome(meetingMarkdown(*reading));
}

QCoro::Task<Result<QString, AIError>> OllamaService::summarizeMeetingWithProfile(QString transcript,
                                                                                 AIServiceProfile profile,
                                                                                 std::optional<QString> model,
                                                                                 std::optional<double> timeoutSeconds)
{
    // Fills gaps from the profile, so summarizeMeeting receives a set timeout and its own default
    // is not used.
    auto summarizing = summarizeMeeting(transcript, profile.endpoint, model.value_or(profile.defaultModel),
                                        keyOf(profile), timeoutSeconds.value_or(profile.timeout));
    co_return co_await std::move(summarizing);
}

QCoro::Task<Result<QString, AIError>> OllamaService::summarizeMeetingForScenario(QString transcript,
                                                                                 AIScenario scenario,
                                                                                 std::optional<double> timeoutSeconds)
{
    // The resolved model and timeout are passed on explicitly and so take the place of the
    // profile's own. For the timeout the order is the caller's value, then the resolved one; the
    // profile's is not reached from here.
    const ResolvedAIProfile resolved = preferences().resolveProfile(scenario);
    auto summarizing = summarizeMeetingWithProfile(transcript, resolved.profile, resolved.model,
                                                   timeoutSeconds.value_or(resolved.timeout));
    co_return co_await std::move(summarizing);
}

} // namespace orvelle
