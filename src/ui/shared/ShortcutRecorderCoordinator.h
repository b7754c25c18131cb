#pragma once

#include <QObject>
#include <QUuid>
#include <functional>
#include <optional>

// Makes sure only one shortcut recorder listens at a time and owns its key monitor (an
// application-wide event filter). While one listens the global hot keys are switched off, so
// pressing an existing shortcut records it instead of running it. The application makes one with the
// hot-key manager's suspend and resume and hands it to every recorder. Main thread only.
class ShortcutRecorderCoordinator {
public:
    using Action = std::function<void()>;
    // Installs a monitor and gives its token (the event filter object), or null.
    using Installer = std::function<QObject*()>;
    using TearDown = std::function<void(QObject*)>;

    // Absent hot-key actions do nothing; the absent tear-down removes the filter from the
    // application and deletes it once control returns to the event loop.
    explicit ShortcutRecorderCoordinator(Action suspendHotKeys = {}, Action resumeHotKeys = {},
                                         TearDown tearDownMonitor = {});
    ~ShortcutRecorderCoordinator();
    ShortcutRecorderCoordinator(const ShortcutRecorderCoordinator&) = delete;
    ShortcutRecorderCoordinator& operator=(const ShortcutRecorderCoordinator&) = delete;

    // Makes `id` the listening recorder. A recorder that was listening is told to stop (its cancel
    // action runs) while the hot keys stay off.
    void start(const QUuid& id, const Installer& installMonitor, Action onCancel);
    // Ends listening when `id` is the listening recorder; else nothing.
    void stop(const QUuid& id, bool resumeHotKeys);

    std::optional<QUuid> activeID() const { return active; }

private:
    void stopActive(bool resumeHotKeys);
    void removeMonitor();

    std::optional<QUuid> active;
    Action onCancel;
    QObject* monitor = nullptr;
    Action suspendHotKeys;
    Action resumeHotKeys;
    TearDown tearDownMonitor;
};
