/*
 * Carries one clipboard snapshot to at most one stored clip. The steps try its contents in a fixed
 * order, files, image, fallback image, rich text, address and plain text, and a step that yields
 * nothing hands the same job to the next. Slow work runs on the capture pool and its continuation
 * comes back to this object's thread to choose what follows. A built clip passes through insert,
 * which asks the capture rules, and then store, which checks that capture may still commit before
 * it writes. A path ends by calling the job's finish, which reports back to the caller.
 */
#include "capture/ClipboardCapture.h"
#include "core/Futures.h"

#include "capture/CaptureRulesStore.h"
#include "capture/LinkOffer.h"
#include "core/ColorValue.h"
#include "core/Diagnostics.h"
#include "core/FileProbe.h"
#include "core/InputLimits.h"
#include "core/NotificationCenter.h"
#include "core/UnicodeText.h"
#include "core/UserDefaults.h"
#include "core/store/Database.h"
#include "media/FilePreview.h"
#include "media/MediaFiles.h"
#include "platform/Pasteboard.h"
#include "platform/SoundPlayer.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent/qtconcurrenttask.h>

#include <stdexcept>

namespace {

// Detached work of capture: ahead of clean-up in the capture pool's queue.
template <typename F> auto runUserInitiated(F&& work) {
    // Handed over on the main thread, where the capture's steps attach their continuations.
    return Futures::relay(QtConcurrent::task(std::forward<F>(work))
                              .onThreadPool(ClipboardCapture::pool())
                              .withPriority(MediaFiles::userInitiatedPriority)
                              .spawn());
}

void runUtility(std::function<void()> work) {
    ClipboardCapture::pool().start(std::move(work), MediaFiles::utilityPriority);
}

// The answer goes to the store with the clip and also turns off link previews, so a concealed
// address is not fetched.
bool isConcealed(const ClipboardSnapshot& snapshot) {
    return snapshot.types.contains(PasteboardTypes::concealed);
}

// Store failures reach the store's write-failure state as exceptions; `kept`, when given, keeps the message.
BlobStore::WriteFailure reportTo(Database& database, std::shared_ptr<QString> kept = {}) {
    // The returned function holds the database by reference and is called on pool threads, so the
    // database must outlive pending captures.
    return [&database, kept](const QString& message) {
        if (kept)
            *kept = message;
        database.reportWriteFailure(std::runtime_error(message.toStdString()));
    };
}

QString tooLargeText(qint64 bytes, bool atLeast) {
    return QStringLiteral("Copy not stored: its text is %1%2 bytes, over the limit of %3 bytes")
        .arg(atLeast ? QStringLiteral("at least ") : QString())
        .arg(bytes)
        .arg(InputLimits::maxTextBytes);
}

// Fills what does not depend on the kind of clip; the caller adds kind, text, fingerprint and
// blob. The time is that of the copy, not of the insert, so slow image or file work does not make
// a clip look newer.
ClipItem baseClip(const ClipboardSnapshot& snapshot, const QString& uuid) {
    ClipItem clip;
    clip.createdAt = snapshot.capturedAt;
    clip.sourceBundleID = snapshot.source.bundleID;
    clip.sourceAppName = snapshot.source.name;
    clip.uuid = uuid;
    return clip;
}

std::optional<QUrl> parsedURL(const QString& trimmed) {
    const QUrl url(trimmed, QUrl::StrictMode);
    // A scheme is required because a relative reference is valid to QUrl: "notes/today" parses but
    // has no scheme and is no address here.
    if (!url.isValid() || url.scheme().isEmpty())
        return std::nullopt;
    return url;
}

void moveIntoPinboard(Database& database, qint64 id, const RuleDecision& decision) {
    // An id of 0 means the insert stored nothing, so there is no clip to move.
    if (id == 0 || decision.kind != RuleDecision::Kind::routeToPinboard)
        return;
    const auto board = database.pinboard(decision.pinboardUUID);
    if (!board)
        return; // an unknown pinboard leaves the clip in the history
    try {
        database.moveClips({id}, board->id);
    } catch (const std::exception&) {
        // The store rolled the move back; the clip stays in the history.
    }
}

} // namespace

