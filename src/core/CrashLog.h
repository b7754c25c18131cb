#pragma once

#include <QString>

// A fatal signal (a bad memory access, a stack overflow, an abort) leaves one line in the application's log
// before the program dies: the signal and the crashing thread's backtrace, so a diagnostics report carries
// it. The handler only uses async-signal-safe calls; afterwards the signal takes its usual course (the
// system's core dump, or a sanitizer's report when one runs).
namespace CrashLog {

// Appends to `logFile` (created private when missing). Call once, from the main thread, early.
void install(const QString& logFile);

} // namespace CrashLog
