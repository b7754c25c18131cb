#pragma once

// Qt first: moc reads the standard library's configuration through it.
#include <QWidget>

#include <QAbstractButton>
#include <QLabel>
#include <functional>
#include <optional>

class Autostart;
class DataFolder;
class DataFolderModel;
class NotificationCenter;
class QComboBox;
class QProgressBar;
class Scheduler;
class Workspace;
class SettingsButton;
class SyncControl;
class SyncServerSource;
class SettingsSegmentedChoice;
class SettingsRow;
class SettingsToggle;
class ToneLabel;
class UserDefaults;

// The General pane's content: delivery, look, the tray and login, the data section and cloud sync.
// Every control writes its key at once and follows changes of it made elsewhere.
class GeneralPane : public QWidget {
    Q_OBJECT
public:
    // What the pane reaches beyond the settings; app fills it. Empty functions and null pointers leave out
    // the rows that need them, so no control is shown that does nothing.
    struct Parts {
        UserDefaults* defaults = nullptr;
        Autostart* autostart = nullptr;
        // Places the panel again and updates an open preview after a change of its position or card size.
        std::function<void()> layoutChanged;
        // A key is assigned to open the panel and the desktop took it.
        std::function<bool()> hasActivationShortcut;
        // Cloud sync; null leaves its section out.
        SyncControl* sync = nullptr;
        // The sync server's settings; null leaves out the Sync Server… button.
        SyncServerSource* syncServer = nullptr;
        // The history's folder; null leaves out the storage rows and the data buttons.
        DataFolder* data = nullptr;
        // Tells of a changed write failure of the store (captureStateChanged).
        NotificationCenter* notifications = nullptr;
        // Shows the data folder, a new backup or restored folder; null: not shown.
        Workspace* workspace = nullptr;
        // Keeps the sync status's relative time current while the pane is shown; null: the event loop's.
        Scheduler* scheduler = nullptr;
    };

    // The sync status is read again this often while the pane is shown: its "N seconds ago" moves on.
    static constexpr double syncStatusSeconds = 1;

    explicit GeneralPane(Parts parts, QWidget* parent = nullptr);
    ~GeneralPane() override;

    SettingsRow* pasteRow() const { return paste; }
    SettingsSegmentedChoice* pasteChoice() const { return pasteSegments; }
    SettingsToggle* plainTextToggle() const { return plainText; }
    QComboBox* positionPicker() const { return position; }
    QComboBox* densityPicker() const { return density; }
    QComboBox* headerStylePicker() const { return headerStyle; }
    QComboBox* languagePicker() const { return languages; }
    SettingsToggle* soundToggle() const { return sound; }
    SettingsToggle* trayToggle() const { return tray; }
    // Null without a login service.
    SettingsToggle* loginToggle() const { return login; }
    // The reason the last change of the login item failed; hidden otherwise.
    ToneLabel* loginMessage() const { return loginError; }
    QComboBox* retentionPicker() const { return retention; }
    QComboBox* warningPicker() const { return warning; }
    // The storage failure banner, shown while the store records a failed write.
    QWidget* failureBanner() const { return banner; }
    // The measured size; empty while measuring or after a failed measurement.
    QLabel* sizeLabel() const { return sizeText; }
    // Shown while the size is above the warning threshold.
    QWidget* sizeWarning() const { return sizeWarn; }
    QAbstractButton* measureButton() const { return measure; }
    QAbstractButton* revealButton() const { return reveal; }
    QList<SettingsButton*> dataButtons() const { return archiveButtons; }
    // The result line of export, backup, restore and measuring; hidden until there is one.
    ToneLabel* dataMessage() const { return dataResult; }
    // The data section's work; null without a data folder.
    DataFolderModel* dataFolder() const { return data; }
    // Ask where, then hand the work to the data folder's model.
    void exportHistory();
    void archiveHistory(bool restore);

    // Null without sync.
    SettingsToggle* syncToggle() const { return syncSwitch; }
    // Hidden while sync is off, unless it holds the Sync Server… button.
    QWidget* syncButtonRow() const { return syncButtons; }
    // Null without a sync server source.
    SettingsButton* syncServerButton() const { return serverButton; }
    // Opens the Sync Server dialog (window-modal, not waited for); the open one when it is already open.
    void openSyncServer();
    // "Sync Now", or "Reconnect" while a new account waits for approval.
    SettingsButton* syncButton() const { return syncAction; }

    // The values the Keep History picker offers for a stored value: the five choices, and the stored
    // one after them when it is none of them.
    static QList<qint64> retentionChoices(qint64 stored);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* buildDeliverySection();
    QWidget* buildAppearanceSection();
    QWidget* buildGeneralSection();
    QWidget* buildDataSection();
    QWidget* buildSyncSection();
    void readSync();
    void showSyncStatus();
    // Reads the sync status again in a while, and so on while the pane is shown.
    void tickSyncStatus();
    void stopSyncStatus();
    void pressSyncButton();
    void readTray();
    void flipTray(bool on);
    void flipLogin(bool on);
    void readLogin();
    void showData();

    Parts parts;
    DataFolderModel* data = nullptr;
    SettingsRow* paste = nullptr;
    SettingsSegmentedChoice* pasteSegments = nullptr;
    SettingsToggle* plainText = nullptr;
    QComboBox* position = nullptr;
    QComboBox* density = nullptr;
    QComboBox* headerStyle = nullptr;
    QComboBox* languages = nullptr;
    SettingsToggle* sound = nullptr;
    SettingsToggle* tray = nullptr;
    SettingsToggle* login = nullptr;
    ToneLabel* loginError = nullptr;
    QComboBox* retention = nullptr;
    QComboBox* warning = nullptr;
    QWidget* banner = nullptr;
    QLabel* sizeText = nullptr;
    QLabel* sizeWarn = nullptr;
    QProgressBar* sizeBusy = nullptr;
    QAbstractButton* measure = nullptr;
    QAbstractButton* reveal = nullptr;
    QList<SettingsButton*> archiveButtons;
    QProgressBar* archiveBusy = nullptr;
    ToneLabel* dataResult = nullptr;
    SettingsToggle* syncSwitch = nullptr;
    QWidget* syncButtons = nullptr;
    SettingsButton* syncAction = nullptr;
    SettingsButton* serverButton = nullptr;
    quint64 syncTick = 0; // the pending re-read of the sync status; 0: none
};
