/*
 * Uploads clip images to an S3-style bucket, checks that their public links can be read, and
 * deletes them again. A database record follows each object: it is saved as pending before the
 * PUT, as uploaded after it, then as verified or publicReadFailed once the link was tried. That
 * order means an interrupted run still leaves the object's key on record, and the next upload of
 * the same clip starts from it. Bucket requests are signed and do not follow redirects, while link
 * checks are unsigned and do. The probe runs the same steps with a small text object.
 */
#include "services/hosting/ImageHostUploader.h"

#include "core/L10n.h"
#include "services/hosting/ImageHostError.h"
#include "services/hosting/SigV4Signer.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QTextBoundaryFinder>
#include <QThread>
#include <QUuid>
#include <cmath>

SigV4Signer::Credentials imageHostCredentials(const ImageHostConfig& config) {
    // Trims here as well, because a configuration can arrive without having passed through the
    // trimming in ImageHostSettings::save.
    return {config.accessKeyID.trimmed(), config.secretAccessKey.trimmed(), config.region.trimmed(), QStringLiteral("s3"),
            config.sessionToken.trimmed()};
}

namespace {
bool isSuccess(int status) {
    return status >= 200 && status <= 299;
}

// Sleeps in short steps so that a raised flag ends the pause early.
bool sleepUnlessCancelled(int ms, const CancelFlag* cancel) {
    constexpr int step = 20;
    // A pause of 50 ms sleeps 20, 20 and 10, looking at the flag before each step and once more at
    // the end.
    for (int waited = 0; waited < ms; waited += step) {
        if (cancel && cancel->isCancelled())
            return false;
        QThread::msleep(std::min(step, ms - waited));
    }
    return !(cancel && cancel->isCancelled());
}

// A server may echo what it was sent (a canonical request names the session token): never show a secret.
QString redacted(QString text, const ImageHostConfig& config) {
    for (const QString& secret : {config.secretAccessKey.trimmed(), config.sessionToken.trimmed()}) {
        // Replacing an empty text would match between all characters and fill the message with
        // ellipses.
        if (!secret.isEmpty())
            text.replace(secret, QStringLiteral("\u2026"));
    }
    return text;
}

HttpResponse responseOrThrow(const HttpResult& result) {
    if (const auto* failure = std::get_if<TransportError>(&result)) {
        // Cancellation gets its own exception type, so callers can tell it from a network failure.
        if (failure->kind == TransportError::Kind::cancelled)
            throw ImageHostCancelled();
        throw ImageHostError::mapTransport(*failure);
    }
    return std::get<HttpResponse>(result);
}

QString firstCharacters(const QString& text, int count) {
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    int taken = 0;
    while (taken < count && graphemes.toNextBoundary() != -1)
        ++taken;
    // Cuts at a grapheme boundary, so an accent or a joined emoji is not split from its base. A
    // text with fewer characters than asked for comes back whole.
    return taken < count ? text : text.left(graphemes.position());
}
} // namespace

ImageHostUploader::ImageHostUploader(Database& database, HttpTransport& transport, Clock& clock)
    : pause(sleepUnlessCancelled), database(database), transport(transport), clock(clock) {}

qint64 ImageHostUploader::millisecondsSince(Date start) const {
    // Part milliseconds are dropped: 1.2349 seconds gives 1234.
    return qint64(std::trunc(clock.now().secondsSince(start) * 1000.0));
}

// ----- Errors from answers -----

std::optional<QString> ImageHostUploader::firstTag(const QString& tag, const QString& text) {
    // A plain text search and not an XML parse: a tag with attributes is not found, and entities
    // stay as written. From <Code> NoSuchKey </Code> it returns NoSuchKey.
    const QString open = u'<' + tag + u'>';
    const QString close = QStringLiteral("</") + tag + u'>';
    const qsizetype start = text.indexOf(open);
    if (start < 0)
        return std::nullopt;
    const qsizetype contentStart = start + open.size();
    const qsizetype end = text.indexOf(close, contentStart);
    if (end < 0)
        return std::nullopt;
    const QString content = text.mid(contentStart, end - contentStart).trimmed();
    if (content.isEmpty())
        return std::nullopt;
    return content;
}

