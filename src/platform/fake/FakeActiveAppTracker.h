#pragma once

#include "platform/ActiveAppTracker.h"

#include <QHash>
#include <QSet>

// Tests set the active application by hand; activate() also emits the activation signal.
class FakeActiveAppTracker : public ActiveAppTracker {
    Q_OBJECT
public:
    using ActiveAppTracker::ActiveAppTracker;

    std::optional<RunningApp> activeApplication() override { return active; }
    std::optional<RunningApp> ownerApplication(qint64 window) override { return owners.value(window); }
    std::optional<RunningApp> ownerProcess(qint64 window) override { return processes.value(window); }
    bool isTerminated(const RunningApp& app) const override { return terminated.contains(app.pid); }

    // What an owner window names of itself, and what the display server knows of its process.
    void setOwnerApplication(qint64 window, const std::optional<RunningApp>& app) { owners.insert(window, app); }
    void setOwnerProcess(qint64 window, const std::optional<RunningApp>& app) { processes.insert(window, app); }

    void activate(const std::optional<RunningApp>& app) {
        active = app;
        if (app) {
            Q_EMIT applicationActivated(*app);
        }
    }
    // Changes the active application without an activation event (as a missed event would).
    void setActiveSilently(const std::optional<RunningApp>& app) { active = app; }
    void terminate(qint64 pid) { terminated.insert(pid); }

private:
    std::optional<RunningApp> active;
    QHash<qint64, std::optional<RunningApp>> owners;
    QHash<qint64, std::optional<RunningApp>> processes;
    QSet<qint64> terminated;
};
