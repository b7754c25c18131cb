#pragma once

// Qt first: moc reads the standard library's configuration through it.
#include <QObject>

#include <QString>
#include <optional>

class SyncEngine;
class UserDefaults;

// Cloud sync as the settings see it: switch it, run it now, approve uploading to another account, and
// what to say about it. `changed` tells of every change of the status, the running flag or the scope
// waiting for approval. Main thread.
class SyncControl : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Stores the choice; on starts the engine, off stops it.
    virtual void setEnabled(bool on) = 0;
    virtual void syncNow() = 0;
    // Goes on only while the engine still waits for this same scope.
    virtual void confirmAccountChange(const std::optional<QString>& expectedScope) = 0;
    virtual QString statusText() const = 0;
    virtual bool isSyncing() const = 0;
    virtual std::optional<QString> pendingScope() const = 0;

Q_SIGNALS:
    void changed();
};

// The engine behind the interface. It also follows the stored switch, so an edited settings file starts
// or stops sync like the switch in the pane.
class EngineSyncControl : public SyncControl {
    Q_OBJECT
public:
    // Both outlive this.
    EngineSyncControl(SyncEngine& engine, UserDefaults& defaults, QObject* parent = nullptr);

    void setEnabled(bool on) override;
    void syncNow() override;
    void confirmAccountChange(const std::optional<QString>& expectedScope) override;
    QString statusText() const override;
    bool isSyncing() const override;
    std::optional<QString> pendingScope() const override;

private:
    void follow();

    SyncEngine& engine;
    UserDefaults& defaults;
    bool applied = false; // the value last handed to the engine
};