QString ImageHostUploader::detail(const QByteArray& body) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Looks at no more than the first errorBodyBytes bytes. If they do not decode as UTF-8 the
    // text is cleared, and the detail ends up empty instead of garbled.
    QString text = utf8.decode(body.left(errorBodyBytes));
    if (utf8.hasError())
        text.clear();
    if (auto message = firstTag(QStringLiteral("Message"), text))
        return *message;
    if (auto code = firstTag(QStringLiteral("Code"), text))
        return *code;
    // An answer without either tag, such as an HTML page, is squeezed to single spaces and
    // shortened to fit a message.
    return firstCharacters(text.simplified(), detailCharacters);
}

// ----- Requests -----

HttpResponse ImageHostUploader::sendSigned(HttpRequest request, const QByteArray& payload,
                                           const ImageHostConfig& config,
                                           const std::shared_ptr<const CancelFlag>& cancel) {
    HttpRequest signedRequest = SigV4Signer::sign(request, payload, imageHostCredentials(config), clock.now());
    // These must be the very bytes that were passed to sign; a different body would not match the
    // signature.
    signedRequest.body = payload;
    SendOptions options;
    options.followRedirects = false; // a signed request goes only where it was signed for
    options.maxBodyBytes = errorBodyBytes;
    options.cancel = cancel;
    return responseOrThrow(transport.send(signedRequest, options));
}

int ImageHostUploader::status(const QUrl& url, const QString& method, const std::optional<QString>& range) {
    HttpRequest request;
    request.method = method;
    request.url = url;
    request.timeoutMs = checkTimeoutMs;
    if (range)
        request.setHeader(QStringLiteral("Range"), *range);
    SendOptions options;
    // Redirects are fine here because the request carries no credentials.
    options.followRedirects = true;
    options.maxBodyBytes = 1; // a ranged read asks for one byte
    const HttpResult result = transport.send(request, options);
    // The transport error is thrown unmapped: verifyPublicURL ignores it after the HEAD and maps
    // it after the GET.
    if (const auto* failure = std::get_if<TransportError>(&result))
        throw *failure;
    return std::get<HttpResponse>(result).status;
}

void ImageHostUploader::verifyPublicURL(const QString& link) {
    const QUrl url(link, QUrl::StrictMode);
    if (link.isEmpty() || !url.isValid())
        throw ImageHostError::network(L10n::t(QStringLiteral("The public link is not a valid URL.")));
    try {
        // A refusal and a transport failure are treated alike: both lead on to the GET. A 403 for
        // HEAD followed by a 206 for the GET still counts as readable.
        if (isSuccess(status(url, QStringLiteral("HEAD"), std::nullopt)))
            return;
    } catch (...) {
        // Some stores refuse HEAD on public links; the ranged GET decides.
    }
    int answer = 0;
    try {
        // Asks for the first byte only, which is enough to prove that the object can be read
        // without loading the image.
        answer = status(url, QStringLiteral("GET"), QStringLiteral("bytes=0-0"));
    } catch (const ImageHostError&) {
        throw;
    } catch (const TransportError& failure) {
        throw ImageHostError::mapTransport(failure);
    }
    if (!isSuccess(answer))
        throw ImageHostError::publicReadUnavailable(answer);
}

bool ImageHostUploader::objectExists(const UploadRecord& record, const ImageHostConfig& config) {
    const auto url = ImageHostNaming::requestURL(config, record.objectKey);
    if (!url)
        throw ImageHostError::notConfigured();
    HttpRequest request;
    request.method = QStringLiteral("HEAD");
    request.url = *url;
    request.timeoutMs = checkTimeoutMs;
    const HttpResponse response = sendSigned(request, QByteArray(), config);
    if (isSuccess(response.status))
        return true;
    // Only 404 means absent. A 403 or a 500 throws instead, so that a permission problem does not
    // cause a second upload.
    if (response.status == 404)
        return false;
    throw ImageHostError::http(response.status, QString());
}

