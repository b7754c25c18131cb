/*
 * Asks the desktop portal for a colour over D-Bus and hands the answer to the caller's callback. A
 * pick stores the callback, subscribes to the request's Response signal and then makes the call;
 * the colour arrives in the signal, not in the method's reply. A cancelled pick ends without a
 * colour, while a missing portal, a failed call or an unusable answer passes the callback to the
 * fallback sampler. The stored callback marks a pick as open, and the request path marks the
 * signal as subscribed.
 */
#include "platform/x11/PortalColorSampler.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QUuid>

namespace {
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString screenshotInterface = QStringLiteral("org.freedesktop.portal.Screenshot");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
constexpr uint responseSuccess = 0;
constexpr uint responseCancelled = 1;
} // namespace

PortalColorSampler::PortalColorSampler(std::unique_ptr<ColorSampler> fallback, QObject* parent)
    : QObject(parent), fallback(std::move(fallback)) {}

PortalColorSampler::~PortalColorSampler() {
    stopListening();
}

void PortalColorSampler::pick(Done done) {
    if (pending) {
        // One picker at a time: the earlier request ends without a colour.
        finish(std::nullopt);
    }
    pending = std::move(done);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(portalService).value()) {
        useFallback();
        return;
    }
    // The request object's path is known in advance from our token, so its answer cannot be missed.
    const QString token = QStringLiteral("sorvanta") + QUuid::createUuid().toString(QUuid::Id128);
    // Builds the sender part of the path the way the portal does: the unique name :1.42 loses its
    // colon and becomes 1_42. The token is plain hex after its prefix because dashes are not
    // allowed in an object path.
    QString sender = bus.baseService().mid(1);
    sender.replace(u'.', u'_');
    requestPath = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    bus.connect(portalService, requestPath, requestInterface, QStringLiteral("Response"), this,
                SLOT(portalResponded(uint, QVariantMap)));

    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, screenshotInterface,
                                                       QStringLiteral("PickColor"));
    // The first argument is the parent window, left empty. The token must be the one used in
    // requestPath, or the answer would arrive on a path nobody listens to.
    call << QString() << QVariantMap{{QStringLiteral("handle_token"), token}};
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        // A successful reply needs no action, since it just acknowledges the request. On an error
        // no Response is expected, so the subscription is dropped before the callback moves to the
        // fallback.
        if (w->isError() && pending) {
            stopListening();
            useFallback();
        }
    });
}

// A request answers once, so the subscription ends first, whatever the response holds.
void PortalColorSampler::portalResponded(uint response, const QVariantMap& results) {
    stopListening();
    if (!pending)
        return;
    // Cancelling is the user's decision, so it does not open the fallback picker; other
    // non-success codes do.
    if (response == responseCancelled) {
        finish(std::nullopt);
        return;
    }
    const QVariant value = results.value(QStringLiteral("color"));
    // The colour is a D-Bus structure of three doubles, which Qt delivers inside the map as an
    // undecoded QDBusArgument. Anything else cannot be read below.
    if (response != responseSuccess || !value.canConvert<QDBusArgument>()) {
        useFallback();
        return;
    }
    double red = 0, green = 0, blue = 0;
    const QDBusArgument argument = value.value<QDBusArgument>();
    argument.beginStructure();
    argument >> red >> green >> blue;
    argument.endStructure();
    finish(QColor::fromRgbF(float(red), float(green), float(blue)));
}

// The callback is moved out and `pending` cleared before anything is called, so a callback that
// starts another pick finds no open request. The explicit null matters because a moved-from
// callback need not test as empty.
void PortalColorSampler::useFallback() {
    Done done = std::move(pending);
    pending = nullptr;
    if (fallback)
        fallback->pick(std::move(done));
    else if (done)
        done(std::nullopt);
}

void PortalColorSampler::finish(std::optional<QColor> colour) {
    Done done = std::move(pending);
    pending = nullptr;
    if (done)
        done(colour);
}

// Can be called repeatedly: an empty path means there is nothing to disconnect. The arguments must
// match those given to connect, or the subscription would stay.
void PortalColorSampler::stopListening() {
    if (requestPath.isEmpty())
        return;
    QDBusConnection::sessionBus().disconnect(portalService, requestPath, requestInterface, QStringLiteral("Response"),
                                             this, SLOT(portalResponded(uint, QVariantMap)));
    requestPath.clear();
}
