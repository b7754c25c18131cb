/*
 * Opens the guide as a model and a window made together, and handles its end in one place.
 * finish() merely closes the window, so "Done" and the close button both arrive in windowClosed(),
 * which lets go of the pair, stores the completion and runs the callback. The two pointers tell
 * whether a guide is open.
 */
#include "ui/guide/OnboardingController.h"

#include "core/Settings.h"
#include "core/UserDefaults.h"
#include "ui/guide/OnboardingWindow.h"
#include "ui/shared/LocalizedRoot.h"

#include <QGuiApplication>
#include <QScreen>

OnboardingController::OnboardingController(UserDefaults& defaults, ShortcutRecorderCoordinator& recorders,
                                           OnboardingServices services, std::function<void()> onComplete,
                                           QObject* parent)
    : QObject(parent), defaults(defaults), recorders(recorders), services(std::move(services)),
      onComplete(std::move(onComplete)) {}

OnboardingController::~OnboardingController() {
    if (guideWindow) {
        // Going away with the application: no completion is recorded for a guide nobody closed.
        guideWindow->disconnect(this);
        // The window goes before the model, because it works on the model by reference.
        delete guideWindow;
    }
    delete guideModel;
}

OnboardingWindow* OnboardingController::window() const {
    return guideWindow;
}

void OnboardingController::show() {
    if (guideWindow) {
        bringForward();
        return;
    }
    // The controller is the model's parent, but the window has none, so the destructor or
    // windowClosed() must delete it.
    guideModel = new OnboardingModel(services, this);
    guideWindow = new OnboardingWindow(*guideModel, recorders);
    LocalizedRoot::wrap(guideWindow);
    connect(guideWindow, &OnboardingWindow::finishRequested, this, &OnboardingController::finish);
    connect(guideWindow, &OnboardingWindow::closed, this, &OnboardingController::windowClosed);
    // The panel floats above ordinary windows; the guide must come over it.
    guideWindow->setWindowFlag(Qt::WindowStaysOnTopHint);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = guideWindow->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        guideWindow->move(frame.topLeft());
    }
    bringForward();
}

void OnboardingController::bringForward() {
    guideWindow->show();
    guideWindow->raise();
    if (activation)
        activation(guideWindow);
    else
        guideWindow->activateWindow();
}

void OnboardingController::finish() {
    if (guideWindow) {
        guideWindow->close(); // leads to windowClosed()
        return;
    }
    defaults.set(Settings::Keys::hasCompletedOnboarding, true);
    if (onComplete) {
        onComplete();
    }
}

void OnboardingController::windowClosed() {
    // The pointers are cleared before the callback runs, so a show() from there opens a new guide.
    // Deletion is deferred because this is called from inside the window's own closeEvent().
    OnboardingWindow* closing = guideWindow;
    OnboardingModel* model = guideModel;
    guideWindow = nullptr;
    guideModel = nullptr;
    if (closing) {
        closing->deleteLater();
    }
    if (model) {
        model->deleteLater(); // its trust poll ends with it
    }
    defaults.set(Settings::Keys::hasCompletedOnboarding, true);
    if (onComplete) {
        onComplete();
    }
}
