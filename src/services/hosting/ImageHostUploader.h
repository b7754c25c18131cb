#pragma once

#include "core/ClipTypes.h"
#include "core/Clock.h"
#include "core/store/Database.h"
#include "core/ImageHostConfig.h"
#include "services/hosting/HttpTransport.h"
#include "services/hosting/SigV4Signer.h"

#include <QTimeZone>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

// The configuration's keys and region, trimmed, as the signer takes them.
SigV4Signer::Credentials imageHostCredentials(const ImageHostConfig& config);

// What a successful connection test measured.
struct ImageHostProbeResult {
    qint64 uploadMilliseconds = 0; // the PUT, a retry and its pause included
    qint64 readMilliseconds = 0;   // the public-link check
    QString publicURL;
    bool operator==(const ImageHostProbeResult&) const = default;
};

// Talks to the S3-compatible store: uploads image clips once per target and checks their public link, tests a
// configuration end to end, deletes uploaded objects. Keeps one upload record per stored object in the clip
// store. Every operation blocks and throws (ImageHostError, SigV4Signer::Failure, DatabaseError,
// ImageHostFileError, ImageHostCancelled): run it on a worker, one at a time (ImageHostService does).
class ImageHostUploader {
public:
    static constexpr qint64 maxImageBytes = 20'971'520;
    // A verified record younger than this is trusted without asking the store.
    static constexpr double trustVerifiedSeconds = 86'400;
    static constexpr int fingerprintCharacters = 16;
    static constexpr int putAttempts = 2;
    static constexpr int retryPauseMs = 1000;
    static constexpr int putTimeoutMs = 60'000;
    static constexpr int checkTimeoutMs = 30'000;
    static constexpr int errorBodyBytes = 8192;
    static constexpr int detailCharacters = 160;
    static inline const QString probeKeyPrefix = QStringLiteral("_sorvanta_probe-");

    struct PutOutcome {
        enum class Kind { stored, failed, ambiguous };
        Kind kind = Kind::stored;
        std::exception_ptr error; // failed and ambiguous
    };

    ImageHostUploader(Database& database, HttpTransport& transport, Clock& clock = Clock::system());

    // Waits before the PUT is repeated; false when the cancel flag was raised meanwhile. Tests shorten it.
    std::function<bool(int ms, const CancelFlag* cancel)> pause;
    // The calendar of object keys: the user's time zone.
    QTimeZone keyTimeZone = QTimeZone::systemTimeZone();

    UploadRecord upload(const ClipItem& clip, const ImageHostConfig& config,
                        std::shared_ptr<const CancelFlag> cancel = {});
    ImageHostProbeResult probe(const ImageHostConfig& config);
    // Deletes the record's object from the bucket, then the record.
    void deleteUpload(const UploadRecord& record, const ImageHostConfig& config,
                      std::shared_ptr<const CancelFlag> cancel = {});

    // The blob file of the store, by its stored name; throws missingImage for a name that leads outside the
    // blobs folder (.., an absolute path, a link out).
    QString localImagePath(const QString& relativeName) const;
    bool objectExists(const UploadRecord& record, const ImageHostConfig& config);
    void deleteObject(const QUrl& url, const ImageHostConfig& config, const std::shared_ptr<const CancelFlag>& cancel = {});
    PutOutcome putOutcome(const QUrl& url, const QByteArray& data, const QString& contentType,
                          const ImageHostConfig& config, const std::shared_ptr<const CancelFlag>& cancel = {});
    void verifyPublicURL(const QString& link);
    int status(const QUrl& url, const QString& method, const std::optional<QString>& range);
    // "<prefix><yyyy>/<MM>/<16 fingerprint characters>.<ext>", the month in the user's time zone.
    QString newObjectKey(const ImageHostConfig& config, const QString& fingerprint,
                         const ImageHostNaming::ImageFormat& format) const;

    static QString detail(const QByteArray& body);
    static std::optional<QString> firstTag(const QString& tag, const QString& text);

private:
    HttpResponse sendSigned(HttpRequest request, const QByteArray& payload, const ImageHostConfig& config,
                            const std::shared_ptr<const CancelFlag>& cancel = {});
    UploadRecord checkLinkAndSave(UploadRecord record, const QString& link);
    qint64 millisecondsSince(Date start) const;

    Database& database;
    HttpTransport& transport;
    Clock& clock;
};
