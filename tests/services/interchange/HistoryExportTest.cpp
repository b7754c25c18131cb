/*
 * Compares exports built in memory byte for byte with golden files, then writes a real store to
 * disk and parses the result back. The in-memory tests use fixed dates and a fixed version string,
 * so the bytes do not depend on when they run. The file name test changes the time zone and the
 * default locale of the whole process and puts both back, because tests that run later share them.
 */
#include "services/interchange/HistoryExport.h"

#include "services/interchange/InterchangeTestSupport.h"
#include "support/StoreFixture.h"
#include "support/SourceTree.h"

#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

QByteArray golden(const char* name) {
    QFile file(SourceTree::testData(QStringLiteral("interchange/")) + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

// Two pinboards and three clips: every optional member absent, every one present, and one concealed.
HistoryExport::Document sampleDocument() {
    ClipItem bare;
    bare.id = 7;
    bare.kind = ClipKind::text;
    bare.text = QStringLiteral("plain \"quoted\" text\nsecond line é");
    bare.createdAt = Date::fromSeconds(1'700'000'000.987);
    bare.fingerprint = Fingerprint::text(bare.text);
    bare.uuid = QStringLiteral("11111111-1111-1111-1111-111111111111");
    // The text has 33 characters, so a count of 99 together with the flag stands for a clip of
    // which only the beginning is present.
    bare.fullCharacterCount = 99;
    bare.isTextTruncated = true;

    ClipItem full;
    full.id = 8;
    full.kind = ClipKind::richText;
    full.text = QStringLiteral("Styled");
    full.blobPath = QStringLiteral("22222222-2222-2222-2222-222222222222.rtf");
    full.sourceBundleID = QStringLiteral("org.gnome.TextEditor.desktop");
    full.sourceAppName = QStringLiteral("Text Editor");
    full.createdAt = Date::fromSeconds(1'700'000'100);
    full.pinboardID = 3;
    full.fingerprint = Fingerprint::text(full.text);
    full.meta = QStringLiteral("meta");
    full.title = QStringLiteral("A title");
    full.uuid = QStringLiteral("22222222-2222-2222-2222-222222222222");
    // Zero is a present value: an encoder that tested it for truth would drop the member and miss
    // the golden file.
    full.pinOrder = 0;

    // The copy keeps the uuid and fingerprint of the bare clip. Only id 9, passed below in the set
    // of ids, may leave it out; matching on anything else would remove the bare clip too.
    ClipItem concealed = bare;
    concealed.id = 9;
    concealed.text = QStringLiteral("hunter2");

    // Board 3 holds the full clip through its pinboardID. Board 4 has no clips and must still
    // appear in the document.
    const QList<Pinboard> boards = {{3, QStringLiteral("Work"), 0, 2, QStringLiteral("AAAA")},
                                    {4, QStringLiteral("Empty"), 1, 11, QStringLiteral("BBBB")}};
    return HistoryExport::document({bare, full, concealed}, boards, QStringLiteral("0.1.0"), {9},
                                   Date::fromSeconds(1'700'000'200.5));
}

TEST(HistoryExport, DocumentMatchesGolden) {
    const HistoryExport::Document doc = sampleDocument();
    ASSERT_EQ(doc.clips.size(), 2);
    EXPECT_EQ(doc.pinboards.size(), 2);
    EXPECT_EQ(HistoryExport::encode(doc), golden("history-export.json"));
}

TEST(HistoryExport, EmptyHistoryMatchesGolden) {
    const HistoryExport::Document doc =
        HistoryExport::document({}, {}, QStringLiteral("0.1.0"), {}, Date::fromSeconds(1'700'000'000));
    EXPECT_EQ(HistoryExport::encode(doc), golden("history-export-empty.json"));
}

// 22:13 UTC plus 5:45 is 03:58 on the next day, so both the date and the time in the name depend
// on the zone.
TEST(HistoryExport, DefaultFileNameUsesLocalTimeAndAsciiDigits) {
    // A null array means TZ was not set at all, which is not the same as set to nothing; the
    // restore below tells the two apart.
    const QByteArray oldTZ = qgetenv("TZ");
    // Five hours and 45 minutes east of UTC: the minutes prove the local zone is used.
    qputenv("TZ", "XYZ-5:45");
    // The C library keeps the zone it has loaded; this makes it read TZ again.
    tzset();
    const QLocale oldLocale;
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
    // 2023-11-14 22:13:20 UTC
    EXPECT_EQ(HistoryExport::defaultFileName(Date::fromSeconds(1'700'000'000)),
              QStringLiteral("sorvanta-history-20231115-0358.json"));
    // The check above is an EXPECT, so a mismatch still reaches these lines and the zone and
    // locale do not leak into other tests.
    QLocale::setDefault(oldLocale);
    if (oldTZ.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", oldTZ);
    tzset();
}

class HistoryExportWrite : public TemporaryStoreTest {};

TEST_F(HistoryExportWrite, LeavesOutConcealedClipsAndKeepsOldestFirst) {
    store().insertClip(storedClip(QStringLiteral("older"), ClipKind::text, 1'700'000'000), false, false);
    store().insertClip(storedClip(QStringLiteral("secret"), ClipKind::text, 1'700'000'001), false, true);
    store().insertClip(storedClip(QStringLiteral("newer"), ClipKind::text, 1'700'000'002), false, false);
    ASSERT_TRUE(store().createPinboard(QStringLiteral("Board"), 5));

    const QString path = folder.filePath(QStringLiteral("export.json"));
    HistoryExport::write(store(), path, QStringLiteral("9.9"), Date::fromSeconds(1'700'000'500));
    const nlohmann::json doc = nlohmann::json::parse(readBytes(path).toStdString());
    // Indexing a const json past its end is undefined, so the size has to be asserted before the
    // elements are read.
    ASSERT_EQ(doc["clips"].size(), 2u);
    EXPECT_EQ(doc["clips"][0]["text"], "older");
    EXPECT_EQ(doc["clips"][1]["text"], "newer");
    EXPECT_EQ(doc["pinboards"][0]["name"], "Board");
    EXPECT_EQ(doc["appVersion"], "9.9");
    EXPECT_EQ(QFile(path).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);

    // A folder that does not exist: the reason reaches the caller.
    EXPECT_THROW(HistoryExport::write(store(), folder.filePath(QStringLiteral("none/x.json")), {}, Date::now()),
                 std::runtime_error);
}

} // namespace
