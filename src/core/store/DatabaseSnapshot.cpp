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

// Everything the panel shows, read in one transaction so that no write falls between the parts.
Database::PanelDatabaseSnapshot Database::readPanelSnapshot(std::optional<qint64> pinboardID, const SearchQuery& query,
                                                             std::optional<quint64> lastMetadataVersion,
                                                             const std::optional<QString>& suggestionTarget,
                                                             std::optional<int> previewTextLimit,
                                                             bool& pinboardsLackUUIDs) {
    PanelDatabaseSnapshot snapshot;
    // Read before the read transaction starts: the rows are then at least as new as the version says.
    snapshot.dataVersion = dataVersion();
    ReadScope reading(*this);
    pinboardsLackUUIDs = pinboardsLackUUIDsLocked();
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

Database::PanelDatabaseSnapshot Database::fetchPanelSnapshot(std::optional<qint64> pinboardID, const SearchQuery& query,
                                                             std::optional<quint64> lastMetadataVersion,
                                                             const std::optional<QString>& suggestionTarget,
                                                             std::optional<int> previewTextLimit) {
    bool pinboardsLackUUIDs = false;
    PanelDatabaseSnapshot snapshot =
        readPanelSnapshot(pinboardID, query, lastMetadataVersion, suggestionTarget, previewTextLimit, pinboardsLackUUIDs);
    // Rows that lost their uuid behind the store's back get one from the writer.
    if (pinboardsLackUUIDs) {
        std::lock_guard lock(mutex);
        snapshot.pinboards = fetchPinboardsLocked();
    }
    return snapshot;
}
