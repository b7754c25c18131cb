#pragma once

#include <QObject>

// What the settings observe of the sync engine. Kept apart so that its meta-object is made from a
// header that holds nothing else.
class SyncEngineEvents : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    // Any of the engine's state, isSyncing, pendingScope or retryNotBefore changed.
    void changed();
};
