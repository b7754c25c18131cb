#pragma once

#include <QWidget>

class OnboardingModel;
class QLabel;
class QStackedLayout;
class SettingsButton;
class BrandSwitch;
class PageDots;
class ShortcutRecorder;
class ShortcutRecorderCoordinator;

// The first-run guide's window: five pages above a footer with "Back", the page dots and the main
// button. It only draws the model and forwards the user's actions to it.
class OnboardingWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int windowWidth = 560;
    static constexpr int windowHeight = 500;

    // The shortcut page's recorder listens through `recorders`.
    OnboardingWindow(OnboardingModel& model, ShortcutRecorderCoordinator& recorders, QWidget* parent = nullptr);

    // The footer's main button: "Continue", or "Done" on the last page.
    SettingsButton* mainButton() const { return primary; }
    SettingsButton* backButton() const { return backward; }
    ShortcutRecorder* shortcutRecorder() const { return recorder; }

Q_SIGNALS:
    // "Done" was pressed.
    void finishRequested();
    // The window is closing, by "Done" or by its close button.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* buildWelcome();
    QWidget* buildShortcut();
    QWidget* buildAccessibility();
    QWidget* buildLaunchAtLogin();
    QWidget* buildDone();
    void refresh();
    void pressMain();

    OnboardingModel& model;
    ShortcutRecorderCoordinator& recorders;
    QStackedLayout* pages = nullptr;
    SettingsButton* backward = nullptr;
    SettingsButton* primary = nullptr;
    PageDots* dots = nullptr;

    QLabel* shortcutSymbol = nullptr;
    QLabel* shortcutTitle = nullptr;
    ShortcutRecorder* recorder = nullptr;
    QLabel* shortcutError = nullptr;
    QLabel* trustSymbol = nullptr;
    QWidget* trustedRow = nullptr;
    QLabel* trustedSymbol = nullptr;
    QLabel* trustedLabel = nullptr;
    QWidget* untrustedRow = nullptr;
    SettingsButton* openSettings = nullptr;
    QLabel* loginSymbol = nullptr;
    BrandSwitch* loginSwitch = nullptr;
    QLabel* doneSymbol = nullptr;
    QList<QLabel*> secondaryLabels;
};