// One capture from snapshot to stored clip.
struct ClipboardCapture::Job {
    // Watched, not owned: if the monitor is destroyed while work is on the pool, canCommit turns
    // false and the copy is not stored.
    QPointer<ClipboardMonitor> monitor;
    ClipboardSnapshot snapshot;
    CaptureSession session;
    std::function<void()> done;
    QString uuid;
    // Plain pointers taken from the monitor. The job's steps use them without a check, so both
    // must outlive the jobs that are still running.
    UserDefaults* defaults = nullptr;
    NotificationCenter* notifications = nullptr;
    bool finished = false;
    // The store's own error when a blob of this copy could not be written; written on the pool before the
    // future that hands the job back to the main thread ends.
    std::shared_ptr<QString> storageError = std::make_shared<QString>();

    bool canCommit() const { return monitor && monitor->canCommit(snapshot, session); }
    // Must be reached on every way out, or the caller is never told that this copy is done. The
    // flag is set before the call, so a second finish, even from inside done, has no effect.
    void finish() {
        if (finished)
            return;
        finished = true;
        if (done)
            done();
    }
};

// What the store work of one insert gives back to the main thread.
struct ClipboardCapture::Stored {
    InsertResult result;
    // Filled only when a link preview is wanted; otherwise the extra read is saved.
    std::optional<ClipItem> readBack;
};

ClipboardCapture::ClipboardCapture(Database& database, QObject* parent) : QObject(parent), db(database) {}

QThreadPool& ClipboardCapture::pool() {
    static QThreadPool* p = [] {
        auto* created = new QThreadPool; // lives as long as the process: late clean-up may still run on it
        created->setMaxThreadCount(poolThreads);
        created->setObjectName(QStringLiteral("capture"));
        return created;
    }();
    return *p;
}

ClipboardCapture::~ClipboardCapture() = default;

// ---- Classification helpers ----

bool ClipboardCapture::isLinkText(const QString& untrimmed) {
    // Tested before trimming: spaces around an address are accepted, but an address followed by a
    // line break stays plain text.
    if (untrimmed.contains('\n') || untrimmed.contains('\r'))
        return false;
    const auto url = parsedURL(UnicodeText::trimmed(untrimmed));
    if (!url)
        return false;
    const QString scheme = url->scheme().toLower();
    // The list matters because a word before a colon can parse as a scheme: "note:milk" has the
    // scheme note and stays text.
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto") ||
           scheme == QLatin1String("tel");
}

