#pragma once

#include "ui/guide/OnboardingModel.h"

#include <QObject>
#include <QPointer>
#include <functional>

class OnboardingWindow;
class ShortcutRecorderCoordinator;
class QWidget;
class UserDefaults;

// Opens the first-run guide and records its completion. Every close of the guide window, by "Done"
// or by its close button on any page, records the guide as completed and then runs the completion,
// which starts capture. Main thread.
class OnboardingController : public QObject {
    Q_OBJECT
public:
    // The guide's shortcut recorder listens through `recorders`, which must outlive the controller.
    OnboardingController(UserDefaults& defaults, ShortcutRecorderCoordinator& recorders, OnboardingServices services,
                         std::function<void()> onComplete, QObject* parent = nullptr);
    ~OnboardingController() override;

    // Gives a shown guide the keyboard; without it the toolkit asks, which a focus-stealing rule may refuse.
    void setActivation(std::function<void(QWidget*)> activate) { activation = std::move(activate); }
    // Brings the open guide forward unchanged, or opens a new one on the welcome page. It stays above
    // other windows, the panel included (it may be opened from the panel's menu, which stays shown).
    void show();
    // The open guide's window and model; null while no guide is open.
    OnboardingWindow* window() const;
    OnboardingModel* model() const { return guideModel; }

private:
    void bringForward();
    void finish();
    void windowClosed();

    UserDefaults& defaults;
    ShortcutRecorderCoordinator& recorders;
    OnboardingServices services;
    std::function<void()> onComplete;
    std::function<void(QWidget*)> activation;
    QPointer<OnboardingWindow> guideWindow;
    QPointer<OnboardingModel> guideModel;
};
