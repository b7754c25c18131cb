/*
 * Sends notifications over D-Bus and runs a stored callback when one is clicked. The constructor
 * subscribes to the server's signals, and show sends the call and files the callback under the id
 * that comes back in the reply. A click or a close signal with that id then removes the entry. The
 * table of callbacks and the list of ids in order of arrival describe the same notifications, so
 * every change must touch both.
 */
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

// Without a connection the object is still usable: show then takes its failure path and reports
// through unanswered.
DesktopNotifier::DesktopNotifier(const QString& name, QObject* parent) : QObject(parent), busName(name) {
    QDBusConnection bus = busName.isEmpty() ? QDBusConnection::sessionBus() : QDBusConnection(busName);
    if (!bus.isConnected())
        return;
    bus.connect(serviceName, objectPath, interfaceName, QStringLiteral("ActionInvoked"), this,
                SLOT(actionInvoked(uint, QString)));
    bus.connect(serviceName, objectPath, interfaceName, QStringLiteral("NotificationClosed"), this,
                SLOT(notificationClosed(uint, uint)));
}

namespace {

// The zero asks for a new notification instead of replacing one, and the final -1 leaves the
// display time to the server. Actions are pairs of key and label, so an empty list means a click
// is not offered.
QDBusMessage notifyCall(const QString& summary, const QString& body, bool clickable) {
    QDBusMessage call = QDBusMessage::createMethodCall(DesktopNotifier::serviceName, DesktopNotifier::objectPath,
                                                       interfaceName, QStringLiteral("Notify"));
    QStringList actions;
    if (clickable)
        actions << defaultAction << L10n::t(QStringLiteral("Open"));
    // Servers that read markup in the body would take a clip's "<" or "&" for it.
    call << QStringLiteral("Sorvanta") << uint(0) << QStringLiteral("sorvanta") << summary << body.toHtmlEscaped()
         << actions << QVariantMap() << int(-1);
    return call;
}

QDBusConnection connection(const QString& busName) {
    return busName.isEmpty() ? QDBusConnection::sessionBus() : QDBusConnection(busName);
}

} // namespace

void DesktopNotifier::show(const QString& summary, const QString& body, std::function<void()> clicked,
                           std::function<void()> unanswered) {
    QDBusConnection bus = connection(busName);
    if (!bus.isConnected()) {
        Diagnostics::log(QStringLiteral("No desktop notification: no session bus"));
        if (unanswered)
            unanswered();
        return;
    }
    // Whether the notification is clickable must be read here, before the lambda below moves the
    // callback away.
    const QDBusMessage call = notifyCall(summary, body, bool(clicked));
    // The watcher belongs to this object, so destroying the notifier drops pending replies and
    // neither callback runs.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, replyTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, clicked = std::move(clicked), unanswered = std::move(unanswered)](QDBusPendingCallWatcher* w) {
                w->deleteLater();
                const QDBusPendingReply<uint> reply = *w;
                if (reply.isError()) {
                    Diagnostics::log(QStringLiteral("No desktop notification: ") + reply.error().message());
                    if (unanswered)
                        unanswered();
                    return;
                }
                if (!clicked)
                    return;
                const uint id = reply.value();
                clicks.insert(id, clicked);
                // Removing the id first keeps it from being listed twice if the server hands it
                // out again. The 17th remembered notification then pushes out the oldest.
                order.removeAll(id);
                order << id;
                while (order.size() > rememberedClicks)
                    clicks.remove(order.takeFirst());
            });
}

// Blocks the calling thread for up to replyTimeoutMs. It offers no click action, since the process
// would be gone before one arrived.
bool DesktopNotifier::showAndWait(const QString& summary, const QString& body, const QString& busName) {
    QDBusConnection bus = connection(busName);
    if (!bus.isConnected())
        return false;
    const QDBusMessage reply = bus.call(notifyCall(summary, body, false), QDBus::Block, replyTimeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage;
}

void DesktopNotifier::actionInvoked(uint id, const QString& action) {
    if (action != defaultAction)
        return;
    // The callback is taken out before it runs, so it runs at most once and may itself call show.
    // An unknown id yields an empty function and nothing happens.
    const std::function<void()> run = clicks.take(id);
    order.removeAll(id);
    if (run)
        run();
}

void DesktopNotifier::notificationClosed(uint id, uint) {
    clicks.remove(id);
    order.removeAll(id);
}
