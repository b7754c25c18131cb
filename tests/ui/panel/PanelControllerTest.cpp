#include "PanelTestSupport.h"

#include "core/NotificationCenter.h"
#include "core/Settings.h"
#include "platform/FloatingWindows.h"
#include "ui/panel/PanelController.h"
#include "ui/panel/PanelGeometry.h"
#include "ui/panel/PanelRootView.h"
#include "ui/panel/PanelWindow.h"
#include "ui/panel/ClipCollectionView.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using State = PanelController::State;

// Records what the panel asks of its surroundings.
class FakeSurroundings : public PanelSurroundings {
public:
    void rememberTarget() override { ++remembered; }
    std::optional<FocusTarget> focusTarget() override { return target; }
    bool isWindowAlive(const PasteTarget& w) override { return alive && target && w == target->window; }
    void activate(const PasteTarget& w) override { activated.push_back(w); }
    bool keepsPanelOpen() override { return keepOpen; }
    void hideMessage() override { ++messagesHidden; }
    void hidePreview() override { ++previewsHidden; }
    FloatingWindows* floatingWindows() override { return floating; }

    std::optional<FocusTarget> target = FocusTarget{PasteTarget{42}, RunningApp{4242, QStringLiteral("org.example.Editor"), {}}};
    bool alive = true;
    bool keepOpen = false;
    FloatingWindows* floating = nullptr;
    int remembered = 0;
    int messagesHidden = 0;
    int previewsHidden = 0;
    std::vector<PasteTarget> activated;
};

// The window manager's side: the window it names active is the test's to set.
class FakeWindowManager : public FloatingWindows {
public:
    bool isCompositing() override { return false; }
    void makeFloating(quint64) override {}
    void activate(quint64) override {}
    quint64 activeWindow() override { return active; }

    quint64 active = 0;
};

class PanelControllerTest : public ::testing::Test {
protected:
    PanelControllerTest() { fixture.model->setClips(PanelModelFixture::textClips(5)); }
    bool waitFor(State state) {
        return QTest::qWaitFor([&] { return controller.state() == state; }, 5000);
    }

    PanelModelFixture fixture;
    FakeSurroundings around;
    PanelController controller{*fixture.model, fixture.defaults, NotificationCenter::defaultCenter(), around};
};

} // namespace

TEST_F(PanelControllerTest, ShowsAndHidesGivingTheKeyboardBack) {
    controller.show();
    EXPECT_EQ(controller.state(), State::showing);
    EXPECT_EQ(around.remembered, 1);
    EXPECT_TRUE(fixture.model->isPanelVisible());
    ASSERT_TRUE(waitFor(State::shown));
    EXPECT_TRUE(controller.window()->isVisible());
    EXPECT_TRUE(controller.isShown());
    EXPECT_NE(controller.currentScreen(), nullptr);

    // At rest at the computed frame of the bottom strip, on the screen under the pointer.
    QScreen* screen = QGuiApplication::primaryScreen();
    const PanelGeometry::Screen s{PanelController::fromQt(screen->geometry()),
                                  PanelController::fromQt(screen->availableGeometry()), std::nullopt};
    EXPECT_EQ(controller.window()->geometry(),
              PanelController::toQt(PanelGeometry::frame(s, PanelPosition::bottom, CardDensity::regular, std::nullopt)));

    controller.hide(true);
    EXPECT_EQ(controller.state(), State::hiding);
    EXPECT_FALSE(controller.isShown());
    EXPECT_EQ(controller.currentScreen(), nullptr) << "no screen while sliding out";
    EXPECT_FALSE(fixture.model->isPanelVisible());
    EXPECT_EQ(around.messagesHidden, 1);
    EXPECT_EQ(around.previewsHidden, 1);
    EXPECT_TRUE(around.activated.empty()) << "the keyboard goes back once the window is gone";
    ASSERT_TRUE(waitFor(State::hidden));
    EXPECT_FALSE(controller.window()->isVisible());
    ASSERT_EQ(around.activated.size(), 1u);
    EXPECT_EQ(around.activated.front(), PasteTarget{42});

    // Hiding without focus return, or with the remembered window gone, activates nothing.
    controller.show();
    ASSERT_TRUE(waitFor(State::shown));
    controller.hide(false);
    ASSERT_TRUE(waitFor(State::hidden));
    around.alive = false;
    controller.show();
    ASSERT_TRUE(waitFor(State::shown));
    controller.hide(true);
    ASSERT_TRUE(waitFor(State::hidden));
    EXPECT_EQ(around.activated.size(), 1u);
}

