/*
 * Runs start-up through StartupSteps, then imports opened packages as a chain of callbacks.
 * openFiles goes through startServices first, whatever the files are, and hands the ones it keeps
 * to importNext in a shared ImportRun.
 */
#include "app/StartupSequence.h"

#include "core/Diagnostics.h"

#include <QFileInfo>

bool StartupSequence::startServices() {
    if (started)
        return false;
    // Set before the steps run, so a step that calls back in here gets false instead of starting
    // everything twice.
    started = true;
    steps.registerDefaults();
    steps.observeNotifications();
    steps.createModel();
    steps.openStore();
    steps.emptyTrash();
    steps.loadFirstSnapshot();
    steps.startUpdates();
    steps.startCapture();
    steps.startTextRecognition();
    steps.startHotKeys();
    steps.startPasteStack();
    steps.applyToolServerSettings();
    steps.updateShortcutParameters();
    steps.startStatusItem();
    steps.startSync();
    steps.startMaintenance();
    if (!steps.hasCompletedOnboarding())
        steps.scheduleGuide(guideDelayMs);
    return true;
}

namespace {

struct ImportRun {
    QStringList files;
    qsizetype next = 0;
    bool anyImported = false;
    PackageImporter* importer = nullptr;
    std::function<void()> showPanel;
};

// Takes one file per call; the callback's shared pointer keeps the run alive between files. With
// two files, next goes 0, 1, 2, and the third call ends the run.
void importNext(const std::shared_ptr<ImportRun>& run) {
    if (run->next == run->files.size()) {
        if (run->anyImported && run->showPanel)
            run->showPanel();
        return;
    }
    const QString path = run->files[run->next++];
    // The next import starts only when this one has finished.
    run->importer->importPackage(path, [run](bool imported) {
        run->anyImported = run->anyImported || imported;
        importNext(run);
    });
}

} // namespace

void StartupSequence::openFiles(const QStringList& paths, PackageImporter& importer, std::function<void()> showPanel) {
    startServices();
    auto run = std::make_shared<ImportRun>();
    for (const QString& path : paths) {
        // The suffix is lower-cased first, so "Work.SORVANTABOARD" is kept too.
        if (QFileInfo(path).suffix().toLower() == packageExtension)
            run->files << path;
    }
    if (run->files.isEmpty())
        return;
    // Held as a plain pointer, so the importer must outlive the whole run.
    run->importer = &importer;
    run->showPanel = std::move(showPanel);
    importNext(run);
}
