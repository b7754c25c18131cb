// The image-host service as the settings pane uses it: a keychain that cannot be asked reads as unreadable, not
// as nothing stored; a clean-up's deletions run three at a time, a failed one stays for attention, and a raised
// flag keeps deletions from starting.
#include "core/UserDefaults.h"
#include "platform/fake/MemoryKeychainStore.h"
#include "services/hosting/ImageHostService.h"
#include "services/hosting/ImageHostSettings.h"
#include "support/StoreFixture.h"
#include "support/TestApplication.h"
#include "support/Wait.h"

#include <QThread>
#include <gtest/gtest.h>
#include <mutex>

namespace {

// A bucket whose deletions take a moment and may be refused; it counts how many run at once.
class SlowDeletes : public HttpTransport {
public:
    HttpResult send(const HttpRequest& request, const SendOptions& options) override {
        {
            std::lock_guard guard(lock);
            maxActive = std::max(maxActive, ++active);
        }
        QThread::msleep(150); // long enough for the pool to start every deletion it may
        std::lock_guard guard(lock);
        --active;
        seen.append(request.url.path());
        HttpResponse response;
        response.status = options.cancel && options.cancel->isCancelled() ? 0
                          : request.url.path().endsWith(refused)      ? 500
                                                                       : 204;
        if (response.status == 0)
            return TransportError{TransportError::Kind::cancelled, QStringLiteral("Cancelled.")};
        return response;
    }
    std::mutex lock;
    int active = 0;
    int maxActive = 0;
    QStringList seen;
    QString refused = QStringLiteral("/4.png");
};

class ImageHostServiceTest : public TemporaryStoreTest {
protected:
    void SetUp() override { makeTestApplication("hosting_tests"); }
    static ImageHostConfig config() {
        ImageHostConfig c;
        c.provider = ImageHostProvider::minio;
        c.endpoint = QStringLiteral("http://127.0.0.1:9000");
        c.region = QStringLiteral("us-east-1");
        c.bucket = QStringLiteral("shots");
        c.accessKeyID = QStringLiteral("AKID");
        c.secretAccessKey = QStringLiteral("secret");
        return c;
    }
    UserDefaults defaults;
    MemoryKeychainStore keychain;
    SlowDeletes transport;
};

TEST_F(ImageHostServiceTest, AKeychainThatCannotBeAskedIsUnreadableNotEmpty) {
    ImageHostService service(store(), keychain, defaults, transport);
    const auto load = [&] {
        std::optional<ImageHostService::Loaded> loaded;
        service.loadConfiguration([&](const ImageHostService::Loaded& l) { loaded = l; });
        EXPECT_TRUE(waitUntil([&] { return loaded.has_value(); }));
        return loaded.value_or(ImageHostService::Loaded{});
    };
    EXPECT_TRUE(load().readable) << "nothing stored is an answer";
    ASSERT_TRUE(ImageHostSettings::save(config(), defaults, keychain));
    EXPECT_EQ(load().config, config());
    keychain.failReads = -2; // locked, or no Secret Service
    const ImageHostService::Loaded locked = load();
    EXPECT_FALSE(locked.readable);
    EXPECT_EQ(locked.config, ImageHostConfig());
}

TEST_F(ImageHostServiceTest, CleanUpDeletesThreeAtATimeAndKeepsFailuresForAttention) {
    ImageHostService service(store(), keychain, defaults, transport);
    QList<UploadRecord> records;
    for (int i = 1; i <= 5; ++i) {
        UploadRecord r;
        r.fingerprint = QStringLiteral("f%1").arg(i);
        r.target = config().target();
        r.objectKey = QStringLiteral("sorvanta/%1.png").arg(i);
        r.publicURL = QStringLiteral("http://127.0.0.1:9000/shots/sorvanta/%1.png").arg(i);
        r.createdAt = Date::now();
        r.state = UploadObjectState::verified;
        records.append(store().saveUpload(r));
    }
    auto cancel = std::make_shared<CancelFlag>();
    int deleted = 0, failed = 0;
    for (const UploadRecord& r : records)
        service.deleteForCleanup(r, config(), cancel, [&](bool ok) { ++(ok ? deleted : failed); });
    ASSERT_TRUE(waitUntil([&] { return deleted + failed == 5; }, 20000));
    EXPECT_EQ(deleted, 4);
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(transport.maxActive, ImageHostService::cleanupWidth);
    const QList<UploadRecord> left = store().allUploads();
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left.first().objectKey, "sorvanta/4.png");
    EXPECT_EQ(left.first().state, UploadObjectState::cleanupFailed);

    // Raised before they start: nothing is asked of the bucket and nothing is forgotten.
    cancel->cancel();
    const qsizetype asked = transport.seen.size();
    int ended = 0;
    service.deleteForCleanup(left.first(), config(), cancel, [&](bool ok) {
        EXPECT_FALSE(ok);
        ++ended;
    });
    ASSERT_TRUE(waitUntil([&] { return ended == 1; }));
    EXPECT_EQ(transport.seen.size(), asked);
    EXPECT_EQ(store().allUploads().size(), 1);
}

} // namespace
