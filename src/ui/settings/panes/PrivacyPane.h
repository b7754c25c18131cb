#pragma once

// Qt first: moc reads the standard library's configuration through it.
#include <QWidget>


#include <QPointer>
#include <QStringList>
#include <functional>
#include <optional>

class AppIconCache;
class CaptureRulesEditor;
class CaptureRulesSection;
class CaptureSwitch;
class DesktopEntries;
class HistoryDeletion;
class QVBoxLayout;
class SettingsButton;
class SymbolButton;
class SettingsToggle;
class ToneLabel;
class UserDefaults;

// The ignored applications as the list shows them: desktop-file ids and the one selected.
namespace IgnoredApps {
struct State {
    QStringList ids;
    std::optional<QString> selected;
    bool operator==(const State&) const = default;
};
// The stored list; the selection stays when still listed, else the first id.
State loaded(const QStringList& stored, const std::optional<QString>& selected);
// The chosen ids not listed yet are appended, then the list is sorted by character code; the last one
// appended is selected.
State added(const State& state, const QStringList& chosen);
// The selected id goes; the first remaining one is selected.
State removed(const State& state);
} // namespace IgnoredApps

// What the program keeps and who may see it: the pause, the sharing, preview, recognition and suggestion
// switches, the capture filters, the capture rules, the ignored applications and "Delete History".
class PrivacyPane : public QWidget {
    Q_OBJECT
public:
    // What the pane acts through, handed in by app. A null part leaves out the controls that need it.
    struct Parts {
        UserDefaults* defaults = nullptr;
        CaptureSwitch* capture = nullptr;
        // Text recognition was switched on (start a pass now) or off (stop the running pass, forget a queued one).
        std::function<void(bool on)> recognitionChanged;
        // Suggestions were switched off: the recorded pastes go.
        std::function<void()> clearPasteHistory;
        // The screen-sharing choice changed: open windows apply it.
        std::function<void()> screenSharingChanged;
        // The installed applications, offered by a chooser; null: none is offered.
        DesktopEntries* applications = nullptr;
        AppIconCache* icons = nullptr;
        HistoryDeletion* deletion = nullptr;
        CaptureRulesEditor* rules = nullptr;
    };

    explicit PrivacyPane(Parts parts, QWidget* parent = nullptr);

    // Reads the ignored applications again.
    void load();
    void removeSelectedApp();
    void addApps();
    void selectApp(const QString& id);
    const IgnoredApps::State& ignoredApps() const { return apps; }
    // The line beside "Delete History"; empty when hidden.
    QString deletedMessage() const;
    // The confirmed deletion (the alert's "Delete History").
    void deleteHistory();
    // Null when the controls were left out.
    SettingsToggle* pauseToggle() const { return pause; }
    SettingsButton* deleteButton() const { return deleteHistoryButton; }
    SymbolButton* removeButton() const { return removeApp; }
    SymbolButton* addButton() const { return addApp; }
    CaptureRulesSection* rules() const { return rulesSection; }

private:
    QWidget* makeIgnoredApps();
    QWidget* makeDeleteHistory();
    void readPause();
    void showApps();
    void showDeleted(const QString& message, int forMs);
    QString appName(const QString& id) const;

    Parts services;
    SettingsToggle* pause = nullptr;
    CaptureRulesSection* rulesSection = nullptr;
    IgnoredApps::State apps;
    QWidget* appRows = nullptr;
    QVBoxLayout* appRowsLayout = nullptr;
    ToneLabel* noApps = nullptr;
    SymbolButton* addApp = nullptr;
    SymbolButton* removeApp = nullptr;
    SettingsButton* deleteHistoryButton = nullptr;
    ToneLabel* deleted = nullptr;
    int deletedGeneration = 0;
};
