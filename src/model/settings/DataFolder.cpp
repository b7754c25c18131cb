/*
 * Serves the data folder interface by passing each call on to the store, the history export or the
 * history archive, and separately adds up the size of a folder on disk. Exports and their proposed
 * names take the time from the system clock at the moment of the call. The size walk uses no
 * store, so it can run on a path alone.
 */
#include "model/settings/DataFolder.h"

#include "core/Clock.h"
#include "core/store/Database.h"
#include "services/interchange/HistoryArchive.h"
#include "services/interchange/HistoryExport.h"

#include <QFile>
#include <filesystem>
#include <stdexcept>
#include <system_error>

StoreDataFolder::StoreDataFolder(Database& store, QString appVersion)
    : store(store), appVersion(std::move(appVersion)) {}

QString StoreDataFolder::rootPath() const {
    return store.rootPath();
}

QString StoreDataFolder::proposedExportName() const {
    return HistoryExport::defaultFileName(Clock::system().now());
}

std::optional<QString> StoreDataFolder::lastWriteFailure() {
    return store.lastWriteFailure();
}

void StoreDataFolder::retryStorage() {
    store.retryStorage();
}

void StoreDataFolder::exportHistory(const QString& path) {
    HistoryExport::write(store, path, appVersion, Clock::system().now());
}

void StoreDataFolder::backup(const QString& destination) {
    HistoryArchive::backup(store, destination);
}

void StoreDataFolder::restore(const QString& backupFolder, const QString& destination) {
    HistoryArchive::restore(backupFolder, destination);
}

namespace DataFolderSize {

namespace {
// Throws "path: reason", so the message tells which item stopped the walk.
[[noreturn]] void fail(const std::filesystem::path& path, const std::error_code& error) {
    throw std::runtime_error(QStringLiteral("%1: %2")
                                 .arg(QFile::decodeName(path.c_str()), QString::fromStdString(error.message()))
                                 .toStdString());
}
} // namespace

// Throws on the first error instead of returning a partial sum. An empty folder gives 0.
qint64 bytesUsed(const QString& folder) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path root(QFile::encodeName(folder).constData());
    fs::recursive_directory_iterator it(root, fs::directory_options::none, error);
    if (error)
        fail(root, error);
    qint64 total = 0;
    for (const fs::recursive_directory_iterator end; it != end;) {
        // The entry itself, never what a link points at.
        const fs::file_status status = it->symlink_status(error);
        if (error)
            fail(it->path(), error);
        if (status.type() == fs::file_type::regular) {
            const std::uintmax_t size = it->file_size(error);
            if (error)
                fail(it->path(), error);
            total += qint64(size);
        }
        // Copied before the step, because a failed increment turns the iterator into the end
        // iterator, which has no path left to report.
        const fs::path current = it->path();
        it.increment(error);
        if (error)
            fail(current, error);
    }
    return total;
}

} // namespace DataFolderSize
