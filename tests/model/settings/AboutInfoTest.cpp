// The About pane's logic without widgets: the web site's page addresses, the diagnostics report's
// environment gathered from fakes (a memory keychain, a temporary store and crash folder), and the export.
#include "core/Diagnostics.h"
#include "core/UserDefaults.h"
#include "model/settings/AboutInfo.h"
#include "model/settings/DiagnosticsExport.h"
#include "platform/fake/MemoryKeychainStore.h"
#include "services/hosting/ImageHostSettings.h"
#include "support/StoreFixture.h"
#include "support/TestApplication.h"
#include "support/WithoutRoot.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A page gets a language folder, except in English, and ends in a slash. A page that names a file
// gets neither, so Japanese legal/terms.html has no ja in its address. Blanks and slashes around
// the page are dropped, which keeps the join with the base free of double slashes.
TEST(ReplicaSite, PageAddressesByLanguageAndFilePages) {
    const QString base = QStringLiteral("https://example.org/site/");
    struct Case {
        const char* page;
        AppLanguage language;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"terms", AppLanguage::english, "https://example.org/site/terms/"},
        {"terms", AppLanguage::japanese, "https://example.org/site/ja/terms/"},
        {"terms", AppLanguage::simplifiedChinese, "https://example.org/site/zh-Hans/terms/"},
        {"privacy", AppLanguage::german, "https://example.org/site/de/privacy/"},
        {"terms", AppLanguage::korean, "https://example.org/site/ko/terms/"},
        {"", AppLanguage::english, "https://example.org/site/"},
        {"", AppLanguage::french, "https://example.org/site/fr/"},
        {" /terms/ ", AppLanguage::english, "https://example.org/site/terms/"},
        {"legal/terms.html", AppLanguage::japanese, "https://example.org/site/legal/terms.html"},
        {"/notes.txt/", AppLanguage::english, "https://example.org/site/notes.txt"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReplicaSite::url(QString::fromUtf8(c.page), c.language, base).toString(),
                  QString::fromUtf8(c.expected))
            << '"' << c.page << '"';

    for (const char* file : {"legal/terms.html", "a.b", "x/y/readme.TXT2"})
        EXPECT_TRUE(ReplicaSite::namesFile(QString::fromUtf8(file))) << file;
    // A file needs a last segment with something before the dot and plain letters or digits after
    // it. So .hidden, "notes." and a.b-c fail, x.ü fails for its letter, and legal.d/terms fails
    // because the dot is in an earlier segment.
    for (const char* notFile : {"terms", ".hidden", "notes.", "a.b-c", "", "/", "x.ü", "legal.d/terms"})
        EXPECT_FALSE(ReplicaSite::namesFile(QString::fromUtf8(notFile))) << notFile;
}

TEST(ReplicaSite, AnUnusableBaseFallsBackToTheBuiltInOne) {
    // Bases without a scheme or without a host count as unusable, as do empty and blank ones.
    for (const char* bad : {"", "   ", "not a url", "example.org", "https://"}) {
        EXPECT_EQ(ReplicaSite::base(QString::fromUtf8(bad)), ReplicaSite::builtInBase()) << '"' << bad << '"';
        // The slash is added here because the built-in base ends without one.
        EXPECT_EQ(ReplicaSite::url(QStringLiteral("terms"), AppLanguage::english, QString::fromUtf8(bad)).toString(),
                  ReplicaSite::builtInBase().toString() + QStringLiteral("/terms/"));
    }
    // A usable base is kept as typed apart from the white space around it; no slash is added.
    EXPECT_EQ(ReplicaSite::base(QStringLiteral("  https://example.org\n")).toString(),
              QStringLiteral("https://example.org"));
}

// A complete configuration. Its two keys carry texts that the hosting test then searches for in
// the whole report.
ImageHostConfig minioPhotos() {
    ImageHostConfig config;
    config.provider = ImageHostProvider::minio;
    config.endpoint = QStringLiteral("http://127.0.0.1:9000");
    config.region = QStringLiteral("us-east-1");
    config.bucket = QStringLiteral("photos");
    config.accessKeyID = QStringLiteral("AKIAEXAMPLE");
    config.secretAccessKey = QStringLiteral("very-secret-key");
    return config;
}

