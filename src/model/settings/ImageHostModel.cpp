/*
 * Holds the image host form and does the work behind it by asking the source to load, save, probe,
 * clear, list uploads and remove objects. The first appear() loads the stored configuration; until
 * it has been read, saving and removing are refused. Answers arrive in callbacks that check a
 * QPointer first, so a late one finds the model gone and stops. A connection test saves before it
 * probes. A clean-up keeps several deletions going, each answer starting the next until the last
 * one ends the run.
 */
#include "model/settings/ImageHostModel.h"

#include "core/L10n.h"

#include <QLocale>
#include <QPointer>

namespace ImageHostTexts {

// Each "%d" in turn takes the next number.
QString numbered(QString text, std::initializer_list<qint64> numbers) {
    // "Deleting %d of %d…" with 2 and 5 becomes "Deleting 2 of 5…". Searching from the start is
    // enough, as inserted digits never form a new "%d". Surplus numbers are ignored and surplus
    // places stay as they are.
    for (const qint64 n : numbers) {
        const qsizetype at = text.indexOf(QStringLiteral("%d"));
        if (at < 0)
            break;
        text.replace(at, 2, QString::number(n));
    }
    return text;
}

// Decimal units as file sizes are written: whole kilobytes, megabytes to one place, gigabytes to two;
// a trailing zero is dropped.
QString byteCount(qint64 bytes) {
    if (bytes < 1000)
        return numbered(L10n::t("%d bytes"), {bytes});
    const struct {
        double scale;
        const char* unit;
        int places;
    } units[] = {{1e3, "KB", 0}, {1e6, "MB", 1}, {1e9, "GB", 2}, {1e12, "TB", 2}};
    int i = 0;
    // Moves up a unit slightly early, so rounding never shows "1000 KB": 999,499 bytes give "999
    // KB", while 999,500 give "1 MB". The bound of 3 keeps `i + 1` inside the table.
    while (i < 3 && double(bytes) >= units[i + 1].scale * 0.9995)
        ++i;
    QString number = QLocale().toString(double(bytes) / units[i].scale, 'f', units[i].places);
    const QString point = QLocale().decimalPoint();
    // Only for units with decimals, or "500 KB" would shrink to "5 KB". 2,000,000 bytes go from
    // "2.0" through "2." to "2 MB", and the point removed is the locale's own.
    if (units[i].places > 0) {
        while (number.endsWith(u'0'))
            number.chop(1);
        if (number.endsWith(point))
            number.chop(point.size());
    }
    return number + u' ' + QString::fromLatin1(units[i].unit);
}

QString summary(int count, qint64 bytes) {
    const QString images = count == 1 ? L10n::t("1 image") : numbered(L10n::t("%d images"), {count});
    const QString size = bytes == 0 ? QStringLiteral("0 KB") : byteCount(bytes);
    return images + QStringLiteral(" · ") + size;
}

ProviderHints hints(ImageHostProvider provider) {
    const QString experimental = L10n::t("Experimental: OSS and COS are accessed through their S3-compatible API. Run Test "
                                    "Connection before relying on them.");
    // Each result lists an endpoint, a note, a region and a public address, in that order. The
    // custom provider leaves the switch and takes the general S3 values below it.
    switch (provider) {
    case ImageHostProvider::r2:
        return {QStringLiteral("https://<account-id>.r2.cloudflarestorage.com"),
                L10n::t("An R2 bucket needs its public r2.dev domain or a custom domain before links open."),
                QStringLiteral("auto"), QStringLiteral("https://pub-xxxxxxxxxxxxxxxx.r2.dev")};
    case ImageHostProvider::oss:
        return {QStringLiteral("https://oss-cn-hangzhou.aliyuncs.com"), experimental, QStringLiteral("cn-hangzhou"),
                QStringLiteral("https://<bucket>.oss-cn-hangzhou.aliyuncs.com")};
    case ImageHostProvider::cos:
        return {QStringLiteral("https://cos.ap-guangzhou.myqcloud.com"), experimental, QStringLiteral("ap-guangzhou"),
                QStringLiteral("https://<bucket>.cos.ap-guangzhou.myqcloud.com")};
    case ImageHostProvider::minio:
        return {QStringLiteral("https://minio.example.com:9000"), QString(), QStringLiteral("us-east-1"),
                QStringLiteral("https://<endpoint>/<bucket>")};
    case ImageHostProvider::custom:
        break;
    }
    return {QStringLiteral("https://s3.example.com"), QString(), QStringLiteral("us-east-1"),
            QStringLiteral("https://<endpoint>/<bucket>")};
}

// Works on a copy. A region already typed survives the change of provider, and an "auto" filled in
// for R2 stays when another provider is chosen later.
ImageHostConfig withProvider(const ImageHostConfig& config, ImageHostProvider provider) {
    ImageHostConfig next = config;
    next.provider = provider;
    // Untrimmed on purpose: a region of spaces was typed.
    if (provider == ImageHostProvider::r2 && next.region.isEmpty())
        next.region = QStringLiteral("auto");
    return next;
}

// Cancelling is tested first, so a stopped run is not an error even with failures. With 3 deleted
// and 2 failed, a cancelled run mentions only the 3, and a finished one reads "Deleted 3 · Failed
// 2" as an error.
std::pair<QString, bool> cleanupResult(int deleted, int failed, bool cancelled) {
    const QString done = L10n::t("Deleted") + u' ' + QString::number(deleted);
    if (cancelled)
        return {L10n::t("Cleanup cancelled") + QStringLiteral(" · ") + done, false};
    if (failed > 0)
        return {done + QStringLiteral(" · ") + L10n::t("Failed") + u' ' + QString::number(failed), true};
    return {done, false};
}

} // namespace ImageHostTexts

