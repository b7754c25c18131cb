#pragma once

#include "support/Printers.h"
#include "support/TestApplication.h"
#include "support/Wait.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTemporaryDir>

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
