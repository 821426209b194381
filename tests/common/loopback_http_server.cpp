/*
 * Accepts connections, collects the bytes of each until a whole request has arrived, lets the
 * handler answer it and writes the answer with the pacing or early end it asks for. Input buffers
 * and outgoing responses are kept per socket, and both entries go when the socket disconnects.
 * Control runs from onConnection to onReadyRead, respond and sendNext, which is called again by a
 * timer when the answer is paced or endless. A response not marked complete when its socket closes
 * counts as a client hang-up.
 */
#include "loopback_http_server.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace orvelle::test {

HttpResponse HttpResponse::json(const QByteArray &body, int status)
{
    HttpResponse r;
    r.status = status;
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    r.body = body;
    return r;
}

HttpResponse HttpResponse::text(const QByteArray &body, int status)
{
    HttpResponse r;
    r.status = status;
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/plain; charset=utf-8")));
    r.body = body;
    return r;
}

// A response being written piece by piece.
struct LoopbackHttpServer::Outgoing {
    HttpResponse response;
    QList<QByteArray> pieces; // wire pieces after the head: chunk frames or body slices
    qsizetype next = 0;
    // Counts what goes on the wire after the head, so chunk size lines are included.
    qsizetype bodyBytesSent = 0;
    // Set before the server closes the socket, which is how the disconnect handler tells that
    // closing from the client's.
    bool complete = false;
    QTimer timer;
    QElapsedTimer started;
};

LoopbackHttpServer::LoopbackHttpServer(Handler handler, QObject *parent)
    : QObject(parent), m_server(new QTcpServer(this)), m_handler(std::move(handler))
{
    connect(m_server, &QTcpServer::newConnection, this, &LoopbackHttpServer::onConnection);
}

LoopbackHttpServer::~LoopbackHttpServer() = default;

bool LoopbackHttpServer::listen()
{
    // Port 0 lets the system choose a free port, so port and baseUrl have a usable value only
    // after this has succeeded.
    return m_server->listen(QHostAddress::LocalHost, 0);
}

quint16 LoopbackHttpServer::port() const
{
    return m_server->serverPort();
}

QString LoopbackHttpServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

void LoopbackHttpServer::setHandler(Handler handler)
{
    m_handler = std::move(handler);
}

void LoopbackHttpServer::onConnection()
{
    // One signal can stand for several waiting connections, so the queue is emptied.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            const auto outgoing = m_outgoing.take(socket);
            // Stalled and held-open responses are not complete either, so they count when the
            // client gives up. A client that leaves before its request was whole has no entry here
            // and is not counted.
            if (outgoing && !outgoing->complete) {
                outgoing->timer.stop();
                m_bytesBeforeHangUp = outgoing->bodyBytesSent;
                ++m_hangUps;
                Q_EMIT clientHungUp();
            }
            socket->deleteLater();
        });
    }
}

void LoopbackHttpServer::onReadyRead(QTcpSocket *socket)
{
    // A request may arrive in several parts; each call adds to the buffer and parses again from
    // its start until nothing is lacking.
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;

    HttpRequest request;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    QByteArray body = buffer.mid(headerEnd + 4);
    // For the body 5\r\nhello\r\n0\r\n\r\n the first size line ends at 1, the chunk needs 1 + 2 +
    // 5 + 2 = 10 bytes, and pos moves to 10, where size 0 completes the body. If bytes are
    // lacking, the raw buffer is kept and the next call decodes afresh.
    if (request.headers.value("transfer-encoding").toLower() == "chunked") {
        QByteArray decoded;
        qsizetype pos = 0;
        bool complete = false;
        while (true) {
            const qsizetype lineEnd = body.indexOf("\r\n", pos);
            if (lineEnd < 0)
                break;
            bool okSize = false;
            const qsizetype size = body.mid(pos, lineEnd - pos).trimmed().toLongLong(&okSize, 16);
            if (!okSize)
                break;
            if (size == 0) {
                complete = true;
                break;
            }
            if (body.size() < lineEnd + 2 + size + 2)
                break;
            decoded += body.mid(lineEnd + 2, size);
            pos = lineEnd + 2 + size + 2;
        }
        if (!complete)
            return;
        body = decoded;
    } else {
        const qsizetype length = request.headers.value("content-length", "0").toLongLong();
        if (body.size() < length)
            return;
        body.truncate(length);
    }
    request.body = body;
    // The target has no host, so a fixed one goes in front to let QUrl split path and query.
    const QUrl url(QStringLiteral("http://127.0.0.1") + QString::fromLatin1(request.target));
    request.path = url.path();
    request.query = QUrlQuery(url);
    buffer.clear();
    // One request per connection: later bytes no longer reach this method, so no second response
    // can start on the socket.
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);

    // The request is recorded after the handler returns, so a handler that looks at requests()
    // does not find the current one.
    const HttpResponse response = m_handler ? m_handler(request) : HttpResponse::text("no handler", 500);
    m_requests.append(request);
    Q_EMIT requestReceived();
    respond(socket, response);
}

