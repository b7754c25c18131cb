#pragma once

#include <QByteArrayView>

// A check made on JSON from outside before it is parsed, so a document of a million brackets is refused
// without building a million values.
namespace JsonNesting {

// False when arrays and objects nest deeper than `maxDepth` anywhere in the bytes; brackets inside strings do
// not count. The scan stops at the first level past the limit.
bool isWithin(QByteArrayView json, int maxDepth);

} // namespace JsonNesting
