/*
 * Passes the turn to listen from one recorder to the next. start() first ends the previous turn,
 * then notes the new id and cancel action, switches the hot keys off and installs the monitor
 * last. stop() undoes this through stopActive(), and does nothing for an id whose turn is already
 * over.
 */
#include "ui/shared/ShortcutRecorderCoordinator.h"

#include <QCoreApplication>

ShortcutRecorderCoordinator::ShortcutRecorderCoordinator(Action suspendHotKeys, Action resumeHotKeys,
                                                         TearDown tearDownMonitor)
    : suspendHotKeys(std::move(suspendHotKeys)), resumeHotKeys(std::move(resumeHotKeys)),
      tearDownMonitor(std::move(tearDownMonitor)) {
    if (!this->tearDownMonitor) {
        this->tearDownMonitor = [](QObject* filter) {
            QCoreApplication* app = QCoreApplication::instance();
            if (!app) {
                delete filter;
                return;
            }
            app->removeEventFilter(filter);
            // The filter may be the caller: it is deleted after its event is handled.
            filter->deleteLater();
        };
    }
}

ShortcutRecorderCoordinator::~ShortcutRecorderCoordinator() {
    removeMonitor();
}

void ShortcutRecorderCoordinator::start(const QUuid& id, const Installer& installMonitor, Action cancel) {
    if (active == id) {
        // The same recorder again: its old monitor goes; its old cancel action is replaced, not run.
        removeMonitor();
    } else {
        stopActive(false);
    }
    active = id;
    onCancel = std::move(cancel);
    // This also runs on a restart or a handover, so several suspends can come before one resume.
    if (suspendHotKeys) {
        suspendHotKeys();
    }
    monitor = installMonitor ? installMonitor() : nullptr;
}

void ShortcutRecorderCoordinator::stop(const QUuid& id, bool resume) {
    if (active && *active == id) {
        stopActive(resume);
    }
}

void ShortcutRecorderCoordinator::stopActive(bool resume) {
    // The state is cleared before the cancel action runs, so a stop() made from inside that action
    // finds no active id and returns.
    Action cancel = std::move(onCancel);
    onCancel = nullptr;
    active.reset();
    removeMonitor();
    if (cancel) {
        cancel();
    }
    if (resume && resumeHotKeys) {
        resumeHotKeys();
    }
}

void ShortcutRecorderCoordinator::removeMonitor() {
    if (monitor) {
        QObject* m = monitor;
        monitor = nullptr;
        tearDownMonitor(m);
    }
}
