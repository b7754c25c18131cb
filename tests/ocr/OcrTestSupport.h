#pragma once

#include <QCoreApplication>
#include <QGuiApplication>

// Rendering text needs a GUI application (fonts); one is made on first use.
inline void ensureOcrTestApp() {
    static int argc = 1;
    static char name[] = "ocr_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QGuiApplication(argc, argv);
}
