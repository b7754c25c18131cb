#include "platform/ActiveAppTracker.h"

#include <cerrno>
#include <signal.h>
#include <unistd.h>

QString ActiveAppTracker::ownBundleID() {
    return QStringLiteral("io.sorvanta.Sorvanta");
}

qint64 ActiveAppTracker::ownPid() {
    return static_cast<qint64>(::getpid());
}

bool ActiveAppTracker::isOwn(const RunningApp& app) {
    if (app.pid != 0 && app.pid == ownPid()) {
        return true;
    }
    // A window of ours never lacks a pid, so only the id decides here.
    return app.bundleID == std::optional<QString>(ownBundleID());
}

bool ActiveAppTracker::isTerminated(const RunningApp& app) const {
    if (app.pid <= 0) {
        return false; // a window without a known process: nothing tells us it ended
    }
    // EPERM means the process exists under another user.
    return ::kill(static_cast<pid_t>(app.pid), 0) != 0 && errno == ESRCH;
}
