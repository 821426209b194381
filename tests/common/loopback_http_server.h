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

Q_SIGNALS:
    void requestReceived();

private:
    void onConnection();
    void onReadyRead(QTcpSocket *socket);

    QTcpServer *m_server;
    Handler m_handler;
    QList<HttpRequest> m_requests;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

} // namespace orvelle::test
