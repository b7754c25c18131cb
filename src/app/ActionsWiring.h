#pragma once

#include "services/interchange/AppIntents.h"

#include <memory>

class ActionsBus;
class DesktopNotifier;
class Shell;
class UserDefaults;

// The application's actions on the session bus, acting through the shell's services.
class ActionsWiring : public IntentHost {
public:
    ActionsWiring(Shell& shell, UserDefaults& defaults);
    ~ActionsWiring() override;

    // Offers the actions on the session bus; false when there is none.
    bool start();

    // What hides clips from other programs: capture's excluded applications, credential filter and ignore rules.
    static IntentPolicy policyFromSettings(UserDefaults& defaults);

    // IntentHost
    bool isCapturePaused() const override;
    void setCapturePaused(bool paused) override;
    void writeToClipboard(const QList<ClipItem>& clips, bool plainText) override;
    void showPanel() override;
    void showPanelSearching(const QString& text) override;
    void showPanelOn(const ClipItem& clip) override;
    void beginPasteStack(const QList<ClipItem>& clips) override;
    void endPasteStack() override;

private:
    Shell& shell;
    UserDefaults& defaults;
    std::unique_ptr<AppIntents> intents;
    std::unique_ptr<DesktopNotifier> notifier; // its clicks reach the intents
    std::unique_ptr<ActionsBus> bus;
};