// One running clean-up: its fixed list and configuration, the counters and the flag that stops it.
struct ImageHostModel::Cleanup {
    QList<UploadRecord> records;
    ImageHostConfig config;
    // Shared with every deletion of the run, so one cancel reaches those already under way.
    std::shared_ptr<CancelFlag> cancel = std::make_shared<CancelFlag>();
    // Index of the first record not yet handed out.
    qsizetype next = 0;
    int inFlight = 0;
    int deleted = 0;
    int failed = 0;
};

ImageHostModel::ImageHostModel(ImageHostSource* source, QObject* parent) : QObject(parent), source(source) {}

ImageHostModel::~ImageHostModel() {
    cancelCleanup();
}

void ImageHostModel::appear() {
    if (!source)
        return;
    // Loads once; later calls, and calls during the load, only read the upload counts again.
    if (!loaded && !loading) {
        loading = true;
        Q_EMIT stateChanged();
        QPointer<ImageHostModel> self(this);
        source->load([self](const ImageHostSource::Loaded& result) {
            if (!self)
                return;
            self->loading = false;
            // Set even when the keychain could not be read, so appear() does not load again.
            // `unavailable` then keeps a save from overwriting what is stored.
            self->loaded = true;
            self->unavailable = !result.readable;
            self->form = result.config;
            self->lastTarget = self->form.target();
            Q_EMIT self->configChanged();
            if (self->unavailable)
                self->setMessage(L10n::t("The keychain could not be read"), true);
            self->refreshUploadCounts();
        });
        return;
    }
    refreshUploadCounts();
}

void ImageHostModel::edit(const ImageHostConfig& config) {
    form = config;
    // The counts are those of the bucket typed, saved or not.
    if (form.target() != lastTarget) {
        lastTarget = form.target();
        refreshUploadCounts();
    }
    Q_EMIT stateChanged();
}

void ImageHostModel::chooseProvider(ImageHostProvider provider) {
    edit(ImageHostTexts::withProvider(form, provider));
    // edit() emits only stateChanged, but here the provider, and perhaps the region, was set by
    // the model.
    Q_EMIT configChanged();
}

QString ImageHostModel::headerTitle() const {
    return isValid() ? L10n::t("Ready to upload") : L10n::t("Use your own storage bucket");
}

QString ImageHostModel::summaryText() const {
    return ImageHostTexts::summary(stats.count, stats.bytes);
}

