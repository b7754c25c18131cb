#pragma once

#include <QString>

// The rule every blob or thumbnail name passes before a path is built from it, whether it comes from
// a row, a cloud record or an archive. It belongs to the store, so the sync reader and the store's
// commit refuse the same names.
class SafeName {
public:
    static constexpr int maxBytes = 240;

    // True when `name` is exactly one path component: not empty, not "." or "..", without "/",
    // "\" or NUL, and at most 240 bytes of UTF-8.
    static bool isSafe(const QString& name);
};
