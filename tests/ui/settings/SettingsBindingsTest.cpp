// A switch tied to its key: it shows what the program obeys, follows changes made elsewhere, and writes
// only the user's own flips.
#include "../UiTestSupport.h"
#include "core/Settings.h"
#include "core/UserDefaults.h"
#include "ui/settings/SettingsBindings.h"
#include "ui/shared/Controls.h"

#include <QTest>
#include <gtest/gtest.h>

namespace {

TEST(SettingsBindings, ASwitchShowsTheObeyedValueAndWritesOnlyWhenFlipped) {
    uiTestApplication();
    UserDefaults defaults;
    const Settings::Key<bool>& key = Settings::Keys::soundEffects;
    // Text where a Boolean belongs: the program obeys the fallback and the text stays.
    defaults.set(key, QStringLiteral("yes"));
    QList<bool> told;
    SettingsToggle toggle(QStringLiteral("Sound Effects"));
    SettingsBindings::bindToggle(&toggle, defaults, key, [&](bool on) { told << on; });
    EXPECT_EQ(toggle.isOn(), Settings::fallback(key));
    EXPECT_EQ(defaults.object(key), QVariant(QStringLiteral("yes"))) << "not rewritten by showing it";

    // A change made elsewhere (another window, the settings file) shows without being written back.
    defaults.set(key, !Settings::fallback(key));
    EXPECT_EQ(toggle.isOn(), !Settings::fallback(key));
    EXPECT_TRUE(told.isEmpty());

    toggle.show();
    QTest::mouseClick(toggle.toggle(), Qt::LeftButton);
    EXPECT_EQ(defaults.object(key), QVariant(Settings::fallback(key)));
    EXPECT_EQ(told, QList<bool>{Settings::fallback(key)});
}

} // namespace
