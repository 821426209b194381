// OllamaService: the installed-model list and model downloads.
#include "ai/ollama_internal.h"
#include "ai/ollama_pull_reader.h"
#include "ai/ollama_service.h"
#include "platform/text.h"

#include <QCoroNetworkReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <cmath>
#include <limits>

namespace orvelle {

using namespace ollama;

namespace {

// Fetches a server's model list in one request, and downloads a model over a long streamed reply.
// In a download, pullModel posts the request and a PullSession takes the bytes on each readyRead
// signal, handing them to OllamaPullReader, which cuts them into lines and calls back with
// progress. Cancelling and an error line both end in an abort of the reply, so the awaiting
// coroutine wakes the same way for each. After that wake-up, finish() has to run before the
// outcome is read, and the order of the checks decides which failure the caller sees.
constexpr double kPullTimeoutSeconds = 3600;
// Qt stops reading the socket when this much is waiting, so a fast server cannot fill memory.
constexpr qint64 kPullReadBuffer = 64 * 1024;

// Gives none for anything but a finite JSON number, so callers can tell a missing field from a
// zero. Whole numbers that fit come back exactly; for the rest toInteger returns its fallback, the
// clamped double cut to an integer: 1.5 gives 1 and 1e30 gives 9200000000000000000.
std::optional<qint64> integerValue(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    if (!std::isfinite(d))
        return std::nullopt;
    // Just under the qint64 maximum of about 9.223e18. Casting a double outside the qint64 range
    // is undefined behaviour, so the clamp must come before the cast.
    constexpr double limit = 9.2e18;
    return value.toInteger(qint64(std::clamp(d, -limit, limit)));
}

} // namespace

// --- OllamaPullReader

bool OllamaPullReader::feed(QByteArrayView bytes, const std::function<bool(const Progress &)> &onProgress)
{
    // Start of the line being cut out of `bytes`. With `{"a":1}\n{"b"` the first pass reads seven
    // bytes and moves start to 8; the second finds no LF and keeps the last four bytes for the
    // next call.
    qsizetype start = 0;
    while (!m_stopped) {
        const qsizetype end = bytes.indexOf('\n', start);
        if (end < 0) {
            m_line.append(bytes.sliced(start));
            m_peakHeld = std::max(m_peakHeld, m_line.size());
            break;
        }
        bool reported = false;
        bool goOn = true;
        // With nothing held over, the line is complete inside `bytes` and is read from there
        // without going through m_line. Such lines do not count towards m_peakHeld.
        if (m_line.isEmpty()) {
            goOn = readLine(bytes.sliced(start, end - start), reported);
        } else {
            m_line.append(bytes.sliced(start, end - start));
            m_peakHeld = std::max(m_peakHeld, m_line.size());
            goOn = readLine(m_line, reported);
            // Cleared only after readLine returns, because its view points into m_line. Left
            // uncleared, the next line would be glued to this one.
            m_line.clear();
        }
        start = end + 1;
        // Skipped lines leave `reported` false, so the callback does not run for them. An error
        // line makes goOn false and stops the loop before the callback, leaving the rest of
        // `bytes` unread.
        if (!goOn || (reported && !onProgress(m_progress)))
            m_stopped = true;
    }
    if (m_stopped)
        m_line.clear();
    return !m_stopped;
}

bool OllamaPullReader::readLine(QByteArrayView line, bool &reported)
{
    reported = false;
    // Returning true here means "carry on": one unusable line is passed over and does not end the
    // download.
    if (line.isEmpty() || !text::isValidUtf8(line.toByteArray()))
        return true;
    const QJsonDocument document = QJsonDocument::fromJson(line.toByteArray());
    if (!document.isObject())
        return true;
    const QJsonObject object = document.object();
    // A server that rejects the model says so inside the 200 stream.
    const QJsonValue error = object.value(QLatin1String("error"));
    // Checked before the progress fields, so an error line leaves m_progress as the previous line
    // set it. An "error" value that is not text is ignored and the line is read as progress.
    if (error.isString()) {
        m_error = error.toString();
        return false;
    }
    if (const QJsonValue status = object.value(QLatin1String("status")); status.isString())
        m_progress.status = status.toString();
    // Assigned only when the field is present. After a line with total 100, a line holding just
    // completed 40 is reported as 40 of 100. Until a total arrives it is 0, so a callback must not
    // divide by it unchecked.
    if (const auto total = integerValue(object.value(QLatin1String("total"))))
        m_progress.total = *total;
    if (const auto completed = integerValue(object.value(QLatin1String("completed"))))
        m_progress.completed = *completed;
    reported = true;
    return true;
}

// --- Model list

QCoro::Task<Result<QList<OllamaModelInfo>, AIError>> OllamaService::listModels(QString endpoint,
                                                                               std::optional<QString> key)
{
    using Outcome = Result<QList<OllamaModelInfo>, AIError>;
    info("🤖", QStringLiteral("获取模型列表（含详情）: ") + loggedEndpoint(endpoint));
    auto fetching = getTags(network(), endpoint, key, kShortTimeoutSeconds);
    const auto reply = co_await std::move(fetching);
    if (!reply)
        co_return Outcome(reply.error());
    // Relies on getTags having set a status whenever it succeeds.
    if (*reply->status != kSuccessStatus)
        co_return Outcome(
            AIError::requestFailed(AIError::Origin::ollamaError, *reply->status, QStringLiteral("获取模型列表失败")));

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(reply->body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        co_return Outcome(ai::jsonDecoderError(parseError));
    const QJsonValue models = document.object().value(QLatin1String("models"));
    // Valid JSON of the wrong shape is an invalid response, kept apart from the decoder error
    // above. For a document that is not an object, object() is empty, so looking up "models" first
    // does no harm.
    if (!document.isObject() || !models.isArray())
        co_return Outcome(AIError::invalidResponse(AIError::Origin::ollamaError));
    const QJsonArray entries = models.toArray();
    // All entries are checked before any is converted: a list with one number among its objects
    // fails as a whole, while an object without a text name is merely left out below.
    for (const QJsonValue &entry : entries)
        if (!entry.isObject())
            co_return Outcome(AIError::invalidResponse(AIError::Origin::ollamaError));

    QList<OllamaModelInfo> list;
    for (const QJsonValue &entry : entries) {
        const QJsonObject model = entry.toObject();
        const QJsonValue name = model.value(QLatin1String("name"));
        if (!name.isString())
            continue;
        std::optional<QString> parameterSize;
        const QJsonValue details = model.value(QLatin1String("details"));
        if (details.isObject() && details.toObject().value(QLatin1String("parameter_size")).isString())
            parameterSize = details.toObject().value(QLatin1String("parameter_size")).toString();
        // A missing or non-numeric size becomes 0 and does not drop the model.
        list.append(OllamaModelInfo(name.toString(), name.toString(),
                                    integerValue(model.value(QLatin1String("size"))).value_or(0), true, parameterSize));
    }
    info("✅", QStringLiteral("获取到 ") + QString::number(list.size()) + QStringLiteral(" 个已下载模型"));
    co_return Outcome(std::move(list));
}

// Goes through listModels, so it fails in the same cases, and keeps that list's order and any
// duplicates.
QCoro::Task<Result<QStringList, AIError>> OllamaService::listModelNames(QString endpoint, std::optional<QString> key)
{
    using Outcome = Result<QStringList, AIError>;
    auto listing = listModels(endpoint, key);
    const auto models = co_await std::move(listing);
    if (!models)
        co_return Outcome(models.error());
    QStringList names;
    for (const OllamaModelInfo &model : *models)
        names.append(model.name);
    co_return Outcome(std::move(names));
}

// --- Download

namespace {

// One running download: reads the reply as it arrives and reports progress from its signals.
class PullSession : public QObject
{
public:
    // `reply` is borrowed and must outlive the session.
    PullSession(QNetworkReply *reply, OllamaService::PullProgress progress)
        : m_reply(reply), m_progress(std::move(progress))
    {
        connect(reply, &QNetworkReply::readyRead, this, &PullSession::onReadyRead);
    }

    // The flag is set before the abort is queued, so data arriving in between is still drained but
    // no longer reported. Once set it stays set, and pullModel then returns the cancelled error
    // even if the reply had just completed.
    void cancel()
    {
        if (m_cancelled)
            return;
        m_cancelled = true;
        abortFromEventLoop();
    }

    // Reads what is left once the reply finished.
    void finish()
    {
        if (m_reply->bytesAvailable() > 0)
            onReadyRead();
    }

    bool cancelled() const { return m_cancelled; }
    const OllamaPullReader &reader() const { return m_reader; }
    std::optional<int> status() const { return m_status; }
    const QByteArray &errorBody() const { return m_errorBody; }
    qint64 received() const { return m_received; }

private:
    void onReadyRead()
    {
        // Read at the first data signal and kept, since it decides whether the bytes are progress
        // lines or an error body.
        if (!m_status)
            m_status = ai::httpStatus(*m_reply);
        // Drained even after a cancel. The read buffer is limited, so bytes left waiting would
        // hold up the transfer.
        const QByteArray bytes = m_reply->readAll();
        // Counted before the early returns, so the total covers dropped bytes too and can be used
        // for the length check at the end.
        m_received += bytes.size();
        if (m_cancelled || !m_status)
            return;
        if (*m_status != kSuccessStatus) {
            // Gathered until the end because the error JSON may arrive in pieces and can only be
            // parsed whole.
            m_errorBody += bytes;
            return;
        }
        const auto report = [this](const OllamaPullReader::Progress &p) {
            if (m_progress)
                m_progress(p.status, p.completed, p.total);
            // Looked at after the callback, which may itself cancel the download; the remaining
            // lines of this chunk are then not reported.
            return !m_cancelled;
        };
        // feed() also returns false after a cancel, but cancel() has queued its own abort, so only
        // an error line needs one here.
        if (!m_reader.feed(bytes, report) && m_reader.failed())
            abortFromEventLoop();
    }

    // Aborting inside the reply's own signals makes Qt report the end twice.
    void abortFromEventLoop() { QMetaObject::invokeMethod(m_reply, &QNetworkReply::abort, Qt::QueuedConnection); }

    QNetworkReply *m_reply;
    OllamaService::PullProgress m_progress;
    OllamaPullReader m_reader;
    std::optional<int> m_status;
    QByteArray m_errorBody;
    qint64 m_received = 0;
    bool m_cancelled = false;
};

// Shaped as a transport failure with Qt's cancel code, so callers see the same error whether the
// cancel came before or during the transfer.
AIError cancelledError()
{
    return AIError::transportFailed(QNetworkReply::OperationCanceledError, QStringLiteral("已取消"));
}

} // namespace

QCoro::Task<Status<AIError>> OllamaService::pullModel(QString endpoint, QString modelName, std::optional<QString> key,
                                                      PullProgress progress,
                                                      std::shared_ptr<OllamaPullCancellation> cancellation)
{
    using Outcome = Status<AIError>;
    info("🤖", QStringLiteral("开始下载模型: ") + modelName);
    const auto url = fixedPathURL(endpoint, "/api/pull");
    if (!url)
        co_return Outcome(url.error());
    const auto body = serialised(QJsonObject{{QStringLiteral("model"), modelName}, {QStringLiteral("stream"), true}});
    if (!body)
        co_return Outcome(AIError::serialisationFailed());
    // cancelled() is not emitted again for an earlier cancel, so connecting below would miss it.
    // Nothing suspends between this check and the connection, so on the main thread no cancel can
    // slip in between.
    if (cancellation && cancellation->isCancelled())
        co_return Outcome(cancelledError());

    const QNetworkRequest request = ai::makeRequest(*url, requestHeaders(key, true), kPullTimeoutSeconds);
    ai::ReplyPointer reply(network().post(request, *body));
    reply->setReadBufferSize(kPullReadBuffer);
    // Declared after `reply` and so destroyed before it, which keeps the session's raw pointer
    // valid. The session is also the context of the connection below, which ends with it.
    auto session = std::make_unique<PullSession>(reply.get(), std::move(progress));
    if (cancellation)
        QObject::connect(cancellation.get(), &OllamaPullCancellation::cancelled, session.get(),
                         [s = session.get()] { s->cancel(); });
    co_await reply.get();
    // The last bytes may still be unread when the reply finishes, and they can hold the error line
    // that decides the outcome.
    session->finish();

    // A cancel or an error line aborts the reply, which then looks like a transport failure. Both
    // must be tested before failedInTransport, or their real cause would be lost.
    if (session->cancelled())
        co_return Outcome(cancelledError());
    if (session->reader().failed()) {
        error("❌", QStringLiteral("模型下载失败: ") + excerpt(session->reader().errorText()));
        co_return Outcome(
            AIError::requestFailed(AIError::Origin::ollamaError, kSuccessStatus, session->reader().errorText()));
    }
    if (ai::failedInTransport(*reply))
        co_return Outcome(ai::transportError(*reply));
    // A reply without a body may never signal readyRead, leaving the session without a status, so
    // the reply is asked directly.
    const std::optional<int> status = session->status() ? session->status() : ai::httpStatus(*reply);
    if (!status)
        co_return Outcome(AIError::invalidResponse(AIError::Origin::ollamaError));
    if (*status != kSuccessStatus) {
        // An empty or non-JSON body parses to an empty document, the lookup gives no text, and the
        // generic message is used.
        const QJsonValue message = QJsonDocument::fromJson(session->errorBody()).object().value(QLatin1String("error"));
        co_return Outcome(AIError::requestFailed(AIError::Origin::ollamaError, *status,
                                                 message.isString() ? message.toString() : QStringLiteral("未知错误")));
    }
    if (ai::bodyCutShort(*reply, session->received()))
        co_return Outcome(ai::bodyCutShortError());
    info("✅", QStringLiteral("模型下载完成: ") + modelName);
    co_return success<AIError>();
}

} // namespace orvelle
