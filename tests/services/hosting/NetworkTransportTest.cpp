#include "services/hosting/NetworkTransport.h"
#include "support/TestApplication.h"

#include <QTcpServer>
#include <QTcpSocket>
#include "support/Printers.h"

#include <gtest/gtest.h>
#include <atomic>
#include <thread>

namespace {
// A small HTTP server on its own thread, answering by path: redirects, a large body, and silence.
class ScriptedServer {
public:
    ScriptedServer() {
        std::atomic<quint16> ready{0};
        worker = std::thread([this, &ready] {
            QTcpServer server;
            server.listen(QHostAddress::LocalHost);
            ready = server.serverPort();
            while (!stopping) {
                // One wait can accept several connections at once; serve those before waiting again.
                if (!server.hasPendingConnections() && !server.waitForNewConnection(50))
                    continue;
                std::unique_ptr<QTcpSocket> socket(server.nextPendingConnection());
                QByteArray head;
                while (!head.contains("\r\n\r\n") && socket->waitForReadyRead(2000))
                    head += socket->readAll();
                const QByteArray path = head.split(' ').value(1);
                ++requests;
                if (path == "/silent") {
                    while (!stopping && socket->state() == QAbstractSocket::ConnectedState)
                        socket->waitForReadyRead(50);
                    continue;
                }
                socket->write(answer(path));
                socket->waitForBytesWritten(2000);
                socket->disconnectFromHost();
                if (socket->state() != QAbstractSocket::UnconnectedState)
                    socket->waitForDisconnected(2000);
            }
        });
        while (ready == 0)
            std::this_thread::yield();
        port = ready;
    }
    ~ScriptedServer() {
        stopping = true;
        worker.join();
    }
    QUrl url(const char* path) const { return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(QLatin1String(path))); }

    quint16 port = 0;
    std::atomic<int> requests{0};

private:
    QByteArray answer(const QByteArray& path) const {
        auto response = [](const QByteArray& status, const QByteArray& headers, const QByteArray& body) {
            return "HTTP/1.1 " + status + "\r\nContent-Length: " + QByteArray::number(body.size()) +
                   "\r\nConnection: close\r\n" + headers + "\r\n" + body;
        };
        if (path == "/to-remote")
            return response("302 Found", "Location: http://remote.example.invalid/x\r\n", {});
        if (path == "/to-local")
            return response("302 Found", "Location: /final\r\n", {});
        if (path == "/final")
            return response("200 OK", {}, "done");
        if (path == "/big")
            return response("200 OK", {}, QByteArray(200'000, 'b'));
        return response("404 Not Found", {}, "<Error><Code>NoSuchKey</Code></Error>");
    }
    std::atomic<bool> stopping{false};
    std::thread worker;
};

HttpRequest get(const QUrl& url, int timeoutMs = 30000) {
    HttpRequest request;
    request.url = url;
    request.timeoutMs = timeoutMs;
    return request;
}

int statusOf(const HttpResult& result) {
    const auto* response = std::get_if<HttpResponse>(&result);
    return response ? response->status : -1;
}

std::optional<TransportError::Kind> errorOf(const HttpResult& result) {
    const auto* error = std::get_if<TransportError>(&result);
    return error ? std::optional(error->kind) : std::nullopt;
}
} // namespace

TEST(NetworkTransport, PlainHttpOnlyToThisComputerAndNoOtherSchemes) {
    makeTestApplication("hosting_tests");
    NetworkTransport transport;
    SendOptions options;
    for (const char* url : {"http://example.com/a.png", "http://127.example.com/", "http://nas.local/",
                            "http://10.0.0.1/", "HTTP://Example.COM/"})
        EXPECT_EQ(errorOf(transport.send(get(QUrl(QString::fromLatin1(url))), options)),
                  TransportError::Kind::insecureRefused)
            << url;
    for (const char* url : {"file:///etc/passwd", "ftp://example.com/x", "data:text/plain,hi", ""})
        EXPECT_EQ(errorOf(transport.send(get(QUrl(QString::fromLatin1(url))), options)), TransportError::Kind::notSent)
            << url;
}

TEST(NetworkTransport, RedirectsBodiesAndTimeOuts) {
    makeTestApplication("hosting_tests");
    ScriptedServer server;
    NetworkTransport transport;
    SendOptions signedOptions; // signed requests never follow
    EXPECT_EQ(statusOf(transport.send(get(server.url("/to-local")), signedOptions)), 302);

    SendOptions linkOptions;
    linkOptions.followRedirects = true;
    const HttpResult followed = transport.send(get(server.url("/to-local")), linkOptions);
    EXPECT_EQ(statusOf(followed), 200);
    EXPECT_EQ(std::get<HttpResponse>(followed).body, QByteArray("done"));
    // Leaving for plain HTTP on another machine is refused.
    EXPECT_EQ(errorOf(transport.send(get(server.url("/to-remote")), linkOptions)),
              TransportError::Kind::insecureRefused);

    // Error answers are answers, with their body; a large body is cut at the limit and still answers.
    const HttpResult missing = transport.send(get(server.url("/missing")), signedOptions);
    EXPECT_EQ(statusOf(missing), 404);
    EXPECT_TRUE(std::get<HttpResponse>(missing).body.contains("NoSuchKey"));
    SendOptions small;
    small.maxBodyBytes = 1000;
    const HttpResult big = transport.send(get(server.url("/big")), small);
    EXPECT_EQ(statusOf(big), 200);
    EXPECT_LE(std::get<HttpResponse>(big).body.size(), 1000);

    // A server that never answers: the exchange ends by the request's own time-out.
    EXPECT_EQ(errorOf(transport.send(get(server.url("/silent"), 300), signedOptions)), TransportError::Kind::timedOut);
    // Or when the caller cancels.
    auto cancel = std::make_shared<CancelFlag>();
    SendOptions cancellable;
    cancellable.cancel = cancel;
    std::thread canceller([cancel] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancel->cancel();
    });
    EXPECT_EQ(errorOf(transport.send(get(server.url("/silent")), cancellable)), TransportError::Kind::cancelled);
    canceller.join();

    // Nobody listening: the request never went out.
    const quint16 closedPort = [] {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        return probe.serverPort();
    }();
    EXPECT_EQ(errorOf(transport.send(get(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort))), signedOptions)),
              TransportError::Kind::notSent);
}
