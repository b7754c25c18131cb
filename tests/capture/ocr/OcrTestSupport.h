#pragma once

#include "support/TestApplication.h"

#include <QCoreApplication>
#include <QGuiApplication>

// Rendering text needs a GUI application (fonts); one is made on first use.
inline void ensureOcrTestApp() {
    makeTestApplication<QGuiApplication>("ocr_tests");
}
