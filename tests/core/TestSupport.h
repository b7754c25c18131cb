#pragma once

#include "support/Printers.h"
#include "support/TestApplication.h"

#include <QCoreApplication>
#include <QString>

// The tests link gtest_main, so the application object is made on first need.
inline QCoreApplication* testApplication() {
    makeTestApplication("core_tests");
    return QCoreApplication::instance();
}

#include "support/PrivateHome.h"
