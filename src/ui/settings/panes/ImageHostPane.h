#pragma once

// Qt first: moc reads the standard library's configuration through it.
#include <QWidget>

#include "core/ImageHostConfig.h"
#include "core/UploadRecord.h"
#include "model/settings/ImageHostSource.h"
#include "ui/settings/SettingsPage.h"

#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QVBoxLayout;
class SettingsButton;
class SettingsSegmentedChoice;
class ToneLabel;

// What the pane acts through, handed in by app.
struct ImageHostServices {
    ImageHostSource* source = nullptr;
    // The confirmations; replaced by tests. `text` is the whole message.
    std::function<bool(QWidget* parent)> confirmRemove;
    std::function<bool(QWidget* parent, const QString& text)> confirmCleanup;
};

namespace ImageHostTexts {
QString byteCount(qint64 bytes);
// "3 images · 1.2 MB"; "0 KB" for no bytes.
QString summary(int count, qint64 bytes);
// The provider's placeholders and the endpoint's hint (empty: none).
struct ProviderHints {
    QString endpoint;
    QString endpointHint;
    QString region;
    QString publicBase;
};
ProviderHints hints(ImageHostProvider provider);
// The configuration after the user picked a provider: R2 fills an empty region with "auto".
ImageHostConfig withProvider(const ImageHostConfig& config, ImageHostProvider provider);
// The clean-up's closing line and whether it is an error.
std::pair<QString, bool> cleanupResult(int deleted, int failed, bool cancelled);
} // namespace ImageHostTexts

// The S3-compatible bucket images are uploaded to: the form, kept in the keychain by Save, checked by Test
// Connection with a probe upload, removed whole; then what was uploaded and its clean-up, three deletions at a
// time. Nothing is written until Save, Test Connection or Remove; a keychain that could not be read leaves the
// form disabled so nothing is saved over what it may hold.
class ImageHostPane : public QWidget {
    Q_OBJECT
public:
    static constexpr int cleanupWidth = 3;

    explicit ImageHostPane(ImageHostServices services, QWidget* parent = nullptr);
    ~ImageHostPane() override;

    // Reads the stored configuration (once per pane), then the counts.
    void appear();
    const ImageHostConfig& config() const { return form; }
    // Shows the configuration in the form as if typed.
    void edit(const ImageHostConfig& config);
    void chooseProvider(ImageHostProvider provider);

    void save();
    void testConnection();
    // Asks first.
    void requestRemove();
    void requestCleanup(std::optional<UploadRecord> record);
    void cancelCleanup();

    // What is on screen, for tests and snapshots.
    bool isLoaded() const { return loaded; }
    bool isUnavailable() const { return unavailable; }
    QString headerTitle() const;
    QString message() const;
    bool messageIsError() const { return error; }
    bool isTesting() const { return testing; }
    bool isCleaningUp() const { return bool(cleanupRun); }
    QString summaryText() const;
    QString progressText() const;
    int currentTargetCount() const { return currentCount; }
    QList<UploadRecord> attentionRecords() const { return attention; }
    bool removeShown() const;
    SettingsButton* testButton() const { return test; }
    SettingsButton* cleanupButton() const { return cleanUp; }
    QLineEdit* field(const QString& name) const;

protected:
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Cleanup;
    void saveThen(bool announce, std::function<void(bool)> then);
    void removeConfiguration();
    void cleanup(std::optional<UploadRecord> record);
    void startNextDeletion();
    void deletionEnded(bool deleted);
    void refreshUploadCounts();
    void showUploads();
    void showConfig();
    void formEdited();
    void showState();
    void setMessage(const QString& text, bool isError);

    ImageHostServices services;
    ImageHostConfig form;
    QString lastTarget;
    bool loaded = false;
    bool loading = false;
    bool unavailable = false;
    QWidget* keychainNotice = nullptr;
    QWidget* keychainGap = nullptr;
    QLabel* keychainSymbol = nullptr;
    bool testing = false;
    bool saving = false;
    bool showingConfig = false;
    QString statusMessage;
    bool error = false;
    ImageHostSource::Uploads stats;
    int currentCount = 0;
    QList<UploadRecord> attention;
    int countsGeneration = 0;
    std::shared_ptr<Cleanup> cleanupRun;
    int cleanupDone = 0;
    int cleanupTotal = 0;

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

class ImageHostPage : public SettingsPage {
public:
    explicit ImageHostPage(ImageHostServices services) : services(std::move(services)) {}
    QString title() const override;
    QString symbol() const override;
    QWidget* create() override;

private:
    ImageHostServices services;
};
