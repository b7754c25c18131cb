/*
 * Walks the first-run guide through its pages the way a user would, with Return and mouse clicks,
 * and checks what reaches the services behind it. A fixture builds the controller over fake hot
 * key, autostart and clipboard back ends; the window shows the state of the model, and finishing
 * or closing the guide runs a callback that starts capture. Time comes from a manual scheduler, so
 * polling moves when a test advances it. Other tests cover symbols, rendered pages and the Arabic
 * layout, the last of which changes the shared language and restores it.
 */
#include "capture/ClipboardMonitor.h"
#include "core/L10n.h"
#include "core/NotificationCenter.h"
#include "core/UserDefaults.h"
#include "core/testing/ManualScheduler.h"
#include "platform/HotKeyManager.h"
#include "platform/fake/FakeAutostart.h"
#include "platform/fake/FakeHotKeyRegistrar.h"
#include "platform/fake/FakePasteboard.h"
#include "ui/guide/OnboardingController.h"
#include "ui/guide/OnboardingWindow.h"
#include "ui/shared/Controls.h"
#include "ui/shared/Look.h"
#include "ui/shared/ShortcutRecorder.h"
#include "ui/shared/ShortcutRecorderCoordinator.h"
#include "ui/shared/Symbols.h"

#include "UiTestSupport.h"

#include <QDir>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Everything a guide talks to, as fakes, with a real capture monitor over a fake clipboard.
struct GuideFixture {
    // The order of these members matters: later ones hold references or pointers to earlier ones,
    // and C++ destroys them in reverse. The controller comes last because it and its callbacks use
    // nearly everything above it.
    UserDefaults defaults;
    FakePasteboard pasteboard;
    ClipboardMonitor monitor{pasteboard, defaults, NotificationCenter::defaultCenter(), nullptr, nullptr};
    FakeHotKeyRegistrar registrar;
    HotKeyManager hotKeys{defaults, &registrar};
    // As start-up wires it: a listening recorder switches the hot keys off.
    ShortcutRecorderCoordinator recorders{[this] { hotKeys.suspend(); }, [this] { hotKeys.resume(); }};
    FakeAutostart autostart;
    FakeClock clock;
    ManualScheduler scheduler{clock};
    // Read through a callback at the moment of asking, so a test can grant or withdraw permission
    // by setting it.
    bool trusted = false;
    int completions = 0;
    std::unique_ptr<OnboardingController> controller;

    GuideFixture() {
        uiTestApplication();
        hotKeys.start();
        OnboardingServices services;
        services.hotKeys = &hotKeys;
        services.autostart = &autostart;
        services.canSendKeys = [this] { return trusted; };
        services.scheduler = &scheduler;
        // Completion counts and starts capture, so a test can tell a second completion from the
        // first even when the monitor does not start.
        controller = std::make_unique<OnboardingController>(defaults, recorders, services, [this] {
            ++completions;
            monitor.start();
        });
    }
    ~GuideFixture() {
        // The controller goes first, since its completion callback could start the monitor again
        // after the stop.
        controller.reset();
        monitor.stop();
    }
    OnboardingWindow* window() const { return controller->window(); }
    OnboardingModel* model() const { return controller->model(); }
    void pressReturn() { QTest::keyClick(window(), Qt::Key_Return); }
};

// Collects the texts of labels that are not hidden within root. Being visible relative to root
// does not depend on root itself being on screen, and it leaves out labels on pages that are not
// current, so a text found here belongs to what the user sees.
QStringList visibleTexts(QWidget* root) {
    QStringList out;
    for (QLabel* label : root->findChildren<QLabel*>()) {
        if (label->isVisibleTo(root) && !label->text().isEmpty()) {
            out << label->text();
        }
    }
    return out;
}

} // namespace

