#pragma once

#include "services/hosting/HttpTransport.h"

#include <QHash>
#include <QList>
#include <functional>
#include <optional>

// A bucket in memory behind a fake transport: path-style requests under `bucketURL` store, read and delete
// objects (signed requests only); the same objects answer unsigned at `publicURL`. A test can answer any request
// itself first through `intercept`. Every request is kept.
class FakeS3 : public HttpTransport {
public:
    QString bucketURL = QStringLiteral("https://s3.example.com/shots/");
    QString publicURL = QStringLiteral("https://img.example.com/");
    QHash<QString, QByteArray> objects;
    QList<HttpRequest> requests;
    QList<SendOptions> options;
    std::function<std::optional<HttpResult>(const HttpRequest&)> intercept;

    HttpResult send(const HttpRequest& request, const SendOptions& sendOptions) override {
        requests.append(request);
        options.append(sendOptions);
        if (intercept) {
            if (auto answer = intercept(request))
                return *answer;
        }
        const QString url =
            request.url.scheme() + QStringLiteral("://") + request.url.host() + request.url.path(QUrl::FullyDecoded);
        if (url.startsWith(bucketURL)) {
            if (!request.header(QStringLiteral("Authorization")))
                return response(403, "<Error><Code>AccessDenied</Code></Error>");
            const QString key = url.mid(bucketURL.size());
            if (request.method == u"PUT") {
                objects.insert(key, request.body);
                return response(200);
            }
            if (request.method == u"DELETE") {
                objects.remove(key);
                return response(204);
            }
            return response(objects.contains(key) ? 200 : 404);
        }
        if (url.startsWith(publicURL)) {
            const QString key = url.mid(publicURL.size());
            if (!objects.contains(key))
                return response(404);
            return response(request.header(QStringLiteral("Range")) ? 206 : 200);
        }
        return TransportError{TransportError::Kind::notSent, QStringLiteral("The server could not be found.")};
    }

    static HttpResponse response(int status, const QByteArray& body = {}) {
        HttpResponse r;
        r.status = status;
        r.body = body;
        return r;
    }
    // "PUT shots/key" style lines: method and the URL without scheme and host.
    QStringList log() const {
        QStringList lines;
        for (const HttpRequest& r : requests)
            lines.append(r.method + u' ' + r.url.host() + r.url.path(QUrl::FullyDecoded));
        return lines;
    }
};
