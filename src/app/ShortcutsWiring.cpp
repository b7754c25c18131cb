/*
 * Builds the Shortcuts page over pointers to the caller's three services, which must outlive it,
 * and hands the page to the registry.
 */
#include "app/ShortcutsWiring.h"

#include "ui/settings/SettingsPage.h"
#include "ui/settings/panes/ShortcutsPage.h"

namespace ShortcutsWiring {

void registerPage(SettingsPages& pages, HotKeyManager& hotKeys, ShortcutRecorderCoordinator& recorders,
                  UserDefaults& defaults) {
    pages.add(SettingsPane::shortcuts, std::make_unique<ShortcutsPage>(ShortcutsPane::Parts{&hotKeys, &recorders, &defaults}));
}

} // namespace ShortcutsWiring
