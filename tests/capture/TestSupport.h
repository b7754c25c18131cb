#pragma once

#include "core/Paths.h"
#include "support/TestApplication.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <functional>

namespace TestSupport {
// One application object for the whole test program (timers, queued calls, futures), and a data
// folder in a temporary place so the log never reaches the real home folder.
inline void ensureApp() {
    static const bool ready = [] {
        makeTestApplication("capture_tests");
        static QTemporaryDir data;
        Paths::setDataRootOverride(data.path());
        return true;
    }();
    (void)ready;
}

// Processes events until `done` holds or the time-out passes (generous: never a timing assertion).
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 10'000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}
} // namespace TestSupport
