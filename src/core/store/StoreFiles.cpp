/*
 * Wraps the POSIX calls for a store folder so that moves refuse an existing destination and
 * folders and files end up closed to group and others. Failures surface in three ways: moves and
 * folder opens return a failure value with errno set, folder creation and the write probe throw,
 * and tightening a file or clearing leftovers stays silent. makePrivateFolder() builds on
 * makeFolder(), and the path form of the move hands over to the form that takes two opened
 * folders.
 */
#include "core/store/StoreFiles.h"

#include "core/store/SafeName.h"

#include <QFile>
#include <QList>
#include <QRegularExpression>
#include <cerrno>
#include <dirent.h>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
// Supplies the kernel's flag bit where the C library's headers lack the name.
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace {

QString errnoText(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

// Uses syscall() directly, so no library wrapper is needed. Without a call number it reports
// ENOSYS, which sends moveWithoutReplacingAt() to its hard-link path.
int renameNoReplace(int fromFolder, const char* from, int toFolder, const char* to) {
#ifdef SYS_renameat2
    return static_cast<int>(syscall(SYS_renameat2, fromFolder, from, toFolder, to, RENAME_NOREPLACE));
#else
    errno = ENOSYS;
    return -1;
#endif
}

} // namespace

namespace StoreFiles {

std::system_error error(int code, const QString& what) {
    return std::system_error(code, std::generic_category(), what.toStdString());
}

std::optional<QString> childPath(const QString& folder, const QString& name) {
    if (!SafeName::isSafe(name))
        return std::nullopt;
    return folder + QLatin1Char('/') + name;
}

bool moveWithoutReplacing(const QString& from, const QString& to, QString* error) {
    const QByteArray src = QFile::encodeName(from);
    const QByteArray dst = QFile::encodeName(to);
    // AT_FDCWD resolves relative paths against the working directory; absolute paths ignore it.
    return moveWithoutReplacingAt(AT_FDCWD, src.constData(), AT_FDCWD, dst.constData(), error);
}

// O_NOFOLLOW applies to the last component only; links earlier in the path are still followed. The
// caller owns the descriptor and must close it.
int openFolder(const QString& path) {
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int openFolderAt(int parent, const char* name) {
    return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool moveWithoutReplacingAt(int fromFolder, const char* src, int toFolder, const char* dst, QString* error) {
    if (renameNoReplace(fromFolder, src, toFolder, dst) == 0)
        return true;
    // Copied at once, because later calls may overwrite errno.
    int code = errno;
    // Older kernels and some file systems lack renameat2's flag: a hard link also refuses an
    // existing destination, and only a linked file loses its old name.
    if (code == ENOSYS || code == EINVAL) {
        // linkat fails with EEXIST when the destination exists, so the fallback keeps the
        // no-replace rule. Until the unlink, both names refer to the same file.
        if (::linkat(fromFolder, src, toFolder, dst, 0) == 0) {
            if (::unlinkat(fromFolder, src, 0) == 0)
                return true;
            // The old name could not be removed, so the new one is taken back. The code is saved
            // first because that second unlinkat may change errno.
            code = errno;
            ::unlinkat(toFolder, dst, 0);
        } else {
            code = errno;
        }
    }
    if (error)
        *error = errnoText(code);
    // Set again for callers that read errno, since building the text may have changed it.
    errno = code;
    return false;
}

void makeFolder(const QString& path) {
    const QByteArray full = QFile::encodeName(path);
    if (full.isEmpty())
        throw std::runtime_error("could not create folder: empty path");
    // Walk the components so that every folder made here is private.
    for (qsizetype i = 1; i <= full.size(); ++i) {
        // Stops at each slash and at the end: "/a/b" gives "/a", then "/a/b". Starting at 1 keeps
        // a leading slash from producing an empty part.
        if (i != full.size() && full.at(i) != '/')
            continue;
        const QByteArray part = full.left(i);
        struct stat st {};
        // stat follows links, so a link to a folder counts as an existing folder here.
        if (::stat(part.constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                throw std::runtime_error(
                    QStringLiteral("could not create folder %1: Not a directory").arg(path).toStdString());
            continue;
        }
        // EEXIST is accepted because another process may create the folder between stat and mkdir.
        if (::mkdir(part.constData(), 0700) != 0 && errno != EEXIST) {
            throw std::runtime_error(
                QStringLiteral("could not create folder %1: %2").arg(path, errnoText(errno)).toStdString());
        }
    }
}

void makePrivateFolder(const QString& path, bool followLink) {
    makeFolder(path);
    const QByteArray native = QFile::encodeName(path);
    // Mode check and change both go through this descriptor, so they act on the same folder even
    // if the path is swapped meanwhile.
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        const int code = errno;
        struct stat st {};
        // Serves only the message: the errno text alone would not say plainly that a link was
        // refused.
        const bool link = ::lstat(native.constData(), &st) == 0 && S_ISLNK(st.st_mode);
        throw std::runtime_error(QStringLiteral("%1 is not a folder: %2")
                                     .arg(path, link ? QStringLiteral("it is a symbolic link") : errnoText(code))
                                     .toStdString());
    }
    // Only bits are taken away: a folder made read-only on purpose stays read-only.
    struct stat st {};
    const bool read = ::fstat(fd, &st) == 0;
    // 0755 differs from its owner bits 0700, so fchmod sets 0700; 0500 equals its own and needs no
    // call. The mask 07777 brings setuid, setgid and sticky bits into the comparison.
    const bool tight = read && (st.st_mode & 07777) == (st.st_mode & 0700);
    const bool tightened = read && (tight || ::fchmod(fd, st.st_mode & 0700) == 0);
    // Has meaning only when fstat or fchmod failed, and is read before close can overwrite it.
    const int code = errno;
    ::close(fd);
    if (!tightened)
        throw std::runtime_error(
            QStringLiteral("could not make %1 private: %2").arg(path, errnoText(code)).toStdString());
}

void makePrivateFile(const QString& path, bool create) {
    const QByteArray native = QFile::encodeName(path);
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer. The mode 0600 applies
    // only when the file is created.
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (create ? O_CREAT : 0),
                          0600);
    if (fd < 0)
        return;
    struct stat st {};
    // Execute bits go as well: 0755 and 0644 both become 0600, while 0400 stays as it is.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) != (st.st_mode & 0600))
        ::fchmod(fd, st.st_mode & 0600);
    ::close(fd);
}

void removeUpgradeLeftovers(const QString& root) {
    static const QRegularExpression leftover(QStringLiteral(
        "^\\.upgrade-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}(?:-journal|-wal|-shm)?$"));
    const int fd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    // On success the stream takes over fd, and closedir() closes it; the explicit close is only
    // for the failure case. fd stays usable for the *at calls until then.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    // Names are gathered first, so that nothing is deleted while readdir is still walking the
    // folder.
    QList<QByteArray> names;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (leftover.match(QString::fromLatin1(name)).hasMatch())
            names.append(name);
    }
    for (const QByteArray& name : names) {
        struct stat st {};
        // AT_SYMLINK_NOFOLLOW examines a link itself, so a link to a regular file fails S_ISREG
        // and stays.
        if (::fstatat(fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            ::unlinkat(fd, name.constData(), 0);
    }
    ::closedir(dir);
}

void probeWritable(const QString& folder, const QString& fileName) {
    const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + fileName);
    // With O_EXCL an existing file makes the open fail, so the unlink below removes only what was
    // created here.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw std::runtime_error(
            QStringLiteral("could not write a test file in %1: %2").arg(folder, errnoText(errno)).toStdString());
    }
    const char zero = 0;
    const ssize_t written = ::write(fd, &zero, 1);
    const int writeError = errno;
    // close can report a delayed write error, so its result counts too. Both errno values are
    // saved before unlink; a write failure takes precedence in the message.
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
