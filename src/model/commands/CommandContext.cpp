/*
 * Gives the command classes shared access to the model, the store and the clip content, plus
 * helpers that pass requests on to the application's services. Sync, text recognition, status and
 * panel are optional: a helper whose service is not set does nothing, so commands can call it
 * without checking.
 */
#include "model/commands/CommandContext.h"

#include "core/Diagnostics.h"
#include "core/L10n.h"
#include "model/ExportedImages.h"
#include "services/sync/SyncRequests.h"

CommandContext::CommandContext(AppModel& model, Database& store, const ClipContent& content,
                               const AppModel::Services& services)
    : model(model), store(store), content(content), services(services) {}

CommandContext::~CommandContext() {
    // Waiting here, before the members are destroyed, lets side writes still running finish while
    // the context is intact.
    sideWrites.waitForDone();
}

void CommandContext::scheduleSync(double delaySeconds) const {
    // Without an engine (snapshot mode, benches) the requests go nowhere.
    if (services.sync)
        services.sync->scheduleSync(delaySeconds);
}

void CommandContext::requestTextRecognition() const {
    if (services.scheduleTextRecognition)
        services.scheduleTextRecognition(0);
}

void CommandContext::presentWriteFailure(const std::exception& error) const {
    // For an error caught by the caller, which is handed to the store before it is logged and
    // shown. If the store has already recorded the failure, announceRecordedWriteFailure is the
    // one to call, as it reads the stored description and reports nothing again.
    store.reportWriteFailure(error);
    const QString description = Database::describe(error);
    Diagnostics::log(QStringLiteral("Sorvanta database write failed: ") + description);
    showStatus(L10n::t(QStringLiteral("Some changes could not be saved. Please try again.")),
               QStringLiteral("exclamationmark.triangle.fill"), StatusTint::failure);
}

void CommandContext::announceRecordedWriteFailure() const {
    Diagnostics::log(QStringLiteral("Sorvanta database write failed: ") +
                     store.lastWriteFailure().value_or(QStringLiteral("unknown")));
    showStatus(L10n::t(QStringLiteral("Some changes could not be saved. Please try again.")),
               QStringLiteral("exclamationmark.triangle.fill"), StatusTint::failure);
}

void CommandContext::showStatus(const QString& message, const QString& symbol, StatusTint tint) const {
    if (services.status)
        services.status->showStatus(message, symbol, tint, AppModel::statusDurationSeconds);
}

void CommandContext::beep() const {
    if (services.status)
        services.status->beep();
}

void CommandContext::hidePanel() const {
    if (services.panel)
        services.panel->hide(false);
}

QString CommandContext::exportedImagesRoot() const {
    // An empty setting means the default folder, so the returned root follows the service's value
    // only when one is given.
    return services.exportedImagesRoot.isEmpty() ? ExportedImages::defaultRoot() : services.exportedImagesRoot;
}
