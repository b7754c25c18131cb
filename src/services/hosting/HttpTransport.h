#pragma once

#include "core/CancelFlag.h"

#include "services/hosting/HttpMessage.h"

#include <QString>
#include <atomic>
#include <memory>
#include <variant>

// Why an exchange ended without an answer.
struct TransportError {
    enum class Kind {
        cancelled,
        timedOut,
        // The request never reached a server: name not found, connection refused, TLS refused, no network.
        notSent,
        // Plain HTTP to a host that is not this computer, also when a redirect leads there.
        insecureRefused,
        // The connection broke after the request may have reached the server.
        connectionLost,
    };
    Kind kind = Kind::connectionLost;
    QString message; // short, translated, never with a header value or a secret
};

// A raised CancelFlag stops an exchange; it ends with `cancelled`.

struct SendOptions {
    // Signed requests stay where they were signed for; a public link may be moved.
    bool followRedirects = false;
    // Bytes of the answer's body kept; the rest is not read.
    qint64 maxBodyBytes = 8192;
    // The whole exchange, redirects included.
    int totalTimeoutMs = 120000;
    std::shared_ptr<const CancelFlag> cancel;
};

using HttpResult = std::variant<HttpResponse, TransportError>;

// Carries HTTP requests for the image host. Blocking: called on a worker thread, never the main one.
class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    virtual HttpResult send(const HttpRequest& request, const SendOptions& options) = 0;
};
