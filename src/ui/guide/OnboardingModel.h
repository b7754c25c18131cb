#pragma once

#include "core/Scheduler.h"
#include "platform/Shortcut.h"

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class Autostart;
class HotKeyManager;

// What the guide reads and changes outside itself. Absent parts are skipped: no hot-key manager
// leaves the shortcut page showing "Not Set", no settings opener hides its button.
struct OnboardingServices {
    HotKeyManager* hotKeys = nullptr;
    Autostart* autostart = nullptr;
    // Whether keys can be sent to other windows (an X11 session whose server has XTest).
    std::function<bool()> canSendKeys;
    std::function<void()> openAccessibilitySettings;
    // Runs the trust poll; the event loop's when absent.
    Scheduler* scheduler = nullptr;
};

// The state of one open first-run guide: its page, the activation shortcut, launch at login and
// whether pasting can be automatic. Main thread; no widgets.
class OnboardingModel : public QObject {
    Q_OBJECT
public:
    enum Step { welcome = 0, shortcut = 1, accessibility = 2, launchAtLoginStep = 3, done = 4 };
    static constexpr int stepCount = 5;
    // While the accessibility page is shown, trust is read again this often.
    static constexpr int trustPollMs = 2000;

    explicit OnboardingModel(OnboardingServices services, QObject* parent = nullptr);
    ~OnboardingModel() override;

    int step() const { return currentStep; }
    const std::optional<ShortcutSpec>& activation() const { return activationSpec; }
    bool launchAtLogin() const { return launchesAtLogin; }
    bool accessibilityTrusted() const { return trusted; }
    const std::optional<QString>& hotkeyError() const { return error; }
    bool canOpenAccessibilitySettings() const { return bool(services.openAccessibilitySettings); }

    // "Continue": on the shortcut page the shortcut is applied again first and a failure keeps the page.
    void continueForward();
    // "Back", from page 1 on.
    void back();
    // The recorder produced a combination (none: cleared).
    void recordActivation(const std::optional<ShortcutSpec>& spec);
    // The switch was changed by the user; the entry is written or removed and the choice kept either way.
    void setLaunchAtLogin(bool enabled);
    // "Make Pasting Automatic": X11 has no prompt to show, so this reads the trust again.
    void requestTrust();
    void openAccessibilitySettings();
    void refreshTrust();

    // "Press Shift+Super+V to open Sorvanta.", or with "Not Set" in its place.
    QString shortcutTitle() const;

Q_SIGNALS:
    void changed();

private:
    void setStep(int step);
    void setTrusted(bool value);
    void setError(const std::optional<QString>& value);
    void scheduleTrustPoll();
    void stopTrustPoll();

    OnboardingServices services;
    int currentStep = welcome;
    std::optional<ShortcutSpec> activationSpec;
    bool launchesAtLogin = false;
    bool trusted = false;
    std::optional<QString> error;
    Scheduler::Ticket trustPoll = 0;
};
