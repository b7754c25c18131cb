/*
 * Drives the sound player with outputs that record, fail or go through the real canberra library,
 * and checks what reaches them. The output is shared by the whole process, so a test installs its
 * own and clears it at the end. A play passes the user's setting first and then goes to the
 * output. Once an output reports failure, further plays are held back until the sound setting
 * changes.
 */
#include "core/Diagnostics.h"
#include "platform/SoundPlayer.h"
#include "platform/x11/X11Platform.h"
#include "core/UserDefaults.h"
#include "support/GuiTestApplication.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <vector>

namespace {

struct Played {
    std::string eventId;
    float volume;
};

class SoundPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        testApp();
        SoundPlayer::setOutput([this](const SoundPlayer::Sound& s) { played.push_back({s.eventId, s.volume}); });
    }
    // The output captures the fixture by pointer, so it must be gone before the fixture is
    // destroyed.
    void TearDown() override { SoundPlayer::setOutput({}); }

    UserDefaults defaults;
    std::vector<Played> played;
};

} // namespace

TEST_F(SoundPlayerTest, TheSettingSwitchesEveryEffect) {
    defaults.set("soundEffects", false);
    SoundPlayer::play(SoundPlayer::Effect::captured, defaults);
    EXPECT_TRUE(played.empty());

    defaults.set("soundEffects", QString("no")); // not a Boolean: on
    SoundPlayer::play(SoundPlayer::Effect::captured, defaults);
    defaults.remove("soundEffects");
    SoundPlayer::play(SoundPlayer::Effect::copied, defaults);
    SoundPlayer::play(SoundPlayer::Effect::copied, defaults); // overlapping plays both sound
    // The play made while the setting was false is not among the three, so index 0 is the captured
    // effect and 1 and 2 are the copied ones.
    ASSERT_EQ(played.size(), 3u);
    EXPECT_EQ(played[1].eventId, played[2].eventId);
}

TEST_F(SoundPlayerTest, EffectsMapToThemeSoundsAtTheirVolumes) {
    const auto captured = SoundPlayer::sound(SoundPlayer::Effect::captured);
    const auto advanced = SoundPlayer::sound(SoundPlayer::Effect::stackAdvanced);
    EXPECT_STREQ(captured.eventId, advanced.eventId);
    EXPECT_FLOAT_EQ(captured.volume, 0.55f);
    EXPECT_FLOAT_EQ(advanced.volume, 0.42f);
    // Decibels are 20 * log10(volume), so 0.5 gives -6.02. The logarithm of 0 is minus infinity,
    // hence the fixed floor of -80.
    EXPECT_EQ(SoundPlayer::decibels(1.0f), "0.00");
    EXPECT_EQ(SoundPlayer::decibels(0.5f), "-6.02");
    EXPECT_EQ(SoundPlayer::decibels(0.0f), "-80.00");
}

// A desktop where sound cannot play: every play returns at once and the failure is logged once, not once
// per play.
TEST(CanberraSoundOutput, AFailureToPlayIsLoggedOnce) {
    testApp();
    // The driver has to be chosen before the output is made and first used.
    qputenv("CANBERRA_DRIVER", "no-such-driver");
    const auto failures = [] {
        return Diagnostics::shared().recentLines(500).filter(QStringLiteral("Sound effects cannot play")).size();
    };
    // The log is shared with other tests, so only the increase over this count matters.
    const qsizetype before = failures();
    SoundPlayer::setOutput(X11Platform::canberraSoundOutput());
    UserDefaults defaults;
    for (int i = 0; i < 3; ++i)
        SoundPlayer::play(SoundPlayer::Effect::captured, defaults);
    // The failure may be logged after play has returned, so the test waits for it.
    EXPECT_TRUE(waitUntil([&] { return failures() == before + 1; }));
    SoundPlayer::play(SoundPlayer::Effect::copied, defaults);
    SoundPlayer::setOutput({});
    EXPECT_EQ(failures(), before + 1);
}

// An output that fails is tried once, then left alone until the user changes the sound setting.
TEST(SoundPlayerFailure, AFailedOutputIsNotTriedAgainUntilTheSettingChanges) {
    testApp();
    UserDefaults defaults;
    int attempts = 0;
    bool working = false;
    SoundPlayer::setOutput([&](const SoundPlayer::Sound&) {
        ++attempts;
        if (!working)
            SoundPlayer::reportFailure();
    });
    SoundPlayer::play(SoundPlayer::Effect::captured, defaults);
    SoundPlayer::play(SoundPlayer::Effect::copied, defaults);
    EXPECT_EQ(attempts, 1);

    working = true;
    SoundPlayer::play(SoundPlayer::Effect::captured, defaults);
    EXPECT_EQ(attempts, 1); // still resting: nothing told it the device may work now

    // Going to false and back guarantees a change of value, and processEvents lets a queued notice
    // of it arrive. The two plays that follow raise the count from 1 to 3.
    defaults.set("soundEffects", false);
    defaults.set("soundEffects", true);
    QCoreApplication::processEvents();
    SoundPlayer::play(SoundPlayer::Effect::captured, defaults);
    SoundPlayer::play(SoundPlayer::Effect::captured, defaults);
    EXPECT_EQ(attempts, 3);
    SoundPlayer::setOutput({});
}
