#pragma once

#include "support/TestApplication.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFuture>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QThread>

// One QGuiApplication for the whole test program (offscreen), made on first use, with the data, config and
// cache folders pointed at a temporary folder so that nothing touches the real home folder.
inline QGuiApplication& testApp() {
    static QTemporaryDir home;
    static QGuiApplication* app = [] {
        qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
        qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
        qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toUtf8());
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        makeTestApplication<QGuiApplication>("tests");
        return static_cast<QGuiApplication*>(QCoreApplication::instance());
    }();
    return *app;
}

// Runs the main thread's event loop until the future is done (some work hops to the main thread).
template <typename T> T awaitFuture(QFuture<T> future, int timeoutMs = 20000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!future.isFinished() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return future.result();
}

// Spins the event loop until `condition` holds or the time runs out.
template <typename F> bool waitUntil(F condition, int timeoutMs = 10000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

#include <QSize>
#include <QString>
#include <ostream>

// Readable failure messages for Qt values.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QSize& s, std::ostream* os) {
    *os << s.width() << "x" << s.height();
}