QString ImageHostModel::progressText() const {
    return run ? ImageHostTexts::numbered(L10n::t("Deleting %d of %d…"), {done, total}) : QString();
}

void ImageHostModel::setMessage(const QString& text, bool isError) {
    statusMessage = text;
    error = isError;
    Q_EMIT stateChanged();
}

void ImageHostModel::refreshUploadCounts() {
    if (!source)
        return;
    // Numbers each read so that only the newest answer counts: if reads 1 and 2 overlap, the
    // answer to 1 is dropped even when it comes last.
    const int generation = ++countsGeneration;
    QPointer<ImageHostModel> self(this);
    source->uploads([self, generation](const ImageHostSource::Uploads& uploads) {
        if (!self || generation != self->countsGeneration)
            return; // a later read is on its way
        self->stats = uploads;
        self->countUploads();
    });
}

void ImageHostModel::countUploads() {
    // Matches against the form as it is when the answer arrives. Records of other targets are
    // skipped here but remain in `stats`.
    const QString target = form.target();
    currentCount = 0;
    attention.clear();
    for (const UploadRecord& record : std::as_const(stats.records)) {
        if (record.target != target)
            continue;
        ++currentCount;
        if (record.state != UploadObjectState::verified)
            attention.append(record);
    }
    Q_EMIT uploadsChanged();
}

void ImageHostModel::save() {
    saveThen(true, {});
}

// `then` may be empty. It gets false at once when the save is refused, otherwise the outcome of
// the store, and is not called if the model is gone by then.
void ImageHostModel::saveThen(bool announce, std::function<void(bool)> then) {
    const QStringList problems = form.validationProblems();
    if (unavailable || !loaded || !source) {
        if (then)
            then(false);
        return; // nothing is written over a configuration we could not read
    }
    if (!problems.isEmpty()) {
        setMessage(problems.first(), true);
        if (then)
            then(false);
        return;
    }
    saving = true;
    Q_EMIT stateChanged();
    QPointer<ImageHostModel> self(this);
    source->save(form, [self, announce, then](bool stored) {
        if (!self)
            return;
        self->saving = false;
        if (stored) {
            self->refreshUploadCounts();
            if (announce)
                self->setMessage(L10n::t("Saved"), false);
        } else {
            self->setMessage(L10n::t("Could not save the secret key in the keychain."), true);
        }
        Q_EMIT self->stateChanged();
        // Called last, so a probe that follows starts with `saving` already cleared.
        if (then)
            then(stored);
    });
}

void ImageHostModel::testConnection() {
    if (testing || !source)
        return;
    if (const QStringList problems = form.validationProblems(); !problems.isEmpty()) {
        setMessage(problems.first(), true);
        return;
    }
    // Testing from the start, so a second test cannot start while the save runs.
    testing = true;
    Q_EMIT stateChanged();
    QPointer<ImageHostModel> self(this);
    // Saved without the "Saved" message, since the test reports its own result.
    saveThen(false, [self](bool stored) {
        if (!self)
            return;
        if (!stored) {
            // Each way out of the test must clear this flag, or later tests and clean-ups would be
            // refused.
            self->testing = false;
            Q_EMIT self->stateChanged();
            return; // the save's message stands
        }
        self->setMessage(QString(), false);
        self->source->probe(self->form, [self](const ImageHostSource::ProbeOutcome& outcome) {
            if (!self)
                return;
            self->testing = false;
            if (outcome.connected)
                self->setMessage(L10n::t("Connected") + QStringLiteral(" · ↑ ") +
                                     QString::number(outcome.uploadMilliseconds) + QStringLiteral(" ms") +
                                     QStringLiteral(" · ↓ ") + QString::number(outcome.readMilliseconds) +
                                     QStringLiteral(" ms"),
                                 false);
            else
                self->setMessage(outcome.failure, true);
            self->refreshUploadCounts();
        });
    });
}

