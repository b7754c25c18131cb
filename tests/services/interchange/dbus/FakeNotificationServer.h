#pragma once

#include "services/interchange/DesktopNotifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QList>
#include <QStringList>

// A notification server of our own on its own connection to the session bus: it records every Notify and
// answers with increasing ids, and a click is its ActionInvoked signal. A virtual object, so a header is all it
// needs.
class FakeNotificationServer : public QDBusVirtualObject {
public:
    struct Shown {
        QString appName;
        QString summary;
        QString body;
        QStringList actions;
    };
    static inline const QString connectionName = QStringLiteral("fake-notification-server");

    bool start() {
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName);
        return bus.registerVirtualObject(DesktopNotifier::objectPath, this) &&
               bus.registerService(DesktopNotifier::serviceName);
    }
    ~FakeNotificationServer() override {
        QDBusConnection bus(connectionName);
        bus.unregisterService(DesktopNotifier::serviceName);
        bus.unregisterObject(DesktopNotifier::objectPath);
        QDBusConnection::disconnectFromBus(connectionName);
    }
    void click(uint id) {
        QDBusMessage signal = QDBusMessage::createSignal(DesktopNotifier::objectPath, DesktopNotifier::serviceName,
                                                         QStringLiteral("ActionInvoked"));
        signal << id << QStringLiteral("default");
        QDBusConnection(connectionName).send(signal);
    }

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QList<QVariant> a = message.arguments();
        if (message.member() != QLatin1String("Notify") || a.size() != 8)
            return false;
        shown.append({a[0].toString(), a[3].toString(), a[4].toString(), a[5].toStringList()});
        connection.send(message.createReply(QVariant::fromValue(uint(shown.size()))));
        return true;
    }

    QList<Shown> shown;
};
