#pragma once

#include <QString>
#include <optional>
#include <system_error>

// File steps of the store folder that must never replace or escape anything.
namespace StoreFiles {

// The error an errno `code` stands for, with `what` (a path, or what was being done) as its message.
std::system_error error(int code, const QString& what);

// `folder` + "/" + `name` when `name` is a safe blob name (SafeName::isSafe);
// nothing otherwise, so a name read from a row can never point outside the folder.
std::optional<QString> childPath(const QString& folder, const QString& name);

// Moves `from` to `to` without ever replacing an existing `to`: renameat2(RENAME_NOREPLACE),
// or link-then-unlink where the file system does not support it. On failure returns false and,
// when `error` is given, the reason (EEXIST when the destination exists).
bool moveWithoutReplacing(const QString& from, const QString& to, QString* error = nullptr);
// The same between two opened folders, by names in them.
bool moveWithoutReplacingAt(int fromFolder, const char* fromName, int toFolder, const char* toName,
                            QString* error = nullptr);

// Opens a folder that must be a real folder, never a link (O_NOFOLLOW | O_DIRECTORY), by path or by name in
// an opened folder. -1 with errno on failure.
int openFolder(const QString& path);
int openFolderAt(int parent, const char* name);

// Creates `path` and missing parents; folders made here get mode 0700. Throws std::runtime_error
// with the reason when the folder cannot be made.
void makeFolder(const QString& path);

// Makes `path` (as makeFolder) and then requires it to be a real folder, not a link, of mode 0700: an existing
// folder with a wider mode is tightened (bits are only taken away). `followLink` allows the store's own root to be reached through a
// link, as a user's data folder may be. Throws std::runtime_error.
void makePrivateFolder(const QString& path, bool followLink);

// Opens `path` for a moment with O_NOFOLLOW and takes the group's and others' bits from its mode (0600 for
// a file the store writes), creating it empty when `create`.
// A missing file (without `create`), a link or a file that cannot be opened is left alone: the caller's
// next step reports what matters.
void makePrivateFile(const QString& path, bool create);

// Removes the temporary copies (".upgrade-" + uuid, with a journal or WAL beside it) that a schema upgrade
// killed midway leaves in the store folder. Only regular files are removed.
void removeUpgradeLeftovers(const QString& root);

// Writes a one-byte file that must not exist yet, then removes it. Throws std::runtime_error.
void probeWritable(const QString& folder, const QString& fileName);

} // namespace StoreFiles
