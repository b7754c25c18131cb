/*
 * Runs each blocking send as one exchange on a separate network thread and returns either an HTTP
 * response or a transport error. send checks the request on the caller's thread, posts a closure
 * to the network thread and waits on a semaphore. There, timers and signal handlers collect the
 * body and note why an exchange was stopped early. Stops, failures and normal ends meet in the
 * reply's finished handler, which stores the result and wakes the caller.
 */
#include "services/hosting/NetworkTransport.h"

#include "core/L10n.h"
#include "core/ImageHostConfig.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSemaphore>
#include <QTimer>

namespace {
// Between looks at the cancel flag while an exchange runs.
constexpr int cancelPollMs = 50;

// Held by both the waiting caller and the network thread's closure. The result is written before
// done is released and read after it is acquired, so it needs no lock.
struct Exchange {
    QSemaphore done;
    HttpResult result;
};

TransportError error(TransportError::Kind kind, const char* english) {
    return {kind, L10n::t(QString::fromLatin1(english))};
}

// What a reply's network error says about whether the request reached the server.
TransportError mapReplyError(QNetworkReply::NetworkError code) {
    using E = QNetworkReply::NetworkError;
    using K = TransportError::Kind;
    // Codes mapped to notSent mean the server did not get the request. Codes not named here, such
    // as RemoteHostClosedError, become connectionLost: the server may already have acted on it.
    switch (code) {
    case E::HostNotFoundError:
        return error(K::notSent, "The server could not be found.");
    case E::ConnectionRefusedError:
        return error(K::notSent, "Could not connect to the server.");
    case E::SslHandshakeFailedError:
        return error(K::notSent, "A secure connection to the server could not be made.");
    case E::ProtocolUnknownError:
    case E::ProxyConnectionRefusedError:
    case E::ProxyNotFoundError:
    case E::ProxyAuthenticationRequiredError:
    case E::NetworkSessionFailedError:
        return error(K::notSent, "The request could not be sent.");
    case E::TimeoutError:
        return error(K::timedOut, "The request timed out.");
    default:
        return error(K::connectionLost, "The network connection was lost.");
    }
}

bool isHTTPScheme(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == u"http" || scheme == u"https";
}
} // namespace

NetworkTransport::NetworkTransport() {
    thread.setObjectName(QStringLiteral("image-host network"));
}

// Waiting lets the thread delete context, and with it the manager, through the finished
// connection. No send may still be waiting here, because the loop that would complete its exchange
// ends.
NetworkTransport::~NetworkTransport() {
    if (thread.isRunning()) {
        thread.quit();
        thread.wait();
    }
}

// Also false for schemes other than http and https, so send and the redirect handler test
// isHTTPScheme as well.
bool NetworkTransport::isInsecureRemote(const QUrl& url) {
    return url.scheme().compare(QStringLiteral("http"), Qt::CaseInsensitive) == 0 &&
           !ImageHostNaming::isLoopbackHost(url.host());
}

QObject* NetworkTransport::networkThreadContext() {
    std::lock_guard guard(startLock);
    if (!context) {
        context = new QObject;
        // As a child of context, the manager moves to the thread with it and is deleted with it.
        // The move has to happen here, while the calling thread still owns both.
        network = new QNetworkAccessManager(context);
        network->setCookieJar(nullptr);
        context->moveToThread(&thread);
        QObject::connect(&thread, &QThread::finished, context, &QObject::deleteLater);
        thread.start();
    }
    return context;
}

