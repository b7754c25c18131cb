#include "services/interchange/HistoryArchive.h"

#include "core/store/Database.h"
#include "core/store/HistoryArchiveFiles.h"
#include "core/store/SafeName.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace HistoryArchive {

namespace {

Failure invalidArchive() {
    return Failure(Failure::Case::invalidArchive);
}
Failure invalidDestination() {
    return Failure(Failure::Case::invalidDestination);
}
std::system_error fileError(int code, const QString& path) {
    return std::system_error(code, std::generic_category(), path.toStdString());
}
QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

// A file descriptor closed with its owner.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd(fd) {}
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(Descriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(fd, other.fd);
        return *this;
    }
    int get() const { return fd; }
    explicit operator bool() const { return fd >= 0; }

private:
    int fd;
};

// Opens `name` inside the folder `at` without following a link in its last component, and insists on the
// kind fstat reports: a link, a FIFO or a device swapped in after any earlier check is refused here.
// O_NONBLOCK keeps a FIFO from stalling the open.
Descriptor openChecked(int at, const QString& name, bool folder, const QString& shownPath) {
    const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (folder ? O_DIRECTORY : 0);
    Descriptor fd(::openat(at, native(name).constData(), flags));
    if (!fd) {
        const int error = errno;
        // A link in place of the item, a non-folder where a folder belongs, or a listed item that is missing:
        // the folder is not what a backup holds.
        if (error == ELOOP || error == ENOTDIR || error == ENOENT)
            throw invalidArchive();
        throw fileError(error, shownPath);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        throw fileError(errno, shownPath);
    if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
        throw invalidArchive();
    if (!folder) {
        const int current = ::fcntl(fd.get(), F_GETFL);
        if (current >= 0)
            ::fcntl(fd.get(), F_SETFL, current & ~O_NONBLOCK);
    }
    return fd;
}

QString hex(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex());
}

// Reads the whole of `from` into a new file `to` (created 0600, never over an existing item) and returns the
// digest of the bytes written. With `size`, a file that holds more than that is refused when the copy reaches it.
QString copyAndDigest(const Descriptor& from, const QString& to, std::optional<qint64> size = std::nullopt) {
    Descriptor out(::open(native(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out)
        throw fileError(errno, to);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::unique_ptr<char[]> buffer(new char[copyChunkBytes]);
    qint64 copied = 0;
    for (;;) {
        const ssize_t got = ::read(from.get(), buffer.get(), size_t(copyChunkBytes));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw fileError(errno, to);
        }
        if (got == 0)
            break;
        copied += got;
        if (size && copied > *size)
            throw invalidArchive();
        hash.addData(QByteArrayView(buffer.get(), got));
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out.get(), buffer.get() + done, size_t(got - done));
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                throw fileError(errno, to);
            }
            done += put;
        }
    }
    return hex(hash.result());
}

// Bytes an unprivileged writer may still put on the volume that holds `path`; the most possible when unknown.
qint64 roomAt(const QString& path) {
    struct statvfs st {};
    if (::statvfs(native(path).constData(), &st) != 0 || st.f_frsize == 0)
        return std::numeric_limits<qint64>::max();
    const unsigned long long most = std::numeric_limits<qint64>::max() / st.f_frsize;
    return qint64(std::min<unsigned long long>(st.f_bavail, most) * st.f_frsize);
}

// The path with links resolved as far as the path exists; the missing tail is appended as written.
QString resolved(const QString& path) {
    QFileInfo info(QDir::cleanPath(QDir(path).absolutePath()));
    QStringList tail;
    while (!info.exists() && !info.isSymLink()) {
        const QString parent = info.path();
        if (parent == info.filePath())
            break;
        tail.prepend(info.fileName());
        info = QFileInfo(parent);
    }
    QString base = info.canonicalFilePath();
    if (base.isEmpty())
        base = info.absoluteFilePath();
    for (const QString& part : std::as_const(tail))
        base = QDir(base).filePath(part);
    return QDir::cleanPath(base);
}

