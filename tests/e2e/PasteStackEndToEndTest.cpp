// The paste stack on a private X server: three queued clips, three Ctrl+V presses typed into another
// program with xdotool, seen by the raw-key observer; the program receives the three texts in order.
// The stack moves on when the test runs its scheduler, once the program has pasted: on a loaded machine
// the program reads the clipboard later than the stack's short delay. Waits poll with generous
// time-outs; nothing here measures time.
#include "EndToEndSupport.h"
#include "core/Clock.h"
#include "core/UserDefaults.h"
#include "core/store/Database.h"
#include "core/testing/FakeClock.h"
#include "core/testing/ManualScheduler.h"
#include "model/PasteService.h"
#include "model/PasteStack.h"
#include "platform/x11/X11ActiveAppTracker.h"
#include "platform/x11/X11PasteKeyObserver.h"
#include "platform/x11/X11PasteKeystroke.h"
#include "platform/x11/X11Pasteboard.h"
#include "support/ShownMessages.h"
#include "support/TargetProgram.h"

#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using EndToEnd::waitUntil;

// Types a key combination into whatever has the keyboard, keeping our event loop turning (the target
// asks us for the clipboard meanwhile).
bool typeKeys(const QString& keys) {
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("key"), keys});
    if (!xdotool.waitForStarted(10'000))
        return false;
    return waitUntil([&] { return xdotool.state() == QProcess::NotRunning; }) && xdotool.exitCode() == 0;
}

ClipItem storedText(Database& store, const QString& text) {
    ClipItem clip;
    clip.kind = ClipKind::text;
    clip.text = text;
    clip.fingerprint = Fingerprint::text(text);
    clip.uuid = QStringLiteral("E2E-STACK-") + text;
    clip.createdAt = Clock::system().now();
    clip.id = store.insertClip(clip, false, false).id;
    return clip;
}

} // namespace

TEST(PasteStackEndToEnd, EachCtrlVPastesTheNextClip) {
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "xdotool is not installed";
    QTemporaryDir home;
    Database store(home.path() + QStringLiteral("/store"));
    UserDefaults defaults(home.path() + QStringLiteral("/settings.json"));
    X11Pasteboard board;
    X11PasteKeystroke keys(false);
    X11ActiveAppTracker apps;
    X11PasteKeyObserver observer;
    ASSERT_TRUE(board.isValid());
    ASSERT_TRUE(observer.isAvailable()) << "the X server offers no raw key events";
    ShownMessages messages;
    PasteService service(board, defaults, &store, &keys, &apps, PasteService::Feedback{&messages, [] {}});

    FakeClock schedulerClock;
    ManualScheduler scheduler(schedulerClock);
    PasteStack::Services services;
    services.paste = &service;
    services.database = &store;
    services.defaults = &defaults;
    services.scheduler = &scheduler;
    services.clock = &Clock::system();
    services.keys = &observer;
    PasteStack stack(services);

    TargetProgram target(QStringLiteral(E2E_TARGET_BIN));
    ASSERT_TRUE(target.start());
    ASSERT_TRUE(makeActive(keys, target.window));

    const QStringList texts = {QStringLiteral("first "), QStringLiteral("second "), QStringLiteral("third ✓")};
    QList<ClipItem> clips;
    for (const QString& text : texts)
        clips << storedText(store, text);
    stack.begin(clips);
    ASSERT_TRUE(stack.canFollowPastes());
    ASSERT_TRUE(observer.isWatching());

    QString expected;
    for (qsizetype i = 0; i < texts.size(); ++i) {
        ASSERT_TRUE(typeKeys(QStringLiteral("ctrl+v"))) << i;
        expected += texts[i];
        EXPECT_TRUE(waitUntil([&] { return target.text == expected; })) << i << ": " << target.text.toStdString();
        // The observer saw the press: the stack's move to the next clip waits on the scheduler.
        ASSERT_TRUE(waitUntil([&] { return scheduler.pendingCount() > 0; })) << i << ": the press went unseen";
        scheduler.advance(scheduler.nextDueIn());
        const qsizetype left = texts.size() - i - 1;
        ASSERT_TRUE(stack.queue().size() == left || (left == 0 && !stack.isActive())) << i;
    }
    EXPECT_EQ(target.text, texts.join(QString()));
    EXPECT_FALSE(stack.isActive()) << "the last paste ends the stack";
    EXPECT_FALSE(observer.isWatching()) << "the observer goes with the stack";

    // Presses after the end change nothing.
    ASSERT_TRUE(typeKeys(QStringLiteral("ctrl+v")));
    EXPECT_TRUE(waitUntil([&] { return target.text == expected + texts.last(); }));
    target.stop();
}

int main(int argc, char** argv) {
    return EndToEnd::runTests<QGuiApplication>(argc, argv);
}
