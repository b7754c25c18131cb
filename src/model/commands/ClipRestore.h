#pragma once

#include "core/ClipTypes.h"

#include <QList>
#include <QSet>
#include <QString>
#include <optional>

class Database;

// Puts deleted clips back into a store: their files from the trash first, so no row ever points at a
// missing blob, then the rows (concealed ones concealed again), then their places on pinboards that
// still exist. Tells nobody; the deletion commands do that for the model's store.
namespace ClipRestore {

struct Outcome {
    bool anyStored = false;
    bool anyUnconcealed = false; // a stored clip the sync engine may see
    std::optional<qint64> newestID;
};

// `pinboardIDs`: the pinboards known to exist; absent, the store is asked.
Outcome restore(const QList<ClipItem>& clips, const QList<QString>& blobs, const QSet<QString>& concealedUUIDs,
                Database& store, const std::optional<QSet<qint64>>& pinboardIDs = std::nullopt);

} // namespace ClipRestore
