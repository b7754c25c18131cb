/*
 * Serves canned HTTP answers on a loopback port, so that feed checks in tests go through real
 * sockets and a real TLS handshake. The constructor loads the key pair and starts listening at
 * once; a test then fills the answer table, asks for an address, and afterwards reads which paths
 * were asked and how many connections came in. Each connection gets its own socket, which gathers
 * bytes until the request head is complete. The work is driven by Qt signals, so requests advance
 * while the event loop of the server's thread runs.
 */
#pragma once

#include "support/SourceTree.h"

#include <QFile>
#include <QHash>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

// A small HTTP server on 127.0.0.1 for fixture feeds: over TLS with the fixture certificate, or plain.
// Answers each request from a table of path -> (status, body) and closes the connection.
class FeedServer : public QTcpServer {
public:
    struct Answer {
        int status = 200;
        QByteArray body;
    };

    explicit FeedServer(bool tls) : tls(tls) {
        if (tls) {
            config = QSslConfiguration::defaultConfiguration();
            config.setLocalCertificate(certificate());
            QFile keyFile(SourceTree::testData(QStringLiteral("update/localhost.key")));
            keyFile.open(QIODevice::ReadOnly);
            config.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa));
            // The server asks the client for no certificate. The client still has to accept the
            // server's own one.
            config.setPeerVerifyMode(QSslSocket::VerifyNone);
        }
        // No port is given, so the system picks a free one. A failure to listen shows in
        // isListening().
        listen(QHostAddress::LocalHost);
    }

    // The fixture certificate, for the client side to trust.
    static QSslCertificate certificate() {
        QFile file(SourceTree::testData(QStringLiteral("update/localhost.crt")));
        file.open(QIODevice::ReadOnly);
        return QSslCertificate(file.readAll());
    }
    static QByteArray fixture(const char* name) {
        QFile file(SourceTree::testData(QStringLiteral("update/")) + QString::fromLatin1(name));
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }

    QString url(const QString& path) const {
        return QStringLiteral("%1://127.0.0.1:%2%3").arg(tls ? "https" : "http").arg(serverPort()).arg(path);
    }

    QHash<QString, Answer> answers;
    // Paths in the order they were asked, including those answered with 404.
    QStringList requests;
    // Counted before any handshake, so a client that connects and sends no request still shows
    // here.
    int connections = 0;

protected:
    void incomingConnection(qintptr descriptor) override {
        ++connections;
        QTcpSocket* socket = tls ? new QSslSocket(this) : new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        // A request head may arrive in several pieces, so the bytes outlive a single readyRead.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            *buffer += socket->readAll();
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            // "GET /a.xml HTTP/1.1" splits into three parts and the second is the key. A query
            // string stays part of it.
            const QList<QByteArray> line = buffer->left(buffer->indexOf("\r\n")).split(' ');
            const QString path = line.size() > 1 ? QString::fromLatin1(line[1]) : QString();
            requests << path;
            const Answer answer = answers.value(path, Answer{404, "missing"});
            QByteArray response = "HTTP/1.1 " + QByteArray::number(answer.status) +
                                  " X\r\nContent-Type: application/xml\r\nConnection: close\r\nContent-Length: " +
                                  QByteArray::number(answer.body.size()) + "\r\n\r\n" + answer.body;
            socket->write(response);
            // Qt closes the socket after the pending bytes are written, so the answer is not cut
            // short.
            socket->disconnectFromHost();
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Encryption starts on a socket that already has its descriptor; readyRead then delivers
        // decrypted bytes.
        if (tls) {
            auto* ssl = static_cast<QSslSocket*>(socket);
            ssl->setSslConfiguration(config);
            ssl->startServerEncryption();
        }
    }

private:
    bool tls;
    QSslConfiguration config;
};
