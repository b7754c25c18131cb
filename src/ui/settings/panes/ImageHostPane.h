#pragma once

// Qt first: moc reads the standard library's configuration through it.
#include <QWidget>

#include "core/ImageHostConfig.h"
#include "core/UploadRecord.h"
#include "model/settings/ImageHostModel.h"

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QVBoxLayout;
class SettingsButton;
class SettingsSegmentedChoice;
class ToneLabel;

// The Image Hosting pane: the image host model's form, buttons, uploads and clean-up, on screen. The model
// holds the state and does the work; the pane asks before a removal or a clean-up.
class ImageHostPane : public QWidget {
    Q_OBJECT
public:
    // What the pane acts through, handed in by app.
    struct Parts {
        ImageHostSource* source = nullptr;
    };

    explicit ImageHostPane(Parts parts, QWidget* parent = nullptr);

    ImageHostModel& model() { return state; }
    // Asks first.
    void requestRemove();
    void requestCleanup(std::optional<UploadRecord> record);

protected:
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void showUploads();
    void showConfig();
    void formEdited();
    void showState();

    ImageHostModel state;
    bool showingConfig = false;
    QWidget* keychainNotice = nullptr;
    QWidget* keychainGap = nullptr;
    QLabel* keychainSymbol = nullptr;

    QWidget* formArea = nullptr;
    ToneLabel* title = nullptr;
    QComboBox* provider = nullptr;
    QLineEdit* endpoint = nullptr;
    QLineEdit* region = nullptr;
    QLineEdit* bucket = nullptr;
    QLineEdit* accessKey = nullptr;
    QLineEdit* secretKey = nullptr;
    QLineEdit* sessionToken = nullptr;
    QLineEdit* prefix = nullptr;
    QLineEdit* publicBase = nullptr;
    SettingsSegmentedChoice* linkFormat = nullptr;
    SettingsButton* saveButton = nullptr;
    SettingsButton* test = nullptr;
    SettingsButton* remove = nullptr;
    QLabel* probing = nullptr;
    ToneLabel* status = nullptr;
    ToneLabel* summary = nullptr;
    SettingsButton* cleanUp = nullptr;
    SettingsButton* cancel = nullptr;
    QLabel* attentionTitle = nullptr;
    QWidget* attentionBox = nullptr;
    QVBoxLayout* attentionRows = nullptr;
    QProgressBar* progress = nullptr;
    ToneLabel* progressLine = nullptr;
};
