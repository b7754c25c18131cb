#include "ui/settings/SettingsBindings.h"

#include "core/UserDefaults.h"
#include "ui/shared/Controls.h"

namespace SettingsBindings {

void bindToggle(SettingsToggle* toggle, UserDefaults& defaults, const Settings::Key<bool>& key,
                std::function<void(bool)> afterWrite) {
    const auto read = [toggle, &defaults, &key] { toggle->setOn(Settings::boolValue(defaults, key)); };
    read();
    Settings::observe(defaults, key, toggle, read);
    QObject::connect(toggle, &SettingsToggle::flipped, toggle, [&defaults, &key, afterWrite](bool on) {
        defaults.set(key, on);
        if (afterWrite)
            afterWrite(on);
    });
}

} // namespace SettingsBindings
