#include "TestSupport.h"

#include "capture/ClipboardMonitor.h"
#include "core/NotificationCenter.h"
#include "core/UserDefaults.h"
#include "core/store/Database.h"
#include "platform/fake/FakePasteboard.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
const ClipSource editor{QStringLiteral("org.example.Editor"), QStringLiteral("Editor")};
} // namespace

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
    ClipboardMonitor monitor(board, defaults, NotificationCenter::defaultCenter(), &broken, nullptr,
                             [] { return editor; });
    const QString failure = QStringLiteral("Some changes could not be saved. Please try again.");
    EXPECT_EQ(monitor.statusText(), failure);
    defaults.set(QStringLiteral("hasCompletedOnboarding"), true);
    monitor.start();
    EXPECT_EQ(monitor.statusText(), failure);
    monitor.setPaused(true);
    EXPECT_EQ(monitor.statusText(), failure);
}
