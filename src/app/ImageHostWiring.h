/*
 * Declares the call that adds the image host page to the settings.
 */
#pragma once

#include "model/settings/ImageHostSource.h"

class SettingsPages;

namespace ImageHostWiring {
void registerPage(SettingsPages& pages, ImageHostSource& source);
} // namespace ImageHostWiring
