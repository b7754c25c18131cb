#pragma once

// Qt first: moc reads the standard library's configuration through it.
#include <QObject>

#include <QHash>
#include <QString>
#include <functional>

// Desktop notifications through the session bus's notification server (org.freedesktop.Notifications). A
// notification is sent without waiting for the server; a click on it runs what was given with it. Where no
// server answers, nothing is shown and the caller hears of it, so that it can show the same elsewhere.
class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    static inline const QString serviceName = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");
    // A server that does not answer in this time is taken to have shown nothing.
    static constexpr int replyTimeoutMs = 5'000;
    // Clicks are remembered for this many notifications; older ones are forgotten.
    static constexpr int rememberedClicks = 16;

    // `busName` names a connection other than the session bus (tests).
    explicit DesktopNotifier(const QString& busName = {}, QObject* parent = nullptr);

    // `body` is plain text (markup characters are escaped); `clicked` may be empty. `unanswered`, when given,
    // runs once no server took the notification (none runs, or it failed or did not answer in time).
    void show(const QString& summary, const QString& body, std::function<void()> clicked,
              std::function<void()> unanswered = {});
    // For a process that ends right after: sends the notification and waits for the server's answer; true when
    // one took it.
    static bool showAndWait(const QString& summary, const QString& body, const QString& busName = {});

private Q_SLOTS:
    void actionInvoked(uint id, const QString& action);
    void notificationClosed(uint id, uint reason);

private:
    QString busName;
    QHash<uint, std::function<void()>> clicks;
    QList<uint> order;
};
