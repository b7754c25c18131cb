#include "core/CrashLog.h"

#include <QFile>
#include <QTemporaryDir>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/wait.h>

namespace {

int overflow(int depth) {
    volatile char frame[512];
    frame[0] = char(depth);
    return overflow(depth + 1) + frame[0];
}

// Not null itself: the undefined-behaviour sanitizer would stop a null write before it faulted.
void badWrite() {
    auto* nowhere = reinterpret_cast<volatile int*>(std::uintptr_t(16));
    *nowhere = 1;
}

void overflowStack() {
    overflow(0);
}

void abortNow() {
    std::abort();
}

struct Crash {
    const char* name;
    void (*crash)();
    const char* expected;
};

QStringList logLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    lines.removeAll(QString());
    return lines;
}

} // namespace

// Each crash leaves exactly one line after what the log held, naming the signal and giving frames; the
// process still dies of it.
TEST(CrashLogTest, AFatalSignalAppendsOneLineWithTheSignalAndTheCrashingFramesAndTheProcessStillDies) {
    const Crash crashes[] = {
        {"bad write", badWrite, "Crashed: SIGSEGV (11) at address 0x10; backtrace:"},
        {"stack overflow", overflowStack, "Crashed: SIGSEGV (11) at address 0x"},
        {"abort", abortNow, "Crashed: SIGABRT (6); backtrace:"},
    };
    for (const Crash& c : crashes) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("sorvanta.log"));
        {
            QFile file(log);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("[2026-01-01 00:00:00.000] Launch\n");
        }
        // Killed by the signal in a plain build; a sanitizer that runs after the line ends it with its own code.
        EXPECT_EXIT(
            {
                CrashLog::install(log);
                c.crash();
            },
            [](int status) { return !(WIFEXITED(status) && WEXITSTATUS(status) == 0); }, "");
        const QStringList lines = logLines(log);
        ASSERT_EQ(lines.size(), 2) << lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(lines[0], QStringLiteral("[2026-01-01 00:00:00.000] Launch"));
        EXPECT_TRUE(lines[1].contains(QLatin1String(c.expected))) << lines[1].toStdString();
        EXPECT_TRUE(lines[1].contains(QLatin1String("core_tests"))) << lines[1].toStdString();
        EXPECT_TRUE(lines[1].startsWith(QLatin1Char('['))) << lines[1].toStdString();
    }
}