// Crash dumps named like systemd-coredump's, each a minute older than the one before.
void writeCrashes(const QString& folder, int count) {
    // The age falls as the number rises: with a count of 7, file 100 is seven minutes old and file
    // 106 one minute. The highest number is thus the newest.
    const QDateTime newest = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < count; ++i) {
        const QString name = folder + QStringLiteral("/core.sorvanta.1000.b00t.%1.zst").arg(100 + i);
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("dump");
        file.close();
        // Opened again because setFileTime() needs an open file, and after the close() because
        // writing the data out later would set the time anew. ReadWrite keeps the content, where
        // WriteOnly would empty the file.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.setFileTime(newest.addSecs(-60 * (count - i)), QFileDevice::FileModificationTime);
    }
}

// Gathers the report from parts the test controls, so that just the lines about the machine, such
// as OS, depend on where it runs.
class DiagnosticsEnvironmentTest : public TemporaryStoreTest {
protected:
    void SetUp() override { makeTestApplication("model_tests"); }
    // Hands out pointers to the fixture's own members, so what a test saves in defaults or
    // keychain shows in the next gather(). The result must not outlive the fixture.
    AboutDiagnostics::Sources sources() {
        AboutDiagnostics::Sources s;
        s.version = QStringLiteral("1.4.0");
        s.build = QStringLiteral("140");
        s.language = QStringLiteral("de");
        s.dataFolder = QStringLiteral("/data/Sorvanta");
        s.logPath = QStringLiteral("/data/Sorvanta/logs/sorvanta.log");
        s.crashFolder = crashes.path();
        s.store = &store();
        s.defaults = &defaults;
        s.keychain = &keychain;
        return s;
    }
    // Returns a marker for a missing key, so that a missing line and an empty one fail with
    // different texts.
    QString value(const QList<QPair<QString, QString>>& pairs, const QString& key) {
        for (const auto& [k, v] : pairs)
            if (k == key)
                return v;
        return QStringLiteral("<absent>");
    }

    UserDefaults defaults;
    MemoryKeychainStore keychain;
    QTemporaryDir crashes;
};

TEST_F(DiagnosticsEnvironmentTest, KeysInOrderWithTheStoreAndNoCrashLineWithoutCrashes) {
    const auto pairs = AboutDiagnostics::environment(AboutDiagnostics::gather(sources()));
    QStringList keys;
    for (const auto& pair : pairs)
        keys << pair.first;
    // The order is part of the check, and so is the end: with an empty crash folder no "Recent
    // crashes" line may follow.
    EXPECT_EQ(keys, QStringList({"Version", "OS", "Architecture", "Language", "Database", "Clips", "Uploads",
                                 "Image hosting", "Data folder", "Log"}));
    EXPECT_EQ(value(pairs, QStringLiteral("Version")), QStringLiteral("1.4.0 (140)"));
    EXPECT_EQ(value(pairs, QStringLiteral("Database")), QStringLiteral("ready"));
    EXPECT_EQ(value(pairs, QStringLiteral("Clips")), QStringLiteral("0"));
    EXPECT_EQ(value(pairs, QStringLiteral("Uploads")), QStringLiteral("0 · Zero KB"));
    EXPECT_EQ(value(pairs, QStringLiteral("Language")), QStringLiteral("de"));
    // The text differs between machines, so it is just required to be there.
    EXPECT_FALSE(value(pairs, QStringLiteral("OS")).isEmpty());
}

