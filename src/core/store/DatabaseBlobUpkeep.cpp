// Blob upkeep: unreferenced blob and thumbnail files go into dated quarantine batches, which
// are deleted a week later.
#include "core/store/Database.h"

#include "core/store/StoreFiles.h"

#include <QFile>
#include <QScopeGuard>
#include <QUuid>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr double secondsPerDay = 86'400;

struct FolderEntry {
    QString name;
    std::optional<double> modified; // seconds since 1970, of the entry itself (links are not followed)
};

std::optional<double> modificationTime(int folder, const char* name) {
    struct stat st {};
    if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

// One level of an opened folder, hidden entries included, with each entry's modification date.
// Nothing when the folder cannot be listed.
std::optional<QList<FolderEntry>> listFolder(int folder) {
    const int fd = ::dup(folder);
    if (fd < 0)
        return std::nullopt;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return std::nullopt;
    }
    QList<FolderEntry> entries;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        entries.append(FolderEntry{QFile::decodeName(entry->d_name), modificationTime(fd, entry->d_name)});
    }
    ::closedir(dir);
    return entries;
}

// An opened folder, closed when it goes.
struct Folder {
    explicit Folder(int fd) : fd(fd) {}
    ~Folder() {
        if (fd >= 0)
            ::close(fd);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    int fd;
};

// A folder made (or found) in an opened one, opened without following a link; throws with the reason.
int makeFolderAt(int parent, const QByteArray& name) {
    if (::mkdirat(parent, name.constData(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error(std::strerror(errno));
    const int fd = StoreFiles::openFolderAt(parent, name.constData());
    if (fd < 0)
        throw std::runtime_error(std::strerror(errno));
    return fd;
}

// Removes `name` in the folder `parent` with everything below it. Links are removed, never
// followed, so nothing outside the quarantine folder can be reached.
bool removeTree(int parent, const char* name) {
    struct stat st {};
    if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return ::unlinkat(parent, name, 0) == 0;
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    bool ok = true;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        ok = removeTree(fd, entry->d_name) && ok;
    }
    ::closedir(dir);
    return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 && ok;
}

} // namespace

void Database::cleanupOrphanBlobs(double orphanGraceInterval, Date now) {
    std::lock_guard lock(mutex);
    cleanupOrphanBlobsLocked(orphanGraceInterval, now);
}

void Database::cleanupOrphanBlobsLocked(double orphanGraceInterval, Date now) {
    if (!ready.load()) {
        qWarning("Sorvanta cleanup skipped: database is not ready");
        return;
    }
    const std::optional<QSet<QString>> referenced = allBlobPathsLocked();
    if (!referenced) {
        qWarning("Sorvanta cleanup skipped: could not read blob references");
        return;
    }
    purgeExpiredQuarantineLocked(quarantineLifetimeDays, now);

    const QByteArray batch = QStringLiteral("qc-%1-%2")
                                 .arg(static_cast<qint64>(std::trunc(now.secondsSince1970)))
                                 .arg(newUUIDString().left(8))
                                 .toLatin1();
    std::optional<double> cutoff;
    if (orphanGraceInterval > 0)
        cutoff = now.secondsSince1970 - orphanGraceInterval;

    // Every folder is opened without following a link and files are moved by name between opened folders, so
    // a link planted as a folder never sends a file, or its removal, outside the store.
    bool movedAny = false;
    bool batchMade = false;
    const Folder quarantine(StoreFiles::openFolder(quarantineFolder));
    const auto sweep = [&](const QString& folderPath, const QSet<QString>& keep, const char* destination) {
        const Folder folder(StoreFiles::openFolder(folderPath));
        if (folder.fd < 0)
            return;
        const std::optional<QList<FolderEntry>> entries = listFolder(folder.fd);
        if (!entries)
            return;
        std::optional<int> target; // the batch's sub-folder, made for the first file
        const auto closeTarget = qScopeGuard([&] {
            if (target)
                ::close(*target);
        });
        for (const FolderEntry& entry : *entries) {
            if (keep.contains(entry.name))
                continue;
            // A file without a readable date, or younger than the grace interval, may belong to a
            // row that is about to be stored.
            if (cutoff && (!entry.modified || *entry.modified > *cutoff))
                continue;
            try {
                if (!target) {
                    if (quarantine.fd < 0)
                        throw std::runtime_error("the quarantine folder cannot be opened");
                    batchMade = true;
                    const Folder batchFolder(makeFolderAt(quarantine.fd, batch));
                    target = makeFolderAt(batchFolder.fd, destination);
                }
                QString reason;
                const QByteArray name = QFile::encodeName(entry.name);
                if (!StoreFiles::moveWithoutReplacingAt(folder.fd, name.constData(), *target, name.constData(),
                                                        &reason))
                    throw std::runtime_error(reason.toStdString());
                movedAny = true;
            } catch (const std::exception& error) {
                qWarning("Sorvanta could not quarantine %s: %s", qUtf8Printable(entry.name), error.what());
            }
        }
    };
    sweep(blobsFolder, *referenced, "blobs");
    QSet<QString> thumbnailNames;
    thumbnailNames.reserve(referenced->size());
    for (const QString& name : *referenced)
        thumbnailNames.insert(name.section(QLatin1Char('/'), -1));
    sweep(thumbsFolder, thumbnailNames, "thumbs");

    // Folders made for files that then could not be moved go again.
    if (!movedAny && batchMade && quarantine.fd >= 0)
        removeTree(quarantine.fd, batch.constData());
}

void Database::purgeExpiredQuarantineLocked(int days, Date now) {
    const Folder quarantine(StoreFiles::openFolder(quarantineFolder));
    if (quarantine.fd < 0)
        return;
    const std::optional<QList<FolderEntry>> entries = listFolder(quarantine.fd);
    if (!entries)
        return;
    const double cutoff = now.secondsSince1970 - days * secondsPerDay;
    for (const FolderEntry& entry : *entries) {
        if (entry.modified && *entry.modified < cutoff)
            removeTree(quarantine.fd, QFile::encodeName(entry.name).constData());
    }
}