void ImageHostModel::removeConfiguration() {
    if (!loaded || unavailable || !source)
        return;
    cancelCleanup();
    QPointer<ImageHostModel> self(this);
    source->clear([self](bool cleared) {
        if (!self)
            return;
        // Loads again even after a failed clear, so the form shows what is really left in the
        // store.
        self->source->load([self, cleared](const ImageHostSource::Loaded& result) {
            if (!self)
                return;
            self->unavailable = !result.readable;
            self->form = result.config;
            self->lastTarget = self->form.target();
            Q_EMIT self->configChanged();
            self->refreshUploadCounts();
            self->setMessage(cleared ? L10n::t("Configuration removed")
                                     : L10n::t("Could not remove all stored keys from the keychain."),
                             !cleared);
        });
    });
}

// Asks about one image for a single record, otherwise about the number last counted for the form's
// target. cleanup() reads the records again, so the number deleted can differ.
QString ImageHostModel::cleanupQuestion(const std::optional<UploadRecord>& record) const {
    QString text = ImageHostTexts::numbered(
        L10n::t("This removes %d images from the current bucket. Links already shared will stop working."),
        {record ? 1 : currentCount});
    if (record)
        text += u'\n' + record->objectKey;
    return text;
}

void ImageHostModel::cleanup(std::optional<UploadRecord> record) {
    if (run || testing || !isValid() || !source)
        return;
    // From a fresh read: a record removed meanwhile is simply not there.
    QPointer<ImageHostModel> self(this);
    // Copied before the read, so the list and the deletions concern the same bucket even if the
    // form is edited meanwhile.
    const ImageHostConfig config = form;
    source->uploads([self, record, config](const ImageHostSource::Uploads& uploads) {
        // Checked again because another clean-up or a test may have begun during the read.
        if (!self || self->run || self->testing)
            return;
        auto fresh = std::make_shared<Cleanup>();
        fresh->config = config;
        const QString target = config.target();
        for (const UploadRecord& r : uploads.records)
            if (r.target == target && (!record || r.id == record->id))
                fresh->records.append(r);
        if (fresh->records.isEmpty())
            return;
        self->statusMessage.clear();
        self->done = 0;
        self->total = int(fresh->records.size());
        // Must be set before the loop, as startNextDeletion() takes its records from `run`.
        self->run = fresh;
        for (int i = 0; i < cleanupWidth && fresh->next < fresh->records.size(); ++i)
            self->startNextDeletion();
        Q_EMIT self->stateChanged();
    });
}

void ImageHostModel::startNextDeletion() {
    const std::shared_ptr<Cleanup> current = run;
    // Needs an active run with a record left. Advancing `next` here claims the record, so no other
    // call takes it.
    const UploadRecord record = current->records.at(current->next++);
    ++current->inFlight;
    QPointer<ImageHostModel> self(this);
    source->remove(record, current->config, current->cancel, [self, current](bool deleted) {
        // The counters belong to the run, which the callback keeps alive, so they can be updated
        // even when the model is gone.
        --current->inFlight;
        (deleted ? current->deleted : current->failed) += 1;
        if (!self || self->run != current)
            return;
        self->deletionEnded();
    });
}

// Replaces the finished deletion with the next record and ends the run when none is in flight.
// With 3 records and two at a time, the first answer starts the third record, the second leaves
// one in flight, and the third ends the run.
void ImageHostModel::deletionEnded() {
    const std::shared_ptr<Cleanup> current = run;
    done = current->deleted + current->failed;
    const bool cancelled = current->cancel->isCancelled();
    // Skips the records not yet started; those in flight are still awaited and counted.
    if (cancelled)
        current->next = current->records.size();
    else if (current->next < current->records.size())
        startNextDeletion();
    if (current->inFlight > 0) {
        Q_EMIT stateChanged();
        return;
    }
    // Released before the message goes out, so listeners to its signal find no run and an empty
    // progress text. `current` keeps the counters for the result.
    run.reset();
    refreshUploadCounts();
    const auto [text, isError] = ImageHostTexts::cleanupResult(current->deleted, current->failed, cancelled);
    setMessage(text, isError);
}

// Only raises the flag; the run stays active until its outstanding deletions have answered.
void ImageHostModel::cancelCleanup() {
    if (run)
        run->cancel->cancel();
}
