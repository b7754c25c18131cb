#include "core/store/Database.h"

QList<SourceApp> Database::sourceAppsLocked(int limit) {
    QList<SourceApp> apps;
    try {
        // Kept by the clip table's triggers; among equal counts the application copied from last comes first.
        SqlStatement select = prepareLocked("SELECT bundleID, COALESCE(appName, ''), clipCount FROM sourceAppCount "
                                            "ORDER BY clipCount DESC, newestClipID DESC LIMIT ?");
        select.bind(1, limit);
        while (select.readRow())
            apps.append({select.text(0), select.text(1), select.int32(2)});
    } catch (const DatabaseError&) {
    }
    return apps;
}

// Everything the panel shows, read in one body so that no write falls between the parts.
Database::PanelDatabaseSnapshot Database::fetchPanelSnapshot(std::optional<qint64> pinboardID, const SearchQuery& query,
                                                             std::optional<quint64> lastMetadataVersion,
                                                             const std::optional<QString>& suggestionTarget,
                                                             std::optional<int> previewTextLimit) {
    std::lock_guard lock(mutex);
    PanelDatabaseSnapshot snapshot;
    snapshot.dataVersion = dataVersion();
    snapshot.pinboards = fetchPinboardsLocked();
    snapshot.clips = fetchClipsLocked(pinboardID, query, panelClipLimit, std::nullopt, previewTextLimit);
    if (!lastMetadataVersion || *lastMetadataVersion != snapshot.dataVersion) {
        snapshot.sourceApps = sourceAppsLocked(panelSourceAppLimit);
        snapshot.uploads = allUploadsLocked();
    }
    if (suggestionTarget) {
        snapshot.pasteTimes = pasteTimesLocked(*suggestionTarget);
        snapshot.concealedClipIDs = concealedClipIDsLocked();
    }
    return snapshot;
}