TEST(Onboarding, DoneCompletesTheGuideAndStartsCapture) {
    GuideFixture f;
    // Asking the monitor to start has no effect while the completion flag is missing from the
    // defaults it shares with the guide. The same call, made by the completion callback at the
    // end, succeeds.
    f.monitor.start();
    ASSERT_FALSE(f.monitor.isRunning()) << "no capture before the guide is completed";

    f.controller->show();
    ASSERT_NE(f.window(), nullptr);
    EXPECT_EQ(f.window()->size(), QSize(560, 500));
    EXPECT_EQ(f.window()->windowTitle(), QStringLiteral("Sorvanta"));
    EXPECT_FALSE(f.window()->backButton()->isVisibleTo(f.window()));

    // Return presses the main button on every page: four times Continue, then Done.
    for (int step = 1; step <= 4; ++step) {
        f.pressReturn();
        EXPECT_EQ(f.model()->step(), step);
        EXPECT_TRUE(f.window()->backButton()->isVisibleTo(f.window()));
    }
    EXPECT_EQ(f.window()->mainButton()->text(), QStringLiteral("Done"));
    // Reaching the last page is not enough; the flag is set when Done is pressed.
    EXPECT_FALSE(f.defaults.boolValue(QStringLiteral("hasCompletedOnboarding")));
    f.pressReturn();

    // After the guide ends, the controller gives null for the window, so a pointer taken earlier
    // must not be used from here on.
    EXPECT_EQ(f.window(), nullptr);
    EXPECT_EQ(f.defaults.boolValue(QStringLiteral("hasCompletedOnboarding")), true);
    EXPECT_EQ(f.completions, 1);
    EXPECT_TRUE(f.monitor.isRunning());
}

TEST(Onboarding, ClosingOnAnyPageCountsAsCompletedAndAPausedCaptureStaysPaused) {
    GuideFixture f;
    f.controller->show();
    // Closing on the welcome page, without a single Continue, takes the same path as Done: flag,
    // callback, capture.
    ASSERT_TRUE(f.window()->close());
    EXPECT_EQ(f.defaults.boolValue(QStringLiteral("hasCompletedOnboarding")), true);
    EXPECT_EQ(f.completions, 1);
    EXPECT_TRUE(f.monitor.isRunning());

    // Opened again later from the panel: a new window on the welcome page.
    f.monitor.setPaused(true);
    f.controller->show();
    ASSERT_NE(f.window(), nullptr);
    EXPECT_EQ(f.model()->step(), OnboardingModel::welcome);
    f.pressReturn();
    f.pressReturn();
    ASSERT_TRUE(f.window()->close());
    EXPECT_EQ(f.completions, 2);
    EXPECT_FALSE(f.monitor.isRunning());
    EXPECT_TRUE(f.monitor.isPaused());
}

TEST(Onboarding, ShowWhileOpenKeepsTheSameWindowAndPage) {
    GuideFixture f;
    f.controller->show();
    OnboardingWindow* first = f.window();
    f.pressReturn();
    f.pressReturn();
    // Showing an open guide must neither build a second window nor return to the welcome page: two
    // presses led to the accessibility page and it is still there. None of this counts as
    // completing.
    f.controller->show();
    EXPECT_EQ(f.window(), first);
    EXPECT_EQ(f.model()->step(), OnboardingModel::accessibility);
    QTest::mouseClick(f.window()->backButton(), Qt::LeftButton);
    EXPECT_EQ(f.model()->step(), OnboardingModel::shortcut);
    EXPECT_EQ(f.completions, 0);
}

