#pragma once

#include "support/TestApplication.h"

#include <QCoreApplication>
#include <QString>
#include <ostream>

// The tests link gtest_main, so the application object is made on first need.
inline QCoreApplication* testApplication() {
    makeTestApplication("core_tests");
    return QCoreApplication::instance();
}

// The temporary home that every test of this executable uses instead of the real one.
QString testHome();

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