// Counts the paints a widget gets.
class PaintCount : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++count;
        return QObject::eventFilter(watched, event);
    }
    int count = 0;
};

// The panel is drawn unseen before anyone asks for it: once before the hot keys answer, with whatever clips
// there are, and again once the first history is in, so its cards are laid out too; never while it is on screen.
TEST_F(PanelControllerTest, PrepareDrawsTheHiddenPanelAgainOnceClipsAreInButNeverAShownOne) {
    fixture.model->setClips({});
    controller.prepare();
    PanelWindow* window = controller.window();
    ASSERT_TRUE(window);
    EXPECT_FALSE(window->isVisible());
    PaintCount cards;
    window->root()->collection()->viewport()->installEventFilter(&cards);

    fixture.model->setClips(PanelModelFixture::textClips(5));
    controller.prepare();
    EXPECT_EQ(controller.window(), window) << "built once";
    EXPECT_FALSE(window->isVisible());
    EXPECT_GT(cards.count, 0) << "the cards are drawn once the clips are in";

    controller.show();
    ASSERT_TRUE(waitFor(State::shown));
    const QRect frame = window->geometry();
    const int paints = cards.count;
    controller.prepare();
    EXPECT_EQ(cards.count, paints) << "a shown panel is not drawn off screen";
    EXPECT_EQ(window->geometry(), frame);
    EXPECT_EQ(controller.state(), State::shown);
}

TEST_F(PanelControllerTest, LateCompletionsOfOlderTransitionsDoNothing) {
    controller.show();
    const quint64 first = controller.generation();
    controller.show(); // already showing: only made key again
    EXPECT_EQ(controller.generation(), first);

    controller.hide(false);
    EXPECT_EQ(controller.generation(), first + 1);
    controller.hide(true); // already hiding: nothing at all
    controller.relayout(true);
    EXPECT_EQ(controller.generation(), first + 1);
    EXPECT_EQ(around.messagesHidden, 1);

    // Shown again while sliding out: the old hide's completion must not order the panel out.
    controller.show();
    EXPECT_EQ(controller.state(), State::showing);
    ASSERT_TRUE(waitFor(State::shown));
    QTest::qWait(2 * PanelController::hideMs);
    EXPECT_EQ(controller.state(), State::shown);
    EXPECT_TRUE(controller.window()->isVisible());
    EXPECT_TRUE(around.activated.empty());

    // A hide right after a show: the show's completion never re-enables anything.
    fixture.defaults.set(Settings::Keys::panelPosition, QStringLiteral("window"));
    controller.hide(false);
    controller.show();
    controller.hide(false);
    ASSERT_TRUE(waitFor(State::hidden));
    QTest::qWait(2 * PanelController::showMs);
    EXPECT_EQ(controller.state(), State::hidden);
    EXPECT_FALSE(controller.canPersistWindowOrigin());
    EXPECT_FALSE(controller.window()->isVisible());
}

// The show-or-hide press hides only a panel on screen. The editor's save brings the panel back, and a press of
// the panel's key right after it came before the window was on screen: it must go on showing the panel, not take
// it away unseen. Once on screen the panel counts as shown, sliding in or not; sliding out it does not.
TEST_F(PanelControllerTest, TheShowOrHidePressHidesOnlyAPanelOnScreen) {
    controller.show();
    EXPECT_FALSE(controller.hasArrived());
    controller.toggle();
    EXPECT_EQ(controller.state(), State::showing);
    ASSERT_TRUE(waitFor(State::shown));
    EXPECT_TRUE(controller.window()->isVisible());
    EXPECT_TRUE(controller.hasArrived());
    EXPECT_TRUE(around.activated.empty()) << "the keyboard stays with the panel";

    controller.toggle();
    EXPECT_EQ(controller.state(), State::hiding);
    EXPECT_FALSE(controller.hasArrived());
    controller.toggle();
    EXPECT_EQ(controller.state(), State::showing);
    ASSERT_TRUE(waitFor(State::shown));
    controller.toggle();
    ASSERT_TRUE(waitFor(State::hidden));
    EXPECT_FALSE(controller.hasArrived());
    EXPECT_EQ(around.activated.size(), 1u);

    // Exposed, the press hides it whether or not it has finished sliding in.
    controller.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller.window()));
    EXPECT_TRUE(controller.hasArrived());
    controller.toggle();
    EXPECT_EQ(controller.state(), State::hiding);
    ASSERT_TRUE(waitFor(State::hidden));
}

