/*
 * Runs an icon cache against a fake table of installed applications and checks which requests
 * reach that table and when a sampled colour takes the place of the clip kind's own. The cache
 * tests build their cache over the fixture's table and pool, so the lookup count shows what is
 * remembered. A first header colour request gives the fallback and starts a sample on the pool;
 * headerColorChanged, which needs the main thread's event loop, announces the new colour. The last
 * test instead resolves icon values through a theme it writes to disk.
 */
#include "ui/shared/AppIconCache.h"
#include "core/ClipTypes.h"
#include "ui/shared/AppColor.h"

#include "UiTestSupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <gtest/gtest.h>

namespace {

QIcon solidIcon(QColor color) {
    QPixmap pixmap(48, 48);
    pixmap.fill(color);
    return QIcon(pixmap);
}

// A locator over a fixed table that counts how often it is asked.
struct FakeApps {
    QHash<QString, QIcon> installed;
    int lookups = 0;
    // Holds `this`, so changes a test makes to the table later are seen, and the table must
    // outlive the cache. An unknown id gives a null QIcon, which is how a miss is reported.
    AppIconCache::Locator locator() {
        return [this](const QString& id) {
            ++lookups;
            return installed.value(id);
        };
    }
};

class AppIconCacheTest : public ::testing::Test {
protected:
    void SetUp() override { uiTestApplication(); }
    // Members go in reverse order, the table before the pool, so work left on the pool has to end
    // first.
    void TearDown() override { pool.waitForDone(); }
    // Lets finished samples come back to the main thread.
    void settle() {
        // waitForDone ends only the workers' part; what they posted to the main thread is
        // delivered by processEvents. The second pass takes what handlers in the first may have
        // posted.
        pool.waitForDone();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    QThreadPool pool;
    FakeApps apps;
};

} // namespace

TEST_F(AppIconCacheTest, AbsentOrEmptyIdsAskNothing) {
    AppIconCache cache(apps.locator(), &pool);
    EXPECT_TRUE(cache.icon(std::nullopt).isNull());
    EXPECT_TRUE(cache.icon(QString()).isNull());
    EXPECT_EQ(cache.headerColor(QString(), ClipKind::link), QColor::fromRgbF(0.45f, 0.36f, 0.95f));
    EXPECT_EQ(cache.headerColor(std::nullopt, ClipKind::image), ClipKinds::fallbackColor(ClipKind::image));
    EXPECT_EQ(apps.lookups, 0);
}

TEST_F(AppIconCacheTest, IconsAreFoundOnceAndMissesRetriedAfterLaunch) {
    apps.installed.insert(QStringLiteral("org.example.Red"), solidIcon(Qt::red));
    AppIconCache cache(apps.locator(), &pool);

    const QIcon red = cache.icon(QStringLiteral("org.example.Red"));
    ASSERT_FALSE(red.isNull());
    // A plain QIcon does not scale its 48 pixel pixmap up, so a full 64 x 64 shows that the cache
    // does not pass the located icon on as it came.
    EXPECT_EQ(red.pixmap(QSize(64, 64)).size(), QSize(64, 64));
    EXPECT_FALSE(cache.icon(QStringLiteral("org.example.Red")).isNull());
    EXPECT_EQ(apps.lookups, 1);

    EXPECT_TRUE(cache.icon(QStringLiteral("org.example.Later")).isNull());
    EXPECT_TRUE(cache.icon(QStringLiteral("org.example.Later")).isNull());
    EXPECT_EQ(apps.lookups, 2) << "a miss is remembered";

    // Installed and started since: the next request asks again and finds it.
    apps.installed.insert(QStringLiteral("org.example.Later"), solidIcon(Qt::blue));
    cache.applicationLaunched(QStringLiteral("org.example.Later"));
    EXPECT_FALSE(cache.icon(QStringLiteral("org.example.Later")).isNull());
    EXPECT_EQ(apps.lookups, 3);

    // A found icon stays, whatever is installed later.
    apps.installed.remove(QStringLiteral("org.example.Red"));
    // The table no longer holds this id, so a fresh lookup would give a null icon; the count
    // staying at 3 shows that the launch did not cause one.
    cache.applicationLaunched(QStringLiteral("org.example.Red"));
    EXPECT_FALSE(cache.icon(QStringLiteral("org.example.Red")).isNull());
    EXPECT_EQ(apps.lookups, 3);
}

TEST_F(AppIconCacheTest, HeaderColourArrivesOnceSampledOffTheMainThread) {
    apps.installed.insert(QStringLiteral("org.example.Red"), solidIcon(QColor(200, 40, 40)));
    AppIconCache cache(apps.locator(), &pool);
    QSignalSpy changed(&cache, &AppIconCache::headerColorChanged);
    const QColor textColour = ClipKinds::fallbackColor(ClipKind::text);

    // Until the sample arrives, the kind's colour; two early requests start one sample.
    EXPECT_EQ(cache.headerColor(QStringLiteral("org.example.Red"), ClipKind::text), textColour);
    EXPECT_EQ(cache.headerColor(QStringLiteral("org.example.Red"), ClipKind::text), textColour);
    ASSERT_TRUE(changed.wait(5000));
    // wait returns at the first signal. Draining the pool afterwards gives a second sample, had
    // one been started, the chance to raise the count to 2.
    settle();
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.first().first().toString(), QStringLiteral("org.example.Red"));

