#pragma once

#include <QSet>
#include <QString>

// Tests: while a set is given, every key L10n::t is asked for, on any thread, is added to it; null stops.
// The translation tests run the code and hold the keys it asked for against every table.
namespace L10nKeys {
void record(QSet<QString>* into);
} // namespace L10nKeys
