#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests of HTTP clients (AI providers, webhooks, REST
// APIs). Runs on the thread that creates it (the test's event loop). Each request is answered by
// the handler and recorded; connections close after one response.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrlQuery>
#include <functional>
#include <memory>

class QTcpServer;
class QTcpSocket;

namespace orvelle::test {

struct HttpRequest {
    QByteArray method;
    QByteArray target;           // path and query as sent
    QString path;                // decoded path
    QUrlQuery query;
    QHash<QByteArray, QByteArray> headers; // names lower-cased
    QByteArray body;
    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
};

struct HttpResponse {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // When not empty, the body is sent with chunked transfer encoding, one chunk per entry
    // (streaming answers such as server-sent events).
    QList<QByteArray> chunks;
    // Never answer (a stalled server).
    bool stall = false;
    // Pacing: wait this long before each chunk, or before each `sliceBytes` slice of a plain body.
    int chunkDelayMs = 0;
    qsizetype sliceBytes = 0;
    // Piece n is due n × chunkDelayMs after the first instead of that long after the one before
    // (a steady rate, whatever the timer's slack).
    bool steadyRate = false;
    // After the chunks, keep sending the last one forever (an endless stream).
    bool endless = false;
    // After the chunks, send nothing more and keep the connection open (a stream that stalls).
    bool holdOpen = false;
    // Close the connection after this many body bytes (as sent on the wire), without finishing.
    qsizetype cutAfterBytes = -1;
    // Rewrites each chunk just before it is sent (a send time stamped into the data).
    std::function<QByteArray(const QByteArray &chunk)> stampChunk;

    static HttpResponse json(const QByteArray &body, int status = 200);
    static HttpResponse text(const QByteArray &body, int status = 200);
};

class LoopbackHttpServer : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<HttpResponse(const HttpRequest &)>;
    explicit LoopbackHttpServer(Handler handler = {}, QObject *parent = nullptr);
    ~LoopbackHttpServer() override;

    bool listen(); // on 127.0.0.1 and a free port
    quint16 port() const;
    QString baseUrl() const; // "http://127.0.0.1:<port>"
    void setHandler(Handler handler);
    const QList<HttpRequest> &requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }

    // Connections the client closed before the response was complete.
    int hangUps() const { return m_hangUps; }
    // The body bytes written to the client of the last hang-up before it went.
    qint64 bytesSentBeforeHangUp() const { return m_bytesBeforeHangUp; }

Q_SIGNALS:
    void requestReceived();
    // The client closed its connection while a response was still being sent or held open.
    void clientHungUp();

private:
    struct Outgoing;
    void onConnection();
    void onReadyRead(QTcpSocket *socket);
    void respond(QTcpSocket *socket, const HttpResponse &response);
    void sendNext(QTcpSocket *socket);

    QTcpServer *m_server;
    Handler m_handler;
    QList<HttpRequest> m_requests;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QHash<QTcpSocket *, std::shared_ptr<Outgoing>> m_outgoing;
    int m_hangUps = 0;
    qint64 m_bytesBeforeHangUp = 0;
};

} // namespace orvelle::test
