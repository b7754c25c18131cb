#pragma once

#include "capture/ClipSource.h"
#include "platform/ActiveAppTracker.h"

#include <QObject>
#include <QPointer>
#include <optional>

// The source of a copy. On X11 the focus says little about who copied (our own panel takes it, and a
// command-line copy has no window of its own), so the clipboard's owner window is asked first: the
// application its process, class, client leader or transient-for names. Then the focused window, unless
// it is ours; then the process the display server says made the owner window. Otherwise the source is
// unknown and the copy is stored without one.
class FrontmostAppTracker : public QObject {
    Q_OBJECT
public:
    // The tracker must outlive this object; a null tracker knows no source.
    explicit FrontmostAppTracker(ActiveAppTracker* tracker, QObject* parent = nullptr);

    // (bundle id, name) of the application that made the change whose owner window is `owner`. Our own
    // application when the owner is one of our windows (such a copy is never stored).
    ClipSource source(std::optional<qint64> owner);

private:
    QPointer<ActiveAppTracker> tracker;
};
