#include "app/ImageHostWiring.h"

#include "ui/settings/SettingsPage.h"
#include "ui/settings/panes/ImageHostPane.h"

namespace ImageHostWiring {

void registerPage(SettingsPages& pages, ImageHostSource& source) {
    ImageHostServices services;
    services.source = &source;
    pages.add(SettingsPane::imageHost, std::make_unique<ImageHostPage>(std::move(services)));
}

} // namespace ImageHostWiring
