#pragma once

#include <QList>
#include <QString>

class Database;

// Blob files that a command deleted or replaced wait in the store's "Trash" folder (thumbnails
// in "Trash/thumbs") until the command's undo entry is used or dropped. Every step works on bare
// file names; a name that is not one safe path component is never touched. File errors are
// ignored name by name and never reach the caller.
namespace ClipTrash {

inline const QString folderName = QStringLiteral("Trash");
inline const QString thumbsFolderName = QStringLiteral("thumbs");

QString trashPath(const Database& store);

// Moves each distinct blob (and its thumbnail, when there is one) into the trash, replacing an
// older trashed copy. Returns the names whose blob file was really moved.
QList<QString> keep(const QList<QString>& names, Database& store);
// Moves trashed files back where no file of that name exists; a returned file is stamped with
// the current time so an orphan sweep running meanwhile leaves it alone.
void putBack(const QList<QString>& names, Database& store);
// Deletes trashed files for good.
void purge(const QList<QString>& names, Database& store);
// Removes the whole trash folder (at start-up).
void empty(Database& store);

} // namespace ClipTrash

// A path component for a clip uuid: the uuid itself when it is made only of letters, digits, ".",
// "_" and "-" (and is not "." or ".."); otherwise its SHA-256 in hexadecimal, so a uuid from a
// synced record or a package can never name another folder.
namespace ClipPaths {
QString uuidComponent(const QString& uuid);
} // namespace ClipPaths
