/*
 * Turns the bytes of a network reply into a queue of text pieces that a coroutine takes out one at
 * a time. Arriving data is cut into lines, the lines are read into pieces according to the wire
 * shape, and the waiting consumer is woken through the event loop. Success, failure and
 * cancellation of a started stream all end in complete(), which sets the finished flag that makes
 * later network callbacks return early. Either start() or failBeforeStart() has to be called, or
 * next() would wait without end.
 */
#include "ai/chat_ai_stream.h"

#include "ai/ai_network.h"

#include <QNetworkReply>

namespace orvelle {

namespace {

// The most of a failed stream's body that is read and shown.
constexpr qsizetype kErrorBodyLimit = 4097;
constexpr int kSuccessStatus = 200;

} // namespace

// Suspends next() until pieces are queued or the stream finished.
struct ChatAIStream::Wait {
    ChatAIStream *stream;
    bool await_ready() const noexcept { return !stream->m_queue.isEmpty() || stream->m_finished; }
    // There is room for one handle, so only one next() may be waiting at a time; a second would
    // overwrite the first and leave it suspended.
    void await_suspend(std::coroutine_handle<> handle) noexcept { stream->m_waiter = handle; }
    void await_resume() const noexcept {}
};

ChatAIStream::ChatAIStream(AIWireShape shape) : m_reader(shape) {}

ChatAIStream::~ChatAIStream()
{
    releaseReply();
}

void ChatAIStream::start(QNetworkReply *reply)
{
    m_reply = reply;
    connect(reply, &QNetworkReply::readyRead, this, &ChatAIStream::onReadyRead);
    connect(reply, &QNetworkReply::finished, this, &ChatAIStream::onFinished);
}

// The state is set at once but the signals are queued, which gives the caller time to connect to
// the stream it has just received.
void ChatAIStream::failBeforeStart(const AIError &error)
{
    m_finished = true;
    m_error = error;
    QMetaObject::invokeMethod(
        this,
        [this] {
            notify();
            Q_EMIT finished();
        },
        Qt::QueuedConnection);
}

// Ends without an error, so a consumer still gets the pieces already queued and then the normal
// end. A finished stream is left as it is.
void ChatAIStream::cancel()
{
    if (m_finished)
        return;
    complete(std::nullopt);
}

void ChatAIStream::releaseReply()
{
    if (!m_reply)
        return;
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    disconnect(reply, nullptr, this, nullptr);
    // Aborting from inside the reply's own signal handlers makes Qt report the failure twice, so
    // the abort runs from the event loop, before the deferred delete.
    if (reply->isRunning())
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    reply->deleteLater();
}

void ChatAIStream::complete(std::optional<AIError> error)
{
    // Release first: aborting emits the reply's own signals, which must find the stream finished.
    m_finished = true;
    m_error = std::move(error);
    releaseReply();
    notify();
    Q_EMIT finished();
}

// Using this object as context drops the queued resume if the stream is destroyed first. The
// handle is swapped out, so it cannot be resumed twice.
void ChatAIStream::notify()
{
    Q_EMIT updated();
    // The waiting consumer resumes from the event loop, never inside a network callback.
    if (m_waiter)
        QMetaObject::invokeMethod(
            this, [handle = std::exchange(m_waiter, {})] { handle.resume(); }, Qt::QueuedConnection);
}

void ChatAIStream::onReadyRead()
{
    if (m_finished || !m_reply)
        return;
    if (!m_status) {
        m_status = ai::httpStatus(*m_reply);
        if (!m_status) {
            complete(AIError::invalidResponse(AIError::Origin::chatAIError));
            return;
        }
    }
    const QByteArray bytes = m_reply->readAll();
    m_received += bytes.size();
    if (*m_status == kSuccessStatus)
        readBody(bytes);
    else
        readErrorBody(bytes);
}

void ChatAIStream::readBody(const QByteArray &bytes)
{
    QList<QByteArray> lines;
    m_splitter.feed(bytes, lines);
    const qsizetype before = m_queue.size();
    QList<QString> pieces;
    bool done = false;
    for (const QByteArray &line : lines) {
        // False marks the end of the stream: the remaining lines are ignored and the stream
        // completes without waiting for the connection to close.
        if (!m_reader.readLine(line, pieces)) {
            done = true;
            break;
        }
    }
    for (QString &piece : pieces)
        m_queue.enqueue(std::move(piece));
    if (done) {
        // The earlier pieces have already been moved into the queue, so they are cleared before
        // finish() adds what the reader still holds.
        pieces.clear();
        m_reader.finish(pieces);
        for (QString &piece : pieces)
            m_queue.enqueue(std::move(piece));
        complete(std::nullopt);
        return;
    }
    if (m_queue.size() != before)
        notify();
}

void ChatAIStream::readErrorBody(const QByteArray &bytes)
{
    m_errorBody += bytes;
    if (m_errorBody.size() < kErrorBodyLimit)
        return;
    m_errorBody.truncate(kErrorBodyLimit);
    complete(AIError::requestFailed(AIError::Origin::chatAIError, *m_status,
                                    ai::decodeUtf8(m_errorBody).value_or(QStringLiteral("未知错误"))));
}

void ChatAIStream::onFinished()
{
    if (m_finished || !m_reply)
        return;
    QNetworkReply &reply = *m_reply;
    if (ai::failedInTransport(reply)) {
        complete(ai::transportError(reply));
        return;
    }
    // Takes in bytes not yet read. This can itself complete the stream, through an end mark or an
    // oversized error body, hence the second check of the flag.
    if (reply.bytesAvailable() > 0)
        onReadyRead();
    if (m_finished)
        return;
    if (!m_status)
        m_status = ai::httpStatus(reply);
    if (!m_status) {
        complete(AIError::invalidResponse(AIError::Origin::chatAIError));
        return;
    }
    if (*m_status != kSuccessStatus) {
        complete(AIError::requestFailed(AIError::Origin::chatAIError, *m_status,
                                        ai::decodeUtf8(m_errorBody).value_or(QStringLiteral("未知错误"))));
        return;
    }
    if (ai::bodyCutShort(reply, m_received)) {
        complete(ai::bodyCutShortError());
        return;
    }
    QList<QString> pieces;
    // The last line may have arrived without a line break, in which case the splitter still holds
    // it.
    if (const auto last = m_splitter.finish())
        m_reader.readLine(*last, pieces);
    m_reader.finish(pieces);
    for (QString &piece : pieces)
        m_queue.enqueue(std::move(piece));
    complete(std::nullopt);
}

// Queued pieces go out before the outcome: with two pieces and an error, three calls give piece,
// piece, error. An empty optional means the normal end, and calls after the end repeat the same
// outcome.
QCoro::Task<Result<std::optional<QString>, AIError>> ChatAIStream::next()
{
    using Outcome = Result<std::optional<QString>, AIError>;
    while (m_queue.isEmpty() && !m_finished)
        co_await Wait{this};
    if (!m_queue.isEmpty())
        co_return Outcome(std::optional<QString>(m_queue.dequeue()));
    if (m_error)
        co_return Outcome(*m_error);
    co_return Outcome(std::optional<QString>());
}

} // namespace orvelle