TEST_F(PanelControllerTest, RelayoutFollowsPositionAndTheFreeWindowRemembersOnlyUserMoves) {
    controller.relayout(false); // hidden: nothing
    EXPECT_EQ(controller.window(), nullptr);

    fixture.defaults.set(Settings::Keys::panelPosition, QStringLiteral("window"));
    controller.show();
    EXPECT_FALSE(controller.canPersistWindowOrigin());
    ASSERT_TRUE(waitFor(State::shown));
    EXPECT_TRUE(controller.canPersistWindowOrigin());
    EXPECT_FALSE(fixture.defaults.contains(Settings::Keys::panelWindowOriginX)) << "the slide-in stores nothing";

    // A move by the user stores the chrome's origin in screen coordinates (y up).
    PanelWindow* window = controller.window();
    window->move(window->pos() + QPoint(30, -20));
    const ScreenRect chrome = PanelGeometry::content(PanelController::fromQt(window->geometry()));
    EXPECT_EQ(fixture.defaults.doubleValue(Settings::Keys::panelWindowOriginX), chrome.x);
    EXPECT_EQ(fixture.defaults.doubleValue(Settings::Keys::panelWindowOriginY), chrome.y);

    // A new position re-places the shown panel; moves made by the program store nothing.
    fixture.defaults.set(Settings::Keys::panelWindowOriginX, 1.0);
    fixture.defaults.set(Settings::Keys::panelPosition, QStringLiteral("left"));
    controller.relayout(false);
    EXPECT_FALSE(controller.canPersistWindowOrigin());
    QScreen* screen = QGuiApplication::primaryScreen();
    const PanelGeometry::Screen s{PanelController::fromQt(screen->geometry()),
                                  PanelController::fromQt(screen->availableGeometry()), std::nullopt};
    EXPECT_EQ(window->geometry(),
              PanelController::toQt(PanelGeometry::frame(s, PanelPosition::left, CardDensity::regular, std::nullopt)));
    EXPECT_EQ(fixture.defaults.doubleValue(Settings::Keys::panelWindowOriginX), 1.0);

    fixture.defaults.set(Settings::Keys::cardDensity, QStringLiteral("large"));
    controller.relayout(true);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return window->geometry() ==
                   PanelController::toQt(PanelGeometry::frame(s, PanelPosition::left, CardDensity::large, std::nullopt));
        },
        5000));
    EXPECT_EQ(controller.state(), State::shown);
}

TEST_F(PanelControllerTest, LosingTheKeyboardToAnotherOfOurWindowsKeepsThePanel) {
    controller.show();
    ASSERT_TRUE(waitFor(State::shown));
    ASSERT_TRUE(QTest::qWaitForWindowActive(controller.window()));
    QWidget settings;
    settings.resize(200, 100);
    settings.show();
    settings.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&settings));
    QTest::qWait(50);
    EXPECT_EQ(controller.state(), State::shown);
    EXPECT_TRUE(around.activated.empty());
}

TEST_F(PanelControllerTest, AnotherWindowNamedActiveHidesThePanelOnlyOnceTheWindowManagerNamedThePanel) {
    FakeWindowManager wm;
    wm.active = 42; // the window that had the keyboard
    around.floating = &wm;
    controller.show();
    ASSERT_TRUE(waitFor(State::shown));
    // The input focus reached the panel while the window manager, slow on a busy machine, still names the
    // other window: that is no loss of the keyboard.
    ASSERT_TRUE(QTest::qWaitForWindowActive(controller.window()));
    QTest::qWait(PanelController::outsideGraceMs + 3 * PanelController::keyboardWatchMs);
    EXPECT_EQ(controller.state(), State::shown);

    // Once it named the panel, naming another application is.
    wm.active = controller.window()->winId();
    QTest::qWait(2 * PanelController::keyboardWatchMs);
    EXPECT_EQ(controller.state(), State::shown);
    wm.active = 42;
    EXPECT_TRUE(QTest::qWaitFor([&] { return controller.state() != State::shown; }, 5000));
}
