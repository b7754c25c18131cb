#pragma once

#include "core/Settings.h"

#include <QList>
#include <functional>
#include <utility>

class QComboBox;
class SettingsToggle;
class UserDefaults;

// Ties a control to its settings key, the way every pane does: the control shows the key's value now and
// after every change of it (another window, an edited settings file), and the user's change is written at
// once. A stored value of the wrong type shows what the program obeys (the key's fallback) and stays in the
// file until the user changes the control.
namespace SettingsBindings {
// `afterWrite` runs after each write made by the user (a service told of the change).
void bindToggle(SettingsToggle* toggle, UserDefaults& defaults, const Settings::Key<bool>& key,
                std::function<void(bool)> afterWrite = {});
// A picker over fixed texts, (label, stored value) each; the labels are translated. A stored text that is none
// of them selects nothing. `changed` runs once per change of the stored value seen while the picker lives,
// whoever made it, so a settings-file edit re-lays the panel like a choice here.
void bindTextPicker(QComboBox* picker, UserDefaults& defaults, const Settings::Key<QString>& key,
                    const QList<std::pair<const char*, const char*>>& options, std::function<void()> changed = {});
// A number picker over the choices offered for the stored value, each shown by `label`; a stored value outside
// the usual choices is listed as it is, so showing the pane never changes what the program obeys.
void bindNumberPicker(QComboBox* picker, UserDefaults& defaults, const Settings::Key<qint64>& key,
                      std::function<QList<qint64>(qint64)> choices, std::function<QString(qint64)> label);
} // namespace SettingsBindings