    // Asked with another kind than before: a sampled colour belongs to the application and wins
    // over either kind's fallback.
    const QColor sampled = cache.headerColor(QStringLiteral("org.example.Red"), ClipKind::link);
    const auto rgb = AppColor::vibrantRGB(QImage(solidIcon(QColor(200, 40, 40)).pixmap(64, 64).toImage()));
    ASSERT_TRUE(rgb);
    EXPECT_EQ(sampled, AppColor::boostedColor(rgb->r, rgb->g, rgb->b));
    EXPECT_NE(sampled, ClipKinds::fallbackColor(ClipKind::link));
}

TEST_F(AppIconCacheTest, ColourlessOrMissingIconsKeepTheKindColourUntilLaunch) {
    apps.installed.insert(QStringLiteral("org.example.Grey"), solidIcon(QColor(120, 120, 120)));
    AppIconCache cache(apps.locator(), &pool);
    QSignalSpy changed(&cache, &AppIconCache::headerColorChanged);
    const QColor fileColour = ClipKinds::fallbackColor(ClipKind::file);

    EXPECT_EQ(cache.headerColor(QStringLiteral("org.example.Grey"), ClipKind::file), fileColour);
    EXPECT_EQ(cache.headerColor(QStringLiteral("org.example.Gone"), ClipKind::file), fileColour);
    // The grey icon is found but has no vivid hue, so its sample ends without a signal.
    settle();
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(cache.headerColor(QStringLiteral("org.example.Gone"), ClipKind::file), fileColour);
    EXPECT_EQ(apps.lookups, 2) << "neither is looked up or sampled again";

    // The missing application is installed and starts: its colour is sampled at the next request.
    apps.installed.insert(QStringLiteral("org.example.Gone"), solidIcon(QColor(30, 90, 220)));
    cache.applicationLaunched(QStringLiteral("org.example.Gone"));
    // This request does the new lookup and starts the sample, so it still gets the fallback; the
    // colour is there after the signal.
    EXPECT_EQ(cache.headerColor(QStringLiteral("org.example.Gone"), ClipKind::file), fileColour);
    ASSERT_TRUE(changed.wait(5000));
    EXPECT_NE(cache.headerColor(QStringLiteral("org.example.Gone"), ClipKind::file), fileColour);
    EXPECT_EQ(cache.headerColor(QStringLiteral("org.example.Grey"), ClipKind::file), fileColour);
}

TEST_F(AppIconCacheTest, DesktopEntryIconValuesResolveThroughThemeOrPath) {
    QTemporaryDir root;
    const QString theme = root.path() + QStringLiteral("/icons/fixture");
    ASSERT_TRUE(QDir().mkpath(theme + QStringLiteral("/48x48/apps")));
    QFile index(theme + QStringLiteral("/index.theme"));
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    index.write("[Icon Theme]\nName=fixture\nDirectories=48x48/apps\n\n[48x48/apps]\nSize=48\nType=Fixed\n");
    index.close();
    QImage image(48, 48, QImage::Format_ARGB32);
    image.fill(QColor(0, 160, 80));
    ASSERT_TRUE(image.save(theme + QStringLiteral("/48x48/apps/org.example.Green.png")));
    const QString loose = root.path() + QStringLiteral("/loose.png");
    ASSERT_TRUE(image.save(loose));

    // The search paths and theme name belong to the whole process. Only EXPECTs follow before they
    // are put back: a failed ASSERT would return at once and leave the fixture theme set for later
    // tests.
    const QStringList oldPaths = QIcon::themeSearchPaths();
    const QString oldName = QIcon::themeName();
    QIcon::setThemeSearchPaths({root.path() + QStringLiteral("/icons")});
    QIcon::setThemeName(QStringLiteral("fixture"));

    EXPECT_FALSE(AppIconCache::iconFromEntryValue(QStringLiteral("org.example.Green")).isNull());
    EXPECT_TRUE(AppIconCache::iconFromEntryValue(QStringLiteral("org.example.Nothing")).isNull());
    EXPECT_FALSE(AppIconCache::iconFromEntryValue(loose).isNull());
    EXPECT_TRUE(AppIconCache::iconFromEntryValue(root.path() + QStringLiteral("/absent.png")).isNull());
    EXPECT_TRUE(AppIconCache::iconFromEntryValue(QString()).isNull());

    QIcon::setThemeSearchPaths(oldPaths);
    QIcon::setThemeName(oldName);
}
