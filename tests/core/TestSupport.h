#pragma once

#include <QCoreApplication>
#include <QString>
#include <ostream>

// The tests link gtest_main, so the application object is made on first need.
inline QCoreApplication* testApplication() {
    static int argc = 1;
    static char name[] = "core_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app =
        QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
    return app;
}

// The temporary home that every test of this executable uses instead of the real one.
QString testHome();

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