namespace {

// The size is hexadecimal: 26 bytes give 1a. An empty chunk gives 0\r\n\r\n, which a client reads
// as the end of the body.
QByteArray chunkFrame(const QByteArray &chunk)
{
    return QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
}

} // namespace

void LoopbackHttpServer::respond(QTcpSocket *socket, const HttpResponse &response)
{
    auto outgoing = std::make_shared<Outgoing>();
    outgoing->response = response;
    // Stored before the stall check, so that a client giving up on a stalled answer is counted.
    m_outgoing.insert(socket, outgoing);
    if (response.stall)
        return;

    const bool chunked = !response.chunks.isEmpty() || response.endless;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " Status\r\n";
    for (const auto &[name, value] : response.headers)
        head += name + ": " + value + "\r\n";
    head += "Connection: close\r\n";
    if (chunked) {
        head += "Transfer-Encoding: chunked\r\n\r\n";
        // A chunk to be stamped stays unframed, because stamping may change its size; sendNext
        // frames it.
        for (const QByteArray &chunk : response.chunks)
            outgoing->pieces.append(response.stampChunk ? chunk : chunkFrame(chunk));
        if (!response.endless && !response.holdOpen)
            outgoing->pieces.append("0\r\n\r\n");
    } else {
        head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n\r\n";
        // Without slicing the whole body is one piece. Ten bytes in slices of 4 give pieces of 4,
        // 4 and 2.
        const qsizetype slice =
            response.sliceBytes > 0 ? response.sliceBytes : qMax<qsizetype>(1, response.body.size());
        for (qsizetype at = 0; at < response.body.size(); at += slice)
            outgoing->pieces.append(response.body.mid(at, slice));
    }
    socket->write(head);
    outgoing->started.start();
    outgoing->timer.setSingleShot(true);
    outgoing->timer.setTimerType(Qt::PreciseTimer);
    connect(&outgoing->timer, &QTimer::timeout, socket, [this, socket] { sendNext(socket); });
    if (response.chunkDelayMs > 0)
        outgoing->timer.start(response.chunkDelayMs);
    else
        sendNext(socket);
}

void LoopbackHttpServer::sendNext(QTcpSocket *socket)
{
    // The copied pointer keeps the response alive: closing the socket may emit disconnected at
    // once, and that handler removes the map entry.
    const auto outgoing = m_outgoing.value(socket);
    if (!outgoing || outgoing->complete)
        return;
    const HttpResponse &response = outgoing->response;
    const auto finish = [&] {
        outgoing->complete = true;
        socket->flush();
        socket->disconnectFromHost();
    };
    while (true) {
        QByteArray piece;
        if (outgoing->next < outgoing->pieces.size()) {
            // The end marker follows the chunks in pieces, and the index test keeps it from being
            // stamped.
            const bool unframed = response.stampChunk && outgoing->next < response.chunks.size();
            piece = outgoing->pieces.at(outgoing->next++);
            if (unframed)
                piece = chunkFrame(response.stampChunk(piece));
        } else if (response.endless && !response.chunks.isEmpty()) {
            piece = chunkFrame(response.chunks.last());
        } else {
            if (!response.holdOpen)
                finish();
            return;
        }
        // With a cut at 10, 8 bytes sent and a piece of 5, the sum of 13 reaches the limit, so 2
        // bytes go out and the socket closes. A cut at 0 sends the head alone, and a negative
        // value turns this off.
        if (response.cutAfterBytes >= 0 && outgoing->bodyBytesSent + piece.size() >= response.cutAfterBytes) {
            socket->write(piece.left(response.cutAfterBytes - outgoing->bodyBytesSent));
            finish();
            return;
        }
        socket->write(piece);
        outgoing->bodyBytesSent += piece.size();
        if (response.chunkDelayMs > 0) {
            socket->flush();
            qint64 wait = response.chunkDelayMs;
            // Due times are counted from the start, so lateness does not add up. At 20 ms, next is
            // 1 after the first piece and the second is due at 40; if 23 ms have passed, the wait
            // is 17.
            if (response.steadyRate)
                wait =
                    qMax<qint64>(0, (outgoing->next + 1) * qint64(response.chunkDelayMs) - outgoing->started.elapsed());
            outgoing->timer.start(int(wait));
            return;
        }
        if (response.endless) {
            // Let the event loop breathe between endless pieces.
            socket->flush();
            outgoing->timer.start(0);
            return;
        }
    }
}

} // namespace orvelle::test
