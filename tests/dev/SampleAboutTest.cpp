// The snapshot mode's About pane, built over the same samples and by the same rule as the snapshot mode
// builds it, shows the update switches as the program of this build does.
#include "core/UserDefaults.h"
#include "dev/SampleSettingsSources.h"
#include "services/update/UpdateManager.h"
#include "support/TestApplication.h"
#include "ui/settings/SettingsPage.h"
#include "ui/settings/panes/AboutPane.h"
#include "ui/shared/Controls.h"

#include <QApplication>
#include <gtest/gtest.h>
#include <memory>

// Where the build names no feed (the default), the program shows them off, unavailable and saying why.
TEST(SnapshotAboutPane, UpdateSwitchesShowAsTheProgramOfThisBuildShowsThem) {
    makeTestApplication<QApplication>("dev_sample_tests");
    for (const bool filled : {false, true}) {
        SampleSettingsPanes samples({filled});
        const std::unique_ptr<QWidget> content(samples.pages().page(SettingsPane::about).create());
        const auto* pane = qobject_cast<AboutPane*>(content.get());
        ASSERT_NE(pane, nullptr);
        const bool checks =
            UpdateManager::canCheck(UpdateManager::builtIn(QCoreApplication::applicationVersion()), samples.defaults());
        for (SettingsToggle* toggle : {pane->automaticToggle(), pane->betaToggle()}) {
            const std::string title = toggle->titleLabel()->text().toStdString() + (filled ? ", filled" : "");
            EXPECT_EQ(toggle->toggle()->isEnabled(), checks) << title;
            if (!checks)
                EXPECT_FALSE(toggle->isOn()) << title;
        }
        EXPECT_EQ(pane->automaticToggle()->subtitleLabel() != nullptr, !checks);
    }
}
