/*
 * Passes the settings' sync commands and questions to the engine and keeps the engine in step with
 * the stored switch. `applied` remembers the last value handed over, which tells an outside edit
 * of the key from the engine's own write.
 */
#include "model/settings/SyncControl.h"

#include "core/Settings.h"
#include "core/UserDefaults.h"
#include "services/sync/SyncEngine.h"

EngineSyncControl::EngineSyncControl(SyncEngine& engine, UserDefaults& defaults, QObject* parent)
    : SyncControl(parent), engine(engine), defaults(defaults) {
    applied = Settings::boolValue(defaults, Settings::Keys::cloudSync);
    connect(&engine, &SyncEngineEvents::changed, this, &SyncControl::changed);
    Settings::observe(defaults, Settings::Keys::cloudSync, this, [this] { follow(); });
}

void EngineSyncControl::follow() {
    // The engine writes the key itself; only a value it was not handed is news.
    const bool stored = Settings::boolValue(defaults, Settings::Keys::cloudSync);
    if (stored == applied)
        return;
    setEnabled(stored);
}

void EngineSyncControl::setEnabled(bool on) {
    // Set before the engine is called: its write of the key may bring follow() back in, which must
    // find the value already applied.
    applied = on;
    engine.setEnabled(on);
    Q_EMIT changed();
}

void EngineSyncControl::syncNow() {
    engine.syncNow();
}

void EngineSyncControl::confirmAccountChange(const std::optional<QString>& expectedScope) {
    engine.confirmAccountChange(expectedScope);
}

QString EngineSyncControl::statusText() const {
    return engine.statusText();
}

bool EngineSyncControl::isSyncing() const {
    return engine.isSyncing();
}

std::optional<QString> EngineSyncControl::pendingScope() const {
    return engine.pendingScope();
}
