/*
 * Checks how the limits a PostgreSQL server states are brought into the client's range. A table
 * pairs stated limits with those clamped must return, from ordinary values through both extremes
 * to negative ones.
 */
#include "core/InputLimits.h"
#include "services/sync/PgCloudService.h"

#include <gtest/gtest.h>
#include <limits>

namespace {

using Limits = PgCloudService::ServerLimits;

// A server's stated limits are taken within the client's own: what a hostile server claims cannot make the client
// hold more, and nonsense cannot make a page of no records.
TEST(PgServerLimits, AreTakenOnlyWithinTheClientsOwn) {
    constexpr qint64 huge = std::numeric_limits<qint64>::max();
    constexpr int many = std::numeric_limits<int>::max();
    const Limits defaults{400, 100'663'296, 1'048'576, 67'108'864, 200, 67'108'864};
    // Record counts for requests and for pages share one bound, and so do the byte sizes of
    // requests and pages.
    const Limits ceiling{InputLimits::maxSyncPageRecords, InputLimits::maxSyncPageBytes,
                         InputLimits::maxSyncRecordBytes, InputLimits::maxSyncAssetBytes,
                         InputLimits::maxSyncPageRecords, InputLimits::maxSyncPageBytes};
    struct Case {
        const char* what;
        Limits stated;
        Limits taken;
    };
    // Values inside the range pass unchanged and larger ones drop to the ceiling. At the bottom
    // the two record counts stop at 1 and the byte sizes at 0: -5 records become 1, -1 bytes
    // become 0.
    const std::vector<Case> cases = {
        {"the shipped server's defaults", defaults, defaults},
        {"the client's own bounds exactly", ceiling, ceiling},
        {"one above each of them",
         Limits{ceiling.maxRecordsPerRequest + 1, ceiling.maxRequestBytes + 1, ceiling.maxRecordBytes + 1,
                ceiling.maxAssetBytes + 1, ceiling.maxPageRecords + 1, ceiling.maxPageBytes + 1},
         ceiling},
        {"the largest numbers there are", Limits{many, huge, huge, huge, many, huge}, ceiling},
        {"nothing at all", Limits{0, 0, 0, 0, 0, 0}, Limits{1, 0, 0, 0, 1, 0}},
        {"below nothing", Limits{-5, -1, -1, -1, -7, -1}, Limits{1, 0, 0, 0, 1, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.stated.clamped(), c.taken) << c.what;
}

} // namespace
