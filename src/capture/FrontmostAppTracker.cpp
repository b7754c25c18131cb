#include "capture/FrontmostAppTracker.h"

FrontmostAppTracker::FrontmostAppTracker(ActiveAppTracker* t, QObject* parent) : QObject(parent), tracker(t) {
    update();
    if (tracker) {
        connect(tracker, &ActiveAppTracker::applicationActivated, this, &FrontmostAppTracker::record);
    }
}

void FrontmostAppTracker::record(const RunningApp& app) {
    if (!ActiveAppTracker::isOwn(app)) {
        last = app;
    }
}

void FrontmostAppTracker::update() {
    if (!tracker) {
        return;
    }
    if (auto front = tracker->activeApplication()) {
        record(*front);
    }
}

ClipSource FrontmostAppTracker::source() {
    update();
    if (!tracker) {
        return {};
    }
    auto front = tracker->activeApplication();
    if (!front) {
        // No window has the keyboard (every window minimised): the copy is the clipboard owner's.
        auto owner = tracker->clipboardOwner();
        if (!owner || ActiveAppTracker::isOwn(*owner) || !owner->bundleID) {
            return {};
        }
        return {owner->bundleID, owner->name};
    }
    if (ActiveAppTracker::isOwn(*front) || !last || last->pid != front->pid || !front->bundleID ||
        tracker->isTerminated(*front)) {
        return {};
    }
    return {front->bundleID, front->name};
}
