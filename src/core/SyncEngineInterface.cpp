/*
 * Hands callers the installed engine through an atomic pointer, or a static idle one while that
 * pointer is null.
 */
#include "core/SyncEngineInterface.h"

#include <atomic>

namespace {
IdleSyncEngine idleEngine;
std::atomic<SyncEngineInterface*> installed{nullptr};
} // namespace

SyncEngineInterface& SyncEngineInterface::shared() {
    SyncEngineInterface* engine = installed.load();
    return engine ? *engine : idleEngine;
}

void SyncEngineInterface::setShared(SyncEngineInterface* engine) {
    installed.store(engine);
}