void ImageHostUploader::deleteObject(const QUrl& url, const ImageHostConfig& config,
                                     const std::shared_ptr<const CancelFlag>& cancel) {
    HttpRequest request;
    request.method = QStringLiteral("DELETE");
    request.url = url;
    request.timeoutMs = checkTimeoutMs;
    const HttpResponse response = sendSigned(request, QByteArray(), config, cancel);
    // An object that is already gone is what the caller wanted, so a deletion can be repeated
    // after a lost answer.
    if (isSuccess(response.status) || response.status == 404)
        return;
    throw ImageHostError::http(response.status, redacted(detail(response.body), config));
}

// Sends the object with up to putAttempts tries and reports what is known about the bucket
// afterwards. Stored means a 2xx answer came, failed means no try can have stored it, and
// ambiguous means it may be there although no success was seen. The probe relies on this
// difference to decide whether it must delete. Errors are carried in the result, not thrown.
ImageHostUploader::PutOutcome ImageHostUploader::putOutcome(const QUrl& url, const QByteArray& data,
                                                            const QString& contentType,
                                                            const ImageHostConfig& config,
                                                            const std::shared_ptr<const CancelFlag>& cancel) {
    using K = PutOutcome::Kind;
    bool mayHaveStored = false;
    auto settled = [&](std::exception_ptr error) {
        return PutOutcome{mayHaveStored ? K::ambiguous : K::failed, error};
    };
    for (int attempt = 1; attempt <= putAttempts; ++attempt) {
        // Before the first try nothing has been sent, so cancelling is a plain failure. Before a
        // later one, an earlier try may have reached the store.
        if (cancel && cancel->isCancelled())
            return {attempt == 1 ? K::failed : K::ambiguous, std::make_exception_ptr(ImageHostCancelled())};
        HttpRequest request;
        request.method = QStringLiteral("PUT");
        request.url = url;
        request.timeoutMs = putTimeoutMs;
        request.setHeader(QStringLiteral("Content-Type"), contentType);
        bool retry = false;
        try {
            const HttpRequest signedRequest = [&] {
                // Signed again for each try, since the signature depends on the time and the pause
                // has moved the clock.
                HttpRequest r = SigV4Signer::sign(request, data, imageHostCredentials(config), clock.now());
                r.body = data;
                return r;
            }();
            SendOptions options;
            options.followRedirects = false;
            options.maxBodyBytes = errorBodyBytes;
            options.cancel = cancel;
            const HttpResult result = transport.send(signedRequest, options);
            if (const auto* failure = std::get_if<TransportError>(&result)) {
                using T = TransportError::Kind;
                // The request was already handed to the transport, so part or all of it may have
                // arrived before the cancellation.
                if (failure->kind == T::cancelled || (cancel && cancel->isCancelled()))
                    return {K::ambiguous, std::make_exception_ptr(ImageHostCancelled())};
                const ImageHostError mapped = ImageHostError::mapTransport(*failure);
                // This try sent nothing, so the verdict rests on the earlier ones: failed on the
                // first try, ambiguous after a retry.
                if (failure->kind == T::insecureRefused || failure->kind == T::notSent)
                    return settled(std::make_exception_ptr(mapped));
                if (attempt == putAttempts)
                    return {K::ambiguous, std::make_exception_ptr(mapped)};
                retry = true;
            } else {
                const HttpResponse& response = std::get<HttpResponse>(result);
                const int code = response.status;
                if (code <= 0)
                    return {K::ambiguous, std::make_exception_ptr(ImageHostError::invalidResponse())};
                if (isSuccess(code))
                    return {K::stored, nullptr};
                // A refusal will not change by repeating it, so there is no retry. A 403 on the
                // first try is failed; a 503 followed by a 403 is ambiguous, because the first
                // request may still have stored the object.
                if (code >= 400 && code <= 499)
                    return settled(
                        std::make_exception_ptr(ImageHostError::http(code, redacted(detail(response.body), config))));
                // Only server errors are repeated. Any other status left here, such as a 301, ends
                // at once as ambiguous.
                if (code >= 500 && attempt < putAttempts)
                    retry = true;
                else
                    return {K::ambiguous, std::make_exception_ptr(
                                              ImageHostError::http(code, redacted(detail(response.body), config)))};
            }
        } catch (const SigV4Signer::Failure&) {
            return settled(std::current_exception());
        }
        if (retry) {
            // Set before the pause, so every later verdict takes into account that one request is
            // unaccounted for.
            mayHaveStored = true;
            if (!pause(retryPauseMs, cancel.get()))
                return {K::ambiguous, std::make_exception_ptr(ImageHostCancelled())};
        }
    }
    // The last try always returns inside the loop, so this is reached only if putAttempts is below
    // one.
    return {K::ambiguous, std::make_exception_ptr(ImageHostError::invalidResponse())};
}

