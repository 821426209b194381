#include "ai/chat_ai_stream.h"

#include "ai/ai_network.h"

#include <QCoroSignal>
#include <QNetworkReply>

namespace orvelle {

namespace {

// The most of a failed stream's body that is read and shown.
constexpr qsizetype kErrorBodyLimit = 4097;
constexpr int kSuccessStatus = 200;

} // namespace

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

void ChatAIStream::failBeforeStart(const AIError &error)
{
    m_finished = true;
    m_error = error;
    QMetaObject::invokeMethod(
        this,
        [this] {
            Q_EMIT updated();
            Q_EMIT finished();
        },
        Qt::QueuedConnection);
}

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
    if (reply->isRunning())
        reply->abort();
    reply->deleteLater();
}

void ChatAIStream::complete(std::optional<AIError> error)
{
    // Release first: aborting emits the reply's own signals, which must find the stream finished.
    m_finished = true;
    m_error = std::move(error);
    releaseReply();
    Q_EMIT updated();
    Q_EMIT finished();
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
        if (!m_reader.readLine(line, pieces)) {
            done = true;
            break;
        }
    }
    for (QString &piece : pieces)
        m_queue.enqueue(std::move(piece));
    if (done) {
        pieces.clear();
        m_reader.finish(pieces);
        for (QString &piece : pieces)
            m_queue.enqueue(std::move(piece));
        complete(std::nullopt);
        return;
    }
    if (m_queue.size() != before)
        Q_EMIT updated();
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
    QList<QString> pieces;
    if (const auto last = m_splitter.finish())
        m_reader.readLine(*last, pieces);
    m_reader.finish(pieces);
    for (QString &piece : pieces)
        m_queue.enqueue(std::move(piece));
    complete(std::nullopt);
}

QCoro::Task<Result<std::optional<QString>, AIError>> ChatAIStream::next()
{
    using Outcome = Result<std::optional<QString>, AIError>;
    while (m_queue.isEmpty() && !m_finished)
        co_await qCoro(this, &ChatAIStream::updated);
    if (!m_queue.isEmpty())
        co_return Outcome(std::optional<QString>(m_queue.dequeue()));
    if (m_error)
        co_return Outcome(*m_error);
    co_return Outcome(std::optional<QString>());
}

} // namespace orvelle
