/*
 * Builds the General page from the given parts and passes its ownership to the settings pages.
 * Pointers are copied as they are, null included, while the functions are moved out of this call's
 * own copy of the parts.
 */
#include "app/GeneralSettingsWiring.h"

#include "ui/settings/panes/GeneralPage.h"

namespace GeneralSettingsWiring {

void registerPage(SettingsPages& pages, Parts parts) {
    GeneralPane::Parts page;
    page.defaults = parts.defaults;
    page.autostart = parts.autostart;
    page.layoutChanged = std::move(parts.layoutChanged);
    page.hasActivationShortcut = std::move(parts.hasActivationShortcut);
    page.sync = parts.sync;
    page.data = parts.data;
    page.notifications = parts.notifications;
    page.workspace = parts.workspace;
    page.syncServer = parts.syncServer;
    pages.add(SettingsPane::general, std::make_unique<GeneralPage>(std::move(page)));
}

} // namespace GeneralSettingsWiring
