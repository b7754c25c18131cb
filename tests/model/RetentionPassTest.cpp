/*
 * Checks the date arithmetic behind history retention and the daily pass that applies it. The
 * first test calls Retention::cutoff directly with ICU calendars. The fixture builds a
 * RetentionPass over the test store, settings, clock and scheduler, whose callbacks fill counters
 * and a list of purged batches. A test seeds clips or files of known age, starts or runs the pass,
 * waits for passFinished and then inspects what is left. Advancing the scheduler brings on the
 * next daily pass.
 */
#include "ModelTestSupport.h"

#include "core/Settings.h"
#include "model/RetentionPass.h"
#include "support/Wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <memory>
#include <unicode/calendar.h>
#include <unicode/timezone.h>
#include <utime.h>

namespace {

constexpr double day = 86'400;

// Creates missing parent folders first, so a path may lie below a folder that does not exist yet.
// A failed ASSERT leaves only this helper, not the calling test.
void writeFile(const QString& path, const QByteArray& bytes, std::optional<double> mtime = std::nullopt) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
    file.close();
    // Done after close(), because a write flushed later would move the modification time to the
    // present again. Fractions of a second are cut off.
    if (mtime) {
        struct utimbuf times {
            static_cast<time_t>(*mtime), static_cast<time_t>(*mtime)
        };
        ::utime(QFile::encodeName(path).constData(), &times);
    }
}

// createInstance takes ownership of the zone, so only the calendar needs deleting. ICU answers an
// unknown zone name with a GMT zone instead of an error, so a misspelt name would pass the status
// check.
std::unique_ptr<icu::Calendar> calendarIn(const char* zone) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(
        icu::Calendar::createInstance(icu::TimeZone::createTimeZone(zone), icu::Locale::getRoot(), status));
    EXPECT_TRUE(U_SUCCESS(status));
    return calendar;
}

// 2026-03-29 12:00 in Berlin: clocks went forward at 02:00 that morning.
constexpr double berlinAfterSpringForward = 1'774'778'400;

} // namespace

TEST(RetentionCutoff, WalksCalendarDaysAndStaysInRange) {
    const auto berlin = calendarIn("Europe/Berlin");
    const auto utc = calendarIn("UTC");
    const Date now = Date::fromSeconds(berlinAfterSpringForward);
    struct Case {
        const char* what;
        const icu::Calendar* calendar;
        qint64 days;
        std::optional<double> secondsBefore;
    };
    // Noon in Berlin is 10:00 UTC on this day but 11:00 UTC the day before, so one calendar day
    // back spans 23 hours. Two days back cross the same single change: 48 - 1 = 47 hours. UTC days
    // are plain multiples of 86,400 seconds.
    const Case cases[] = {
        {"a day across the clock change is 23 hours", berlin.get(), 1, 23 * 3600.0},
        {"two days across it", berlin.get(), 2, 2 * day - 3600},
        {"a plain day in UTC", utc.get(), 1, day},
        {"thirty days in UTC", utc.get(), 30, 30 * day},
        {"below one is one day", utc.get(), 0, day},
        {"negative is one day", utc.get(), -7, day},
        {"absurd values stop at the longest retention", utc.get(), qint64(1) << 62, std::nullopt},
    };
    // The cut-off for the maximum itself is the reference for the 2^62 case. Turned into seconds
    // before clamping, that many days would overflow 64 bits.
    const std::optional<Date> longest = Retention::cutoff(now, Retention::maximumDays, *utc);
    ASSERT_TRUE(longest);
    for (const Case& c : cases) {
        const std::optional<Date> result = Retention::cutoff(now, c.days, *c.calendar);
        ASSERT_TRUE(result) << c.what;
        const double expected = c.secondsBefore ? *c.secondsBefore : now.secondsSince(*longest);
        EXPECT_DOUBLE_EQ(now.secondsSince(*result), expected) << c.what;
    }
    EXPECT_FALSE(Retention::cutoff(Date::fromSeconds(std::numeric_limits<double>::infinity()), 30, *utc))
        << "a time the calendar cannot hold gives no cut-off";
    EXPECT_FALSE(Retention::cutoff(Date::fromSeconds(std::numeric_limits<double>::quiet_NaN()), 30, *utc));
}

