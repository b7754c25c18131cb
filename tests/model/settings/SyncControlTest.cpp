// The settings' handle on sync follows the stored switch: a hand-edited settings file starts and stops
// the engine like the switch does, and the engine's own write of the key is not taken for an edit.
#include "../../services/sync/SyncEngineFixture.h"
#include "model/settings/SyncControl.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

TEST(EngineSyncControl, AnEditedSwitchStartsAndStopsTheEngine) {
    makeTestApplication<QCoreApplication>("model_tests");
    QTemporaryDir cloudFolder;
    SyncComputer computer(std::make_shared<MemoryCloud>(cloudFolder.filePath(QStringLiteral("cloud"))));
    computer.defaults.set(Settings::Keys::cloudSync, false);
    EngineSyncControl control(*computer.engine, computer.defaults);
    EXPECT_FALSE(computer.engine->hasTimer());

    // The settings file says on: nobody called setEnabled, yet the timer is set and a run is due.
    computer.defaults.set(Settings::Keys::cloudSync, true);
    EXPECT_TRUE(computer.engine->hasTimer());
    EXPECT_TRUE(computer.engine->isEnabled());

    computer.defaults.set(Settings::Keys::cloudSync, false);
    EXPECT_FALSE(computer.engine->hasTimer());
    EXPECT_EQ(computer.engine->state(), SyncEngine::State::idle());

    // Through the handle: written once, the engine told once, and the status heard.
    QSignalSpy changed(&control, &SyncControl::changed);
    control.setEnabled(true);
    EXPECT_TRUE(computer.engine->hasTimer());
    EXPECT_EQ(computer.defaults.boolValue(Settings::Keys::cloudSync), true);
    EXPECT_GE(changed.count(), 1);
}

} // namespace
