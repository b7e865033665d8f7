/*
 * Serves HTTP/1.1 on a localhost port for tests, and each accepted socket gets a Connection
 * holding its unread input and the progress of its response. onReadyRead parses one request head
 * at a time and records it. startResponse then picks the routed Response by path, or a built-in
 * 404, and writes the status line and headers. pump writes the body in chunks, re-entered on
 * bytesWritten or from a timer, and can trickle, delay, stall or drop the connection mid-body as
 * the Response asks. Pipelined requests wait in input until the current body ends, and
 * disconnected connections are parked in m_closed until the next accept or the destructor.
 */
#include "httpfixture.h"

#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace {
// pump stops queueing once the socket holds maxQueued unwritten bytes and resumes on bytesWritten.
// fastChunk is used when no delay applies, and slowChunk when each chunk waits for a timer.
constexpr qint64 fastChunk = 256 * 1024;
constexpr qint64 slowChunk = 1024;
constexpr qint64 maxQueued = 1024 * 1024;
} // namespace

// sending stays true from startResponse until pump ends the body, which holds back the next
// pipelined request. timerPending keeps bytesWritten from pumping while a delay timer is due.
struct HttpFixture::Connection
{
    QByteArray input;
    bool sending = false;
    bool closeAfter = false;
    Response response;
    qint64 bodySize = 0;
    qint64 bodySent = 0;
    bool timerPending = false;
};

