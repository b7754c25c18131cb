/*
 * Runs the shared contract cases against the in-memory cloud, through an adapter that passes each
 * server-side knob on to it. The factory hands out a new adapter, with its own directory and
 * cloud, for each case. One further test uses snapshot and restore, which the shared backend
 * interface does not offer.
 */
#include "services/sync/CloudServiceContract.h"

// The contract table on the in-memory cloud, and what only the in-memory cloud can do.
namespace {

using namespace contract;

class MemoryBackend : public CloudBackend {
public:
    // The contract expects alice at the start. The body runs after the members are built, so the
    // cloud already exists.
    MemoryBackend() { signInAs("alice"); }
    CloudService& service() override { return cloud; }
    void setLimits(const MemoryCloud::Limits& limits) override { cloud.setLimits(limits); }
    void setQuota(std::optional<qint64> bytes) override { cloud.setQuota(bytes); }
    void signInAs(const QString& user) override { cloud.setAccount(AccountStatus::available, "memory:" + user); }
    void deleteZone(const CloudZoneId& z) override { cloud.deleteZone(z); }
    void dropZone(const CloudZoneId& z) override { cloud.dropZone(z); }
    void purgeTombstones(const CloudZoneId& z) override { cloud.purgeTombstones(z); }
    std::optional<CloudRecord> head(const CloudRecordId& id) override { return cloud.head(id); }
    int storedAssetCount() override { return cloud.storedAssetCount(); }

    // Must stay above the cloud: its path is needed to construct the cloud, and the directory is
    // then removed only after the cloud is gone.
    QTemporaryDir dir;
    MemoryCloud cloud{dir.filePath("cloud")};
};

std::unique_ptr<CloudBackend> memory() {
    return std::make_unique<MemoryBackend>();
}

TEST(CloudServiceContract, SavesMeetTheServersHead) {
    runCases(saveCases(), memory);
}

TEST(CloudServiceContract, FeedTokensAndZones) {
    runCases(feedCases(), memory);
}

// Saving a is change 1, removing it 2 and saving b 3, so the later token stands at 3. Restoring
// the copy takes the history back to 1, and the token now points beyond it, which must be answered
// like a replaced zone. Removing the record first also proves that restore brings back its asset.
TEST(MemoryCloud, RestoringAnOlderCopyPutsLaterTokensAhead) {
    MemoryBackend backend;
    World w(backend);
    MemoryCloud& cloud = backend.cloud;
    CloudRecord r = rec("a");
    r.set("blob", CloudAsset{w.file("p.png", "picture"), {}, {}});
    w.saved(r);
    const auto backup = cloud.snapshot();
    w.remove("a");
    w.saved(rec("b"));
    const QByteArray later = *w.fetch(w.tokenAt(0)).token;
    cloud.restore(backup);
    Sink ahead;
    w.service.fetchZoneChanges(zone, later, 200, ahead);
    EXPECT_EQ(ahead.zoneError->code, CloudError::userDeletedZone);
    // The restored record comes back whole, its asset included.
    Sink full = w.fetch(std::nullopt);
    ASSERT_EQ(full.changedNames, QStringList{"a"});
    QFile asset(full.records.at(0).asset("blob")->path);
    ASSERT_TRUE(asset.open(QIODevice::ReadOnly));
    EXPECT_EQ(asset.readAll(), "picture");
}

} // namespace
