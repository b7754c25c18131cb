/*
 * Serves canned responses from inside the test process. Bytes of a connection are gathered until
 * the blank line that ends the request head; the path is then cut out, counted and given to the
 * handler, whose Response is written back before the socket closes. Socket and timer signals drive
 * all of it, and the recorded heads and counts let a test check afterwards what was requested.
 */
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <functional>

// A small HTTP/1.1 server on 127.0.0.1 for tests: one response per connection, then close.
// Runs on the thread that made it; the test waits with the event loop running.
class TestHttpServer : public QObject {
public:
    struct Response {
        int status = 200;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        // Sends the body a byte at a time every 50 ms, for at most `trickleMs`, and never finishes it.
        int trickleMs = 0;
        // Declares no length and streams this many filler bytes after the body.
        qint64 streamBytes = 0;
    };
    using Handler = std::function<Response(const QByteArray& path, const QByteArray& requestHead)>;

    explicit TestHttpServer(Handler handler) : handler(std::move(handler)) {
        // Port 0 lets the system pick a free port, which url() reads back.
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the queue is drained.
            while (QTcpSocket* socket = server.nextPendingConnection())
                accept(socket);
        });
    }

    QByteArray url(const QByteArray& path) const {
        return "http://127.0.0.1:" + QByteArray::number(server.serverPort()) + path;
    }
    // A path that was not requested gives 0.
    int requestCount(const QByteArray& path) const { return requests.value(path); }
    QList<QByteArray> heads; // every request head, in order

private:
    void accept(QTcpSocket* socket) {
        socket->setParent(this);
        // The buffer is shared with the lambda below and lives as long as that connection does.
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            // A head can arrive in pieces; until its end is seen, the bytes just accumulate.
            qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0 || buffer->isEmpty())
                return;
            QByteArray head = buffer->left(end);
            buffer->clear();
            // "GET /article HTTP/1.1" gives "/article"; a query string would stay attached.
            QByteArray path = head.split(' ').value(1);
            heads << head;
            requests[path] += 1;
            respond(socket, handler(path, head));
        });
    }

    void respond(QTcpSocket* socket, const Response& r) {
        QByteArray out = "HTTP/1.1 " + QByteArray::number(r.status) + " X\r\nConnection: close\r\n";
        bool hasLength = false;
        for (const auto& [k, v] : r.headers) {
            out += k + ": " + v + "\r\n";
            hasLength = hasLength || k.toLower() == "content-length";
        }
        // A length given by the handler is left as it is, even a wrong one. Trickled and streamed
        // responses declare none, so the client must read until the connection closes.
        if (!hasLength && r.trickleMs == 0 && r.streamBytes == 0)
            out += "Content-Length: " + QByteArray::number(r.body.size()) + "\r\n";
        out += "\r\n" + r.body;
        socket->write(out);
        if (r.trickleMs > 0) {
            auto* timer = new QTimer(socket);
            // With 1000 ms this is 20 ticks: 19 write a space and the last aborts.
            auto left = std::make_shared<int>(r.trickleMs / 50);
            QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, left] {
                if (--*left <= 0 || socket->state() != QAbstractSocket::ConnectedState) {
                    timer->stop();
                    socket->abort();
                    return;
                }
                socket->write(" ");
            });
            timer->start(50);
            return;
        }
        if (r.streamBytes > 0) {
            QByteArray filler(64 * 1024, 'x');
            // Whole blocks are sent, so 100000 bytes become 131072.
            for (qint64 sent = 0; sent < r.streamBytes; sent += filler.size())
                socket->write(filler);
        }
        // Closes only after the pending bytes are written, unlike abort().
        socket->disconnectFromHost();
    }

    QTcpServer server;
    Handler handler;
    QHash<QByteArray, int> requests;
};
