/*
 * Checks the panel snapshot and the clip search against rows in a SQLite store. Rows go in through
 * the store's own calls or as raw SQL, and are read back with fetchPanelSnapshot or fetchClips.
 * Expected results follow from clip age, so the creation times of bulk and hand-written rows must
 * keep their order. The largest test also runs the built search SQL under three plans, with the
 * store's answer as reference; the last uses a store that could not open its database.
 */
#include "core/DateFormat.h"
#include "core/search/SearchParser.h"
#include "core/search/SearchStatement.h"
#include "core/store/StoreTestSupport.h"

#include <QDir>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// Seconds since 1970, in March 2024. Bulk clips count back from here, the oldest of 12000 by about
// 3 h 20 min, so they stay newer than rows dated January 2024 or earlier and older than those
// dated 2030.
constexpr double t0 = 1'710'000'000;

class SnapshotTest : public StoreTest {
protected:
    // Many clips in one transaction, the i-th i seconds old; source application i % apps.
    void addMany(int count, int apps) {
        // Yields 0 to count - 1, so clip 0 is the newest. The first row comes before the limit is
        // tested: a count of 0 would still insert one clip. Fingerprints and uuids derive from i
        // alone and repeat on a second call.
        raw().exec(
            QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < %1) "
                           "INSERT INTO clip (kind, text, sourceBundleID, sourceAppName, createdAt, fingerprint, "
                           "uuid, origin) SELECT 'text', 'clip ' || i, 'app.' || (i % %2), 'App ' || (i % %2), "
                           "strftime('%Y-%m-%d %H:%M:%f', %3 - i, 'unixepoch'), 'fp' || i, 'uuid-' || i, "
                           "'local' FROM n")
                .arg(count)
                .arg(apps)
                .arg(qint64(t0)));
    }

    Database::PanelDatabaseSnapshot snapshot(std::optional<quint64> last = std::nullopt,
                                             std::optional<QString> target = std::nullopt) {
        return store().fetchPanelSnapshot(std::nullopt, {}, last, target, 8192);
    }
};

TEST_F(SnapshotTest, HoldsAtMost400NewestClips) {
    addMany(1000, 7);
    const auto s = snapshot();
    ASSERT_EQ(s.clips.size(), 400);
    EXPECT_EQ(s.clips.first().text, "clip 0");
    EXPECT_EQ(s.clips.last().text, "clip 399");

    // The query and the pinboard pass through to the search.
    SearchQuery q;
    // Ten numbers below 1000 end in 99 and ten start with 99 followed by one digit; 999 is in both
    // groups, so 10 + 10 - 1 = 19.
    q.terms = QStringLiteral("clip 99");
    const auto found = store().fetchPanelSnapshot(std::nullopt, q, std::nullopt, std::nullopt, 8192);
    EXPECT_EQ(found.clips.size(), 19); // 99, 199 ... 999 and 990 ... 998
    EXPECT_TRUE(store().fetchPanelSnapshot(qint64(12345), {}, std::nullopt, std::nullopt, 8192).clips.isEmpty());
}

