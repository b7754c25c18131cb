/*
 * Converts the user's modifier choice between its stored text, mask bit, Qt flag and label. The
 * mask is the link: display and qtModifier both pass it to ModifierMask in the window context, so
 * the label shown and the key tested agree. A setting is read from quickPaste or plainText through
 * storedChoice to fromRawValue.
 */
#include "platform/ModifierChoice.h"

#include "core/L10n.h"
#include "core/Settings.h"
#include "core/UserDefaults.h"
#include "platform/KeyTable.h"

namespace ModifierChoices {
namespace {

// A text that names no choice reads as the key's default.
ModifierChoice storedChoice(const UserDefaults& defaults, const Settings::Key<QString>& key) {
    // The fallback must itself be one of the rawValue texts, or value() throws. It is evaluated at
    // every read, even when the stored text is good.
    return fromRawValue(Settings::textValue(defaults, key)).value_or(fromRawValue(Settings::fallback(key)).value());
}

} // namespace

quint32 mask(ModifierChoice choice) {
    switch (choice) {
    case ModifierChoice::command:
        return ModifierMask::command;
    case ModifierChoice::option:
        return ModifierMask::option;
    case ModifierChoice::control:
        return ModifierMask::control;
    case ModifierChoice::shift:
        return ModifierMask::shift;
    }
    // Reached only by a number outside the enum; 0 carries no modifier bit.
    return 0;
}

const std::array<ModifierChoice, 4>& all() {
    static const std::array<ModifierChoice, 4> choices = {ModifierChoice::command, ModifierChoice::option,
                                                          ModifierChoice::control, ModifierChoice::shift};
    return choices;
}

QString rawValue(ModifierChoice choice) {
    switch (choice) {
    case ModifierChoice::command:
        return QStringLiteral("command");
    case ModifierChoice::option:
        return QStringLiteral("option");
    case ModifierChoice::control:
        return QStringLiteral("control");
    case ModifierChoice::shift:
        return QStringLiteral("shift");
    }
    return QString();
}

std::optional<ModifierChoice> fromRawValue(const QString& raw) {
    for (ModifierChoice c : all()) {
        // The comparison is exact and case-sensitive: "command" matches, "Command" gives none.
        if (rawValue(c) == raw) {
            return c;
        }
    }
    return std::nullopt;
}

QString display(ModifierChoice choice) {
    return L10n::t(ModifierMask::name(mask(choice), ModifierMask::Context::window));
}

Qt::KeyboardModifier qtModifier(ModifierChoice choice) {
    const Qt::KeyboardModifiers qt = ModifierMask::toQt(mask(choice), ModifierMask::Context::window);
    // The result is a single flag because mask gives a single bit: command is 256, which the
    // window context turns into Ctrl.
    return static_cast<Qt::KeyboardModifier>(qt.toInt());
}

bool isHeld(ModifierChoice choice, Qt::KeyboardModifiers held) {
    // Other held modifiers do not matter: Ctrl+Shift still counts as holding command.
    return held.testFlag(qtModifier(choice));
}

ModifierChoice quickPaste(const UserDefaults& defaults) {
    return storedChoice(defaults, Settings::Keys::quickPasteModifier);
}

ModifierChoice plainText(const UserDefaults& defaults) {
    return storedChoice(defaults, Settings::Keys::plainTextModifier);
}

} // namespace ModifierChoices
