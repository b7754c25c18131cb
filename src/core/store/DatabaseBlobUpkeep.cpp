// Blob upkeep: unreferenced blob and thumbnail files go into dated quarantine batches, which
// are deleted a week later.
#include "core/store/Database.h"

#include "core/store/StoreFiles.h"

#include <QFile>
#include <QUuid>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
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

// One level of a folder, hidden entries included, with each entry's modification date.
// Nothing when the folder cannot be listed.
std::optional<QList<FolderEntry>> listFolder(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

    const QString batch = quarantineFolder + QStringLiteral("/qc-%1-%2")
                                                 .arg(static_cast<qint64>(std::trunc(now.secondsSince1970)))
                                                 .arg(newUUIDString().left(8));
    std::optional<double> cutoff;
    if (orphanGraceInterval > 0)
        cutoff = now.secondsSince1970 - orphanGraceInterval;

    bool movedAny = false;
    const auto sweep = [&](const QString& folder, const QSet<QString>& keep, const QString& destination) {
        const std::optional<QList<FolderEntry>> entries = listFolder(folder);
        if (!entries)
            return;
        for (const FolderEntry& entry : *entries) {
            if (keep.contains(entry.name))
                continue;
            // A file without a readable date, or younger than the grace interval, may belong to a
            // row that is about to be stored.
            if (cutoff && (!entry.modified || *entry.modified > *cutoff))
                continue;
            try {
                StoreFiles::makeFolder(destination);
                QString reason;
                if (!StoreFiles::moveWithoutReplacing(folder + QLatin1Char('/') + entry.name,
                                                      destination + QLatin1Char('/') + entry.name, &reason))
                    throw std::runtime_error(reason.toStdString());
                movedAny = true;
            } catch (const std::exception& error) {
                qWarning("Sorvanta could not quarantine %s: %s", qUtf8Printable(entry.name), error.what());
            }
        }
    };
    sweep(blobsFolder, *referenced, batch + QStringLiteral("/blobs"));
    QSet<QString> thumbnailNames;
    thumbnailNames.reserve(referenced->size());
    for (const QString& name : *referenced)
        thumbnailNames.insert(name.section(QLatin1Char('/'), -1));
    sweep(thumbsFolder, thumbnailNames, batch + QStringLiteral("/thumbs"));

    // Folders made for files that then could not be moved go again.
    if (!movedAny)
        removeTree(AT_FDCWD, QFile::encodeName(batch).constData());
}

void Database::purgeExpiredQuarantineLocked(int days, Date now) {
    const std::optional<QList<FolderEntry>> entries = listFolder(quarantineFolder);
    if (!entries)
        return;
    const double cutoff = now.secondsSince1970 - days * secondsPerDay;
    const int fd = ::open(QFile::encodeName(quarantineFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    for (const FolderEntry& entry : *entries) {
        if (entry.modified && *entry.modified < cutoff)
            removeTree(fd, QFile::encodeName(entry.name).constData());
    }
    ::close(fd);
}
