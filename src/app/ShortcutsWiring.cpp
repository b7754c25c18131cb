#include "app/ShortcutsWiring.h"

#include "ui/settings/SettingsPage.h"
#include "ui/settings/panes/ShortcutsPane.h"

namespace ShortcutsWiring {

void registerPage(SettingsPages& pages, HotKeyManager& hotKeys, ShortcutRecorderCoordinator& recorders,
                  UserDefaults& defaults) {
    pages.add(SettingsPane::shortcuts, std::make_unique<ShortcutsPage>(hotKeys, recorders, defaults));
}

} // namespace ShortcutsWiring
