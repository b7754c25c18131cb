// The first-run guide of the real program on a private X server: it opens on a first start, nothing is
// captured while it is open, and pressing Return through its pages ends with "Done", which records
// the completion and starts capture. Waits poll with generous time-outs; nothing here measures time.
#include "EndToEndSupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using EndToEnd::waitUntil;

QString xdotool(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    p.waitForFinished(10'000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

TEST(GuideEndToEnd, FirstStartShowsTheGuideAndDoneStartsCapture) {
    QTemporaryDir root;
    const QString dataHome = root.filePath(QStringLiteral("data"));
    const QString configHome = root.filePath(QStringLiteral("config"));
    const QString runtimeDir = EndToEnd::privateFolder(root.filePath(QStringLiteral("runtime")));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));

    std::vector<std::unique_ptr<QProcess>> processes;
    QProcess* app = EndToEnd::startProcess(processes, env, QStringLiteral(SORVANTA_BIN), {});
    ASSERT_NE(app, nullptr);

    QString window;
    ASSERT_TRUE(waitUntil([&] {
        window = xdotool({"search", "--onlyvisible", "--name", "^Sorvanta$"}).section(u'\n', 0, 0);
        return !window.isEmpty();
    })) << qPrintable(EndToEnd::logText(dataHome));
    EXPECT_FALSE(EndToEnd::logText(dataHome).contains(QStringLiteral("Capture started")));

    // Return presses Continue four times, then Done.
    ASSERT_TRUE(waitUntil([&] {
        xdotool({"windowactivate", "--sync", window});
        return xdotool({"getactivewindow"}) == window;
    }));
    for (int i = 0; i < 5; ++i) {
        xdotool({"key", "--clearmodifiers", "Return"});
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(waitUntil([&] { return EndToEnd::logText(dataHome).contains(QStringLiteral("Capture started")); }))
        << qPrintable(EndToEnd::logText(dataHome));
    EXPECT_TRUE(waitUntil([&] { return xdotool({"search", "--onlyvisible", "--name", "^Sorvanta$"}).isEmpty(); }));
    QFile settings(configHome + QStringLiteral("/Sorvanta/settings.json"));
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    EXPECT_TRUE(settings.readAll().contains("\"hasCompletedOnboarding\": true"));

    app->terminate();
    if (!app->waitForFinished(10'000)) {
        app->kill();
        app->waitForFinished(5000);
    }
}

} // namespace

int main(int argc, char** argv) {
    return EndToEnd::runTests(argc, argv);
}