// Must not be called on the network thread: the wait at the end would block the very loop that has
// to complete the exchange.
HttpResult NetworkTransport::send(const HttpRequest& request, const SendOptions& options) {
    using K = TransportError::Kind;
    if (!request.url.isValid() || !isHTTPScheme(request.url) || request.url.host().isEmpty())
        return error(K::notSent, "Only http and https addresses can be used.");
    if (isInsecureRemote(request.url))
        return error(K::insecureRefused, "Plain HTTP is only used for this computer.");
    if (options.cancel && options.cancel->isCancelled())
        return error(K::cancelled, "Cancelled.");

    auto exchange = std::make_shared<Exchange>();
    QObject* home = networkThreadContext();
    // Read without the lock: it is set once, before networkThreadContext first returns, and not
    // changed afterwards.
    QNetworkAccessManager* manager = network;
    QMetaObject::invokeMethod(
        home,
        [exchange, manager, request, options] {
            QNetworkRequest wire(request.url);
            for (const auto& [name, value] : request.headers)
                wire.setRawHeader(name.toUtf8(), value.toUtf8());
            // The user-verified policy holds a redirect until redirectAllowed is emitted, so the
            // handler below can inspect its target first. The manual policy hands the 3xx answer
            // back as the response.
            wire.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                              options.followRedirects ? QNetworkRequest::UserVerifiedRedirectPolicy
                                                      : QNetworkRequest::ManualRedirectPolicy);
            wire.setMaximumRedirectsAllowed(maxRedirects);
            wire.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
            wire.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
            wire.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
            wire.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
            wire.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);

            const QByteArray method = request.method.toUpper().toLatin1();
            QNetworkReply* reply = method == "HEAD" ? manager->head(wire)
                                                    : manager->sendCustomRequest(wire, method, request.body);

            struct State {
                QByteArray body;
                bool truncated = false;
                std::optional<TransportError> stop; // why we aborted, when we did
            };
            auto state = std::make_shared<State>();
            // The first reason wins. It is stored before the abort because abort leads to
            // finished, whose handler reads it.
            auto stopWith = [reply, state](TransportError why) {
                if (!state->stop)
                    state->stop = std::move(why);
                reply->abort();
            };

            // No progress for the request's time-out, or the whole exchange too long: give up.
            auto idle = new QTimer(reply);
            idle->setSingleShot(true);
            // Progress restarts this timer but not the overall one. With a timeoutMs of 60000,
            // progress at 50 s moves the idle deadline to 110 s, unless totalTimeoutMs runs out
            // earlier.
            idle->start(request.timeoutMs);
            auto overall = new QTimer(reply);
            overall->setSingleShot(true);
            overall->start(options.totalTimeoutMs);
            auto timedOut = [stopWith] { stopWith(error(K::timedOut, "The request timed out.")); };
            QObject::connect(idle, &QTimer::timeout, reply, timedOut);
            QObject::connect(overall, &QTimer::timeout, reply, timedOut);
            auto progressed = [idle, timeout = request.timeoutMs] { idle->start(timeout); };
            QObject::connect(reply, &QNetworkReply::uploadProgress, reply, progressed);
            QObject::connect(reply, &QNetworkReply::downloadProgress, reply, progressed);

            if (options.cancel) {
                auto poll = new QTimer(reply);
                poll->start(cancelPollMs);
                QObject::connect(poll, &QTimer::timeout, reply, [cancel = options.cancel, stopWith] {
                    if (cancel->isCancelled())
                        stopWith(error(K::cancelled, "Cancelled."));
                });
            }

            QObject::connect(reply, &QNetworkReply::redirected, reply, [reply, stopWith](const QUrl& next) {
                if (!isHTTPScheme(next) || NetworkTransport::isInsecureRemote(next)) {
                    stopWith(error(K::insecureRefused, "Plain HTTP is only used for this computer."));
                    return;
                }
                Q_EMIT reply->redirectAllowed();
            });

            QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, state, cap = options.maxBodyBytes] {
                // With a cap of 8192 and 8000 bytes held, a further 500 bytes give room for 192;
                // the 308 left over mark the body truncated and end the transfer. A body of
                // exactly 8192 bytes leaves nothing over and finishes normally.
                const qint64 room = cap - state->body.size();
                if (room > 0)
                    state->body += reply->read(room);
                if (reply->bytesAvailable() > 0) {
                    // Enough for the caller; the rest is never read.
                    state->truncated = true;
                    reply->abort();
                }
            });

            QObject::connect(reply, &QNetworkReply::finished, reply, [reply, state, exchange] {
                const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
                // Our own stop outranks a status that had already arrived. Otherwise error codes
                // above UnknownProxyError (199) still count as answers: a 404 comes as
                // ContentNotFoundError (203) and becomes a response. A 200 whose connection drops
                // midway gives RemoteHostClosedError (2) and is reported as lost, not as a short
                // body.
                if (state->stop) {
                    exchange->result = *state->stop;
                } else if (status.isValid() && (reply->error() == QNetworkReply::NoError || state->truncated ||
                                                reply->error() > QNetworkReply::UnknownProxyError)) {
                    // Answers with an error status arrive as content or server errors of the reply.
                    HttpResponse response;
                    response.status = status.toInt();
                    for (const auto& [name, value] : reply->rawHeaderPairs())
                        response.headers.append({QString::fromLatin1(name), QString::fromLatin1(value)});
                    response.body = state->body;
                    exchange->result = response;
                } else {
                    exchange->result = mapReplyError(reply->error());
                }
                // The timers are children of the reply and go with it.
                reply->deleteLater();
                exchange->done.release();
            });
        },
        Qt::QueuedConnection);

    // The network thread always answers: its own timers end every exchange.
    exchange->done.acquire();
    return exchange->result;
}
