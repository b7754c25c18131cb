#include "TestSupport.h"

#include "capture/CaptureRulesStore.h"
#include "capture/ClipboardMonitor.h"
#include "capture/PlainTextCaptureHandler.h"
#include "core/NotificationCenter.h"
#include "core/UserDefaults.h"
#include "core/store/Database.h"
#include "platform/fake/FakePasteboard.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

const ClipSource editor{QStringLiteral("org.example.Editor"), QStringLiteral("Editor")};

// Runs one copy through the monitor and the text handler until the capture has ended.
struct Rig {
    Rig() : database(dir.filePath(QStringLiteral("store"))), handler(database) {
        TestSupport::ensureApp();
        defaults.set(QStringLiteral("hasCompletedOnboarding"), true);
        monitor = std::make_unique<ClipboardMonitor>(board, defaults, &database, nullptr, [] { return editor; });
        monitor->setCaptureHandler(&handler);
        monitor->start();
    }
    void copy(const QList<QPair<QString, QByteArray>>& contents) {
        board.setContents(contents);
        monitor->poll();
        EXPECT_TRUE(TestSupport::waitUntil([&] { return !monitor->isProcessing(); }));
    }
    QTemporaryDir dir;
    Database database;
    PlainTextCaptureHandler handler;
    FakePasteboard board;
    UserDefaults defaults;
    std::unique_ptr<ClipboardMonitor> monitor;
};

} // namespace

TEST(PlainTextCaptureTest, StoresTheTextWithItsSourceAndAnnouncesIt) {
    Rig rig;
    QList<qint64> announced;
    QObject context;
    NotificationCenter::defaultCenter().observe(Notifications::clipboardDidCapture, &context,
                                                [&](const QVariant& v) { announced.append(v.toLongLong()); });
    rig.copy({{PasteboardTypes::string, QByteArray("  copied as is \n")}});
    const QList<ClipItem> clips = rig.database.fetchAllClips(false);
    ASSERT_EQ(clips.size(), 1);
    EXPECT_EQ(clips[0].text, QStringLiteral("  copied as is \n"));
    EXPECT_EQ(clips[0].sourceBundleID, editor.bundleID);
    EXPECT_EQ(clips[0].sourceAppName, editor.name);
    EXPECT_EQ(announced, QList<qint64>{clips[0].id});

    // Concealed copies (allowed when the filter is off) carry the store's concealed mark.
    rig.defaults.set(QStringLiteral("ignoreConcealed"), false);
    rig.copy({{PasteboardTypes::string, QByteArray("hidden")}, {PasteboardTypes::concealed, {}}});
    auto hidden = rig.database.clipByFingerprint(Fingerprint::text(QStringLiteral("hidden")));
    ASSERT_TRUE(hidden);
    EXPECT_TRUE(rig.database.isClipConcealed(hidden->id));
}

TEST(PlainTextCaptureTest, DroppedCopiesLeaveTheStoreAlone) {
    Rig rig;
    CaptureRulesStore::save({{QUuid::createUuid(), QStringLiteral("no drafts"), QStringLiteral("draft"), false,
                              std::nullopt, CaptureRule::Ignore{}, true}},
                            rig.defaults);
    rig.copy({{PasteboardTypes::string, QByteArray("a draft to drop")}});
    rig.copy({{PasteboardTypes::string, QByteArray("aws AKIAIOSFODNN7EXAMPLE")}});
    rig.copy({{PasteboardTypes::string, QByteArray(" \n\t ")}});
    EXPECT_EQ(rig.database.totalClipCount(), 0);
}

TEST(PlainTextCaptureTest, APauseBeforeTheStoreWriteDropsTheCopy) {
    Rig rig;
    rig.board.setText(QStringLiteral("paused in flight"));
    rig.monitor->poll(); // the rule check runs on a worker; the pause lands before the write
    rig.monitor->setPaused(true);
    TestSupport::waitUntil([] { return false; }, 300);
    EXPECT_EQ(rig.database.totalClipCount(), 0);
}

TEST(MonitorStatusTest, AStoreWriteFailureShowsInEveryState) {
    TestSupport::ensureApp();
    QTemporaryDir dir;
    const QString notAFolder = dir.filePath(QStringLiteral("file"));
    QFile f(notAFolder);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    Database broken(notAFolder);
    ASSERT_TRUE(broken.lastWriteFailure());

    FakePasteboard board;
    UserDefaults defaults;
    ClipboardMonitor monitor(board, defaults, &broken, nullptr, [] { return editor; });
    const QString failure = QStringLiteral("Some changes could not be saved. Please try again.");
    EXPECT_EQ(monitor.statusText(), failure);
    defaults.set(QStringLiteral("hasCompletedOnboarding"), true);
    monitor.start();
    EXPECT_EQ(monitor.statusText(), failure);
    monitor.setPaused(true);
    EXPECT_EQ(monitor.statusText(), failure);
}
