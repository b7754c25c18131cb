#pragma once

#include <QString>

// The sync engine's download buffer; its name rule belongs to the store, because every blob or
// thumbnail name that comes from a row, a cloud record or an archive passes it before a path is
// built from it.
class SyncDownloadBuffer {
public:
    static constexpr int maxNameBytes = 240;

    // True when `name` is exactly one path component: not empty, not "." or "..", without "/",
    // "\" or NUL, and at most 240 bytes of UTF-8.
    static bool safeName(const QString& name);
};