bool isInside(const QString& path, const QString& folder) {
    return path == folder || path.startsWith(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'));
}

void removeTree(const QString& path) {
    // QDir removes links as entries and never descends through them.
    QDir(path).removeRecursively();
}

QByteArray manifestJSON(const Manifest& manifest) {
    nlohmann::ordered_json files = nlohmann::ordered_json::object();
    for (auto it = manifest.files.cbegin(); it != manifest.files.cend(); ++it)
        files[it.key().toStdString()] = it.value().toStdString();
    nlohmann::ordered_json root = {{"version", manifest.version}, {"files", std::move(files)}};
    return QByteArray::fromStdString(root.dump());
}

Manifest readManifest(int backupFD, const QString& backupFolder, int maxFiles) {
    const QString shown = backupFolder + QLatin1Char('/') + manifestFileName;
    const Descriptor fd = openChecked(backupFD, manifestFileName, false, shown);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        throw fileError(errno, shown);
    if (st.st_size < 0 || st.st_size > InputLimits::maxArchiveManifestBytes)
        throw invalidArchive();
    QByteArray bytes;
    bytes.resize(qsizetype(st.st_size));
    qsizetype filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::read(fd.get(), bytes.data() + filled, size_t(bytes.size() - filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw fileError(errno, shown);
        if (got == 0)
            break;
        filled += got;
    }
    bytes.truncate(filled);

    // Values are counted while parsing, so a manifest listing millions of files is refused before they are built.
    const qint64 maxValues = qint64(maxFiles) + 8;
    qint64 values = 0;
    const nlohmann::json::parser_callback_t count = [&](int, nlohmann::json::parse_event_t event, nlohmann::json&) {
        if (event != nlohmann::json::parse_event_t::key && event != nlohmann::json::parse_event_t::object_end &&
            event != nlohmann::json::parse_event_t::array_end && ++values > maxValues)
            throw invalidArchive();
        return true;
    };
    const nlohmann::json root = nlohmann::json::parse(bytes.constBegin(), bytes.constEnd(), count, false);
    if (!root.is_object())
        throw invalidArchive();
    const auto version = root.find("version");
    const auto files = root.find("files");
    if (version == root.end() || !version->is_number_integer() || files == root.end() || !files->is_object())
        throw invalidArchive();
    Manifest manifest;
    manifest.version = version->get<int>();
    for (auto it = files->begin(); it != files->end(); ++it) {
        if (!it.value().is_string())
            throw invalidArchive();
        manifest.files.insert(QString::fromStdString(it.key()), QString::fromStdString(it.value().get<std::string>()));
    }
    if (manifest.files.size() > maxFiles)
        throw invalidArchive();
    return manifest;
}

// What one manifest entry names: the folder ("" for the database) and the file name in it.
struct Entry {
    QString folder;
    QString name;
};

Entry checkedEntry(const QString& path) {
    if (path == historyFileName)
        return {QString(), path};
    const QStringList parts = path.split(QLatin1Char('/'));
    if (parts.size() != 2)
        throw invalidArchive();
    if (parts.at(0) != QLatin1String("blobs") && parts.at(0) != QLatin1String("thumbs"))
        throw invalidArchive();
    if (!SafeName::isSafe(parts.at(1)))
        throw invalidArchive();
    return {parts.at(0), parts.at(1)};
}

} // namespace

QString digest(const QString& path) {
    Descriptor fd(::open(native(path).constData(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        throw fileError(errno, path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::unique_ptr<char[]> buffer(new char[copyChunkBytes]);
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer.get(), size_t(copyChunkBytes));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw fileError(errno, path);
        if (got == 0)
            break;
        hash.addData(QByteArrayView(buffer.get(), got));
    }
    return hex(hash.result());
}

void publish(const QString& destination, const std::function<void(const QString& workFolder)>& prepare) {
    struct stat st {};
    if (::lstat(native(destination).constData(), &st) == 0)
        throw invalidDestination();
    const QFileInfo info(destination);
    const QString work = QDir(info.absolutePath())
                             .filePath(workFolderPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    makeDirectory(work);
    try {
        prepare(work);
        // Never over anything: an item that appeared at the destination meanwhile wins, and we fail.
        if (::renameat2(AT_FDCWD, native(work).constData(), AT_FDCWD, native(destination).constData(),
                        RENAME_NOREPLACE) != 0) {
            const int error = errno;
            if (error == EEXIST)
                throw invalidDestination();
            if (error != EINVAL && error != ENOSYS)
                throw fileError(error, destination);
            // A file system without no-replace renames: claim the name with mkdir, which fails when anything is
            // there, then rename over that empty folder of ours (refused should it no longer be empty).
            if (::mkdir(native(destination).constData(), 0700) != 0) {
                const int claim = errno;
                if (claim == EEXIST)
                    throw invalidDestination();
                throw fileError(claim, destination);
            }
            if (::rename(native(work).constData(), native(destination).constData()) != 0) {
                const int moved = errno;
                ::rmdir(native(destination).constData());
                throw fileError(moved, destination);
            }
        }
    } catch (...) {
        removeTree(work);
        throw;
    }
}

void backup(Database& database, const QString& destination) {
    const QString dataFolder = resolved(database.rootPath());
    const QString target = resolved(destination);
    if (isInside(target, dataFolder))
        throw invalidDestination();

    // The snapshot hard-links payload files, so its scratch folder lies on the data folder's volume.
    const QString scratch = QDir(database.rootPath())
                                .filePath(QStringLiteral(".archive-scratch-") +
                                          QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    makeDirectory(scratch);
    try {
        publish(destination, [&](const QString& work) {
            const QStringList written = database.snapshotHistory(scratch);
            makeDirectory(work + QStringLiteral("/blobs"));
            makeDirectory(work + QStringLiteral("/thumbs"));
            Manifest manifest;
            for (const QString& path : written) {
                const QString source = scratch + QLatin1Char('/') + path;
                const Descriptor from = openChecked(AT_FDCWD, source, false, source);
                manifest.files.insert(path, copyAndDigest(from, work + QLatin1Char('/') + path));
            }
            QFile out(work + QLatin1Char('/') + manifestFileName);
            if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly) || out.write(manifestJSON(manifest)) < 0 ||
                !out.flush())
                throw fileError(EIO, out.fileName());
        });
    } catch (...) {
        removeTree(scratch);
        throw;
    }
    removeTree(scratch);
}

void restore(const QString& backupFolder, const QString& destination, const RestoreLimits& limits) {
    if (isInside(resolved(destination), resolved(backupFolder)))
        throw invalidDestination();
    const Descriptor root = openChecked(AT_FDCWD, backupFolder, true, backupFolder);
    const Manifest manifest = readManifest(root.get(), backupFolder, limits.maxFiles);
    if (manifest.version != Manifest::currentVersion || manifest.files.isEmpty() ||
        !manifest.files.contains(historyFileName))
        throw invalidArchive();

    // Each subfolder is opened once, without following a link, and files are opened relative to it.
    QHash<QString, std::shared_ptr<Descriptor>> folders;
    const auto openListed = [&](const QString& path) {
        const Entry entry = checkedEntry(path);
        int at = root.get();
        if (!entry.folder.isEmpty()) {
            auto& folder = folders[entry.folder];
            if (!folder) {
                folder = std::make_shared<Descriptor>(
                    openChecked(root.get(), entry.folder, true, backupFolder + QLatin1Char('/') + entry.folder));
            }
            at = folder->get();
        }
        return openChecked(at, entry.name, false, backupFolder + QLatin1Char('/') + path);
    };

    publish(destination, [&](const QString& work) {
        // Every listed file is measured before the first is copied: one over its bound, or all of them over the
        // total or the room left beside the destination, and nothing is written.
        QHash<QString, qint64> sizes;
        qint64 total = 0;
        for (auto it = manifest.files.cbegin(); it != manifest.files.cend(); ++it) {
            const Descriptor from = openListed(it.key());
            struct stat st {};
            if (::fstat(from.get(), &st) != 0)
                throw fileError(errno, backupFolder + QLatin1Char('/') + it.key());
            const qint64 bound = it.key() == historyFileName ? limits.maxDatabaseBytes : limits.maxFileBytes;
            if (st.st_size < 0 || st.st_size > bound)
                throw invalidArchive();
            total += st.st_size;
            if (total > limits.maxTotalBytes)
                throw invalidArchive();
            sizes.insert(it.key(), st.st_size);
        }
        if (total > roomAt(work))
            throw fileError(ENOSPC, destination);

        makeDirectory(work + QStringLiteral("/blobs"));
        makeDirectory(work + QStringLiteral("/thumbs"));
        for (auto it = manifest.files.cbegin(); it != manifest.files.cend(); ++it) {
            if (copyAndDigest(openListed(it.key()), work + QLatin1Char('/') + it.key(), sizes.value(it.key())) != it.value())
                throw invalidArchive();
        }
        {
            Database restored(work);
            if (!restored.isReady())
                throw invalidArchive();
            const QList<QString> paths = manifest.files.keys();
            restored.importHistory(work + QLatin1Char('/') + historyFileName, QSet<QString>(paths.cbegin(), paths.cend()));
        }
        const QString history = work + QLatin1Char('/') + historyFileName;
        if (::unlink(native(history).constData()) != 0)
            throw fileError(errno, history);
    });
}

} // namespace HistoryArchive
