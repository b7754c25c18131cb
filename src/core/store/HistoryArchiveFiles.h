#pragma once

#include "core/HistoryArchiveTypes.h"

#include <QString>

// The file checks that a history snapshot and its restore share. Links are never followed.
namespace HistoryArchive {

// Throws std::system_error when the item cannot be looked at, and Failure(invalidArchive)
// unless it is a folder that is not a symbolic link.
void directory(const QString& path);
// The same for a regular file.
void regular(const QString& path);
// Creates exactly one folder, mode 0700 (no parents; an existing folder is an error). Throws
// std::system_error.
void makeDirectory(const QString& path);

} // namespace HistoryArchive
