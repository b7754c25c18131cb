#pragma once

#include "core/search/ClipAccessFilter.h"
#include "core/search/SearchParser.h"

#include <QString>
#include <optional>
#include <variant>
#include <vector>

struct sqlite3_stmt;

// The one statement that answers a search: SQL text that depends only on the shape of the query, and
// every value as a positional parameter.
struct SearchStatement {
    using Value = std::variant<std::monostate, qint64, QString>;

    QString sql;
    std::vector<Value> parameters;

    struct Options {
        std::optional<qint64> pinboardID;
        int limit = 0;
        std::optional<ClipAccessFilter> accessFilter;
        std::optional<int> previewTextLimit; // characters; the 14th column then holds the full length
        bool ftsAvailable = false;
    };

    // Nothing when the access filter allows no pinboard at all: the answer is empty without a query.
    static std::optional<SearchStatement> build(const SearchQuery& query, const Options& options);

    // Binds every parameter by position. False when SQLite refused one.
    bool bind(sqlite3_stmt* statement) const;

    // "\" → "\\", "%" → "\%", "_" → "\_", for LIKE ... ESCAPE '\'.
    static QString escapeLike(const QString& text);
    // A word as one FTS5 phrase: quoted, inner quotes doubled.
    static QString ftsPhrase(const QString& word);
};