bool ClipboardCapture::isFetchableLink(const QUrl& url) {
    // Narrower than isLinkText: mail and telephone links are stored as links but have no page to
    // fetch a preview from.
    const QString scheme = url.scheme().toLower();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

std::optional<ClipItem> ClipboardCapture::classifyPlainText(const QString& text) {
    const QString trimmed = UnicodeText::trimmed(text);
    if (trimmed.isEmpty())
        return std::nullopt;
    // The limit counts UTF-8 bytes, not QString units: a text of 1,000 euro signs has 1,000 units
    // but 3,000 bytes.
    if (InputLimits::exceedsUtf8Bytes(text, InputLimits::maxTextBytes))
        return std::nullopt;
    ClipItem clip;
    // A link is stored trimmed while text keeps its white space. The fingerprint is taken from the
    // stored form, so a link copied with and without surrounding spaces gives the same one.
    if (isLinkText(text)) {
        clip.kind = ClipKind::link;
        clip.text = trimmed;
    } else {
        clip.kind = ClipKind::text;
        clip.text = text;
        clip.meta = ColorValue::metaForText(true, text);
    }
    clip.fingerprint = Fingerprint::text(clip.text);
    return clip;
}

// ---- Off-main helpers ----

QFuture<BlobStore::ImageIngest> ClipboardCapture::prepareImage(const QByteArray& data, const QString& uuid,
                                                                 Database& database,
                                                                 std::shared_ptr<QString> storageError) {
    Database* store = &database;
    return runUserInitiated([data, uuid, store, storageError] {
        return BlobStore::ingestImage(
            data, uuid, store->blobsPath(), store->thumbsPath(),
            [store](const QString& fingerprint) { return store->clipExists(fingerprint); },
            reportTo(*store, storageError));
    });
}

QFuture<std::optional<QByteArray>> ClipboardCapture::encodePNGOffMain(const QByteArray& imageBytes) {
    return runUserInitiated([imageBytes] {
        return FilePreview::isPdfData(imageBytes) ? pngOfPdfPage(imageBytes) : BlobStore::pngFromImageBytes(imageBytes);
    });
}

std::optional<QByteArray> ClipboardCapture::pngOfPdfPage(const QByteArray& pdf) {
    // The file preview's renderer, with its limits: a child process killed past its time or memory.
    const QImage page = FilePreview::pdfFirstPageOfData(pdf, pdfPageSide);
    if (page.isNull()) {
        Diagnostics::log(QStringLiteral("Image not kept: the first page of a %1-byte PDF could not be drawn").arg(pdf.size()));
        return std::nullopt;
    }
    return MediaFiles::encodePNG(page);
}

QFuture<std::optional<BlobStore::StoredRichText>>
ClipboardCapture::storeRichTextOffMain(const ClipboardSnapshot::RichText& richText, const QString& uuid,
                                       Database& database) {
    Database* store = &database;
    if (!richText.isHTML) {
        return runUserInitiated([data = richText.data, uuid, store] {
            return BlobStore::storeRichText(data, uuid, store->blobsPath(), reportTo(*store));
        });
    }
    // HTML becomes an RTF blob; the conversion runs on the pool like every other parse.
    return runUserInitiated([data = richText.data, uuid, store] {
        return BlobStore::storeHTMLAsRichText(data, uuid, store->blobsPath(), reportTo(*store));
    });
}

void ClipboardCapture::cleanBlob(const QString& name, Database& database) {
    // The name is joined to a folder path and then deleted, so one that fails the check removes
    // nothing. The same name is tried in both folders; a file that is not there is no error.
    if (!MediaFiles::isSafeBlobName(name))
        return;
    QFile::remove(QDir(database.blobsPath()).filePath(name));
    QFile::remove(QDir(database.thumbsPath()).filePath(name));
}

// ---- Kind dispatch ----

void ClipboardCapture::capture(ClipboardMonitor& monitor, const ClipboardSnapshot& snapshot,
                               const CaptureSession& session, std::function<void()> done) {
    // The job stays alive through the callbacks that capture it. These are bound to this object,
    // so destroying it drops the remaining steps, and done is then not called.
    auto job = std::make_shared<Job>();
    job->monitor = &monitor;
    job->snapshot = snapshot;
    job->session = session;
    job->done = std::move(done);
    job->uuid = Database::newUUIDString(); // an identifier no clip takes is simply dropped
    job->defaults = &monitor.defaults();
    job->notifications = &monitor.notifications();
    captureFiles(job);
}

void ClipboardCapture::captureFiles(const std::shared_ptr<Job>& job) {
    if (job->snapshot.fileURLs.isEmpty()) {
        captureImageBytes(job);
        return;
    }
    const QList<QUrl> urls = job->snapshot.fileURLs;
    runUserInitiated([urls] {
        // Looked at with lstat in slices on the probe threads, so a FIFO or a hung mount holds nothing here.
        QStringList all;
        // Every URL keeps its place, non-local ones as an empty string, so that kinds[i] speaks of
        // all[i].
        all.reserve(urls.size());
        for (const QUrl& url : urls)
            all << url.toLocalFile();
        const QList<FileProbe::Kind> kinds =
            FileProbe::look(all, QDeadlineTimer(ClipboardSnapshot::fileCheckTimeoutMs));
        // The paths that exist and the kind of the first one, which alone gives the picture. From
        // a web address, a missing file, a text file and a folder, the last two paths are kept and
        // the kind is regular.
        std::pair<QStringList, FileProbe::Kind> found{{}, FileProbe::Kind::missing};
        for (qsizetype i = 0; i < all.size(); ++i) {
            if (all[i].isEmpty() || kinds[i] == FileProbe::Kind::missing)
                continue;
            if (found.first.isEmpty())
                found.second = kinds[i];
            found.first << all[i];
        }
        return found;
    }).then(this, [this, job](const std::pair<QStringList, FileProbe::Kind>& found) {
        const QStringList& paths = found.first;
        if (paths.isEmpty()) {
            captureImageBytes(job);
            return;
        }
        // Only a regular file or a folder is opened for its picture; a FIFO or device keeps no thumbnail.
        const bool openable = found.second == FileProbe::Kind::regular || found.second == FileProbe::Kind::directory;
        QFuture<std::optional<QString>> thumbnail =
            openable ? Futures::relay(BlobStore::fileThumbnail(paths.first(), job->uuid, db.blobsPath()))
                     : QtFuture::makeReadyFuture(std::optional<QString>());
        // The thumbnail comes first because the clip records its blob path. Without one the path
        // stays empty and the file clip is stored all the same.
        thumbnail
            .then(this, [this, job, paths](const std::optional<QString>& thumbnail) {
                const ClipItem base = baseClip(job->snapshot, job->uuid);
                runUserInitiated([base, paths, thumbnail] {
                    ClipItem clip = base;
                    clip.kind = ClipKind::file;
                    // The fingerprint covers the joined paths in order, so the same files copied
                    // in another order give a different one.
                    clip.text = paths.join('\n');
                    clip.blobPath = thumbnail;
                    clip.fingerprint = Fingerprint::text(clip.text);
                    clip.meta = BlobStore::fileMeta(paths);
                    return clip;
                }).then(this, [this, job](const ClipItem& clip) { insert(clip, job, std::nullopt); });
            });
    });
}

void ClipboardCapture::captureImageBytes(const std::shared_ptr<Job>& job) {
    if (!job->snapshot.imageData) {
        captureFallbackImage(job);
        return;
    }
    // False means no clip came of the data and the fallback is still to be tried; after true,
    // captureImage sees the job to its end and this callback must not start another step.
    captureImage(*job->snapshot.imageData, job, [this, job](bool handled) {
        if (!handled)
            captureFallbackImage(job);
    });
}

void ClipboardCapture::captureFallbackImage(const std::shared_ptr<Job>& job) {
    if (!job->snapshot.fallbackImageData) {
        captureRichText(job);
        return;
    }
    encodePNGOffMain(*job->snapshot.fallbackImageData).then(this, [this, job](const std::optional<QByteArray>& png) {
        if (!png) {
            captureRichText(job);
            return;
        }
        captureImage(*png, job, [this, job](bool handled) {
            if (!handled)
                captureRichText(job);
        });
    });
}

void ClipboardCapture::captureRichText(const std::shared_ptr<Job>& job) {
    if (!job->snapshot.richText) {
        captureURL(job);
        return;
    }
    // A browser's copied link: the HTML only wraps the address in an anchor.
    const ClipboardSnapshot& s = job->snapshot;
    if (s.richText->isHTML && s.urlString && LinkOffer::isOnlyAnchorTo(s.richText->data, *s.urlString)) {
        captureURL(job);
        return;
    }
    storeRichTextOffMain(*job->snapshot.richText, job->uuid, db)
        .then(this, [this, job](const std::optional<BlobStore::StoredRichText>& stored) {
            // A document that could not be stored or holds no text would make an empty clip; the
            // address or plain text may still serve.
            if (!stored || stored->plainText.isEmpty()) {
                captureURL(job);
                return;
            }
            const ClipItem base = baseClip(job->snapshot, job->uuid);
            const std::optional<QString> copiedText = job->snapshot.plainText;
            runUserInitiated([base, copiedText, stored = *stored] {
                ClipItem clip = base;
                clip.kind = ClipKind::richText;
                // Taking the copied plain text when there is one gives the clip the same
                // fingerprint as a text clip made from those words alone.
                clip.text = copiedText ? *copiedText : stored.plainText;
                clip.blobPath = stored.blobPath;
                clip.fingerprint = Fingerprint::text(clip.text);
                // Rules see the document's own text too when it differs from the copied plain text.
                std::optional<QString> secondary;
                if (stored.plainText != clip.text)
                    secondary = stored.plainText;
                return std::make_pair(clip, secondary);
            }).then(this, [this, job](const std::pair<ClipItem, std::optional<QString>>& built) {
                insert(built.first, job, built.second);
            });
        });
}

void ClipboardCapture::captureURL(const std::shared_ptr<Job>& job) {
    const QString trimmed = job->snapshot.urlString ? UnicodeText::trimmed(*job->snapshot.urlString) : QString();
    // Any non-blank address becomes a link without the scheme test of isLinkText; store decides
    // later whether a preview can be fetched for it.
    if (trimmed.isEmpty()) {
        capturePlainText(job);
        return;
    }
    const ClipItem base = baseClip(job->snapshot, job->uuid);
    runUserInitiated([base, trimmed] {
        ClipItem clip = base;
        clip.kind = ClipKind::link;
        clip.text = trimmed;
        clip.fingerprint = Fingerprint::text(trimmed);
        return clip;
    }).then(this, [this, job](const ClipItem& clip) { insert(clip, job, std::nullopt); });
}

void ClipboardCapture::capturePlainText(const std::shared_ptr<Job>& job) {
    // This is the last step, so the log gets the reason for storing nothing here. An image whose
    // file could not be written can fall through to this point, which is why its kept error goes
    // before the snapshot's own reasons.
    if (!job->snapshot.plainText) {
        const ClipboardSnapshot& s = job->snapshot;
        if (!job->storageError->isEmpty())
            Diagnostics::log(QStringLiteral("Copy not stored: the store could not write it: %1").arg(*job->storageError));
        else if (s.oversizedTextBytes)
            Diagnostics::log(tooLargeText(*s.oversizedTextBytes, s.oversizedTextAtLeast));
        else if (s.ownerDidNotAnswer)
            Diagnostics::log(QStringLiteral("Copy not stored: the program that copied it did not answer in time"));
        else if (s.ownerGone)
            Diagnostics::log(QStringLiteral("Copy not stored: %1").arg(ClipboardMonitor::ownerClosedReason()));
        else
            Diagnostics::log(QStringLiteral("Copy not stored: nothing it offers makes a clip"));
        job->finish();
        return;
    }
    const ClipItem base = baseClip(job->snapshot, job->uuid);
    runUserInitiated([base, text = *job->snapshot.plainText]() -> std::optional<ClipItem> {
        auto classified = classifyPlainText(text);
        // classifyPlainText gives the same empty answer for blank and for oversized text, so the
        // size is tested again to log the right reason.
        if (!classified) {
            if (InputLimits::exceedsUtf8Bytes(text, InputLimits::maxTextBytes))
                Diagnostics::log(tooLargeText(text.toUtf8().size(), false));
            else
                Diagnostics::log(QStringLiteral("Copy not stored: its text is blank"));
            return std::nullopt;
        }
        // The classified clip lacks the copy's time, source and identifier, so its fields are laid
        // over the base clip rather than used alone.
        ClipItem clip = base;
        clip.kind = classified->kind;
        clip.text = classified->text;
        clip.fingerprint = classified->fingerprint;
        clip.meta = classified->meta;
        return clip;
    }).then(this, [this, job](const std::optional<ClipItem>& clip) {
        if (clip)
            insert(*clip, job, std::nullopt);
        else
            job->finish();
    });
}

// ---- Images ----

void ClipboardCapture::captureImage(const QByteArray& data, const std::shared_ptr<Job>& job,
                                    std::function<void(bool)> handled) {
    // The handled callback runs once per image, before any further step: false hands the job back
    // to the caller, true leaves finishing it to this method.
    prepareImage(data, job->uuid, db, job->storageError).then(this, [this, job, handled](const BlobStore::ImageIngest& ingest) {
        switch (ingest.outcome) {
        case BlobStore::ImageIngest::Outcome::rejected:
            handled(false);
            return;
        case BlobStore::ImageIngest::Outcome::stored: {
            ClipItem clip = baseClip(job->snapshot, job->uuid);
            clip.kind = ClipKind::image;
            clip.blobPath = ingest.image.blobPath;
            clip.meta = ingest.image.meta;
            clip.fingerprint = ingest.image.fingerprint;
            handled(true);
            insert(clip, job, std::nullopt);
            return;
        }
        case BlobStore::ImageIngest::Outcome::duplicate:
            break;
        }
        // A repeat of a stored image: only rules on the source application can apply; the stored clip is
        // re-stamped, which brings it to the top, and announced without a sound.
        handled(true);
        const std::optional<QString> bundleID = job->snapshot.source.bundleID;
        UserDefaults* defaults = job->defaults;
        runUserInitiated([bundleID, defaults] {
            QString why;
            const RuleDecision decision = CaptureRulesStore::evaluate(std::nullopt, bundleID, *defaults, true, &why);
            if (decision.kind == RuleDecision::Kind::ignore)
                Diagnostics::log(QStringLiteral("Copy not stored: %1").arg(why));
            return decision;
        }).then(this, [this, job, fingerprint = ingest.fingerprint](const RuleDecision& decision) {
            // The rules ran on the pool and capture may have been stopped meanwhile. An ignored
            // repeat leaves the stored clip as it was.
            if (decision.kind == RuleDecision::Kind::ignore || !job->canCommit()) {
                job->finish();
                return;
            }
            const bool concealed = isConcealed(job->snapshot);
            const ClipboardSnapshot& s = job->snapshot;
            Database* store = &db;
            runUserInitiated([store, fingerprint, bundle = s.source.bundleID, name = s.source.name, at = s.capturedAt,
                              concealed, decision] {
                const auto id = store->touchClip(fingerprint, bundle, name, at, !concealed, concealed);
                if (id)
                    moveIntoPinboard(*store, *id, decision);
                return id;
            }).then(this, [job](const std::optional<qint64>& id) {
                if (id)
                    job->notifications->post(Notifications::clipboardDidCapture, QVariant::fromValue<qint64>(*id));
                job->finish();
            });
        });
    });
}

// ---- Deciding and storing ----

void ClipboardCapture::insert(const ClipItem& clip, const std::shared_ptr<Job>& job,
                              const std::optional<QString>& secondaryRuleText) {
    const std::optional<QString> bundleID = job->snapshot.source.bundleID;
    UserDefaults* defaults = job->defaults;
    runUserInitiated([clip, secondaryRuleText, bundleID, defaults] {
        // An image clip has no text and is passed as absent, so only rules naming an application
        // alone can match it.
        const std::optional<QString> primaryText = clip.text.isEmpty() ? std::nullopt : std::optional(clip.text);
        QString why;
        const auto ignored = [&why](const RuleDecision& decision) {
            Diagnostics::log(QStringLiteral("Copy not stored: %1").arg(why));
            return decision;
        };
        const RuleDecision primary = CaptureRulesStore::evaluate(primaryText, bundleID, *defaults, true, &why);
        if (primary.kind == RuleDecision::Kind::ignore)
            return ignored(primary);
        if (!secondaryRuleText || secondaryRuleText->isEmpty())
            return primary;
        // The document's text usually differs from the copied text only by white space: scan it for
        // credentials only when it says something else.
        const bool sameWords = primaryText && UnicodeText::trimmed(*secondaryRuleText) == UnicodeText::trimmed(*primaryText);
        const RuleDecision secondary =
            CaptureRulesStore::evaluate(secondaryRuleText, bundleID, *defaults, !sameWords, &why);
        if (secondary.kind == RuleDecision::Kind::ignore)
            return ignored(secondary);
        // Either text can get the copy ignored, but the copied text's route wins over the
        // document's. If only the document matches a route, that one is used.
        return primary.kind == RuleDecision::Kind::routeToPinboard ? primary : secondary;
    }).then(this, [this, clip, job](const RuleDecision& decision) { store(clip, decision, job); });
}

void ClipboardCapture::dropBlob(const ClipItem& clip) {
    if (!clip.blobPath)
        return;
    // Deletion is queued with copies of the name and the database pointer only, so it can run
    // after this object is gone.
    Database* store = &db;
    runUtility([store, name = *clip.blobPath] { cleanBlob(name, *store); });
}

void ClipboardCapture::store(const ClipItem& clip, const RuleDecision& decision, const std::shared_ptr<Job>& job) {
    // An ignored copy was logged by insert already, so only the lost right to commit gets a line
    // here.
    if (decision.kind != RuleDecision::Kind::ignore && !job->canCommit())
        Diagnostics::log(QStringLiteral("Copy not stored: capture was paused, stopped or given up meanwhile"));
    // Last test before the write: an insert once queued is not called back. The blob was written
    // before the rules were asked, so a refused clip must take its file with it.
    if (decision.kind == RuleDecision::Kind::ignore || !job->canCommit()) {
        dropBlob(clip);
        job->finish();
        return;
    }
    const bool concealed = isConcealed(job->snapshot);
    const bool previewWanted = clip.kind == ClipKind::link && !concealed && previewFetcher &&
                               Settings::boolValue(*job->defaults, Settings::Keys::generateLinkPreviews);
    Database* database = &db;
    runUserInitiated([database, clip, decision, concealed, previewWanted] {
        Stored stored;
        stored.result = database->insertClip(clip, !concealed, concealed);
        if (stored.result.id == 0) {
            // The store recorded its failure; written blobs are left to its orphan sweep.
            Diagnostics::log(QStringLiteral("Copy not stored: the store could not write it: %1")
                                 .arg(database->lastWriteFailure().value_or(QStringLiteral("no reason given"))));
            return stored;
        }
        // Filing happens in the same task as the insert, so listeners hear of the clip only once
        // it has been moved, or the move has failed.
        moveIntoPinboard(*database, stored.result.id, decision);
        // Only after the insert has succeeded is the displaced file unused; removing it earlier
        // could leave a row without its blob.
        if (stored.result.replacedBlobPath)
            cleanBlob(*stored.result.replacedBlobPath, *database);
        if (previewWanted)
            stored.readBack = database->fetchClip(stored.result.id);
        return stored;
    }).then(this, [this, job](const Stored& stored) {
        const InsertResult& result = stored.result;
        if (result.id == 0) {
            job->finish();
            return;
        }
        // An insert that met an existing clip gives an id with inserted false: it is announced
        // without a sound.
        if (result.inserted)
            SoundPlayer::play(SoundPlayer::Effect::captured, *job->defaults);
        job->notifications->post(Notifications::clipboardDidCapture, QVariant::fromValue<qint64>(result.id));
        // The row read back decides: a re-copied link that already has a preview fetches nothing.
        if (stored.readBack && !stored.readBack->blobPath && previewFetcher) {
            const auto url = parsedURL(UnicodeText::trimmed(stored.readBack->text));
            // The row's own identifier and text are passed on, because a re-copied link may keep
            // an earlier row whose identifier is not the job's.
            if (url && isFetchableLink(*url))
                previewFetcher(result.id, stored.readBack->uuid, *url, stored.readBack->text);
        }
        job->finish();
    });
}
