#include "services/interchange/DesktopNotifier.h"

#include "core/Diagnostics.h"
#include "core/L10n.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace {

const QString interfaceName = QStringLiteral("org.freedesktop.Notifications");
// The action a click on the notification's body runs.
const QString defaultAction = QStringLiteral("default");

} // namespace

DesktopNotifier::DesktopNotifier(const QString& name, QObject* parent) : QObject(parent), busName(name) {
    QDBusConnection bus = busName.isEmpty() ? QDBusConnection::sessionBus() : QDBusConnection(busName);
    if (!bus.isConnected())
        return;
    bus.connect(serviceName, objectPath, interfaceName, QStringLiteral("ActionInvoked"), this,
                SLOT(actionInvoked(uint, QString)));
    bus.connect(serviceName, objectPath, interfaceName, QStringLiteral("NotificationClosed"), this,
                SLOT(notificationClosed(uint, uint)));
}

void DesktopNotifier::show(const QString& summary, const QString& body, std::function<void()> clicked) {
    QDBusConnection bus = busName.isEmpty() ? QDBusConnection::sessionBus() : QDBusConnection(busName);
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName, QStringLiteral("Notify"));
    QStringList actions;
    if (clicked)
        actions << defaultAction << L10n::t(QStringLiteral("Open"));
    // Servers that read markup in the body would take a clip's "<" or "&" for it.
    call << QStringLiteral("Sorvanta") << uint(0) << QStringLiteral("sorvanta") << summary << body.toHtmlEscaped()
         << actions << QVariantMap() << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, replyTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, clicked = std::move(clicked)](QDBusPendingCallWatcher* w) {
                w->deleteLater();
                const QDBusPendingReply<uint> reply = *w;
                if (reply.isError()) {
                    Diagnostics::log(QStringLiteral("No desktop notification: ") + reply.error().message());
                    return;
                }
                if (!clicked)
                    return;
                const uint id = reply.value();
                clicks.insert(id, clicked);
                order.removeAll(id);
                order << id;
                while (order.size() > rememberedClicks)
                    clicks.remove(order.takeFirst());
            });
}

void DesktopNotifier::actionInvoked(uint id, const QString& action) {
    if (action != defaultAction)
        return;
    const std::function<void()> run = clicks.take(id);
    order.removeAll(id);
    if (run)
        run();
}

void DesktopNotifier::notificationClosed(uint id, uint) {
    clicks.remove(id);
    order.removeAll(id);
}