class RetentionPassTest : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        RetentionPass::Services s;
        s.database = &store();
        s.defaults = &defaults;
        s.clock = &clock;
        s.scheduler = &scheduler;
        s.databaseUnavailable = [this] { ++alerts; };
        s.historyPurged = [this](const Database::DeletedHistoryBatch& batch) { purged.push_back(batch); };
        // Wraps the cut-off so that tests can count requests and, through noCutoff, make the date
        // unavailable between passes.
        s.cutoff = [this](Date now, qint64 days) {
            ++cutoffRequests;
            return noCutoff ? std::nullopt : Retention::cutoff(now, days);
        };
        pass = std::make_unique<RetentionPass>(s);
        QObject::connect(pass.get(), &RetentionPass::passFinished, [this] { ++finished; });
    }
    void TearDown() override {
        // The pass holds plain pointers to the fixture's store, clock and scheduler, so it goes
        // before the base class takes them down.
        pass.reset();
        ModelTest::TearDown();
    }
    // The counter runs from SetUp, so count is the total so far, not the number of further passes.
    void waitForPasses(int count) { ASSERT_TRUE(waitUntil([&] { return finished >= count; })); }
    bool stored(qint64 id) { return store().fetchClip(id).has_value(); }
    qint64 addText(const QString& text, double daysAgo) {
        return store().insertClip(textClip(text, daysAgo * day), true, false).id;
    }
    qint64 addPinned(const QString& text, double daysAgo) {
        if (!board)
            board = store().createPinboard(QStringLiteral("Keep"), std::nullopt);
        const qint64 id = addText(text, daysAgo);
        store().moveClips({id}, board->id);
        return id;
    }

    std::unique_ptr<RetentionPass> pass;
    std::optional<Pinboard> board;
    std::vector<Database::DeletedHistoryBatch> purged;
    int alerts = 0;
    int finished = 0;
    int cutoffRequests = 0;
    bool noCutoff = false;
};

TEST_F(RetentionPassTest, FirstPassAtStartThenEveryDayKeepingPinnedClips) {
    const qint64 old = addText("forty days old", 40);
    const qint64 oldPinned = addPinned("pinned long ago", 400);
    const qint64 almost = addText("not quite thirty days", 29.5);
    const qint64 fresh = addText("today", 0);
    // Starts as a text clip to get its age, then becomes an image. blobPath is a bare file name
    // that serves in both the blob and the thumbnail folder.
    ClipItem image = textClip("picture", 35 * day);
    image.kind = ClipKind::image;
    image.text.clear();
    image.blobPath = QStringLiteral("old-picture.png");
    image.fingerprint = Fingerprint::data("old picture");
    const qint64 imageID = store().insertClip(image, true, false).id;
    const QString blob = store().blobsPath() + QStringLiteral("/old-picture.png");
    const QString thumb = store().thumbsPath() + QStringLiteral("/old-picture.png");
    writeFile(blob, "png");
    writeFile(thumb, "thumb");

    pass->start(); // retentionDays absent: 30
    waitForPasses(1);
    EXPECT_FALSE(stored(old));
    EXPECT_FALSE(stored(imageID));
    EXPECT_FALSE(QFile::exists(blob)) << "the deleted image's blob goes with it";
    EXPECT_FALSE(QFile::exists(thumb)) << "and its thumbnail";
    EXPECT_TRUE(stored(oldPinned)) << "clips on a pinboard stay whatever their age";
    EXPECT_TRUE(stored(almost));
    EXPECT_TRUE(stored(fresh));
    ASSERT_EQ(purged.size(), 1u);
    EXPECT_EQ(purged[0].ids, (QSet<qint64>{old, imageID}));
    EXPECT_EQ(purged[0].blobs, QList<QString>{QStringLiteral("old-picture.png")});

    // One second short of the interval; processing events gives a pass started too early the
    // chance to report itself.
    scheduler.advance(day - 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(finished, 1) << "no second pass before a day has passed";
    // The clip is now 29.5 + 1 = 30.5 days old and falls behind the 30-day cut-off, while the
    // fresh one is one day old.
    scheduler.advance(1);
    waitForPasses(2);
    EXPECT_FALSE(stored(almost)) << "a day later the next pass takes the clip that has aged past the limit";
    EXPECT_TRUE(stored(oldPinned));
    EXPECT_TRUE(stored(fresh));
    ASSERT_EQ(purged.size(), 2u);
    EXPECT_EQ(purged[1].ids, QSet<qint64>{almost});

    scheduler.advance(day);
    waitForPasses(3);
    EXPECT_EQ(purged.size(), 2u) << "a pass that deletes nothing does not tell the model";

    pass->stop();
    // Long enough for two more passes if stop() had left one scheduled.
    scheduler.advance(2 * day);
    QCoreApplication::processEvents();
    EXPECT_EQ(finished, 3) << "stopped: no more passes";
}

TEST_F(RetentionPassTest, RetentionSettingAndMissingCutoff) {
    struct Case {
        const char* what;
        QVariant stored; // invalid: absent
        bool noCutoff;
        bool oldClipDeleted;
    };
    // The old clip is 45 days and the recent one 2 days old, so limits of 7 and 30 days both
    // delete the first and keep the second. The 2^62 case keeps both, because the longest
    // retention reaches back beyond 45 days.
    const Case cases[] = {
        {"absent reads as 30 days", QVariant(), false, true},
        {"text reads as 30 days", QStringLiteral("7"), false, true},
        {"seven days", qint64(7), false, true},
        {"zero keeps everything", qint64(0), false, false},
        {"negative keeps everything", qint64(-3), false, false},
        {"absurd is clamped, not overflowed", qint64(1) << 62, false, false},
        {"no cut-off date deletes nothing", qint64(7), true, false},
    };
    int passes = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.stored.isValid())
            defaults.set(Settings::Keys::retentionDays, c.stored);
        else
            defaults.remove(Settings::Keys::retentionDays);
        noCutoff = c.noCutoff;
        const qint64 old = addText(QStringLiteral("old: ") + QString::fromLatin1(c.what), 45);
        const qint64 recent = addText(QStringLiteral("recent: ") + QString::fromLatin1(c.what), 2);
        // Left over from an earlier case, and kept by it: an absent cut-off must not read as "all".
        const size_t before = purged.size();
        pass->runPass();
        waitForPasses(++passes);
        EXPECT_EQ(stored(old), !c.oldClipDeleted);
        EXPECT_TRUE(stored(recent));
        EXPECT_EQ(purged.size(), before + (c.oldClipDeleted ? 1 : 0));
        // Clears what the case kept, so a later pass cannot purge it and upset the batch count.
        // The old clip may be gone already.
        store().deleteClips({old, recent});
    }
    EXPECT_EQ(alerts, 0);
}

