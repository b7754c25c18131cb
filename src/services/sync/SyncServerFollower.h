#pragma once

#include "services/sync/SyncServerSettings.h"

#include <QObject>
#include <functional>

class NotificationCenter;
class UserDefaults;

// Sync follows its server's settings whatever changed them: the Sync Server dialog, or a hand edit of the
// settings file that the program reloads. Another server or login is an account change, as the dialog's save
// makes one: the running run ends, the client's session with it, and the next run finds out which account it
// now talks to (another one waits for the person's confirmation). Main thread.
class SyncServerFollower : public QObject {
public:
    // Both outlive this. `restart` re-reads whether sync has a server at all (the engine's start()).
    SyncServerFollower(UserDefaults& defaults, NotificationCenter& notifications, std::function<void()> restart,
                       QObject* parent = nullptr);

private:
    void follow();

    UserDefaults& defaults;
    NotificationCenter& notifications;
    const std::function<void()> restart;
    SyncServerSettings applied;
};