// ----- Upload -----

QString ImageHostUploader::localImagePath(const QString& relativeName) const {
    if (relativeName.isEmpty() || relativeName.startsWith(u'/'))
        throw ImageHostError::missingImage();
    // The canonical path is empty when the folder does not exist, which is reported as a missing
    // image.
    const QString root = QFileInfo(database.blobsPath()).canonicalFilePath();
    if (root.isEmpty())
        throw ImageHostError::missingImage();
    // Links resolved and dot segments gone: what is left must still lie inside the blobs folder.
    const QString candidate = QFileInfo(root + u'/' + relativeName).canonicalFilePath();
    // The slash matters: with the root /data/blobs, a path under /data/blobs2 would otherwise pass
    // as inside.
    if (candidate.isEmpty() || !candidate.startsWith(root + u'/'))
        throw ImageHostError::missingImage();
    return candidate;
}

QString ImageHostUploader::newObjectKey(const ImageHostConfig& config, const QString& fingerprint,
                                        const ImageHostNaming::ImageFormat& format) const {
    const QDateTime moment =
        QDateTime::fromMSecsSinceEpoch(qint64(std::floor(clock.now().secondsSince1970 * 1000.0)), keyTimeZone);
    const QDate date = moment.date();
    // The key is the prefix, the year, the month and the start of the fingerprint, so March is
    // written as 03. The same image gets another key in another month, which is why upload reuses
    // the key of an earlier record.
    return ImageHostNaming::normalizePrefix(config.pathPrefix) +
           QString::number(date.year()).rightJustified(4, u'0') + u'/' +
           QString::number(date.month()).rightJustified(2, u'0') + u'/'  +
           fingerprint.toLower().left(fingerprintCharacters) + u'.' +
           ImageHostNaming::sanitizeExtension(format.fileExtension);
}

UploadRecord ImageHostUploader::checkLinkAndSave(UploadRecord record, const QString& link) {
    try {
        verifyPublicURL(link);
    } catch (...) {
        // The failure is held while the record is saved, then thrown on. The object exists in the
        // bucket, so the record has to stay even though the link does not work.
        const std::exception_ptr failure = std::current_exception();
        record.state = UploadObjectState::publicReadFailed;
        database.saveUpload(record); // its own error wins
        std::rethrow_exception(failure);
    }
    record.state = UploadObjectState::verified;
    return database.saveUpload(record);
}

