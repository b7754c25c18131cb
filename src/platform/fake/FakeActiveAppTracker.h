#pragma once

#include "platform/ActiveAppTracker.h"

#include <QSet>

// Tests set the active application by hand; activate() also emits the activation signal.
class FakeActiveAppTracker : public ActiveAppTracker {
    Q_OBJECT
public:
    using ActiveAppTracker::ActiveAppTracker;

    std::optional<RunningApp> activeApplication() override { return active; }
    std::optional<RunningApp> clipboardOwner() override { return owner; }
    bool isTerminated(const RunningApp& app) const override { return terminated.contains(app.pid); }

    void setClipboardOwner(const std::optional<RunningApp>& app) { owner = app; }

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
    std::optional<RunningApp> owner;
    QSet<qint64> terminated;
};
