/*
 * Builds the AI tools settings pane and hands its ownership to the page list; the source and
 * defaults go in as plain pointers, so they must outlive the page.
 */
#include "app/AIToolsWiring.h"

#include "ui/settings/SettingsPage.h"
#include "ui/settings/panes/AIToolsPage.h"

namespace AIToolsWiring {

void registerPage(SettingsPages& pages, AIToolsSource& source, UserDefaults& defaults,
                  std::function<QList<Pinboard>()> pinboards) {
    AIToolsPane::Parts services;
    services.defaults = &defaults;
    services.source = &source;
    services.pinboards = std::move(pinboards);
    pages.add(SettingsPane::aiTools, std::make_unique<AIToolsPage>(std::move(services)));
}

} // namespace AIToolsWiring
