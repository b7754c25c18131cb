#pragma once

// Qt first: moc reads the standard library's configuration through it.
#include <QWidget>

#include "platform/Shortcut.h"

#include <QString>
#include <map>
#include <optional>

class HotKeyManager;
class QComboBox;
class ShortcutRecorder;
class ShortcutRecorderCoordinator;
class ToneLabel;
class UserDefaults;

// Quick paste and plain-text paste never share a modifier: picking the other picker's key swaps the two.
namespace ModifierPickers {
enum class Picker { quickPaste, plainText };
struct Pair {
    QString quickPaste;
    QString plainText;
    bool operator==(const Pair&) const = default;
};
// The pair to store after `picker` reported `value`, from the pair stored before.
Pair choose(Picker picker, const QString& value, const Pair& stored);
} // namespace ModifierPickers

// The six global shortcuts, the two paste modifiers and the reset. The rows show the manager's table and follow
// its changes, whatever made them (a hand edit of the settings file among them); every change made here goes
// through the manager, which registers it before keeping it.
class ShortcutsPane : public QWidget {
    Q_OBJECT
public:
    // What the pane changes the shortcuts through, handed in by app; none may be null.
    struct Parts {
        HotKeyManager* hotKeys = nullptr;
        ShortcutRecorderCoordinator* recorders = nullptr;
        UserDefaults* defaults = nullptr;
    };

    explicit ShortcutsPane(Parts parts, QWidget* parent = nullptr);

    // What a row's recorder reported: a new combination, or none when the user cleared it.
    void recorded(ShortcutID id, const std::optional<ShortcutSpec>& spec);
    // "Reset Shortcuts to Defaults".
    void resetShortcuts();
    void pick(ModifierPickers::Picker picker, const QString& value);

    std::optional<ShortcutSpec> shownSpec(ShortcutID id) const;
    // The refusal line under the sections; empty when hidden.
    QString errorText() const;
    // The registration error under a row; empty when hidden.
    QString conflictText(ShortcutID id) const;
    ShortcutRecorder* recorder(ShortcutID id) const;
    QComboBox* picker(ModifierPickers::Picker picker) const;

private:
    struct Row {
        ShortcutRecorder* recorder = nullptr;
        ToneLabel* conflict = nullptr;
    };
    void setError(const QString& text);
    void readSpecs();
    void readConflicts();
    void readPickers();

    HotKeyManager& hotKeys;
    UserDefaults& defaults;
    std::map<ShortcutID, Row> rows;
    QComboBox* quickPastePicker = nullptr;
    QComboBox* plainTextPicker = nullptr;
    ToneLabel* error = nullptr;
};