// Opened from the panel's menu, the guide comes above the floating panel and is handed the keyboard the way
// the program hands it to its other windows, each time it is shown.
TEST(Onboarding, TheGuideFloatsAboveThePanelAndIsActivated) {
    GuideFixture f;
    QList<QWidget*> activated;
    f.controller->setActivation([&](QWidget* w) { activated << w; });
    f.controller->show();
    ASSERT_NE(f.window(), nullptr);
    EXPECT_TRUE(f.window()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(f.window()->isVisible());
    f.controller->show();
    // Two shows give two entries for the same window, so a guide hidden behind others is brought
    // forward even when it is already open.
    EXPECT_EQ(activated, (QList<QWidget*>{f.window(), f.window()}));
}

TEST(Onboarding, RecorderOnTheShortcutPageAssignsTheActivationShortcut) {
    GuideFixture f;
    f.controller->show();
    // Keys reach the recorder through its window, once that window is the active one.
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.window()));
    f.pressReturn();
    // A copy, not a reference, as it is compared later with the shortcut in force after a refused
    // change. The fixture has started the hot keys, so one is expected to be set here.
    const ShortcutSpec previous = *f.hotKeys.currentSpec(ShortcutID::activation);
    EXPECT_TRUE(visibleTexts(f.window()).contains(QStringLiteral("Press %1 to open Sorvanta.").arg(previous.display)));
    ShortcutRecorder* recorder = f.window()->shortcutRecorder();
    ASSERT_NE(recorder, nullptr);
    EXPECT_EQ(recorder->spec(), previous);

    // While the recorder listens, Return is a key like any other: it is swallowed, the page stays.
    QTest::mouseClick(recorder, Qt::LeftButton);
    ASSERT_TRUE(recorder->isRecording());
    f.pressReturn();
    EXPECT_EQ(f.model()->step(), OnboardingModel::shortcut);
    // Suspending is done by the coordinator from the fixture. Without it, a combination already in
    // use could trigger its hot key instead of reaching the recorder.
    EXPECT_TRUE(f.hotKeys.isSuspended());

    // Shift+Super+C belongs to the paste stack: refused in red, the old shortcut stays in force.
    QTest::keyClick(f.window(), Qt::Key_C, Qt::ShiftModifier | Qt::MetaModifier);
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_FALSE(f.hotKeys.isSuspended());
    ASSERT_TRUE(f.model()->hotkeyError());
    EXPECT_EQ(*f.model()->hotkeyError(), HotKeyManager::unavailableText());
    // The shortcut lives in three places, the model, the hot key manager and the recorder's
    // display, and a refusal must leave them in agreement on the old value.
    EXPECT_EQ(f.model()->activation(), previous);
    EXPECT_EQ(f.hotKeys.currentSpec(ShortcutID::activation), previous);
    EXPECT_EQ(recorder->spec(), previous);
    EXPECT_TRUE(visibleTexts(f.window()).contains(HotKeyManager::unavailableText()));

    // A free combination is taken at once and clears the error.
    QTest::mouseClick(recorder, Qt::LeftButton);
    QTest::keyClick(f.window(), Qt::Key_B, Qt::ShiftModifier | Qt::MetaModifier);
    ASSERT_TRUE(f.model()->activation());
    EXPECT_EQ(f.model()->activation()->display, QStringLiteral("Shift+Super+B"));
    EXPECT_EQ(f.hotKeys.currentSpec(ShortcutID::activation), f.model()->activation());
    EXPECT_FALSE(f.model()->hotkeyError());
    EXPECT_TRUE(visibleTexts(f.window()).contains(QStringLiteral("Press Shift+Super+B to open Sorvanta.")));

    // Delete clears it; the title names the missing shortcut and Continue goes on.
    QTest::mouseClick(recorder, Qt::LeftButton);
    QTest::keyClick(f.window(), Qt::Key_Delete);
    // No shortcut is an empty optional, not a blank one, so code that reads it must check before
    // dereferencing.
    EXPECT_EQ(f.model()->activation(), std::nullopt);
    EXPECT_EQ(f.hotKeys.currentSpec(ShortcutID::activation), std::nullopt);
    EXPECT_TRUE(visibleTexts(f.window()).contains(QStringLiteral("Press Not Set to open Sorvanta.")));
    f.pressReturn();
    EXPECT_EQ(f.model()->step(), OnboardingModel::accessibility);
}

TEST(Onboarding, ContinueStaysOnTheShortcutPageWhileTheShortcutCannotBeRegistered) {
    GuideFixture f;
    f.controller->show();
    f.pressReturn();
    // Another program grabs the activation combination meanwhile.
    const ShortcutSpec spec = *f.model()->activation();
    // Dropping the active registration and marking the combination as taken makes the next attempt
    // to register it fail. Continue makes such an attempt before leaving the page, and on failure
    // stays there with an error to show.
    f.registrar.active.clear();
    f.registrar.taken.insert({spec.keyCode, spec.modifiers});
    f.pressReturn();
    EXPECT_EQ(f.model()->step(), OnboardingModel::shortcut);
    ASSERT_TRUE(f.model()->hotkeyError());

    // With the combination free again the same key press goes through, so an earlier failure does
    // not block the page for good.
    f.registrar.taken.clear();
    f.pressReturn();
    EXPECT_EQ(f.model()->step(), OnboardingModel::accessibility);
}

