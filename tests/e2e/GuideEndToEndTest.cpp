// The first-run guide of the real program on a private X server: it opens on a first start, nothing is
// captured while it is open, and pressing Return through its pages ends with "Done", which records
// the completion and starts capture. Its shortcut recorder, listening, leaves alone what is typed in
// another program's window. Run under openbox and under xfwm4. Waits poll with generous time-outs;
// nothing here measures time.
#include "EndToEndSupport.h"
#include "OtherClient.h"
#include "support/TargetProgram.h"

#include <QCoreApplication>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <X11/keysym.h>
#include <gtest/gtest.h>

namespace {

using EndToEnd::Shown;
using EndToEnd::waitUntil;

QString xdotool(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    p.waitForFinished(10'000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// A first start's folders under `root`.
QProcessEnvironment firstStart(const QTemporaryDir& root) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), EndToEnd::privateFolder(root.filePath(QStringLiteral("runtime"))));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return env;
}

// Asks the window manager to activate the window until it has the keyboard.
bool activate(quint32 window) {
    return waitUntil([&] {
        if (EndToEnd::hasKeyboard(window))
            return true;
        xdotool({QStringLiteral("windowactivate"), QString::number(window)});
        return false;
    });
}

bool clickAt(const QPoint& p) {
    return EndToEnd::xdotool({QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())}) &&
           EndToEnd::xdotool({QStringLiteral("click"), QStringLiteral("1")});
}

