/*
 * Picks a per-user root for exported images, makes a folder per clip in it and removes such a
 * folder with its contents. Below the root the work goes through open folder descriptors and names
 * relative to them, without following links, so each step stays with the folder already opened.
 * Creation and removal both name the folder through ClipPaths::uuidComponent(), which is how
 * removal finds what creation made.
 */
#include "model/ExportedImages.h"

#include "core/store/StoreFiles.h"
#include "model/ClipTrash.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace {

// Deeper trees are not ours: we write one level of files.
constexpr int maxDepth = 16;

// A folder that only we can use, as the XDG rules require of the runtime folder.
bool isPrivateFolder(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    // Any permission bit for group or others disqualifies the folder: 0700 passes, 0750 leaves 050
    // and fails.
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

QString absoluteVariable(const char* name) {
    const QString value = QString::fromLocal8Bit(qgetenv(name));
    // A relative path is treated like an unset variable, so the caller moves on to its next
    // choice.
    return !value.isEmpty() && QDir::isAbsolutePath(value) ? value : QString();
}

void removeEntryAt(int folder, const char* name, int depth) {
    struct stat st {};
    if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (!S_ISDIR(st.st_mode)) {
        // Links included: the link goes, its target stays.
        ::unlinkat(folder, name, 0);
        return;
    }
    // The clip's folder has depth 0, so sixteen levels are entered. A deeper folder stays, and its
    // parents then stay too because they are not empty.
    if (depth >= maxDepth)
        return;
    const int child = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0)
        return;
    // fdopendir() takes over the descriptor it gets and closedir() closes it. The duplicate keeps
    // `child` open for the removals that follow.
    const int listing = ::dup(child);
    DIR* entries = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!entries && listing >= 0)
        ::close(listing);
    if (entries) {
        // The names are collected and the listing closed before anything is deleted, so the folder
        // does not change while it is being read.
        QList<QByteArray> names;
        while (const dirent* entry = ::readdir(entries)) {
            const QByteArray entryName(entry->d_name);
            if (entryName != "." && entryName != "..")
                names << entryName;
        }
        ::closedir(entries);
        for (const QByteArray& entryName : std::as_const(names))
            removeEntryAt(child, entryName.constData(), depth + 1);
    }
    ::close(child);
    ::unlinkat(folder, name, AT_REMOVEDIR);
}

} // namespace

namespace ExportedImages {

QString defaultRoot() {
    const QString runtime = absoluteVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && isPrivateFolder(runtime))
        return runtime + u'/' + folderName;
    QString cache = absoluteVariable("XDG_CACHE_HOME");
    if (cache.isEmpty())
        cache = QDir::homePath() + QStringLiteral("/.cache");
    return cache + QStringLiteral("/Sorvanta/") + folderName;
}

std::optional<QString> makeClipFolder(const QString& root, const QString& uuid) {
    try {
        StoreFiles::makePrivateFolder(root, false);
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
    const int folder = StoreFiles::openFolder(root);
    if (folder < 0)
        return std::nullopt;
    const QString component = ClipPaths::uuidComponent(uuid);
    const QByteArray name = QFile::encodeName(component);
    // EEXIST is no failure, since the clip may have been exported before; the checks below decide
    // whether the existing entry can be used.
    bool made = ::mkdirat(folder, name.constData(), 0700) == 0 || errno == EEXIST;
    if (made) {
        // An existing entry must be our own real folder, not a link or a file planted there.
        const int child = ::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st {};
        // Checked on the opened descriptor, so owner and mode belong to the same folder. One of
        // ours that is too open is narrowed instead of refused: 0755 becomes 0700.
        made = child >= 0 && ::fstat(child, &st) == 0 && st.st_uid == ::getuid() &&
               ((st.st_mode & 077) == 0 || ::fchmod(child, st.st_mode & 0700) == 0);
        if (child >= 0)
            ::close(child);
    }
    ::close(folder);
    if (!made)
        return std::nullopt;
    return root + u'/' + component;
}

void removeClipFolder(const QString& root, const QString& uuid) {
    const int folder = StoreFiles::openFolder(root);
    if (folder < 0)
        return;
    removeEntryAt(folder, QFile::encodeName(ClipPaths::uuidComponent(uuid)).constData(), 0);
    ::close(folder);
}

} // namespace ExportedImages
