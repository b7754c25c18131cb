#pragma once

#include "core/HistoryArchiveTypes.h"
#include "core/InputLimits.h"

#include <QHash>
#include <QString>
#include <functional>

class Database;

// A self-checking backup folder of the whole history, and its restore into a new, separate data folder. Both
// fill a hidden work folder next to the destination and move it into place only when everything succeeded, so
// a destination either does not exist or holds a complete result. The running store is only read: a restore
// never replaces the live history. Synchronous and blocking: keep them off the main thread.
//
// Failures: HistoryArchive::Failure (invalidArchive, invalidDestination, missingAttachment), DatabaseError, and
// std::system_error for the file system's own errors.
namespace HistoryArchive {

struct Manifest {
    static constexpr int currentVersion = 1;
    int version = currentVersion;
    QHash<QString, QString> files; // "history.sqlite", "blobs/<name>", "thumbs/<name>" -> SHA-256 hex
};

inline const QString manifestFileName = QStringLiteral("manifest.json");
inline const QString historyFileName = QStringLiteral("history.sqlite");
inline const QString workFolderPrefix = QStringLiteral(".sorvanta-work-");
// Files are read in pieces of this size, so memory does not grow with the file.
constexpr qint64 copyChunkBytes = 1'048'576;

// What a restore takes from a backup folder, which may come from anywhere. The manifest's size
// (InputLimits::maxArchiveManifestBytes) is checked before it is read.
struct RestoreLimits {
    int maxFiles = InputLimits::maxArchiveFiles;
    qint64 maxDatabaseBytes = InputLimits::maxArchiveDatabaseBytes;
    qint64 maxFileBytes = InputLimits::maxBlobBytes; // one blob or thumbnail
    qint64 maxTotalBytes = InputLimits::maxArchiveBytes;
};

// Refuses a destination inside (or equal to) the store's folder, also through links, and one that exists.
void backup(Database& database, const QString& destination);
// Builds a data folder at `destination` (which must not exist and must lie outside the backup) from the files
// the manifest lists whose digests match. Its store records the restored-history sync owner scope. Before
// anything is copied, the listed files' count and sizes are checked against the limits (invalidArchive) and
// their total against the destination's free space (ENOSPC); a file that grows while it is copied is refused.
void restore(const QString& backupFolder, const QString& destination, const RestoreLimits& limits = {});

// SHA-256 of a file's bytes as 64 lower-case hex characters.
QString digest(const QString& path);

// Creates the work folder beside `destination`, runs `prepare` on it and moves it into place without ever
// replacing anything; on any failure the work folder is removed and nothing appears at the destination.
void publish(const QString& destination, const std::function<void(const QString& workFolder)>& prepare);

} // namespace HistoryArchive
