#include "services/sync/SyncServerFollower.h"

#include "core/NotificationCenter.h"
#include "core/Settings.h"
#include "services/sync/SyncEngine.h"

namespace K = Settings::Keys;

SyncServerFollower::SyncServerFollower(UserDefaults& d, NotificationCenter& n, std::function<void()> r,
                                       QObject* parent)
    : QObject(parent), defaults(d), notifications(n), restart(std::move(r)), applied(SyncServerSettings::read(d)) {
    Settings::observe(defaults,
                      {K::syncServerHost, K::syncServerPort, K::syncServerDatabase, K::syncServerUser, K::syncServerTLS,
                       K::syncServerRootCert, K::syncServerPeerUser, K::syncServerClientCert, K::syncServerClientKey},
                      this, [this] { follow(); });
}

void SyncServerFollower::follow() {
    // At once, not on a later turn: a run that ends meanwhile against the old server must not report "Synced".
    // A save that writes several keys may so make several account changes; each only repeats the first.
    const SyncServerSettings now = SyncServerSettings::read(defaults);
    if (now == applied)
        return;
    applied = now;
    notifications.post(SyncNotifications::accountChanged);
    if (restart)
        restart();
}
