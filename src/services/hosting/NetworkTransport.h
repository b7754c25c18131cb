#pragma once

#include "services/hosting/HttpTransport.h"

#include <QThread>
#include <mutex>

class QNetworkAccessManager;

// HttpTransport over QNetworkAccessManager, which lives on a thread of its own so that blocking callers on other
// threads never need an event loop. Nothing is kept between exchanges: no cookies, no cache, no credentials.
// Plain HTTP goes only to this computer; a redirect that leaves HTTPS for a remote host is refused.
class NetworkTransport : public HttpTransport {
public:
    static constexpr int maxRedirects = 5;

    NetworkTransport();
    ~NetworkTransport() override;

    HttpResult send(const HttpRequest& request, const SendOptions& options) override;

    // http to a host other than a loopback name or address.
    static bool isInsecureRemote(const QUrl& url);

private:
    QObject* networkThreadContext();

    std::mutex startLock;
    QThread thread;
    QObject* context = nullptr;               // lives on `thread`
    QNetworkAccessManager* network = nullptr; // lives on `thread`
};
