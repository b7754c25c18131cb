/*
 * Answers requests from other programs: the bus object passes them to the intents object, which
 * calls back into this class as its host. Each host call looks its service up in the shell at that
 * moment, so a missing capture, paste or model service makes that step do nothing. The shell must
 * hold the database before start() runs, and must outlive this object.
 */
#include "app/ActionsWiring.h"

#include "app/Shell.h"
#include "capture/CaptureControl.h"
#include "capture/CaptureRulesStore.h"
#include "core/Diagnostics.h"
#include "core/NotificationCenter.h"
#include "core/Settings.h"
#include "core/UserDefaults.h"
#include "model/AppModel.h"
#include "model/PasteService.h"
#include "platform/ActiveAppTracker.h"
#include "services/interchange/ActionsBus.h"
#include "services/interchange/DesktopNotifier.h"

ActionsWiring::ActionsWiring(Shell& shell, UserDefaults& defaults) : shell(shell), defaults(defaults) {}

// Members go in reverse order of declaration: the bus first, then the notifier and the intents it
// was given.
ActionsWiring::~ActionsWiring() = default;

bool ActionsWiring::start() {
    Database* database = shell.services().database;
    if (!database)
        return false;
    // The policy is passed as a function over the live defaults, so each call to it reads the
    // settings as they are then.
    intents = std::make_unique<AppIntents>(
        *database, NotificationCenter::defaultCenter(), [&defaults = defaults] { return policyFromSettings(defaults); },
        *this);
    intents->ownBundleID = ActiveAppTracker::ownBundleID();
    notifier = std::make_unique<DesktopNotifier>();
    bus = std::make_unique<ActionsBus>(*intents);
    bus->setNotifier(notifier.get());
    return bus->registerOn();
}

IntentPolicy ActionsWiring::policyFromSettings(UserDefaults& defaults) {
    IntentPolicy policy;
    // A missing list excludes no application, and entries that are not strings are skipped.
    for (const QVariant& value : defaults.arrayValue(Settings::Keys::excludedApps).value_or(QVariantList{})) {
        if (value.typeId() == QMetaType::QString)
            policy.excludedApps.insert(value.toString());
    }
    // The capture rules' own test: a credential while that setting is on, or a matching ignore rule, in the
    // text, the recognised text or the title.
    policy.containsBlockedContent = [&defaults](const ClipItem& clip, const std::optional<QString>& recognized) {
        // Absent fields are passed over and the first ignored one decides: with a harmless text,
        // no recognised text and a matching title, the third pass returns true.
        for (const std::optional<QString>& field : {std::optional(clip.text), recognized, clip.title}) {
            if (field && CaptureRulesStore::evaluate(field, clip.sourceBundleID, defaults).kind ==
                             RuleDecision::Kind::ignore)
                return true;
        }
        return false;
    };
    return policy;
}

bool ActionsWiring::isCapturePaused() const {
    CaptureControl* capture = shell.services().capture;
    // False also when there is no capture service, so it does not prove that capture is running.
    return capture && capture->isPaused();
}

void ActionsWiring::setCapturePaused(bool paused) {
    if (CaptureControl* capture = shell.services().capture)
        capture->setPaused(paused);
}

void ActionsWiring::writeToClipboard(const QList<ClipItem>& clips, bool plainText) {
    if (PasteService* paste = shell.services().paste)
        paste->writeToPasteboard(clips, plainText, false);
}

void ActionsWiring::showPanel() {
    shell.showPanel();
}

void ActionsWiring::showPanelSearching(const QString& text) {
    shell.showPanel();
    // Without a model the panel still opens, but the text is dropped.
    AppModel* model = shell.services().model;
    if (!model)
        return;
    // The asked text replaces whatever was being searched; the field then reads it as if typed.
    model->clearSearchTextSilently();
    model->beginSearch(text);
}

void ActionsWiring::showPanelOn(const ClipItem& clip) {
    if (AppModel* model = shell.services().model) {
        // Focused once the panel's list is read again, on the tab that holds the clip.
        if (model->isSearching())
            model->endSearch();
        model->selectPinboard(clip.pinboardID);
        // Set before the panel is shown, so the request is already waiting when the list is read.
        model->pendingFocusID = clip.id;
    }
    shell.showPanel();
}

void ActionsWiring::beginPasteStack(const QList<ClipItem>& clips) {
    Diagnostics::log(QStringLiteral("Paste stack requested with %1 items").arg(clips.size()));
    shell.beginPasteStack();
}

void ActionsWiring::endPasteStack() {
    shell.endPasteStack();
}
