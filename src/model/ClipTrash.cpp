/*
 * Moves blobs and their thumbnails between the store's folders and a trash folder under the
 * store's root. keep() parks them, after which putBack() returns them or purge() deletes them,
 * while empty() drops the whole folder. Blob and thumbnail are handled separately, so a missing
 * one does not stop the other. uuidComponent() stands apart from the trash and turns a clip's uuid
 * into a single path component.
 */
#include "model/ClipTrash.h"

#include "core/ClipTypes.h"
#include "core/store/Database.h"
#include "core/store/SafeName.h"
#include "core/store/StoreFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

QString trashThumbsPath(const Database& store) {
    return ClipTrash::trashPath(store) + u'/' + ClipTrash::thumbsFolderName;
}

// Looks at the entry itself, so even a dangling link counts as existing and putBack() does not
// move a file onto it.
bool exists(const QString& path) {
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

void removeFile(const QString& path) {
    QFile::remove(path);
}

// Keeps the file's own age from making it look like an old orphan.
void touch(const QString& path) {
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), nullptr, AT_SYMLINK_NOFOLLOW);
}

} // namespace

namespace ClipTrash {

QString trashPath(const Database& store) {
    return store.rootPath() + u'/' + folderName;
}

QList<QString> keep(const QList<QString>& names, Database& store) {
    QDir().mkpath(trashThumbsPath(store));
    QList<QString> kept;
    QSet<QString> seen;
    for (const QString& name : names) {
        // A repeated name has to be skipped: a second pass would delete the copy the first had
        // just trashed and then find no blob left to move.
        if (seen.contains(name) || !SafeName::isSafe(name))
            continue;
        seen.insert(name);
        const QString trashed = trashPath(store) + u'/' + name;
        // The move below refuses to replace a file, so an older trashed copy has to go first.
        removeFile(trashed);
        if (StoreFiles::moveWithoutReplacing(store.blobsPath() + u'/' + name, trashed))
            kept << name;
        const QString trashedThumb = trashThumbsPath(store) + u'/' + name;
        removeFile(trashedThumb);
        StoreFiles::moveWithoutReplacing(store.thumbsPath() + u'/' + name, trashedThumb);
    }
    return kept;
}

void putBack(const QList<QString>& names, Database& store) {
    for (const QString& name : names) {
        if (!SafeName::isSafe(name))
            continue;
        const QString blob = store.blobsPath() + u'/' + name;
        // The time is stamped only after a successful move, so a file already in place keeps its
        // own age.
        if (!exists(blob) && StoreFiles::moveWithoutReplacing(trashPath(store) + u'/' + name, blob))
            touch(blob);
        const QString thumb = store.thumbsPath() + u'/' + name;
        if (!exists(thumb) && StoreFiles::moveWithoutReplacing(trashThumbsPath(store) + u'/' + name, thumb))
            touch(thumb);
    }
}

void purge(const QList<QString>& names, Database& store) {
    for (const QString& name : names) {
        if (!SafeName::isSafe(name))
            continue;
        removeFile(trashPath(store) + u'/' + name);
        removeFile(trashThumbsPath(store) + u'/' + name);
    }
}

void empty(Database& store) {
    const QString path = trashPath(store);
    QFileInfo info(path);
    if (info.isSymLink()) {
        // Never follow a link out of the data folder.
        QFile::remove(path);
        return;
    }
    QDir(path).removeRecursively();
}

} // namespace ClipTrash

namespace ClipPaths {

QString uuidComponent(const QString& uuid) {
    // The size counts UTF-16 units while the limit is in bytes. The two agree for a uuid that
    // passes the loop, since it is then pure ASCII. "a/b" stops at the slash and is replaced by
    // its fingerprint.
    bool plain = !uuid.isEmpty() && uuid != QStringLiteral(".") && uuid != QStringLiteral("..") &&
                 uuid.size() <= SafeName::maxBytes;
    for (const QChar c : uuid) {
        const char16_t u = c.unicode();
        const bool allowed = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '.' ||
                             u == '_' || u == '-';
        if (!allowed) {
            plain = false;
            break;
        }
    }
    return plain ? uuid : Fingerprint::text(uuid);
}

} // namespace ClipPaths