UploadRecord ImageHostUploader::upload(const ClipItem& clip, const ImageHostConfig& config,
                                       std::shared_ptr<const CancelFlag> cancel) {
    if (!config.validationProblems().isEmpty())
        throw ImageHostError::notConfigured();
    if (clip.kind != ClipKind::image || !clip.blobPath || clip.blobPath->isEmpty())
        throw ImageHostError::missingImage();
    const QString file = localImagePath(*clip.blobPath);
    const QString target = config.target();
    const QString base = config.resolvedPublicBaseURL();

    std::optional<UploadRecord> previous;
    // The fingerprint and the target together identify an upload, so changing the bucket starts a
    // new record for the same image.
    if (std::optional<UploadRecord> existing = database.upload(clip.fingerprint, target)) {
        // A verified record younger than trustVerifiedSeconds is believed without asking the
        // bucket; an older or unverified one costs a HEAD request.
        const bool trusted = existing->state == UploadObjectState::verified &&
                             clock.now().secondsSince(existing->createdAt) < trustVerifiedSeconds;
        if (trusted || objectExists(*existing, config)) {
            // The link is rebuilt from the present configuration, since the public base URL may
            // have changed while the bucket stayed the same.
            const auto link = ImageHostNaming::objectURL(base, existing->objectKey);
            if (!link)
                throw ImageHostError::notConfigured();
            // With nothing changed, the stored record is returned without a link check or a save.
            // Otherwise the link is checked again, but the image is not sent again.
            if (existing->state == UploadObjectState::verified && *link == existing->publicURL)
                return *existing;
            UploadRecord record = *existing;
            record.publicURL = *link;
            return checkLinkAndSave(record, *link);
        }
        // The object is gone from the bucket. Its record is kept so that the new upload takes over
        // its key and id.
        previous = existing;
    }

    const QFileInfo info(file);
    if (!info.exists() || !info.isFile())
        throw ImageHostError::missingImage();
    // Measured before reading, so an oversized file is not loaded into memory.
    if (info.size() > maxImageBytes)
        throw ImageHostError::tooLarge(info.size());
    QFile reader(file);
    if (!reader.open(QIODevice::ReadOnly))
        throw ImageHostFileError(reader.errorString());
    // One byte past the limit tells a file that grew since it was measured.
    const QByteArray data = reader.read(maxImageBytes + 1);
    if (reader.error() != QFileDevice::NoError)
        throw ImageHostFileError(reader.errorString());
    // The data stops at one byte over the limit, so the file's own size is taken for the message
    // when it is larger.
    if (data.size() > maxImageBytes)
        throw ImageHostError::tooLarge(std::max<qint64>(data.size(), reader.size()));

    const ImageHostNaming::ImageFormat format = ImageHostNaming::detectImageFormat(data);
    const QString key = previous ? previous->objectKey : newObjectKey(config, clip.fingerprint, format);
    const auto requestURL = ImageHostNaming::requestURL(config, key);
    const auto publicURL = ImageHostNaming::objectURL(base, key);
    // Both addresses are settled before the first save, so an unusable configuration leaves no
    // pending record behind.
    if (!requestURL || !publicURL)
        throw ImageHostError::notConfigured();

    UploadRecord record;
    record.id = previous ? previous->id : 0;
    record.fingerprint = clip.fingerprint;
    record.target = target;
    record.objectKey = key;
    record.publicURL = *publicURL;
    record.byteSize = data.size();
    record.createdAt = clock.now();
    record.state = UploadObjectState::pending;
    // The returned record replaces the local one, so the later saves in this upload work on the
    // record as stored.
    record = database.saveUpload(record);

    const PutOutcome outcome = putOutcome(*requestURL, data, format.mimeType, config, cancel);
    // The record stays pending here, whether the result was failed or ambiguous. The next upload
    // finds it and asks the bucket whether the object arrived.
    if (outcome.kind != PutOutcome::Kind::stored)
        std::rethrow_exception(outcome.error);
    // Saved before the link check, so the stored object is on record even if the run ends during
    // that check.
    record.state = UploadObjectState::uploaded;
    record = database.saveUpload(record);
    return checkLinkAndSave(record, *publicURL);
}

// ----- Probe and deletion -----

