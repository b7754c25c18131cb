#include "core/store/StoreFiles.h"

#include "core/store/SafeName.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace {

QString errnoText(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

int renameNoReplace(const char* from, const char* to) {
#ifdef SYS_renameat2
    return static_cast<int>(syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE));
#else
    errno = ENOSYS;
    return -1;
#endif
}

} // namespace

namespace StoreFiles {

std::optional<QString> childPath(const QString& folder, const QString& name) {
    if (!SyncDownloadBuffer::safeName(name))
        return std::nullopt;
    return folder + QLatin1Char('/') + name;
}

bool moveWithoutReplacing(const QString& from, const QString& to, QString* error) {
    const QByteArray src = QFile::encodeName(from);
    const QByteArray dst = QFile::encodeName(to);
    if (renameNoReplace(src.constData(), dst.constData()) == 0)
        return true;
    int code = errno;
    // Older kernels and some file systems lack renameat2's flag: a hard link also refuses an
    // existing destination, and only a linked file loses its old name.
    if (code == ENOSYS || code == EINVAL) {
        if (::link(src.constData(), dst.constData()) == 0) {
            if (::unlink(src.constData()) == 0)
                return true;
            code = errno;
            ::unlink(dst.constData());
        } else {
            code = errno;
        }
    }
    if (error)
        *error = errnoText(code);
    errno = code;
    return false;
}

void makeFolder(const QString& path) {
    const QByteArray full = QFile::encodeName(path);
    if (full.isEmpty())
        throw std::runtime_error("could not create folder: empty path");
    // Walk the components so that every folder made here is private.
    for (qsizetype i = 1; i <= full.size(); ++i) {
        if (i != full.size() && full.at(i) != '/')
            continue;
        const QByteArray part = full.left(i);
        struct stat st {};
        if (::stat(part.constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                throw std::runtime_error(
                    QStringLiteral("could not create folder %1: Not a directory").arg(path).toStdString());
            continue;
        }
        if (::mkdir(part.constData(), 0700) != 0 && errno != EEXIST) {
            throw std::runtime_error(
                QStringLiteral("could not create folder %1: %2").arg(path, errnoText(errno)).toStdString());
        }
    }
}

void probeWritable(const QString& folder, const QString& fileName) {
    const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + fileName);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw std::runtime_error(
            QStringLiteral("could not write a test file in %1: %2").arg(folder, errnoText(errno)).toStdString());
    }
    const char zero = 0;
    const ssize_t written = ::write(fd, &zero, 1);
    const int writeError = errno;
    const int closed = ::close(fd);
    const int closeError = errno;
    ::unlink(path.constData());
    if (written != 1 || closed != 0) {
        throw std::runtime_error(QStringLiteral("could not write a test file in %1: %2")
                                     .arg(folder, errnoText(written != 1 ? writeError : closeError))
                                     .toStdString());
    }
}

} // namespace StoreFiles
