#pragma once

#include "capture/ClipboardMonitor.h"
#include "core/Paths.h"
#include "support/TestApplication.h"
#include "support/Wait.h"

#include <QTemporaryDir>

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

using ::waitUntil;

// One poll tick, then the read it started on the reader thread, and the capture that read hands on.
inline void pollAndRead(ClipboardMonitor& monitor) {
    monitor.poll();
    waitUntil([&] { return !monitor.isReading(); });
    QCoreApplication::processEvents();
}
} // namespace TestSupport
