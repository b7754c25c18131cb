/*
 * Adds the image host page to the settings pages, which take ownership of it; the source is passed
 * by address.
 */
#include "app/ImageHostWiring.h"

#include "ui/settings/SettingsPage.h"
#include "ui/settings/panes/ImageHostPage.h"

namespace ImageHostWiring {

void registerPage(SettingsPages& pages, ImageHostSource& source) {
    pages.add(SettingsPane::imageHost, std::make_unique<ImageHostPage>(ImageHostPane::Parts{&source}));
}

} // namespace ImageHostWiring
