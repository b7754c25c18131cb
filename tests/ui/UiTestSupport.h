#pragma once

#include "support/TestApplication.h"

#include <QApplication>
#include <QColor>
#include <QString>
#include <ostream>

// Widgets need a QApplication; the tests link gtest_main, so it is made on first need.
inline void uiTestApplication() {
    makeTestApplication<QApplication>("ui_tests");
}

inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QColor& color, std::ostream* os) {
    *os << color.name(QColor::HexArgb).toStdString();
}
