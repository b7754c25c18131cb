#pragma once

#include "core/ClipTypes.h"
#include "model/settings/AIToolsSource.h"

#include <functional>

class SettingsPages;
class UserDefaults;

namespace AIToolsWiring {
// Registers the pane over the source; `pinboards` lists the pinboards in their order.
void registerPage(SettingsPages& pages, AIToolsSource& source, UserDefaults& defaults,
                  std::function<QList<Pinboard>()> pinboards);
} // namespace AIToolsWiring