QByteArray HttpFixture::Request::headerValue(const QByteArray &name) const
{
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

bool HttpFixture::Request::hasHeader(const QByteArray &name) const
{
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

HttpFixture::HttpFixture()
{
    connect(&m_server, &QTcpServer::newConnection, this, &HttpFixture::onNewConnection);
    // Port 0 lets the system choose a free port, which port() reads back.
    m_server.listen(QHostAddress::LocalHost, 0);
}

HttpFixture::~HttpFixture()
{
    m_server.close();
    // Each socket is disconnected from this object first, so the disconnected signal raised by
    // abort cannot move its Connection into m_closed while the map is being walked.
    for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
        it.key()->disconnect(this);
        it.key()->abort();
        delete it.value();
    }
    qDeleteAll(m_closed);
}

quint16 HttpFixture::port() const
{
    return m_server.serverPort();
}

QString HttpFixture::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

void HttpFixture::route(const QByteArray &path, const Response &response)
{
    m_routes.insert(path, response);
}

QList<HttpFixture::Request> HttpFixture::requests() const
{
    return m_requests;
}

QByteArray HttpFixture::generatedBody(qint64 size)
{
    QByteArray out(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        out[i] = generatedByte(i);
    return out;
}

void HttpFixture::onNewConnection()
{
    // Connections parked by the disconnected handler are freed here, where no handler still holds
    // them.
    qDeleteAll(m_closed);
    m_closed.clear();
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        ++m_accepted;
        m_connections.insert(socket, new Connection);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { pump(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // A disconnect can be reported from inside onReadyRead or pump,
            // which still hold the connection: it goes once they returned.
            m_closed.append(m_connections.take(socket));
            socket->deleteLater();
        });
        // Data may already be waiting when the socket is taken, so it is read at once rather than
        // only on the next readyRead.
        onReadyRead(socket);
    }
}

void HttpFixture::onReadyRead(QTcpSocket *socket)
{
    Connection *c = m_connections.value(socket);
    if (!c)
        return;
    c->input += socket->readAll();
    // One request at a time per connection; pipelined ones wait in input.
    while (!c->sending) {
        // Nothing is parsed until the blank line ending the head has arrived, and a partial head
        // stays in input.
        const qsizetype end = c->input.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QList<QByteArray> lines = c->input.left(end).split('\n');
        c->input.remove(0, end + 4);
        Request request;
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.target = first.value(1);
        request.version = first.value(2);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        // A missing or unreadable Content-Length gives 0. A request body is skipped without being
        // recorded.
        const qint64 requestBody = request.headerValue("Content-Length").toLongLong();
        if (requestBody > 0)
            c->input.remove(0, requestBody);
        m_requests.append(request);
        startResponse(socket, *c, request);
        pump(socket);
        // pump may have disconnected the socket and the handler may have removed its Connection,
        // so c must not be used after that.
        if (!m_connections.contains(socket))
            return;
    }
}

void HttpFixture::startResponse(QTcpSocket *socket, Connection &c, const Request &request)
{
    QByteArray target = request.target;
    if (!target.startsWith('/'))
        target = QUrl::fromEncoded(target).path(QUrl::FullyEncoded).toLatin1();
    const qsizetype query = target.indexOf('?');
    const QByteArray path = query < 0 ? target : target.left(query);

    Response r;
    if (auto it = m_routes.constFind(path); it != m_routes.constEnd()) {
        r = *it;
    } else {
        r.status = 404;
        r.reason = "Not Found";
        r.headers = {{"Content-Type", "text/html"}};
        r.body = "<html><body><h1>404 Not Found</h1></body></html>";
    }
    c.response = r;
    c.sending = true;
    // A silent route accepts the request but never answers. sending stays true, so later requests
    // on that connection are not served.
    if (r.silent)
        return;
    const bool head = request.method == "HEAD";
    // For HEAD no body is sent, yet the Content-Length written below still announces the full
    // size.
    c.bodySize = head ? 0 : (r.generatedBodySize >= 0 ? r.generatedBodySize : r.body.size());
    c.bodySent = 0;
    // Without Content-Length, the end of the body is marked by closing the connection.
    c.closeAfter = !r.contentLength || request.headerValue("Connection").toLower() == "close";

    QByteArray header = "HTTP/1.1 " + QByteArray::number(r.status) + ' ' + r.reason + "\r\n";
    for (const auto &h : r.headers)
        header += h.first + ": " + h.second + "\r\n";
    if (r.contentLength) {
        const qint64 announced = r.generatedBodySize >= 0 ? r.generatedBodySize : r.body.size();
        header += "Content-Length: " + QByteArray::number(announced) + "\r\n";
    } else {
        header += "Connection: close\r\n";
    }
    header += "\r\n";
    socket->write(header);
}

void HttpFixture::pump(QTcpSocket *socket)
{
    Connection *c = m_connections.value(socket);
    if (!c || !c->sending || c->timerPending || c->response.silent)
        return;
    const Response &r = c->response;
    if (r.stallAfterBytes >= 0 && c->bodySent >= r.stallAfterBytes)
        return;
    // trickleMs sends one byte per timer tick, and delayMsPerChunk sends slowChunk bytes per tick.
    // With neither set, fastChunk pieces go out back to back.
    const int delayMs = r.trickleMs > 0 ? r.trickleMs : r.delayMsPerChunk;
    const qint64 chunk = r.trickleMs > 0 ? 1 : (delayMs > 0 ? slowChunk : fastChunk);
    while (socket->bytesToWrite() < maxQueued) {
        qint64 limit = c->bodySize;
        if (r.dropAfterBytes >= 0)
            limit = qMin(limit, r.dropAfterBytes);
        if (r.stallAfterBytes >= 0) {
            if (c->bodySent >= r.stallAfterBytes)
                return;
            limit = qMin(limit, r.stallAfterBytes);
        }
        // For example, with bodySize 5000 and dropAfterBytes 3000, the first pass sends n = 3000.
        // The next pass gets n = 0 and, since 3000 < 5000, flushes and disconnects.
        const qint64 n = qMin(chunk, limit - c->bodySent);
        if (n <= 0) {
            c->sending = false;
            if (r.dropAfterBytes >= 0 && r.dropAfterBytes < c->bodySize) {
                socket->flush();
                socket->disconnectFromHost();
            } else if (c->closeAfter) {
                socket->disconnectFromHost();
            } else if (!c->input.isEmpty()) {
                // Waiting requests are served from the event loop instead of calling onReadyRead
                // from inside pump.
                QTimer::singleShot(0, this, [this, socket] {
                    if (m_connections.contains(socket))
                        onReadyRead(socket);
                });
            }
            return;
        }
        QByteArray data;
        if (r.generatedBodySize >= 0) {
            // The pattern is fastChunk + 26 bytes long, so any starting offset below 26 still
            // leaves a whole chunk to take.
            static const QByteArray pattern = generatedBody(fastChunk + 26);
            data = pattern.mid(c->bodySent % 26, n);
        } else {
            data = r.body.mid(c->bodySent, n);
        }
        socket->write(data);
        c->bodySent += n;
        if (delayMs > 0) {
            // The timer, not bytesWritten, resumes the body, so the delay is kept between chunks.
            c->timerPending = true;
            QTimer::singleShot(delayMs, this, [this, socket] {
                if (Connection *cc = m_connections.value(socket)) {
                    cc->timerPending = false;
                    pump(socket);
                }
            });
            return;
        }
    }
}
