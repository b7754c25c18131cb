/*
 * Holds the guide's page and choices and applies them to the services it was given. The setters
 * emit changed() only for a real difference, so a view may redraw on it without setting off
 * another round. Entering the accessibility page starts a trust poll in which each run schedules
 * the next; leaving the page or destroying the model cancels it.
 */
#include "ui/guide/OnboardingModel.h"

#include "core/L10n.h"
#include "platform/Autostart.h"
#include "platform/HotKeyManager.h"

#include <QGuiApplication>

OnboardingModel::OnboardingModel(OnboardingServices services, QObject* parent)
    : QObject(parent), services(std::move(services)) {
    // `this->` matters in this body: the parameter of the same name has already been moved from.
    if (!this->services.scheduler) {
        this->services.scheduler = &Scheduler::main();
    }
    if (this->services.hotKeys) {
        activationSpec = this->services.hotKeys->currentSpec(ShortcutID::activation);
    }
    if (this->services.autostart) {
        launchesAtLogin = this->services.autostart->isEnabled();
    }
    // An empty function counts as not trusted; calling it would throw.
    trusted = this->services.canSendKeys && this->services.canSendKeys();

    // Coming back to Sorvanta (say from a terminal) reads the trust again on any page.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) {
                refreshTrust();
            }
        });
    }
}

OnboardingModel::~OnboardingModel() {
    stopTrustPoll();
}

void OnboardingModel::continueForward() {
    if (currentStep == shortcut && services.hotKeys) {
        const auto failure = services.hotKeys->setSpec(activationSpec, ShortcutID::activation);
        if (failure) {
            setError(failure);
            return;
        }
    }
    if (currentStep < done) {
        setStep(currentStep + 1);
    }
}

void OnboardingModel::back() {
    if (currentStep > welcome) {
        setStep(currentStep - 1);
    }
}

// Spec and error are compared before one changed() is sent. If A is set and B is refused, A stays,
// the error appears and listeners hear once. Without a hot-key manager nothing can fail and the
// spec is just stored.
void OnboardingModel::recordActivation(const std::optional<ShortcutSpec>& spec) {
    std::optional<QString> failure;
    if (services.hotKeys) {
        failure = services.hotKeys->setSpec(spec, ShortcutID::activation);
    }
    bool differs = false;
    if (!failure && activationSpec != spec) {
        activationSpec = spec;
        differs = true;
    }
    // A success clears an earlier error; a failure keeps the previous shortcut.
    if (error != failure) {
        error = failure;
        differs = true;
    }
    if (differs) {
        Q_EMIT changed();
    }
}

void OnboardingModel::setLaunchAtLogin(bool enabled) {
    if (services.autostart) {
        LaunchAtLogin::set(*services.autostart, enabled);
    }
    // The switch keeps the user's choice; it is not read back.
    if (launchesAtLogin != enabled) {
        launchesAtLogin = enabled;
        Q_EMIT changed();
    }
}

void OnboardingModel::requestTrust() {
    refreshTrust();
}

void OnboardingModel::openAccessibilitySettings() {
    if (services.openAccessibilitySettings) {
        services.openAccessibilitySettings();
    }
}

void OnboardingModel::refreshTrust() {
    setTrusted(services.canSendKeys && services.canSendKeys());
}

QString OnboardingModel::shortcutTitle() const {
    const QString keys = activationSpec ? activationSpec->display : L10n::t(QStringLiteral("Not Set"));
    return L10n::t(QStringLiteral("Press")) + u' ' + keys + u' ' + L10n::t(QStringLiteral("to open Sorvanta."));
}

void OnboardingModel::setStep(int step) {
    if (step == currentStep) {
        return;
    }
    currentStep = step;
    // The poll runs only while the accessibility page is shown: once at once, then every two seconds.
    if (currentStep == accessibility) {
        // This can emit changed() before the one below; the step is already set by then, so a
        // listener sees the new page both times.
        refreshTrust();
        scheduleTrustPoll();
    } else {
        stopTrustPoll();
    }
    Q_EMIT changed();
}

void OnboardingModel::setTrusted(bool value) {
    if (trusted != value) {
        trusted = value;
        Q_EMIT changed();
    }
}

void OnboardingModel::setError(const std::optional<QString>& value) {
    if (error != value) {
        error = value;
        Q_EMIT changed();
    }
}

void OnboardingModel::scheduleTrustPoll() {
    // Dropping a pending task first keeps at most one poll waiting.
    stopTrustPoll();
    // Cancelled when the model goes, so the task never outlives it.
    trustPoll = services.scheduler->schedule(trustPollMs / 1000.0, [this] {
        // This ticket has been used up; clearing it keeps scheduleTrustPoll() from cancelling a
        // task that already ran.
        trustPoll = 0;
        refreshTrust();
        scheduleTrustPoll();
    });
}

// A ticket of 0 means no poll is waiting, so calling this twice does no harm.
void OnboardingModel::stopTrustPoll() {
    if (trustPoll)
        services.scheduler->cancel(trustPoll);
    trustPoll = 0;
}