void ImageHostUploader::deleteUpload(const UploadRecord& record, const ImageHostConfig& config,
                                     std::shared_ptr<const CancelFlag> cancel) {
    if (!config.validationProblems().isEmpty() || record.target != config.target())
        throw ImageHostError::notConfigured(); // never another bucket's object with these keys
    const auto url = ImageHostNaming::requestURL(config, record.objectKey);
    if (!url)
        throw ImageHostError::notConfigured();
    try {
        deleteObject(*url, config, cancel);
        // The record goes last, because it holds the only key by which the object can be found
        // again.
        database.removeUpload(record.id);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        // A cancelled deletion and a failed record removal also end here. The record keeps its
        // key, and trying again is harmless because a 404 counts as deleted.
        UploadRecord kept = record;
        kept.state = UploadObjectState::cleanupFailed;
        database.saveUpload(kept);
        std::rethrow_exception(failure);
    }
}

ImageHostProbeResult ImageHostUploader::probe(const ImageHostConfig& config) {
    if (!config.validationProblems().isEmpty())
        throw ImageHostError::notConfigured();
    // A fresh UUID gives each probe its own object, so it does not overwrite an earlier one.
    const QString key = probeKeyPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
                        QStringLiteral(".txt");
    const auto requestURL = ImageHostNaming::requestURL(config, key);
    const auto publicURL = ImageHostNaming::objectURL(config.resolvedPublicBaseURL(), key);
    if (!requestURL || !publicURL)
        throw ImageHostError::notConfigured();

    const QDateTime nowUTC =
        QDateTime::fromMSecsSinceEpoch(qint64(std::floor(clock.now().secondsSince1970 * 1000.0)), QTimeZone::utc());
    const QByteArray body = QStringLiteral("Sorvanta image hosting probe %1 +0000.\n")
                                .arg(nowUTC.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
                                .toUtf8();
    UploadRecord record;
    // The prefix and the unique key keep this record apart from those of real clips.
    record.fingerprint = QStringLiteral("probe:") + key;
    record.target = config.target();
    record.objectKey = key;
    record.publicURL = *publicURL;
    record.byteSize = body.size();
    record.createdAt = clock.now();
    record.state = UploadObjectState::pending;
    record = database.saveUpload(record);

    // Errors are swallowed because this runs just before another failure is thrown, and that one
    // must reach the caller.
    auto forget = [&] {
        try {
            database.removeUpload(record.id);
        } catch (...) {
        }
    };

    const Date putStarted = clock.now();
    const PutOutcome outcome = putOutcome(*requestURL, body, QStringLiteral("text/plain"), config);
    // Nothing can have been stored, so there is no object to delete and the record can go at once.
    if (outcome.kind == PutOutcome::Kind::failed) {
        forget();
        std::rethrow_exception(outcome.error);
    }
    ImageHostProbeResult result;
    result.publicURL = *publicURL;
    std::exception_ptr failure;
    if (outcome.kind == PutOutcome::Kind::stored) {
        // Covers the whole of putOutcome, including failed tries and the pauses between them.
        result.uploadMilliseconds = millisecondsSince(putStarted);
        const Date readStarted = clock.now();
        try {
            verifyPublicURL(*publicURL);
            // Covers the HEAD and, when that did not succeed, the ranged GET as well.
            result.readMilliseconds = millisecondsSince(readStarted);
        } catch (...) {
            failure = std::current_exception();
        }
    } else {
        // An ambiguous PUT is remembered but not thrown yet, because the object may exist and must
        // be deleted first.
        failure = outcome.error;
    }

    try {
        // Not tied to any cancellation: a stored probe object is always removed again if it can be.
        deleteObject(*requestURL, config);
    } catch (...) {
        record.state = UploadObjectState::cleanupFailed;
        // The earlier failure is the more useful one, so it wins over the clean-up error. The
        // record is still marked, so the leftover object can be found.
        if (failure) {
            try {
                database.saveUpload(record);
            } catch (...) {
            }
            std::rethrow_exception(failure);
        }
        // Everything else worked, so the leftover object is the error to report, with its key.
        database.saveUpload(record);
        throw ImageHostError::cleanupRequired(key);
    }
    if (failure) {
        forget();
        std::rethrow_exception(failure);
    }
    // Called directly and not through forget, so on a successful probe a database error does reach
    // the caller.
    database.removeUpload(record.id);
    return result;
}