TEST_F(DiagnosticsEnvironmentTest, ImageHostingSaysWhatIsSavedAndNeverASecret) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* expected;
    };
    ImageHostConfig accessKeyOnly;
    accessKeyOnly.accessKeyID = QStringLiteral("AKIAONLY");
    // The cases run in this order on the same defaults and keychain. The last one still has the
    // complete MinIO settings saved, yet must say "unavailable" because the keychain cannot be
    // read.
    const std::vector<Case> cases = {
        {"empty", [] {}, "not configured"},
        {"only an access key",
         [&] { ASSERT_TRUE(ImageHostSettings::save(accessKeyOnly, defaults, keychain)); }, "incomplete"},
        {"a MinIO bucket", [&] { ASSERT_TRUE(ImageHostSettings::save(minioPhotos(), defaults, keychain)); },
         "configured (MinIO, photos)"},
        {"a keychain that refuses", [&] { keychain.failReads = -25293; }, "unavailable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        const DiagnosticsFacts facts = AboutDiagnostics::gather(sources());
        EXPECT_EQ(facts.imageHosting, QString::fromUtf8(c.expected));
        // Searches the text of each line, not just the hosting one, for the secret and for the
        // start that both access key ids share.
        for (const auto& [key, text] : AboutDiagnostics::environment(facts))
            EXPECT_FALSE(text.contains(QStringLiteral("very-secret-key")) || text.contains(QStringLiteral("AKIA")))
                << key.toStdString();
    }
    sources();
    AboutDiagnostics::Sources noKeychain = sources();
    // No keychain at all is reported like one that refuses, not as "not configured".
    noKeychain.keychain = nullptr;
    EXPECT_EQ(AboutDiagnostics::gather(noKeychain).imageHosting, QStringLiteral("unavailable"));
}

