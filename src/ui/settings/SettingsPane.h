#pragma once

#include <QList>
#include <QString>
#include <optional>

// The panes of the settings window, in sidebar order. The raw value is the case's name; it is what
// snapshot runs and callers outside the window name a pane by.
enum class SettingsPane { general, shortcuts, privacy, imageHost, aiTools, about };

namespace SettingsPanes {
QList<SettingsPane> all();
QString rawValue(SettingsPane pane);
// Exact, case-sensitive; nothing for any other text.
std::optional<SettingsPane> fromRawValue(const QString& raw);
// Looked up in the interface language on every call, so a language change shows at the next read.
QString title(SettingsPane pane);
// The symbol drawn in the sidebar row.
QString symbol(SettingsPane pane);
} // namespace SettingsPanes
