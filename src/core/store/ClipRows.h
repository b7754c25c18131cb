#pragma once

#include "core/ClipTypes.h"
#include "core/store/SqlStatement.h"

#include <QString>
#include <optional>

// The columns every clip row is written with, in one order, so the three places that insert clip
// rows (capture, pinboard import, peers' records) bind them alike. Each statement lists these first
// as ?1..?10 and numbers its own columns from ?11.
#define CLIP_ROW_COLUMNS                                                                                               \
    "kind, text, blobPath, sourceBundleID, sourceAppName, createdAt, fingerprint, meta, title, uuid"
#define CLIP_ROW_VALUES "?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10"

namespace ClipRows {

constexpr int firstOwnParameter = 11;

constexpr int columnCount = 10;

// Binds ?1..?10 from `clip` (?first.. for a later row of a statement that writes several); `createdAt` is the
// stored time text, `fingerprint` and `meta` as written.
inline void bind(SqlStatement& statement, const ClipItem& clip, const QString& createdAt, const QString& fingerprint,
                 const std::optional<QString>& meta, int first = 1) {
    statement.bind(first, ClipKinds::rawValue(clip.kind));
    statement.bind(first + 1, clip.text);
    statement.bind(first + 2, clip.blobPath);
    statement.bind(first + 3, clip.sourceBundleID);
    statement.bind(first + 4, clip.sourceAppName);
    statement.bind(first + 5, createdAt);
    statement.bind(first + 6, fingerprint);
    statement.bind(first + 7, meta);
    statement.bind(first + 8, clip.title);
    statement.bind(first + 9, clip.uuid);
}

} // namespace ClipRows