TEST(Onboarding, AccessibilityPageFollowsTrustWhileItIsShown) {
    GuideFixture f;
    f.controller->show();
    f.pressReturn();
    f.pressReturn();
    ASSERT_EQ(f.model()->step(), OnboardingModel::accessibility);
    EXPECT_FALSE(f.model()->accessibilityTrusted());
    EXPECT_FALSE(visibleTexts(f.window()).contains(QStringLiteral("Pasting is now automatic")));
    // X11 has no settings page that grants it, so that button is not offered.
    EXPECT_FALSE(f.model()->canOpenAccessibilitySettings());

    // Granted while the page is shown: the next poll notices, and polling goes on.
    const double poll = OnboardingModel::trustPollMs / 1000.0;
    f.trusted = true;
    // Stopping 0.1 short of the interval shows that the change is noticed by the poll and not at
    // the moment of granting; the remaining 0.1 completes the interval.
    f.scheduler.advance(poll - 0.1);
    EXPECT_FALSE(f.model()->accessibilityTrusted());
    f.scheduler.advance(0.1);
    EXPECT_TRUE(f.model()->accessibilityTrusted());
    EXPECT_TRUE(visibleTexts(f.window()).contains(QStringLiteral("Pasting is now automatic")));
    // Withdrawing permission is noticed in the same way, so polling must not stop at the first
    // success.
    f.trusted = false;
    f.scheduler.advance(poll);
    EXPECT_FALSE(f.model()->accessibilityTrusted());
    f.trusted = true;
    f.scheduler.advance(poll);
    ASSERT_TRUE(f.model()->accessibilityTrusted());

    // On other pages nothing polls; the button reads it at once.
    f.pressReturn();
    // Leaving the page leaves nothing scheduled. More than two intervals then pass, and the model
    // keeps its old true although permission is gone, until requestTrust reads it afresh.
    EXPECT_EQ(f.scheduler.pendingCount(), 0);
    f.trusted = false;
    f.scheduler.advance(2 * poll + 0.2);
    EXPECT_TRUE(f.model()->accessibilityTrusted());
    f.model()->requestTrust();
    EXPECT_FALSE(f.model()->accessibilityTrusted());
}

TEST(Onboarding, LaunchAtLoginSwitchWritesOnlyTheUsersChanges) {
    GuideFixture f;
    // Set before the guide opens, because the model takes its starting value from the system's
    // current state.
    f.autostart.enabled = true;
    f.controller->show();
    EXPECT_TRUE(f.model()->launchAtLogin());
    // Three presses lead from welcome past shortcut and accessibility to the page with the switch.
    for (int i = 0; i < 3; ++i) {
        f.pressReturn();
    }
    auto* toggle = f.window()->findChild<BrandSwitch*>();
    ASSERT_NE(toggle, nullptr);
    EXPECT_TRUE(toggle->isChecked());
    // Filling in the switch must not count as a change by the user, or opening the page would
    // write the autostart entry.
    EXPECT_TRUE(f.autostart.calls.isEmpty()) << "the initial value is not pushed";

    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_EQ(f.autostart.calls, QList<bool>{false});
    EXPECT_FALSE(f.autostart.enabled);

    // A failure is logged; the switch keeps the user's choice.
    f.autostart.failWith = QStringLiteral("read-only folder");
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_EQ(f.autostart.calls, (QList<bool>{false, true}));
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_TRUE(f.model()->launchAtLogin());
}

TEST(Onboarding, EverySymbolTheGuideDrawsIsShipped) {
    uiTestApplication();
    for (const char* name : {"keyboard", "checkmark.circle.fill", "hand.raised.fill", "clock.arrow.circlepath",
                             "checkmark.seal.fill", "doc.on.clipboard"}) {
        EXPECT_TRUE(Symbols::has(QString::fromLatin1(name))) << name;
        const QImage image = Symbols::pixmap(QString::fromLatin1(name), 44, Qt::red).toImage();
        ASSERT_EQ(image.size(), QSize(44, 44)) << name;
        // Drawn in the colour asked for, on a transparent ground.
        bool sawRed = false;
        for (int y = 0; y < image.height() && !sawRed; ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Asks for one fully opaque red pixel, because the blended pixels along a shape's
                // edge would not match. The outer loop stops after the row where one is found.
                sawRed |= c.alpha() == 255 && c.red() == 255 && c.green() == 0;
            }
        }
        EXPECT_TRUE(sawRed) << name;
        // The corner must stay empty; a symbol painted as a filled square would pass the red check
        // but fail here.
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << name;
    }
    EXPECT_FALSE(Symbols::has(QStringLiteral("no.such.symbol")));
}