// Many matches push the search past its first plan's budget; the plan it falls back to must give the same rows
// as every other plan.
TEST_F(SnapshotTest, EveryPlanGivesTheSameRows) {
    addMany(12000, 7);
    // Ids start at 1 but i at 0, so this moves clips 2, 12, 22 and so on into the past. Age then
    // no longer follows insertion order, and a plan cannot pass by walking the ids.
    raw().exec(QStringLiteral("UPDATE clip SET createdAt = '2020-01-01 00:00:00.000' WHERE id % 10 = 3"));
    // 600 clips newer than all others that share one time: only the tie-break orders them.
    raw().exec(QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < 600) "
        "INSERT INTO clip (kind, text, sourceBundleID, createdAt, fingerprint, uuid, origin) "
        "SELECT 'text', 'tie ' || i, 'app.' || (i % 7), '2030-01-01 00:00:00.000', 'tfp' || i, 'tuuid-' || i, "
        "'local' FROM n"));
    const std::vector<QString> table = {"clip", "ip",   "9",  "999", "clip 11", "lip 7 @app:app.3", "zzz",
                                        "zq",   "tie", "ti", "e 5", "tie 1 @app:app.3", ""};
    // SQLite keeps custom functions per connection, so the handle that runs the statements below
    // needs its own registration.
    ASSERT_TRUE(SearchStatement::registerFunctions(raw().handle()));
    // The plans are compared in full: no budget may cut the store's answer short on a slow machine.
    const int budget = DatabaseTestAccess::setSearchTimeBudget(600'000);
    // The budget outlives this test and a failed ASSERT returns at once; the destructor puts the
    // old value back on that path too.
    struct Restore {
        int budget;
        ~Restore() { DatabaseTestAccess::setSearchTimeBudget(budget); }
    } restore{budget};
    for (const QString& text : table) {
        SearchQuery q;
        const QStringList parts = text.split(u' ');
        // Turns "lip 7 @app:app.3" into "lip 7"; the app filter is set by hand below. The pattern
        // needs one character, so the single empty part of "" is dropped as well.
        q.terms = parts.filter(QRegularExpression("^[^@]")).join(u' ');
        if (text.contains(u'@'))
            q.apps = {"app.3"};
        const QList<ClipItem> viaStore = store().fetchClips(std::nullopt, q, 400);
        QList<qint64> expected;
        for (const auto& c : viaStore)
            expected.append(c.id);
        for (auto plan : {SearchStatement::Plan::automatic, SearchStatement::Plan::newestFirst,
                          SearchStatement::Plan::scanAndSort}) {
            SearchStatement::Options options;
            options.limit = 400;
            options.ftsAvailable = true;
            options.plan = plan;
            const auto st = SearchStatement::build(q, options);
            sqlite3_stmt* stmt = nullptr;
            ASSERT_EQ(sqlite3_prepare_v2(raw().handle(), st->sql.toUtf8().constData(), -1, &stmt, nullptr), SQLITE_OK);
            ASSERT_TRUE(st->bind(stmt));
            // Ids stay in the order they arrive, so the comparison covers sorting and the cut at
            // 400 as well as matching. Column 0 has to be the clip id.
            QList<qint64> got;
            while (sqlite3_step(stmt) == SQLITE_ROW)
                got.append(sqlite3_column_int64(stmt, 0));
            sqlite3_finalize(stmt);
            EXPECT_EQ(got, expected) << text.toStdString() << " plan " << int(plan);
        }
        // Newest first; clips of one time by falling id.
        for (qsizetype i = 1; i < viaStore.size(); ++i) {
            const ClipItem& before = viaStore.at(i - 1);
            const ClipItem& after = viaStore.at(i);
            // Both comparisons are strict, so a clip listed twice in a row fails too.
            const bool ordered = before.createdAt.secondsSince1970 > after.createdAt.secondsSince1970 ||
                                 (before.createdAt == after.createdAt && before.id > after.id);
            ASSERT_TRUE(ordered) << text.toStdString() << " at " << i;
        }
        // The 2030 clips lead both lists, and tie 599 was inserted last, so it has their highest
        // id. On an empty list value(0) gives a default clip and the check simply fails.
        if (text == "tie" || text.isEmpty()) {
            EXPECT_EQ(viaStore.value(0).text, "tie 599");
        }
        if (text == "clip" || text == "ip") {
            ASSERT_EQ(viaStore.size(), 400);
            EXPECT_EQ(viaStore.first().text, "clip 0");
            // Clips 0 to 439 keep nine of every ten, 44 * 9 = 396; then 440, 441, 443 and 444 make
            // 400.
            EXPECT_EQ(viaStore.last().text, "clip 444"); // every tenth clip was moved into the past
        }
    }
}

TEST_F(SnapshotTest, MetadataOnlyWhenTheDataChanged) {
    store().insertClip(textClip(QStringLiteral("one")), false, false);
    const auto first = snapshot();
    ASSERT_TRUE(first.sourceApps.has_value());
    ASSERT_TRUE(first.uploads.has_value());
    EXPECT_EQ(first.sourceApps->size(), 1);
    EXPECT_TRUE(first.uploads->isEmpty());

    // Passing back the version just received leaves both metadata parts unset, which is not the
    // same as an empty list.
    const auto second = snapshot(first.dataVersion);
    EXPECT_EQ(second.dataVersion, first.dataVersion);
    EXPECT_FALSE(second.sourceApps.has_value());
    EXPECT_FALSE(second.uploads.has_value());
    EXPECT_EQ(second.clips.size(), 1); // the clips are always read

    store().insertClip(textClip(QStringLiteral("two")), false, false);
    // Still the version of the first snapshot, now out of date, so the metadata is sent again.
    const auto third = snapshot(first.dataVersion);
    EXPECT_GT(third.dataVersion, first.dataVersion);
    ASSERT_TRUE(third.sourceApps.has_value());
    EXPECT_EQ(third.sourceApps->value(0).count, 2);
    EXPECT_TRUE(third.uploads.has_value());
}

