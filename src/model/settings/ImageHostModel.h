#pragma once

// Qt first: moc reads the standard library's configuration through it.
#include <QObject>

#include "core/ImageHostConfig.h"
#include "core/UploadRecord.h"
#include "model/settings/ImageHostSource.h"

#include <QList>
#include <QString>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>

// The Image Hosting pane's state and work: the form, kept in the keychain by Save, checked by Test Connection
// with a probe upload, removed whole; then what was uploaded to the form's bucket and its clean-up, three
// deletions at a time. Nothing is written until save, testConnection or removeConfiguration; a keychain that
// could not be read leaves the form unusable so nothing is saved over what it may hold. Answers of the source
// that come after this is gone are dropped. Main thread.
class ImageHostModel : public QObject {
    Q_OBJECT
public:
    static constexpr int cleanupWidth = 3;

    // `source` outlives this; null: nothing is read or written.
    explicit ImageHostModel(ImageHostSource* source, QObject* parent = nullptr);
    // Cancels a clean-up still running.
    ~ImageHostModel() override;

    // Reads the stored configuration (once), then the counts.
    void appear();

    const ImageHostConfig& config() const { return form; }
    // The form as typed; the counts follow a change of its bucket.
    void edit(const ImageHostConfig& config);
    // R2 fills an empty region with "auto".
    void chooseProvider(ImageHostProvider provider);

    void save();
    // Saves quietly, then probes.
    void testConnection();
    void removeConfiguration();
    // Deletes every upload to the form's bucket, or the one record; from a fresh read of the uploads.
    void cleanup(std::optional<UploadRecord> record);
    void cancelCleanup();
    // The question asked before `cleanup`.
    QString cleanupQuestion(const std::optional<UploadRecord>& record) const;

    bool isLoaded() const { return loaded; }
    bool isUnavailable() const { return unavailable; }
    // Loaded from a keychain that answered: the form may be edited and stored.
    bool isUsable() const { return loaded && !unavailable; }
    bool isValid() const { return form.validationProblems().isEmpty(); }
    bool isSaving() const { return saving; }
    bool isTesting() const { return testing; }
    bool isCleaningUp() const { return bool(run); }
    // The header's line: whether the form is ready.
    QString headerTitle() const;
    QString message() const { return statusMessage; }
    bool messageIsError() const { return error; }

    // What the buttons may do now.
    bool canTest() const { return isUsable() && !testing && !isCleaningUp(); }
    bool canRemove() const { return form.hasAnyValue(); }
    bool canCleanUp() const { return isUsable() && !testing && currentCount > 0 && isValid(); }
    bool canDeleteOne() const { return isUsable() && !testing && !isCleaningUp() && isValid(); }

    // Every bucket's uploads, counted.
    QString summaryText() const;
    int currentTargetCount() const { return currentCount; }
    // The uploads to the form's bucket that are not verified.
    QList<UploadRecord> attentionRecords() const { return attention; }
    int cleanupDone() const { return done; }
    int cleanupTotal() const { return total; }
    // "Deleting 2 of 5…" while a clean-up runs; empty otherwise.
    QString progressText() const;

Q_SIGNALS:
    // The stored configuration was read again (loaded, removed): the form shows it.
    void configChanged();
    // The uploads were read again.
    void uploadsChanged();
    // Anything else: flags, the message, the progress.
    void stateChanged();

private:
    struct Cleanup;
    void saveThen(bool announce, std::function<void(bool)> then);
    void startNextDeletion();
    void deletionEnded();
    void refreshUploadCounts();
    void countUploads();
    void setMessage(const QString& text, bool isError);

    ImageHostSource* source;
    ImageHostConfig form;
    QString lastTarget;
    bool loaded = false;
    bool loading = false;
    bool unavailable = false;
    bool testing = false;
    bool saving = false;
    QString statusMessage;
    bool error = false;
    ImageHostSource::Uploads stats;
    int currentCount = 0;
    QList<UploadRecord> attention;
    int countsGeneration = 0;
    std::shared_ptr<Cleanup> run;
    int done = 0;
    int total = 0;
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
// Each "%d" in turn takes the next number.
QString numbered(QString text, std::initializer_list<qint64> numbers);
} // namespace ImageHostTexts
