#pragma once

#include "core/ClipTypes.h"

#include <QList>
#include <QString>
#include <QUuid>
#include <functional>
#include <optional>

class UserDefaults;

// The user's capture rules as the settings edit them: loaded whole, changed in memory, saved whole after
// every change, so the next copy follows. Stored entries that cannot be read are counted and kept. Main
// thread.
class CaptureRulesEditor {
public:
    // A rule as the list shows it.
    struct Rule {
        QUuid id;
        QString name;
        QString pattern;
        bool isRegex = true;
        std::optional<QString> appID; // desktop-file id; absent: every application
        std::optional<QString> pinboardUUID; // absent: the copy is ignored
        bool isEnabled = true;
        bool operator==(const Rule&) const = default;
    };
    // What the composer holds.
    struct Draft {
        QString name;
        QString pattern;
        bool isRegex = true;
        QString appID;
        std::optional<QString> pinboardUUID;
    };
    struct Services {
        UserDefaults* defaults = nullptr;
        std::function<QList<Pinboard>()> pinboards;
        // An application's name by desktop-file id; the id itself when it is not installed.
        std::function<QString(const QString&)> appName;
    };

    explicit CaptureRulesEditor(Services services);

    // Reads the rules and the pinboards again.
    void load();
    void reloadPinboards();
    const QList<Rule>& rules() const { return list; }
    const QList<Pinboard>& pinboards() const { return boards; }
    // Stored entries that could not be read (a hand edit gone wrong); they apply to nothing and stay stored.
    int unreadableCount() const { return unreadable; }
    // The stored value is no list of rules: nothing can be saved over it.
    bool isLocked() const { return locked; }

    // Checks the draft as capture will use it and appends it; the message that refused it otherwise.
    std::optional<QString> add(const Draft& draft);
    void setEnabled(const QUuid& id, bool enabled);
    void remove(const QUuid& id);

    QString appName(const QString& appID) const;
    // "Ignore Copy", "→ " and the pinboard's name, or "Move to Pinboard" for a pinboard that is gone.
    QString actionDescription(const Rule& rule) const;

private:
    bool save();

    Services services;
    QList<Rule> list;
    QList<Pinboard> boards;
    int unreadable = 0;
    bool locked = false;
};
