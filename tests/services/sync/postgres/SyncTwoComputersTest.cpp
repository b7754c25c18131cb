/*
 * Runs the shared scenario with two clients that have a service and a staging folder each, but
 * take the same login from one server, so that they meet in the same account's data.
 */
#include "PgTestServer.h"
#include "services/sync/PgCloudService.h"
#include "services/sync/SyncTwoComputersScenario.h"

// The two-computer scenario against the real server, both computers signed in as alice.
namespace {

class SyncTwoComputers : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        makeTestApplication("services_sync_pg_tests");
        // Static because setStandard() is given its address, which must stay valid after this
        // function returns.
        static UserDefaults standard;
        UserDefaults::setStandard(&standard);
    }

    std::unique_ptr<SyncComputer> makeComputer() {
        auto staging = std::make_shared<QTemporaryDir>();
        PgCloudService::Options options;
        options.stagingFolder = staging->path();
        auto service = std::make_shared<PgCloudService>([] { return PgTestServer::shared().settingsFor("alice"); },
                                                        PgTestServer::shared().passwords(), options);
        stagingFolders.push_back(staging);
        return std::make_unique<SyncComputer>(service);
    }

    // Keeps each folder on disk until the fixture goes, after the test body's computers:
    // QTemporaryDir deletes its folder when destroyed.
    std::vector<std::shared_ptr<QTemporaryDir>> stagingFolders;
};

TEST_F(SyncTwoComputers, WhatOneMakesArrivesOnTheOtherAndEditsMerge) {
    REQUIRE_PG_SERVER();
    PgTestServer::shared().resetData();
    std::unique_ptr<SyncComputer> a = makeComputer();
    std::unique_ptr<SyncComputer> b = makeComputer();
    two_computers::scenario(*a, *b);
}

} // namespace