TEST_F(DiagnosticsEnvironmentTest, RecentCrashesNameTheFiveNewestOfThisProgram) {
    EXPECT_EQ(AboutDiagnostics::recentCrashReports(crashes.path()), std::nullopt) << "an empty folder";
    // A folder that does not exist gives the same answer as an empty one.
    EXPECT_EQ(AboutDiagnostics::recentCrashReports(crashes.path() + QStringLiteral("/missing")), std::nullopt);

    // Makes numbers 100 to 106, of which 106 is the newest.
    writeCrashes(crashes.path(), 7);
    // Another program's dump, newer than all, and one that only mentions the name later.
    for (const char* other : {"core.firefox.1000.b00t.1.zst", "core.not-sorvanta.1000.b00t.2.zst"}) {
        // Created now and so newer than the seven, these would head the list if the name were not
        // checked right after the "core." part.
        QFile file(crashes.path() + u'/' + QString::fromLatin1(other));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // Capitals count.
    QFile upper(crashes.path() + QStringLiteral("/CORE.SORVANTA.1000.b00t.999.zst"));
    // Also created now, so it belongs in first place. With it in the list just four of the seven
    // fit, 106 down to 103.
    ASSERT_TRUE(upper.open(QIODevice::WriteOnly));
    upper.close();

    const auto pairs = AboutDiagnostics::environment(AboutDiagnostics::gather(sources()));
    EXPECT_EQ(value(pairs, QStringLiteral("Recent crashes")),
              QStringLiteral("CORE.SORVANTA.1000.b00t.999.zst, core.sorvanta.1000.b00t.106.zst, "
                             "core.sorvanta.1000.b00t.105.zst, core.sorvanta.1000.b00t.104.zst, "
                             "core.sorvanta.1000.b00t.103.zst"));
    EXPECT_EQ(pairs.last().first, QStringLiteral("Recent crashes")) << "the last line";
}

TEST(DiagnosticsByteCount, FileSizesInDecimalUnits) {
    // Units are steps of 1000, not 1024. 84213 bytes are 84.2 KB and shown without a decimal,
    // 1234567 are shown with one as 1.2 MB, and 5 GB drops its zero. Nothing and a single byte
    // have wordings of their own.
    const std::vector<std::pair<qint64, const char*>> cases = {
        {0, "Zero KB"}, {1, "1 byte"}, {999, "999 bytes"}, {84213, "84 KB"}, {1'234'567, "1.2 MB"},
        {5'000'000'000, "5 GB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(AboutDiagnostics::byteCount(bytes), QString::fromUtf8(text)) << bytes;
}

// The export writes through a pool thread: the keychain is read off the main thread, the file replaced
// atomically with the owner's mode, and a failure leaves an earlier file alone and is logged.
class DiagnosticsExportTest : public ::testing::Test {
protected:
    void SetUp() override { makeTestApplication("model_tests"); }
    QTemporaryDir folder;
    // Declared after folder because its path is built from it. Members are destroyed in reverse,
    // so the log goes before the folder is removed.
    Diagnostics log{folder.path() + QStringLiteral("/logs"), Diagnostics::defaultMaxBytes};
};

TEST_F(DiagnosticsExportTest, WritesOffTheMainThreadAtomicallyAndPrivately) {
    // Written on the pool thread and read here after the finished signal, by which time the
    // gathering is over.
    QThread* readOn = nullptr;
    DiagnosticsExport exporter(
        [&] {
            readOn = QThread::currentThread();
            DiagnosticsFacts facts;
            facts.version = QStringLiteral("1.4.0");
            facts.imageHosting = QStringLiteral("not configured");
            return facts;
        },
        log);
    QSignalSpy finished(&exporter, &DiagnosticsExport::finished);
    const QString path = folder.path() + QStringLiteral("/report.txt");
    exporter.exportTo(path);
    // Runs the event loop while waiting, so a signal sent from another thread can arrive.
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_TRUE(finished.at(0).at(0).toBool());
    EXPECT_NE(readOn, QThread::currentThread()) << "gathered off the main thread";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.startsWith(QStringLiteral("Sorvanta diagnostics\n")));
    // The brackets are empty because the facts have no build. The line breaks on both sides make
    // sure that the whole line matches.
    EXPECT_TRUE(text.contains(QStringLiteral("\nVersion: 1.4.0 ()\n")));
    struct stat info {};
    // encodeName() turns the path into the bytes the file system uses, as stat() knows nothing of
    // QString.
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(DiagnosticsExportTest, AFailedWriteIsReportedAndLoggedAndLeavesTheEarlierFile) {
    // The locked folder below must stop the writer.
    if (rerunWithoutRoot())
        return;
    DiagnosticsExport exporter([] { return DiagnosticsFacts{}; }, log);
    QSignalSpy finished(&exporter, &DiagnosticsExport::finished);
    // The parent folder does not exist, so the file cannot be created there.
    exporter.exportTo(folder.path() + QStringLiteral("/missing/report.txt"));
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_FALSE(finished.at(0).at(0).toBool());
    EXPECT_FALSE(finished.at(0).at(1).toString().isEmpty()) << "the reason is kept";
    const QStringList lines = log.recentLines(5);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.last().contains(QStringLiteral("Diagnostics export failed: "))) << lines.last().toStdString();

    // A folder the export may not write: the report already there stays as it was.
    const QString locked = folder.path() + QStringLiteral("/locked");
    ASSERT_TRUE(QDir().mkpath(locked));
    const QString path = locked + QStringLiteral("/report.txt");
    {
        // The block closes the file, so its text is on disk before the folder is locked.
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("earlier report");
    }
    // Mode 0500 lets the owner list and enter the folder but not create files in it. The report
    // itself stays writable, so a writer that fell back to overwriting it in place would succeed
    // and fail this test.
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0500), 0);
    // Asks the system instead of trusting the mode, because a privileged process may write in
    // spite of it. The export is then not tried, as it would replace the file.
    const bool modesHold = ::access(QFile::encodeName(locked).constData(), W_OK) != 0;
    if (modesHold) {
        exporter.exportTo(path);
        ASSERT_TRUE(finished.wait(5000));
        // Index 1 is the second signal: the same spy has already recorded the failure in the
        // missing folder.
        EXPECT_FALSE(finished.at(1).at(0).toBool());
    }
    ::chmod(QFile::encodeName(locked).constData(), 0700);
    // The folder is writable again by now, which the temporary folder needs in order to remove
    // what is inside it.
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("earlier report"));
    // Comes last, so that the checks above count even where the locked folder could not be tested.
    if (!modesHold)
        GTEST_SKIP() << "running with rights that ignore folder modes";
}

} // namespace
