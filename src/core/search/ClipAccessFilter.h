#pragma once

#include <QSet>
#include <QString>
#include <optional>

// Narrows a search further for a reader with restricted access (the AI tool server).
struct ClipAccessFilter {
    bool excludesConcealed = false;
    QSet<QString> excludedBundleIDs;                // clips without a source bundle id stay in
    std::optional<QSet<qint64>> allowedPinboardIDs; // present and empty: nothing at all
};
