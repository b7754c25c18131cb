/*
 * Keeps a size-limited log in a private folder and builds a text report from it. Each entry is one
 * pass of opening the folder, rotating if needed, appending and closing, so no descriptor stays
 * open between entries. Writing and reading take the same mutex, which keeps a rotation by this
 * object from falling between the reads of the two files. Failures to open or write end the entry
 * quietly.
 */
#include "core/Diagnostics.h"

#include "core/Paths.h"

#include <QDateTime>
#include <QFile>
#include <QStringDecoder>
#include <QTimeZone>

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr int reportLineLimit = 300;
constexpr const char* logName = "sorvanta.log";
constexpr const char* backupName = "sorvanta.log.1";

QString stamp() {
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

// A missing file counts as 0 bytes, so the first entry needs no special case. A link is measured
// itself, not its target.
qint64 fileSize(int folder, const char* name) {
    struct stat st {};
    if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return 0;
    return qint64(st.st_size);
}

// Appends the lines of one file; a missing, unreadable or non-UTF-8 file adds nothing.
void appendLines(const QString& path, QStringList& lines) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.readAll();
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    // One malformed byte sequence discards the whole file, not just its line.
    if (decoder.hasError())
        return;
    lines += text.split(QLatin1Char('\n'));
}
} // namespace

Diagnostics::Diagnostics(const QString& folderPath, qint64 maxBytes)
    : folder(folderPath), logFile(folderPath + QStringLiteral("/sorvanta.log")),
      backupFile(folderPath + QStringLiteral("/sorvanta.log.1")), maxBytes(maxBytes) {
    Paths::ensurePrivateDirectory(folder); // a failure only loses later entries
}

Diagnostics& Diagnostics::shared() {
    // Never deleted, so code that runs during exit can still log.
    static Diagnostics* instance = new Diagnostics(Paths::dataRoot() + QStringLiteral("/logs"), defaultMaxBytes);
    return *instance;
}

void Diagnostics::write(const QString& message) {
    std::lock_guard guard(mutex);
    appendLocked(message);
}

// The caller must hold the mutex; it is not recursive, so this must not call write or recentLines.
void Diagnostics::appendLocked(const QString& message) {
    const QByteArray entry = (QLatin1Char('[') + stamp() + QStringLiteral("] ") + message + QLatin1Char('\n')).toUtf8();
    // The folder and the log are opened without following links, and the files are named relative to the
    // opened folder: a link planted as either never sends the log, or its rotation, somewhere else.
    const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0)
        return;
    // The new entry is counted before it is written, so the log stays within maxBytes unless a
    // single entry is larger than that.
    if (fileSize(dir, logName) + entry.size() > maxBytes) {
        ::unlinkat(dir, backupName, 0);
        ::renameat(dir, logName, dir, backupName);
        const int backup = ::openat(dir, backupName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (backup >= 0) {
            ::fchmod(backup, 0600);
            ::close(backup);
        }
    }
    const int fd = ::openat(dir, logName, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    ::close(dir);
    if (fd < 0)
        return;
    // A log from an older version, or made under another umask, becomes private; so does the file it
    // rotates into.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (st.st_mode & 07777) != 0600)
        ::fchmod(fd, 0600);
    const char* p = entry.constData();
    qsizetype left = entry.size();
    // write may take only part of the entry, so the loop goes on from where it stopped; an
    // interrupted call is repeated and any other error drops the rest.
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        p += n;
        left -= n;
    }
    ::close(fd);
}

QStringList Diagnostics::recentLines(int limit) {
    QStringList lines;
    {
        std::lock_guard guard(mutex);
        // The backup holds the older entries, so reading it first keeps the lines in order of
        // time.
        appendLines(backupFile, lines);
        appendLines(logFile, lines);
    }
    // Each file ends with a newline, and splitting leaves an empty string after it; these would
    // otherwise use up the limit.
    lines.removeAll(QString());
    // A negative limit counts as 0 and gives an empty list.
    const qsizetype keep = qMax(0, limit);
    if (lines.size() > keep)
        lines = lines.mid(lines.size() - keep);
    return lines;
}

QString Diagnostics::report(const QList<QPair<QString, QString>>& environment) {
    QStringList out;
    out << QStringLiteral("Sorvanta diagnostics");
    out << QStringLiteral("Generated: ") + QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    out << QString();
    for (const auto& [key, value] : environment)
        out << key + QStringLiteral(": ") + value;
    out << QString();
    out << QStringLiteral("Recent log:");
    // recentLines locks the mutex itself, so it must not be held here.
    const QStringList recent = recentLines(reportLineLimit);
    if (recent.isEmpty())
        out << QStringLiteral("(empty)");
    else
        out += recent;
    return out.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString Diagnostics::defaultFileName(Date now) {
    double msDouble = std::floor(now.secondsSince1970 * 1000.0);
    // The negated comparison also catches NaN and the infinities; the name then uses 1970-01-01
    // 00:00 UTC, shown in local time.
    if (!(std::fabs(msDouble) < 8.64e15)) // outside what a calendar can name
        msDouble = 0;
    const auto ms = qint64(msDouble);
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::systemTimeZone());
    return QStringLiteral("sorvanta-diagnostics-") + local.toString(QStringLiteral("yyyyMMdd-HHmm")) +
           QStringLiteral(".txt");
}
