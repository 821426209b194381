#pragma once
// One streamed AI answer. The request is running from the moment ChatAIService::streamChat returns
// it; pieces of text queue up in arrival order (unbounded, nothing dropped) until the consumer takes
// them, and the stream ends normally (end of body, "[DONE]", cancel) or with an AIError.
// Destroying the stream or cancel() aborts the transfer and reports no error.
// Main thread only. Do not destroy the stream while a next() on it is suspended.
#include "ai/ai_error.h"
#include "ai/ai_event_reader.h"
#include "ai/ai_line_splitter.h"
#include "platform/result.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <coroutine>
#include <optional>

class QNetworkReply;

namespace orvelle {

class ChatAIStream : public QObject
{
    Q_OBJECT
public:
    ~ChatAIStream() override;

    void cancel();
    // No further piece will be queued (the queue may still hold some).
    bool isFinished() const { return m_finished; }
    // Finished and every piece taken.
    bool atEnd() const { return m_finished && m_queue.isEmpty(); }
    qsizetype pendingCount() const { return m_queue.size(); }
    // The oldest queued piece; the queue must not be empty.
    QString takePiece() { return m_queue.dequeue(); }
    // Set when the stream finished with a failure.
    const std::optional<AIError> &error() const { return m_error; }

    // The next piece; none once the stream ended normally; the error once the queued pieces are
    // taken and the stream failed.
    QCoro::Task<Result<std::optional<QString>, AIError>> next();

Q_SIGNALS:
    // Pieces were queued or the stream finished.
    void updated();
    void finished();

private:
    friend class ChatAIService;
    explicit ChatAIStream(AIWireShape shape);

    // Takes ownership of the reply.
    void start(QNetworkReply *reply);
    // Finishes before any request was sent; the signals follow from the event loop.
    void failBeforeStart(const AIError &error);

    void onReadyRead();
    void onFinished();
    void readBody(const QByteArray &bytes);
    void readErrorBody(const QByteArray &bytes);
    void complete(std::optional<AIError> error);
    void releaseReply();
    void notify();

    struct Wait;

    AILineSplitter m_splitter;
    AIEventReader m_reader;
    QPointer<QNetworkReply> m_reply;
    std::optional<int> m_status;
    QByteArray m_errorBody;
    qint64 m_received = 0; // body bytes read
    QQueue<QString> m_queue;
    std::optional<AIError> m_error;
    bool m_finished = false;
    std::coroutine_handle<> m_waiter; // a next() waiting for pieces
};

} // namespace orvelle
