#pragma once

#include "core/ClipTypes.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <unordered_set>
#include <utility>

class Database;
struct sqlite3;

// A deterministic stream of realistic clips: prose, short notes, code, shell commands, JSON,
// colours, addresses, mixed-script text, links, file paths, images and rich text, with sources
// and times. The same seed gives the same clips on every machine (own PRNG, no std
// distributions). Texts are unique within one generator, so every clip is a new row.
class ClipGenerator {
public:
    static constexpr std::uint64_t defaultSeed = 0x50525641'4e544131ull;
    static constexpr double defaultStartSeconds = 1'600'000'000;

    explicit ClipGenerator(std::uint64_t seed = defaultSeed, double startSeconds = defaultStartSeconds);

    // The next clip: kind, text, fingerprint, uuid, time (37 s apart on average), source, and
    // blob path and meta where the kind has them. id is 0.
    ClipItem next();
    // The next text clip only (what a copy of text stores).
    ClipItem nextText();
    std::uint64_t produced() const { return count; }

    // The words the texts are made of, for picking search terms.
    static const QStringList& vocabulary();

    // Fills a store through its own insertClip (markPendingSync on); returns the rows added.
    static int fillThroughStore(Database& store, int clips, std::uint64_t seed = defaultSeed);
    // Fills a store's database with the rows and sync marks insertClip would write, through
    // plain SQL on an open connection, in large transactions; returns the rows added or -1.
    static int fillThroughSql(sqlite3* db, int clips, std::uint64_t seed = defaultSeed);
    // Creates an empty store at `root` and opens a plain read-write connection to its database file, to be
    // filled with fillThroughSql; nullptr when either fails.
    static sqlite3* createStoreConnection(const QString& root);

    // How many clips the full-text index finds for a word, and the vocabulary word of 3+ characters that
    // the most clips hold (with that count): the search terms the benches time.
    static int ftsCount(sqlite3* db, const QString& word);
    static std::pair<QString, int> mostCommonWord(sqlite3* db);

private:
    std::uint64_t random();
    int below(int n);
    bool chance(int percent) { return below(100) < percent; }
    const QString& pick(const QStringList& list);
    QString words(int n);
    QString sentence();
    QString prose(int sentences);
    QString uuid();
    QString makeText(ClipKind& kind, std::optional<QString>& meta, std::optional<QString>& title);
    ClipItem make(bool textOnly);

    std::uint64_t state;
    std::uint64_t count = 0;
    double clock;
    std::unordered_set<std::uint64_t> seen;
};
