#pragma once

#include <QSet>
#include <QString>
#include <optional>

class UserDefaults;

// The applications whose copies are neither captured nor shown to AI tools. Capture and the AI tool server read
// the setting through here, so both fall back the same way.
namespace ExcludedApps {
// The text entries of the stored list, else of the registered default (the password managers). A value that is
// not a list excludes nothing.
QSet<QString> load(const UserDefaults& defaults);
// The type name of a stored value that is not a list, for the one log line about it.
std::optional<QString> unusableType(const UserDefaults& defaults);
} // namespace ExcludedApps
