#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFuture>
#include <QTest>

// Runs the event loop until `condition` holds or the time runs out. The limits are generous: a test waits
// on an outcome, it never measures a time.
template <typename F> bool waitUntil(F condition, int timeoutMs = 10000) {
    return QTest::qWaitFor(condition, timeoutMs);
}

// Runs the main thread's event loop until the future is done (some work hops to the main thread).
template <typename T> T awaitFuture(QFuture<T> future, int timeoutMs = 20000) {
    QTest::qWaitFor([&] { return future.isFinished(); }, timeoutMs);
    return future.result();
}
