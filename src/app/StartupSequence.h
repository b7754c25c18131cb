#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

// Services of later work, as start-up sees them. Until they are built the program installs ones that do
// nothing, so the order below already holds their places.
class ShortcutParameters {
public:
    virtual ~ShortcutParameters() = default;
    // Refreshes the values that desktop actions offer for the application's commands.
    virtual void update() = 0;
};

class PackageImporter {
public:
    virtual ~PackageImporter() = default;
    // Imports one pinboard package file; `done` runs on the main thread with whether it was imported.
    // Failures are reported to the person by the import itself.
    virtual void importPackage(const QString& path, std::function<void(bool imported)> done) = 0;
};

// Stand-in until that service exists.
class NoShortcutParameters : public ShortcutParameters {
public:
    void update() override {}
};

// Each step of start-up. AppStartup does them; tests record them.
class StartupSteps {
public:
    virtual ~StartupSteps() = default;
    virtual void registerDefaults() = 0;
    virtual void observeNotifications() = 0; // language
    virtual void createModel() = 0;
    virtual void openStore() = 0;
    virtual void emptyTrash() = 0;
    virtual void loadFirstSnapshot() = 0;
    virtual void startUpdates() = 0;
    virtual void startCapture() = 0; // captures only once the first-run guide was completed
    virtual void startTextRecognition() = 0;
    virtual void startHotKeys() = 0; // and hands it the six actions
    virtual void startPasteStack() = 0;
    virtual void applyToolServerSettings() = 0;
    virtual void updateShortcutParameters() = 0;
    virtual void startStatusItem() = 0;
    virtual void startSync() = 0;
    virtual void startMaintenance() = 0; // the retention pass now, then daily
    virtual bool hasCompletedOnboarding() = 0;
    virtual void scheduleGuide(int delayMs) = 0;
};

// Starts every service exactly once, in a fixed order, and takes pinboard packages opened with the
// program, importing them one after another.
class StartupSequence {
public:
    // The first-run guide opens this long after the services started.
    static constexpr int guideDelayMs = 600;
    static inline const QString packageExtension = QStringLiteral("sorvantaboard");

    explicit StartupSequence(StartupSteps& steps) : steps(steps) {}

    // Runs the steps the first time; false (and nothing done) on every later call.
    bool startServices();
    bool hasStarted() const { return started; }

    // Starts the services when they have not run yet, keeps the package files (by extension, in order),
    // imports them one by one, and calls `showPanel` at the end when at least one was imported.
    void openFiles(const QStringList& paths, PackageImporter& importer, std::function<void()> showPanel);

private:
    StartupSteps& steps;
    bool started = false;
};
