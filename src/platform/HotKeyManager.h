#pragma once

#include "platform/HotKeyRegistrar.h"
#include "platform/Shortcut.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <map>
#include <optional>

class UserDefaults;

// Owns the six global shortcuts: keeps one combination (or none) per shortcut, stores them in the
// user defaults, registers them with the desktop, reports the ones that cannot be registered, and
// runs a shortcut's action on the main thread when it is pressed. Once started it follows the stored
// shortcuts whatever changed them (the settings file edited by hand): read and registered as at start.
// Main thread only.
class HotKeyManager : public QObject {
    Q_OBJECT
public:
    using Table = std::map<ShortcutID, std::optional<ShortcutSpec>>;
    using Errors = std::map<ShortcutID, QString>;

    // Without a registrar the shortcuts are held, checked and stored, but nothing is registered.
    HotKeyManager(UserDefaults& defaults, HotKeyRegistrar* registrar, QObject* parent = nullptr);
    ~HotKeyManager() override;

    // Shift+Super+V shows the panel; the others as the table in the .cpp.
    static const Table& defaultTable();

    // Loads the stored shortcuts and registers them; failures go to the system and diagnostics logs, and
    // "Hot keys held" to the diagnostics log once any is grabbed.
    void start();
    // The action run when the shortcut is pressed; an empty function clears it.
    void setAction(ShortcutID id, std::function<void()> action);

    std::optional<ShortcutSpec> currentSpec(ShortcutID id) const;
    const Table& specs() const { return table; }
    // Assigns a combination (none removes the shortcut). Registers it first and stores it only when
    // accepted; else the earlier table stays registered and the reason is returned (takenText() when another
    // program holds the combination).
    std::optional<QString> setSpec(const std::optional<ShortcutSpec>& spec, ShortcutID id);
    // The shortcuts the last registration refused, with the reason.
    const Errors& registrationErrors() const { return errors; }

    // Withdraw and restore every registration while a new shortcut is recorded.
    void suspend();
    void resume();
    bool isSuspended() const { return suspended; }

    void resetToDefaults();

    // "Shortcut Unavailable", and the activation shortcut's own text.
    static QString unavailableText();
    static QString takenText();

Q_SIGNALS:
    // The table changed: through setSpec(), the reset, or the stored shortcuts changed elsewhere.
    void specsChanged();

private:
    // The stored table as start-up reads it; `moved` tells whether an earlier default was moved on.
    Table stored(bool& moved);
    void load();
    void followStored();
    void logHeld();
    void save();
    Errors registerAll(const Table& candidate);
    void unregisterAll();
    std::optional<ShortcutID> conflictingShortcutID(const ShortcutSpec& spec, ShortcutID excluding) const;
    void logFailures(const Errors& failures);
    void pressed(quint32 id);
    void lost(quint32 id, HotKeyRegistrar::Result reason);

    UserDefaults& defaults;
    HotKeyRegistrar* registrar;
    Table table;
    Errors errors;
    QSet<quint32> registered;
    std::map<ShortcutID, std::function<void()>> actions;
    bool handlerInstalled = false;
    bool suspended = false;
    bool following = false;
    bool saving = false;
    // The shortcuts the last registration found held by another program.
    QSet<ShortcutID> heldElsewhere;
    QSet<QString> loggedBadValues;
};
