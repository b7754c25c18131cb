#include "core/store/Database.h"

#include "core/search/SearchStatement.h"

#include <QtGlobal>

// The one search statement of the store: built from the query's shape, every value bound.
QList<ClipItem> Database::fetchClipsLocked(std::optional<qint64> pinboardID, const SearchQuery& query, int limit,
                                           const std::optional<ClipAccessFilter>& accessFilter,
                                           std::optional<int> previewTextLimit) {
    SearchStatement::Options options;
    options.pinboardID = pinboardID;
    options.limit = limit;
    options.accessFilter = accessFilter;
    options.previewTextLimit = previewTextLimit;
    options.ftsAvailable = ftsAvailable();
    const auto built = SearchStatement::build(query, options);
    if (!built)
        return {}; // the access filter allows no pinboard: nothing to read

    QList<ClipItem> clips;
    try {
        SqlStatement statement = prepareLocked(built->sql);
        if (!built->bind(statement.handle()))
            return {};
        // A step error (a busy database, SQLite's cap on LIKE pattern length) ends the list.
        while (statement.readRow())
            clips.append(clip(statement, previewTextLimit.has_value()));
    } catch (const DatabaseError& error) {
        qWarning("Sorvanta fetch failed: %s", qUtf8Printable(error.localizedDescription()));
        return {};
    }
    return clips;
}

QList<ClipItem> Database::fetchClips(std::optional<qint64> pinboardID, const SearchQuery& query, int limit,
                                     const std::optional<ClipAccessFilter>& accessFilter) {
    std::lock_guard lock(mutex);
    return fetchClipsLocked(pinboardID, query, limit, accessFilter, std::nullopt);
}
