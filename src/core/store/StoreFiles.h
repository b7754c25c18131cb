#pragma once

#include <QString>
#include <optional>

// File steps of the store folder that must never replace or escape anything.
namespace StoreFiles {

// `folder` + "/" + `name` when `name` is a safe blob name (SyncDownloadBuffer::safeName);
// nothing otherwise, so a name read from a row can never point outside the folder.
std::optional<QString> childPath(const QString& folder, const QString& name);

// Moves `from` to `to` without ever replacing an existing `to`: renameat2(RENAME_NOREPLACE),
// or link-then-unlink where the file system does not support it. On failure returns false and,
// when `error` is given, the reason (EEXIST when the destination exists).
bool moveWithoutReplacing(const QString& from, const QString& to, QString* error = nullptr);

// Creates `path` and missing parents; folders made here get mode 0700. Throws std::runtime_error
// with the reason when the folder cannot be made.
void makeFolder(const QString& path);

// Writes a one-byte file that must not exist yet, then removes it. Throws std::runtime_error.
void probeWritable(const QString& folder, const QString& fileName);

} // namespace StoreFiles