TEST_F(SnapshotTest, SourceApplicationsByClipCount) {
    // 93 clips over 31 apps give three to each. The row added below lifts app.0 to four and so to
    // the front; the list stops at 30, one short of the apps present.
    addMany(31 * 3, 31);
    // app.0 gets the most clips; two clips without a usable bundle id never count.
    raw().exec(
        QStringLiteral("INSERT INTO clip (kind, text, sourceBundleID, sourceAppName, createdAt, fingerprint, uuid) "
                       "VALUES ('text', 'x', 'app.0', NULL, '2024-01-01 00:00:00.000', 'fx', 'ux'), "
                       "('text', 'y', '', 'Empty', '2024-01-01 00:00:00.000', 'fy', 'uy'), "
                       "('text', 'z', NULL, 'None', '2024-01-01 00:00:00.000', 'fz', 'uz')"));
    const auto s = snapshot();
    ASSERT_TRUE(s.sourceApps.has_value());
    ASSERT_EQ(s.sourceApps->size(), 30);
    EXPECT_EQ(s.sourceApps->first().bundleID, "app.0");
    EXPECT_EQ(s.sourceApps->first().count, 4);
    for (const SourceApp& app : *s.sourceApps) {
        EXPECT_FALSE(app.bundleID.isEmpty());
        EXPECT_GE(app.count, 3);
    }
}

TEST_F(SnapshotTest, PasteHistoryOnlyForASuggestionTarget) {
    const qint64 a = store().insertClip(textClip(QStringLiteral("a")), false, false).id;
    const qint64 b = store().insertClip(textClip(QStringLiteral("b"), t0 + 1), false, true).id;
    store().recordPaste({a}, QStringLiteral("org.target"), Date{t0 + 10});
    store().recordPaste({a, b}, QStringLiteral("org.target"), Date{t0 + 20});
    store().recordPaste({b}, QStringLiteral("org.elsewhere"), Date{t0 + 30});

    const auto without = snapshot();
    EXPECT_TRUE(without.pasteTimes.isEmpty());
    EXPECT_TRUE(without.concealedClipIDs.isEmpty());

    // Clip a went to this target at t0 + 10 and t0 + 20, b only at t0 + 20. The paste of b at t0 +
    // 30 went elsewhere and must not appear.
    const auto with = snapshot(std::nullopt, QStringLiteral("org.target"));
    EXPECT_EQ(with.pasteTimes.value(a).size(), 2);
    EXPECT_EQ(with.pasteTimes.value(b), QList<Date>{Date{t0 + 20}});
    EXPECT_EQ(with.concealedClipIDs, QSet<qint64>{b});
}

TEST(SnapshotOnUnavailableStore, FallsBackToEmptyParts) {
    QTemporaryDir folder;
    const QString root = folder.path() + QStringLiteral("/store");
    QDir().mkpath(root + QStringLiteral("/sorvanta.sqlite")); // a folder where the database file should be
    // The blocking folder has to exist before this line, because the store is already expected to
    // be unready right after construction.
    Database db(root);
    ASSERT_FALSE(db.isReady());
    const auto s = db.fetchPanelSnapshot(std::nullopt, {}, std::nullopt, QStringLiteral("org.target"), 8192);
    EXPECT_EQ(s.dataVersion, db.dataVersion());
    EXPECT_TRUE(s.pinboards.isEmpty());
    EXPECT_TRUE(s.clips.isEmpty());
    // No last version was given, so both metadata parts are set even here, only empty.
    ASSERT_TRUE(s.sourceApps.has_value());
    EXPECT_TRUE(s.sourceApps->isEmpty());
    ASSERT_TRUE(s.uploads.has_value());
    EXPECT_TRUE(s.uploads->isEmpty());
    EXPECT_TRUE(s.pasteTimes.isEmpty());
    EXPECT_TRUE(s.concealedClipIDs.isEmpty());
    EXPECT_TRUE(db.fetchClips(std::nullopt, {}, 10).isEmpty());
}

} // namespace
