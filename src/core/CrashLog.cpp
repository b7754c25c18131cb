#include "core/CrashLog.h"

#include <QDateTime>
#include <QFile>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::array fatalSignals{SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int maxFrames = 48;
constexpr size_t lineLimit = 8192;

// Everything the handler needs is made here before any crash: it must not allocate or take locks.
char logPath[4096];
long utcOffsetSeconds = 0;
int framePipe[2] = {-1, -1};
struct sigaction previous[fatalSignals.size()];
char line[lineLimit];
volatile sig_atomic_t handling = 0;

// A bounded writer into `line`.
struct Line {
    size_t used = 0;
    void add(const char* s) {
        while (*s && used + 1 < lineLimit)
            line[used++] = *s++;
    }
    void add(const char* s, size_t n) {
        for (size_t i = 0; i < n && used + 1 < lineLimit; ++i)
            line[used++] = s[i];
    }
    void hex(uintptr_t v) {
        char digits[2 * sizeof v];
        int n = 0;
        do {
            digits[n++] = "0123456789abcdef"[v & 0xf];
            v >>= 4;
        } while (v);
        add("0x");
        while (n)
            add(&digits[--n], 1);
    }
    void number(long long v, int width = 0) {
        char digits[24];
        int n = 0;
        const bool negative = v < 0;
        unsigned long long u = negative ? 0ULL - (unsigned long long)v : (unsigned long long)v;
        do {
            digits[n++] = char('0' + u % 10);
            u /= 10;
        } while (u);
        while (n < width)
            digits[n++] = '0';
        if (negative)
            add("-");
        while (n)
            add(&digits[--n], 1);
    }
};

const char* signalName(int sig) {
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

// The log's "yyyy-MM-dd HH:mm:ss.zzz" in local time, from the offset taken at install: localtime is not
// safe in a handler.
void addStamp(Line& out) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const long long local = (long long)now.tv_sec + utcOffsetSeconds;
    long long days = local / 86400;
    long long secs = local % 86400;
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    // Days since 1970-01-01 to a civil date.
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long doe = days - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long day = doy - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    out.add("[");
    out.number(year, 4);
    out.add("-");
    out.number(month, 2);
    out.add("-");
    out.number(day, 2);
    out.add(" ");
    out.number(secs / 3600, 2);
    out.add(":");
    out.number(secs / 60 % 60, 2);
    out.add(":");
    out.number(secs % 60, 2);
    out.add(".");
    out.number(now.tv_nsec / 1000000, 3);
    out.add("] ");
}

void writeAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        p += w;
        n -= size_t(w);
    }
}

void onFatalSignal(int sig, siginfo_t* info, void*) {
    const int savedErrno = errno;
    if (!handling) {
        handling = 1;
        Line out;
        addStamp(out);
        out.add("Crashed: ");
        out.add(signalName(sig));
        out.add(" (");
        out.number(sig);
        out.add(")");
        // Only a fault the kernel raised has an address; one sent by kill carries the sender there.
        if ((sig == SIGSEGV || sig == SIGBUS) && info->si_code > 0) {
            out.add(" at address ");
            out.hex(uintptr_t(info->si_addr));
        }
        out.add("; backtrace: ");
        // The frames come back as one symbolised line each through a pipe made at install, then are
        // joined into the log's one line.
        void* frames[maxFrames];
        const int count = backtrace(frames, maxFrames);
        if (framePipe[1] >= 0) {
            backtrace_symbols_fd(frames, count, framePipe[1]);
            char chunk[512];
            ssize_t n;
            while ((n = ::read(framePipe[0], chunk, sizeof chunk)) > 0) {
                for (ssize_t i = 0; i < n; ++i) {
                    if (chunk[i] == '\n')
                        out.add(" | ");
                    else if (chunk[i] != '\r')
                        out.add(&chunk[i], 1);
                }
            }
        }
        out.add("\n");
        const int fd = ::open(logPath, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            writeAll(fd, line, out.used);
            ::close(fd);
        }
    }
    // The signal then takes the course it had before: a fault made again by the same instruction reaches
    // the earlier handler (or the default action) with its own details; one sent by raise or kill is sent again.
    for (size_t i = 0; i < fatalSignals.size(); ++i) {
        if (fatalSignals[i] == sig)
            sigaction(sig, &previous[i], nullptr);
    }
    errno = savedErrno;
    if (info->si_code <= 0 || sig == SIGABRT)
        raise(sig);
}

} // namespace

namespace CrashLog {

void install(const QString& logFile) {
    const QByteArray path = QFile::encodeName(logFile);
    if (path.isEmpty() || size_t(path.size()) >= sizeof logPath)
        return;
    std::memcpy(logPath, path.constData(), size_t(path.size()) + 1);
    utcOffsetSeconds = QDateTime::currentDateTime().offsetFromUtc();
    // The first backtrace loads the unwinder, which allocates: done here, not in the handler.
    void* warm[2];
    backtrace(warm, 2);
    if (framePipe[0] < 0 && ::pipe2(framePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        framePipe[0] = framePipe[1] = -1;
    if (framePipe[1] >= 0)
        ::fcntl(framePipe[1], F_SETPIPE_SZ, 1 << 16);
    // A stack overflow can only be handled on a stack of its own. A sanitizer's own alternate stack is kept.
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
        static char alternate[1 << 16];
        stack_t ours{};
        ours.ss_sp = alternate;
        ours.ss_size = sizeof alternate;
        sigaltstack(&ours, nullptr);
    }
    for (size_t i = 0; i < fatalSignals.size(); ++i) {
        struct sigaction action {};
        action.sa_sigaction = onFatalSignal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        sigaction(fatalSignals[i], &action, &previous[i]);
    }
}

} // namespace CrashLog
