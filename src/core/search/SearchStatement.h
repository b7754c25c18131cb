#pragma once

#include "core/search/ClipAccessFilter.h"
#include "core/search/SearchParser.h"

#include <QString>
#include <optional>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// The one statement that answers a search: SQL text that depends only on the shape of the query, and
// every value as a positional parameter.
struct SearchStatement {
    using Value = std::variant<std::monostate, qint64, QString>;

    QString sql;
    std::vector<Value> parameters;

    // How SQLite is steered to run the statement. Every plan returns the same rows in the same order.
    enum class Plan {
        automatic,   // SQLite's choice: trigram words drive by their match lists, otherwise clips newest first
        newestFirst, // walk the clips by time and test each against the match lists; stops at the limit
        scanAndSort, // read the table in storage order and sort the matches; for words found in few clips
    };

    struct Options {
        std::optional<qint64> pinboardID;
        int limit = 0;
        std::optional<ClipAccessFilter> accessFilter;
        std::optional<int> previewTextLimit; // characters; the 14th column then holds the full length
        bool ftsAvailable = false;
        Plan plan = Plan::automatic;
    };

    // A search typed or pasted may be any size; the store searches at most this much of it and ignores the
    // rest: the first 64 distinct words of the first 1024 characters, the first 64 application and pinboard
    // patterns, each pattern cut to 1024 characters.
    static constexpr qsizetype maxTermCharacters = 1024;
    static constexpr qsizetype maxWords = 64;
    static constexpr qsizetype maxPatterns = 64;
    static SearchQuery bounded(const SearchQuery& query);

    // Nothing when the access filter allows no pinboard at all: the answer is empty without a query.
    static std::optional<SearchStatement> build(const SearchQuery& query, const Options& options);

    // Binds every parameter by position. False when SQLite refused one.
    bool bind(sqlite3_stmt* statement) const;

    // Whether words are searched in recognised image text too.
    static bool searchesRecognizedText(const SearchQuery& query);
    // Whether a word is looked up in the trigram index (else LIKE).
    static bool usesTrigramIndex(const QString& word, bool ftsAvailable);
    // The distinct words of the query that go to the trigram index.
    static QStringList trigramWords(const SearchQuery& query, bool ftsAvailable);

    // Adds the SQL function that short words are searched with to a connection: foldedContains(text, word)
    // is 1 when `text` contains `word`, both case-folded (FoldedMatch). It folds every character as the
    // trigram index does, where LIKE folds only ASCII letters. False when SQLite refused it.
    static bool registerFunctions(sqlite3* db);
    // Simple Unicode case folding, one character for one, as the trigram index folds.
    static QString foldedWord(const QString& word);

    // "\" → "\\", "%" → "\%", "_" → "\_", for LIKE ... ESCAPE '\'.
    static QString escapeLike(const QString& text);
    // A word as one FTS5 phrase: quoted, inner quotes doubled.
    static QString ftsPhrase(const QString& word);
};
