#include "core/store/Database.h"

#include "core/search/SearchStatement.h"
#include "core/search/SearchText.h"

#include <QtGlobal>
#include <sqlite3.h>

#include <chrono>
#include <vector>

namespace {

// SQLite cannot know how many clips a word matches, so the plan it picks suits some words and not others:
// - trigram words: it looks up every match and sorts them by time. Fast for a word in few clips; for a word in
//   most of a large history, walking the clips newest first and testing each against the match lists stops
//   after the first few hundred instead.
// - short words (LIKE): it walks the clips newest first, which stops early for a frequent word; for a rare one
//   it ends up visiting every clip through the time index, about twice as slow as reading the table in storage
//   order and sorting the few matches.
// So the first plan gets a budget of virtual-machine steps; past it that statement is abandoned and the same
// search runs under the other plan. Both plans return the same rows in the same order.
//
// The whole search, every plan together, also runs under one time budget: a hostile text (a long word of
// common letters, thousands of filters) can make a single full-text match take minutes, and captures wait for
// the store meanwhile. Full-text matching runs few virtual-machine steps, so the budget is time, checked often.
constexpr int progressInterval = 100;       // steps between two checks
constexpr int firstPlanBudgetChecks = 1000; // 100,000 steps: a few thousand rows

using SteadyClock = std::chrono::steady_clock;

struct StepBudget {
    StepBudget(sqlite3* db, SteadyClock::time_point deadline, bool limitSteps)
        : db(db), deadline(deadline), limitSteps(limitSteps) {
        sqlite3_progress_handler(db, progressInterval, &StepBudget::check, this);
    }
    ~StepBudget() { sqlite3_progress_handler(db, 0, nullptr, nullptr); }
    StepBudget(const StepBudget&) = delete;
    StepBudget& operator=(const StepBudget&) = delete;

    static int check(void* self) {
        auto* budget = static_cast<StepBudget*>(self);
        if (SteadyClock::now() >= budget->deadline) {
            budget->outOfTime = true;
            return 1;
        }
        return budget->limitSteps && ++budget->checks > firstPlanBudgetChecks ? 1 : 0;
    }

    sqlite3* db;
    SteadyClock::time_point deadline;
    bool limitSteps;
    int checks = 0;
    bool outOfTime = false;
};

} // namespace

std::atomic<int> Database::searchTimeBudgetMilliseconds{500};

// The one search statement of the store: built from the query's shape, every value bound.
QList<ClipItem> Database::fetchClipsLocked(std::optional<qint64> pinboardID, const SearchQuery& typed, int limit,
                                           const std::optional<ClipAccessFilter>& accessFilter,
                                           std::optional<int> previewTextLimit) {
    const SteadyClock::time_point deadline =
        SteadyClock::now() + std::chrono::milliseconds(searchTimeBudgetMilliseconds.load());
    const SearchQuery query = SearchStatement::bounded(typed);
    SearchStatement::Options options;
    options.pinboardID = pinboardID;
    options.limit = limit;
    options.accessFilter = accessFilter;
    options.previewTextLimit = previewTextLimit;
    options.ftsAvailable = ftsAvailable();
    // The plans to try, the first under the step budget. Within a pinboard the order is by pin position, and
    // a date range already bounds the walk, so those keep SQLite's choice.
    std::vector<SearchStatement::Plan> plans = {SearchStatement::Plan::automatic};
    if (!pinboardID) {
        const bool trigramWords = !SearchStatement::trigramWords(query, options.ftsAvailable).isEmpty();
        const bool anyWords = !SearchText::splitAtWhiteSpace(query.terms).isEmpty();
        if (trigramWords)
            plans.push_back(SearchStatement::Plan::newestFirst);
        else if (anyWords && !query.dateRange)
            plans.push_back(SearchStatement::Plan::scanAndSort);
    }

    for (size_t attempt = 0; attempt < plans.size(); ++attempt) {
        options.plan = plans[attempt];
        const auto built = SearchStatement::build(query, options);
        if (!built)
            return {}; // the access filter allows no pinboard: nothing to read
        QList<ClipItem> clips;
        try {
            SqlStatement statement = prepareLocked(built->sql);
            if (!built->bind(statement.handle()))
                return {};
            StepBudget budget(connectionLocked(), deadline, attempt + 1 < plans.size());
            int rc;
            while ((rc = statement.stepRaw()) == SQLITE_ROW)
                clips.append(clip(statement, previewTextLimit.has_value()));
            if (rc == SQLITE_INTERRUPT && !budget.outOfTime)
                continue; // over the first plan's steps: the other plan
            // Out of time, or any other error (a busy database, SQLite's cap on LIKE pattern length): the rows
            // read so far. A walk newest first has read the newest matches; a sorting plan has read none.
            return clips;
        } catch (const DatabaseError& error) {
            qWarning("Sorvanta fetch failed: %s", qUtf8Printable(error.localizedDescription()));
            return {};
        }
    }
    return {};
}

QList<ClipItem> Database::fetchClips(std::optional<qint64> pinboardID, const SearchQuery& query, int limit,
                                     const std::optional<ClipAccessFilter>& accessFilter) {
    ReadScope reading(*this);
    return fetchClipsLocked(pinboardID, query, limit, accessFilter, std::nullopt);
}
