/*
 * Finds the source of a copy through up to three tracker lookups, returning at the first that
 * identifies an application.
 */
#include "capture/FrontmostAppTracker.h"

FrontmostAppTracker::FrontmostAppTracker(ActiveAppTracker* t, QObject* parent) : QObject(parent), tracker(t) {}

namespace {

ClipSource sourceOf(const RunningApp& app) {
    // Our own application is recognised even without a bundle id, so the fixed id is filled in
    // here.
    if (ActiveAppTracker::isOwn(app)) {
        return {ActiveAppTracker::ownBundleID(), app.name};
    }
    return {app.bundleID, app.name};
}

} // namespace

ClipSource FrontmostAppTracker::source(std::optional<qint64> owner) {
    if (!tracker) {
        return {};
    }
    if (owner) {
        if (auto app = tracker->ownerApplication(*owner); app && (app->bundleID || ActiveAppTracker::isOwn(*app))) {
            return sourceOf(*app);
        }
    }
    // Without an owner this is the only lookup. A focused application that has already terminated
    // is rejected.
    if (auto front = tracker->activeApplication();
        front && !ActiveAppTracker::isOwn(*front) && front->bundleID && !tracker->isTerminated(*front)) {
        return {front->bundleID, front->name};
    }
    if (owner) {
        if (auto app = tracker->ownerProcess(*owner); app && (app->bundleID || ActiveAppTracker::isOwn(*app))) {
            return sourceOf(*app);
        }
    }
    return {};
}
