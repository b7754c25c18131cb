/*
 * Assembles what the Privacy page acts through and adds the page to the settings. The capture
 * switch and the history deletion are made only when their services are given, and the page gets
 * null for a missing one. The page holds bare pointers to objects owned here. The callbacks copy
 * single pointers out of the parts, which end with the constructor.
 */
#include "app/PrivacyWiring.h"

#include "capture/ClipboardMonitor.h"
#include "core/NotificationCenter.h"
#include "core/Theme.h"
#include "core/store/Database.h"
#include "model/AppModel.h"
#include "model/CaptureRulesEditor.h"
#include "model/CaptureSwitch.h"
#include "model/HistoryDeletion.h"
#include "model/commands/ModelCommands.h"
#include "platform/DesktopEntries.h"
#include "ui/settings/SettingsPage.h"
#include "ui/settings/panes/PrivacyPage.h"

// The pause as the windows see it, over the monitor; a store failure changes the status line too.
class MonitorCaptureSwitch : public CaptureSwitch {
public:
    MonitorCaptureSwitch(ClipboardMonitor& monitor, NotificationCenter& notifications) : monitor(monitor) {
        // Three sources lead to the one changed signal: pausing, starting or stopping, and the
        // capture state notification. A listener needs only that signal and then reads the values
        // afresh.
        connect(&monitor, &ClipboardMonitor::pausedChanged, this, &CaptureSwitch::changed);
        connect(&monitor, &ClipboardMonitor::runningChanged, this, &CaptureSwitch::changed);
        notifications.observe(Notifications::captureStateChanged, this, [this](const QVariant&) { Q_EMIT changed(); });
    }
    bool isPaused() const override { return monitor.isPaused(); }
    void setPaused(bool paused) override { monitor.setPaused(paused); }
    QString statusText() const override { return monitor.statusText(); }

private:
    ClipboardMonitor& monitor;
};

PrivacyWiring::PrivacyWiring(Parts parts) {
    // The switch refers to both, so it is made only when both exist.
    if (parts.monitor && parts.notifications)
        captureSwitch = std::make_unique<MonitorCaptureSwitch>(*parts.monitor, *parts.notifications);
    if (parts.database) {
        HistoryDeletion::Services services;
        services.database = parts.database;
        // Called with a batch of purged clips. The model is told the ids and uuids first, and only
        // then refreshes; without a model there is nothing to update.
        services.historyPurged = [model = parts.model](const HistoryDeletion::Purged& batch) {
            if (!model)
                return;
            model->commands().deletion.didPurgeHistory(batch.ids, batch.uuids, true);
            model->refresh(false, 0);
        };
        deletion = std::make_unique<HistoryDeletion>(std::move(services));
    }

    CaptureRulesEditor::Services ruleServices;
    ruleServices.defaults = parts.defaults;
    // Fetched at each call, so the rules see the current pinboards; the list is empty without a
    // database.
    ruleServices.pinboards = [database = parts.database] {
        return database ? database->fetchPinboards() : QList<Pinboard>();
    };
    ruleServices.appName = [entries = parts.applications](const QString& id) {
        const std::optional<QString> name = entries ? entries->name(id) : std::nullopt;
        // An app with no known name is shown by its id, and so is every app when there are no
        // desktop entries.
        return name.value_or(id);
    };
    rules = std::make_unique<CaptureRulesEditor>(std::move(ruleServices));

    // Filled in last, since it takes pointers to the switch, the deletion and the rules made
    // above.
    PrivacyPane::Parts privacy;
    privacy.defaults = parts.defaults;
    privacy.capture = captureSwitch.get();
    privacy.recognitionChanged = parts.recognitionChanged;
    privacy.clearPasteHistory = [database = parts.database] {
        if (database)
            database->clearPasteHistory();
    };
    privacy.screenSharingChanged = [] { ScreenSharingPolicy::refreshAll(); };
    privacy.applications = parts.applications;
    privacy.icons = parts.icons;
    privacy.deletion = deletion.get();
    privacy.rules = rules.get();
    // The pages pointer is used unchecked, so it must be set, unlike the optional services.
    parts.pages->add(SettingsPane::privacy, std::make_unique<PrivacyPage>(std::move(privacy)));
}

// Defined here because MonitorCaptureSwitch is complete only in this file, and its owning pointer
// needs the full type to delete it.
PrivacyWiring::~PrivacyWiring() = default;
