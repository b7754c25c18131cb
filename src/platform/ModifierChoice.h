#pragma once

#include <QString>
#include <Qt>
#include <array>
#include <optional>

class UserDefaults;

// The modifier the user picked for quick paste (modifier plus a digit pastes that card) and for
// plain-text paste. Inside our windows Command is Ctrl, Option is Alt and Control is Super.
enum class ModifierChoice { command, option, control, shift };

namespace ModifierChoices {
const std::array<ModifierChoice, 4>& all();
// "command", "option", "control", "shift"; what the user defaults hold.
QString rawValue(ModifierChoice choice);
std::optional<ModifierChoice> fromRawValue(const QString& raw);
// The Linux key's name, looked up: "Ctrl", "Alt", "Super", "Shift".
QString display(ModifierChoice choice);
// The Qt modifier the key press carries.
Qt::KeyboardModifier qtModifier(ModifierChoice choice);
// The choice as a bit of the shared modifier mask (ModifierMask).
quint32 mask(ModifierChoice choice);
// True when the held modifiers include the choice.
bool isHeld(ModifierChoice choice, Qt::KeyboardModifiers held);

// Read at every call: `quickPasteModifier` (command when absent, not a text or no raw value) and
// `plainTextModifier` (shift likewise).
ModifierChoice quickPaste(const UserDefaults& defaults);
ModifierChoice plainText(const UserDefaults& defaults);
} // namespace ModifierChoices
