#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

// The kind of S3-compatible store; the raw values are what the settings store.
enum class ImageHostProvider { r2, oss, cos, minio, custom };
// The form of the link copied after an upload.
enum class UploadLinkFormat { url, markdown };
// Where the bucket stands in a request URL: the first path segment or the first label of the host.
enum class ImageHostAddressingStyle { pathStyle, virtualHosted };

namespace ImageHostEnums {
QList<ImageHostProvider> allProviders();
QString rawValue(ImageHostProvider provider);
QString rawValue(UploadLinkFormat format);
QString rawValue(ImageHostAddressingStyle style);
std::optional<ImageHostProvider> provider(const QString& raw);
std::optional<UploadLinkFormat> linkFormat(const QString& raw);
std::optional<ImageHostAddressingStyle> addressingStyle(const QString& raw);
// Shown as written, never translated.
QString displayName(ImageHostProvider provider);
} // namespace ImageHostEnums

// One bucket of an S3-compatible store and how links to its objects look. The credentials are the user's own
// and live only in the keychain. Texts are kept as typed; every rule trims before it uses a field.
struct ImageHostConfig {
    static inline const QString defaultPathPrefix = QStringLiteral("sorvanta/");

    ImageHostProvider provider = ImageHostProvider::r2;
    QString endpoint;
    QString region;
    QString bucket;
    QString accessKeyID;
    QString secretAccessKey;
    QString sessionToken;
    QString pathPrefix = defaultPathPrefix;
    QString publicBaseURL;
    UploadLinkFormat linkFormat = UploadLinkFormat::url;
    std::optional<ImageHostAddressingStyle> addressingStyleOverride;

    // The override, else the provider's own style (virtual-hosted for OSS and COS).
    ImageHostAddressingStyle addressingStyle() const;
    // Lower-cased endpoint and bucket; an endpoint that already carries the bucket in its host names the same
    // target. Upload records are kept per target.
    QString target() const;
    // The public base as typed, else the one derived from endpoint, bucket and region.
    QString resolvedPublicBaseURL() const;
    // What is missing or unsafe, each message translated; empty when the configuration can be used.
    QStringList validationProblems() const;
    // Any of endpoint, region, bucket or the two keys filled in.
    bool hasAnyValue() const;

    // Compares the addressing style in force, not the raw override.
    bool operator==(const ImageHostConfig& other) const;

    // The JSON object of the settings snapshot; "addressingStyle" only when one was chosen.
    QByteArray toJson() const;
    // Missing or null keys take their defaults; a wrong type or an unknown enumeration text fails the whole
    // document.
    static std::optional<ImageHostConfig> fromJson(const QByteArray& json);
};

// The rules that turn a configuration into request URLs, object keys and public links. Pure functions.
namespace ImageHostNaming {

struct ImageFormat {
    QString fileExtension;
    QString mimeType;
    bool operator==(const ImageFormat&) const = default;
};

std::optional<QUrl> requestURL(const ImageHostConfig& config, const QString& key);
std::optional<QUrl> requestURL(const QString& endpoint, const QString& bucket, const QString& key,
                               ImageHostAddressingStyle style);
std::optional<QString> objectURL(const QString& base, const QString& key);
QString defaultPublicBase(const ImageHostConfig& config);

// http or https with a host.
bool isHTTPURL(const QString& text);
// Plain http to a host that is not this computer.
bool usesInsecureRemoteHTTP(const QString& text);
// A numeric 127.0.0.0/8 address, "localhost", "localhost." or "::1" (bracketed or not).
bool isLoopbackHost(const QString& host);
bool isValidBucket(const QString& bucket);

ImageFormat detectImageFormat(const QByteArray& data);
QString sanitizeExtension(const QString& extension);
QString normalizePrefix(const QString& prefix);

// Exposed for tests.
QString trimTrailingSlashes(const QString& text);
QString stripLeadingSlashes(const QString& text);
bool isIPLiteralOrLocalhost(const QString& host);
std::optional<QString> bucketPrefixedEndpoint(const QString& endpoint, const QString& bucket);
std::optional<QString> virtualHostedBase(const QString& endpoint, const QString& bucket);
QString normalizedTargetEndpoint(const QString& endpoint, const QString& bucket);

} // namespace ImageHostNaming
