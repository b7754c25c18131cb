/*
 * Resolves the data and configuration folders and writes files so that a reader sees either the
 * old content or the new, never half of it. Asking for a root also creates it and sets its mode,
 * so these calls touch the disk.
 */
#include "core/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr const char* folderName = "Sorvanta";

std::mutex overrideLock;
QString dataRootOverride;

QString xdgBase(const char* variable, const char* fallbackBelowHome) {
    // The XDG rules ignore a relative value.
    const QString value = QString::fromLocal8Bit(qgetenv(variable));
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return value;
    return QDir::homePath() + QLatin1Char('/') + QLatin1String(fallbackBelowHome);
}

// write() may accept only part of the data: if 4096 of 10000 bytes go through, the loop continues
// with the other 5904. A signal that interrupts the call leads to a retry, any other error to
// false.
bool writeAll(int fd, const QByteArray& data) {
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}
} // namespace

namespace Paths {

QString dataRoot() {
    QString root;
    {
        std::lock_guard guard(overrideLock);
        root = dataRootOverride;
    }
    if (root.isEmpty())
        root = xdgBase("XDG_DATA_HOME", ".local/share") + QLatin1Char('/') + QLatin1String(folderName);
    ensurePrivateDirectory(root);
    return root;
}

QString configRoot() {
    const QString root = xdgBase("XDG_CONFIG_HOME", ".config") + QLatin1Char('/') + QLatin1String(folderName);
    ensurePrivateDirectory(root);
    return root;
}

QString settingsFile() {
    return configRoot() + QStringLiteral("/settings.json");
}

void setDataRootOverride(const QString& path) {
    std::lock_guard guard(overrideLock);
    dataRootOverride = path;
}

bool ensurePrivateDirectory(const QString& path) {
    if (path.isEmpty())
        return false;
    QDir dir;
    if (!dir.mkpath(path))
        return false;
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    // lstat does not follow links, so a symbolic link as the last component is refused even when
    // it points to a folder.
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    // The mask 07777 takes in the setuid, setgid and sticky bits, so 02700 is also brought to
    // 0700.
    if ((st.st_mode & 07777) != 0700 && ::chmod(native.constData(), 0700) != 0)
        return false;
    return true;
}

bool writeFileAtomically(const QString& path, const QByteArray& data) {
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    QString temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = folder + QStringLiteral("/.") + info.fileName() + QStringLiteral(".tmp-") +
                    QString::number(QRandomGenerator::global()->generate64(), 16);
        // O_EXCL makes open fail when the name is taken, so no existing file is overwritten. Only
        // that collision leads to another random name, up to 16 tries.
        fd = ::open(QFile::encodeName(temporary).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    const QByteArray nativeTemporary = QFile::encodeName(temporary);
    // The data is flushed before the rename; otherwise a crash could leave the final name on an
    // incomplete file.
    bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, data) && ::fsync(fd) == 0;
    // close() comes first in the expression so that the descriptor is released even after an
    // earlier failure.
    ok = (::close(fd) == 0) && ok;
    if (ok)
        ok = ::rename(nativeTemporary.constData(), QFile::encodeName(path).constData()) == 0;
    if (!ok) {
        ::unlink(nativeTemporary.constData());
        return false;
    }
    // Make the rename itself durable.
    const int dirFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

} // namespace Paths
