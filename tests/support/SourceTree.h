#pragma once

#include <QString>

// Paths into the checkout the tests were built from. They are compiled into this one unit only, so every other
// test source compiles the same in any checkout and the compiler cache serves them all.
namespace SourceTree {
// `relative` below the checkout's root, as "resources/translations".
QString path(const QString& relative);
// `relative` below tests/data.
QString testData(const QString& relative);
} // namespace SourceTree