// Renders every page in light and dark. With SORVANTA_SNAPSHOT_DIR set the pictures are written there.
TEST(Onboarding, PagesRenderInLightAndDark) {
    GuideFixture f;
    f.controller->show();
    const QString folder = qEnvironmentVariable("SORVANTA_SNAPSHOT_DIR");
    // Indexed by step below, so the names must follow the page order and be as many as stepCount.
    const QStringList pages{QStringLiteral("welcome"), QStringLiteral("shortcut"), QStringLiteral("accessibility"),
                            QStringLiteral("login"), QStringLiteral("done")};
    for (Appearance a : {Appearance::light, Appearance::dark}) {
        f.window()->setPalette(Look::palette(a));
        for (int step = 0; step < OnboardingModel::stepCount; ++step) {
            // The dark pass begins where the light one left off, on the accessibility page, so it
            // first steps back to welcome. Going forward stops at the last page and does not press
            // Done, which would close the window still being drawn.
            while (f.model()->step() > step) {
                f.model()->back();
            }
            while (f.model()->step() < step) {
                f.model()->continueForward();
            }
            QCoreApplication::processEvents();
            const QImage picture = f.window()->grab().toImage();
            // A grab is in device pixels, so the fixed size of 560 by 500 is scaled by the
            // picture's ratio.
            ASSERT_EQ(picture.size(), QSize(560, 500) * picture.devicePixelRatio());
            // The background is the appearance's window colour.
            EXPECT_EQ(picture.pixelColor(2, 2).rgb(), Look::palette(a).color(QPalette::Window).rgb());
            if (!folder.isEmpty()) {
                QDir().mkpath(folder);
                picture.save(QStringLiteral("%1/guide-%2-%3.png")
                                 .arg(folder, pages[step],
                                      a == Appearance::dark ? QStringLiteral("dark") : QStringLiteral("light")));
            }
        }
        // The accessibility page once pasting is automatic.
        f.trusted = true;
        while (f.model()->step() > OnboardingModel::accessibility) {
            f.model()->back();
        }
        // Reads the permission at once, as the scheduler's clock is not advanced here and no poll
        // would come.
        f.model()->refreshTrust();
        QCoreApplication::processEvents();
        EXPECT_TRUE(visibleTexts(f.window()).contains(QStringLiteral("Pasting is now automatic")));
        if (!folder.isEmpty()) {
            f.window()->grab().save(
                QStringLiteral("%1/guide-accessibility-trusted-%2.png")
                    .arg(folder, a == Appearance::dark ? QStringLiteral("dark") : QStringLiteral("light")));
        }
        // Taken back so that the dark pass draws the ordinary accessibility page without
        // permission first.
        f.trusted = false;
        f.model()->refreshTrust();
    }
}

TEST(Onboarding, ArabicGuideLaysOutRightToLeft) {
    const AppLanguage previous = L10n::shared().language();
    L10n::shared().setLanguage(AppLanguage::arabic);
    {
        // The inner block destroys the guide before the language is restored, so the change back
        // does not reach a live window. The language is set before the fixture, so the guide is
        // built in Arabic from the start.
        GuideFixture f;
        f.controller->show();
        EXPECT_EQ(f.window()->layoutDirection(), Qt::RightToLeft);
        EXPECT_EQ(f.window()->mainButton()->text(), L10n::t(QStringLiteral("Continue")));
        // Comparing with the translation alone would also pass if the lookup handed back its
        // English key, so the text must differ from that too.
        EXPECT_NE(f.window()->mainButton()->text(), QStringLiteral("Continue"));
        f.pressReturn();
        // The main button stands on the left, "Back" on the right.
        EXPECT_LT(f.window()->mainButton()->x(), f.window()->backButton()->x());
        const QString folder = qEnvironmentVariable("SORVANTA_SNAPSHOT_DIR");
        // Three pages are covered, and the last press leads to the final page without pressing
        // Done, so the window still exists when the block ends.
        for (int step = OnboardingModel::shortcut; step <= OnboardingModel::launchAtLoginStep; ++step) {
            if (!folder.isEmpty()) {
                QDir().mkpath(folder);
                f.window()->grab().save(QStringLiteral("%1/guide-step%2-arabic.png").arg(folder).arg(step));
            }
            f.pressReturn();
        }
    }
    L10n::shared().setLanguage(previous);
}