TEST(GuideEndToEnd, FirstStartShowsTheGuideAndDoneStartsCapture) {
    QTemporaryDir root;
    const QString dataHome = root.filePath(QStringLiteral("data"));
    const QString configHome = root.filePath(QStringLiteral("config"));
    const QProcessEnvironment env = firstStart(root);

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

// The recorder listening on the guide's second page, and another program's window clicked: the recorder lets
// the keyboard go, and what is typed there, a combination included, reaches that window while the recorder
// still listens. Back in the guide it takes the keyboard again and hears the next combination, one another
// program holds (which only that grab brings, and which is named) or Escape.
TEST(GuideEndToEnd, TheListeningRecorderLeavesWhatIsTypedInAnotherWindowThere) {
    QTemporaryDir root;
    const QString dataHome = root.filePath(QStringLiteral("data"));
    QProcessEnvironment env = firstStart(root);
    const QString reportPath = root.filePath(QStringLiteral("widgets.tsv"));
    env.insert(QStringLiteral("SORVANTA_WIDGET_REPORT"), reportPath);
    const EndToEnd::WidgetReport report(reportPath);

    std::vector<std::unique_ptr<QProcess>> processes;
    QProcess* app = EndToEnd::startProcess(processes, env, QStringLiteral(SORVANTA_BIN), {});
    ASSERT_NE(app, nullptr);
    const auto end = qScopeGuard([&] {
        const bool failed = ::testing::Test::HasFailure();
        EndToEnd::endProgram(*app, failed);
        if (failed)
            std::printf("widgets shown last:\n%s\n", qPrintable(report.text()));
    });
    quint32 guide = 0;
    ASSERT_TRUE(waitUntil([&] { return (guide = EndToEnd::visibleWindow(QStringLiteral("^Sorvanta$"))) != 0; }))
        << qPrintable(EndToEnd::logText(dataHome));

    // The other program, made small and moved beside the guide, which stays on top in the middle of the screen.
    TargetProgram target(QStringLiteral(E2E_TARGET_BIN));
    ASSERT_TRUE(target.start());
    QRect targetFrame;
    ASSERT_TRUE(waitUntil([&] {
        const QString id = QString::number(target.window);
        xdotool({QStringLiteral("windowsize"), id, QStringLiteral("180"), QStringLiteral("120")});
        xdotool({QStringLiteral("windowmove"), id, QStringLiteral("10"), QStringLiteral("10")});
        targetFrame = EndToEnd::frameOf(target.window);
        return !targetFrame.isEmpty() && !targetFrame.intersects(EndToEnd::frameOf(guide));
    }));

    // The shortcut page.
    ASSERT_TRUE(activate(guide));
    xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("Return")});
    const auto isRecorder = [](const Shown& s) { return s.is(QStringLiteral("ShortcutRecorder")); };
    ASSERT_TRUE(report.waitFor(isRecorder)) << "no shortcut page";

    EndToEnd::OtherClient other;
    const xcb_keycode_t k = other.keycode(XK_k);
    const uint16_t ctrlSuper = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_4; // Xvfb's keymap puts Super on Mod4
    ASSERT_TRUE(other.grab(k, ctrlSuper));
    const auto released = qScopeGuard([&] { other.ungrab(k, ctrlSuper); });

    const QString listening = QStringLiteral("Press\u2026");
    struct Round {
        const char* what;
        QString keys;
        QString shown;
        QString error; // a part of the error shown after it, or empty
    };
    const Round rounds[] = {
        {"a free combination", QStringLiteral("ctrl+alt+j"), QStringLiteral("Ctrl+Alt+J"), {}},
        {"a combination another program holds", QStringLiteral("ctrl+super+k"), QStringLiteral("Ctrl+Alt+J"),
         QStringLiteral("taken by another app")},
        {"Escape", QStringLiteral("Escape"), QStringLiteral("Ctrl+Alt+J"), {}},
    };
    QString typed;
    for (const Round& round : rounds) {
        SCOPED_TRACE(round.what);
        ASSERT_TRUE(activate(guide));
        const std::optional<Shown> recorder = report.waitFor(isRecorder);
        ASSERT_TRUE(recorder && clickAt(recorder->rect.center()));
        ASSERT_TRUE(report.waitFor([&](const Shown& s) {
            return isRecorder(s) && s.text == listening && s.has(QStringLiteral("keyboard"));
        })) << "the recorder does not listen";

        // Typed in the other window once it has the keyboard and the recorder has let the keyboard go.
        ASSERT_TRUE(clickAt(targetFrame.center()));
        ASSERT_TRUE(waitUntil([&] { return EndToEnd::hasKeyboard(target.window); }));
        ASSERT_TRUE(report.waitFor([&](const Shown& s) { return isRecorder(s) && !s.has(QStringLiteral("keyboard")); }))
            << "the recorder kept the keyboard";
        const QString word = QStringLiteral("word%1 ").arg(&round - rounds);
        typed += word;
        ASSERT_TRUE(EndToEnd::xdotool(
            {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+alt+k")}));
        ASSERT_TRUE(EndToEnd::xdotool(
            {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), QStringLiteral("--"), word}));
        EXPECT_TRUE(waitUntil([&] { return target.text == typed; }))
            << "the other window has \"" << qPrintable(target.text) << "\"";
        ASSERT_TRUE(report.waitFresh());
        EXPECT_TRUE(report.find([&](const Shown& s) { return isRecorder(s) && s.text == listening; }))
            << "the recorder stopped listening";

        // Back in the guide.
        ASSERT_TRUE(activate(guide));
        ASSERT_TRUE(report.waitFor([&](const Shown& s) { return isRecorder(s) && s.has(QStringLiteral("keyboard")); }))
            << "the recorder did not take the keyboard back";
        ASSERT_TRUE(EndToEnd::xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), round.keys}));
        EXPECT_TRUE(report.waitFor([&](const Shown& s) {
            return isRecorder(s) && s.text == round.shown && !s.has(QStringLiteral("keyboard"));
        })) << "the recorder did not hear "
            << qPrintable(round.keys);
        if (!round.error.isEmpty()) {
            EXPECT_TRUE(report.waitFor([&](const Shown& s) { return s.text.contains(round.error); }));
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    return EndToEnd::runTests(argc, argv);
}