TEST_F(RetentionPassTest, OrphanFilesSweptAfterGraceEvenWhenKeepingEverything) {
    defaults.set(Settings::Keys::retentionDays, qint64(0));
    // File times are taken from the clock the pass is given, not from the system. The grace must
    // lie between 5 and 120 seconds for these two files to part.
    const double now = clock.now().secondsSince1970;
    const QString stray = store().blobsPath() + QStringLiteral("/stray.png");
    const QString justWritten = store().blobsPath() + QStringLiteral("/just-written.png");
    writeFile(stray, "x", now - 120);
    writeFile(justWritten, "y", now - 5);
    pass->runPass();
    waitForPasses(1);
    EXPECT_FALSE(QFile::exists(stray)) << "an unreferenced file older than the grace moves to quarantine";
    EXPECT_TRUE(QFile::exists(justWritten)) << "a file written moments ago may be a clip being stored";
    EXPECT_EQ(cutoffRequests, 0) << "keeping for ever asks for no cut-off";
}

TEST_F(RetentionPassTest, UnavailableStoreAlertsAndTouchesNothing) {
    // A store whose folder is a plain file cannot open.
    const QString blocked = folder.path() + QStringLiteral("/blocked");
    writeFile(blocked, "not a folder");
    Database unavailable(blocked);
    ASSERT_FALSE(unavailable.isReady());
    RetentionPass::Services s;
    s.database = &unavailable;
    s.defaults = &defaults;
    s.clock = &clock;
    s.scheduler = &scheduler;
    s.databaseUnavailable = [this] { ++alerts; };
    s.historyPurged = [this](const Database::DeletedHistoryBatch& batch) { purged.push_back(batch); };
    // Separate from the fixture's pass, which is not started here, so the alerts come from this
    // one. Declared after the store it points to, so it is destroyed first.
    RetentionPass failing(s);
    int done = 0;
    QObject::connect(&failing, &RetentionPass::passFinished, [&](const RetentionPass::Outcome& outcome) {
        EXPECT_FALSE(outcome.databaseReady);
        ++done;
    });
    failing.start();
    ASSERT_TRUE(waitUntil([&] { return done == 1; }));
    EXPECT_EQ(alerts, 1);
    EXPECT_TRUE(purged.empty());
    // A failed pass must still arrange the next one, or the store would not be tried again.
    scheduler.advance(day);
    ASSERT_TRUE(waitUntil([&] { return done == 2; }));
    EXPECT_EQ(alerts, 2) << "said again at every pass while the store stays unavailable";
    QFile file(blocked);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "not a folder");
}
