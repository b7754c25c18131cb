#pragma once

#include "capture/ClipSource.h"
#include "platform/ActiveAppTracker.h"

#include <QObject>
#include <QPointer>
#include <optional>

// The source of a copy: the active application, but only when it is another application and its
// activation was seen (so a copy made while our own window is active is never credited elsewhere).
class FrontmostAppTracker : public QObject {
    Q_OBJECT
public:
    // The tracker must outlive this object; a null tracker knows no source.
    explicit FrontmostAppTracker(ActiveAppTracker* tracker, QObject* parent = nullptr);

    // Records the active application when it is another application.
    void update();
    // (bundle id, name) of the active application when it is the last external one activated, has
    // an id and still runs; with no active window, that of the clipboard's owner when it is another
    // application with an id; both absent otherwise.
    ClipSource source();

    const std::optional<RunningApp>& lastExternal() const { return last; }

private:
    void record(const RunningApp& app);
    QPointer<ActiveAppTracker> tracker;
    std::optional<RunningApp> last;
};
