/*
 * Turns the settings of one S3-compatible bucket into request URLs, public links, a comparable
 * target text and JSON, and reports what keeps the settings from being used. Text fields stay as
 * typed, and the rules trim them when they read them, so a new rule has to do the same.
 * ImageHostConfig holds the values and leaves URL work to the ImageHostNaming functions, which in
 * turn ask it for the addressing style. Nothing here touches the network or keeps changing state,
 * so no order of calls is needed beyond filling the fields first.
 */
#include "core/ImageHostConfig.h"

#include "core/L10n.h"

#include <nlohmann/json.hpp>

namespace {
QString trimmed(const QString& s) {
    return s.trimmed();
}

bool isHTTPScheme(const QString& scheme) {
    const QString lower = scheme.toLower();
    return lower == u"http" || lower == u"https";
}

// The platform's reading of a URL text: nothing for text that is not a URL (spaces, stray characters).
std::optional<QUrl> parseURL(const QString& text) {
    // StrictMode refuses a space or a broken percent escape that TolerantMode would repair, so a
    // mistyped address is rejected instead of quietly changed.
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || text.isEmpty())
        return std::nullopt;
    return url;
}

// The parts of a URL text (scheme, host, port, path); nothing when it cannot be split into them.
std::optional<QUrl> components(const QString& text) {
    // Tolerant, because this is for taking a text apart, not for judging it; callers then check
    // scheme and host with hasHTTPHost.
    QUrl url(text, QUrl::TolerantMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

bool hasHTTPHost(const QUrl& url) {
    return isHTTPScheme(url.scheme()) && !url.host().isEmpty();
}

// The dot belongs to the match: bucket "img" is found in img.example.com but not in
// imgs.example.com. Case is ignored, as host names do.
bool beginsWithBucket(const QString& host, const QString& bucket) {
    return host.toLower().startsWith(bucket.toLower() + u'.');
}

// Puts the bucket in front of the host (unless it is there) and the trimmed path with a leading slash.
void makeVirtualHosted(QUrl& url, const QString& bucket) {
    // Only scheme and host change here; both callers set the path themselves afterwards.
    url.setScheme(url.scheme().toLower());
    // Without this test an endpoint that already names its bucket would get it twice, as in
    // img.img.example.com.
    if (!beginsWithBucket(url.host(), bucket))
        url.setHost(bucket + u'.' + url.host());
}

// Callers append a slash and the key to the result, so an empty path or a lone "/" must come out
// empty: "/v1/" gives "/v1", "/" gives "".
QString leadingSlashPath(const QString& path) {
    QString p = ImageHostNaming::trimTrailingSlashes(path);
    if (!p.isEmpty() && !p.startsWith(u'/'))
        p.prepend(u'/');
    return p;
}

// Public hosts of the two providers whose buckets are virtual-hosted on their own domains.
QString ossPublicHost(const QString& region) {
    // Both spellings of a region are accepted: "cn-hangzhou" and "oss-cn-hangzhou" lead to
    // oss-cn-hangzhou.aliyuncs.com.
    const QString name = region.startsWith(QStringLiteral("oss-")) ? region : QStringLiteral("oss-") + region;
    return name + QStringLiteral(".aliyuncs.com");
}

// The four numbers of a dotted quad (each at most 255, leading zeros allowed), or nothing.
std::optional<QList<int>> dottedQuad(const QString& host) {
    // split keeps empty pieces, so "1.2.3." also yields four and is refused below for its empty
    // last one.
    const QStringList pieces = host.split(u'.');
    if (pieces.size() != 4)
        return std::nullopt;
    QList<int> numbers;
    for (const QString& piece : pieces) {
        if (piece.isEmpty())
            return std::nullopt;
        for (QChar c : piece) {
            if (c < u'0' || c > u'9')
                return std::nullopt;
        }
        // Zeros are dropped down to the last digit, so "007" counts as 7 and "000" as 0.
        QString digits = piece;
        while (digits.size() > 1 && digits.startsWith(u'0'))
            digits.remove(0, 1);
        // The length is tested first because toInt returns 0 for a number too large for an int,
        // which would then pass as a valid piece.
        if (digits.size() > 3 || digits.toInt() > 255)
            return std::nullopt;
        numbers.append(digits.toInt());
    }
    return numbers;
}

// The bare address of an IPv6 literal written as in a URL: "[::1]" gives "::1". Other hosts pass
// through unchanged.
QString withoutBrackets(const QString& host) {
    if (host.startsWith(u'[') && host.endsWith(u']') && host.size() >= 2)
        return host.mid(1, host.size() - 2);
    return host;
}

QString cosPublicHost(const QString& region) {
    return QStringLiteral("cos.") + region + QStringLiteral(".myqcloud.com");
}
} // namespace

namespace ImageHostEnums {

// provider() searches this list, so a provider left out here could not be read back and would make
// fromJson reject its document.
QList<ImageHostProvider> allProviders() {
    return {ImageHostProvider::r2, ImageHostProvider::oss, ImageHostProvider::cos, ImageHostProvider::minio,
            ImageHostProvider::custom};
}

// These texts are written to JSON and compared when it is read, so renaming one makes existing
// documents unreadable.
QString rawValue(ImageHostProvider provider) {
    switch (provider) {
    case ImageHostProvider::r2:
        return QStringLiteral("r2");
    case ImageHostProvider::oss:
        return QStringLiteral("oss");
    case ImageHostProvider::cos:
        return QStringLiteral("cos");
    case ImageHostProvider::minio:
        return QStringLiteral("minio");
    case ImageHostProvider::custom:
        return QStringLiteral("custom");
    }
    return QString();
}

QString rawValue(UploadLinkFormat format) {
    return format == UploadLinkFormat::markdown ? QStringLiteral("markdown") : QStringLiteral("url");
}

QString rawValue(ImageHostAddressingStyle style) {
    return style == ImageHostAddressingStyle::virtualHosted ? QStringLiteral("virtualHosted")
                                                             : QStringLiteral("pathStyle");
}

// Reads a text by comparing it with rawValue of each provider, so writing and reading cannot drift
// apart. The match is exact: "R2" is not accepted.
std::optional<ImageHostProvider> provider(const QString& raw) {
    for (ImageHostProvider p : allProviders()) {
        if (rawValue(p) == raw)
            return p;
    }
    return std::nullopt;
}

std::optional<UploadLinkFormat> linkFormat(const QString& raw) {
    // A new format has to be added to this list too, or its stored text is taken as unknown.
    for (UploadLinkFormat f : {UploadLinkFormat::url, UploadLinkFormat::markdown}) {
        if (rawValue(f) == raw)
            return f;
    }
    return std::nullopt;
}

std::optional<ImageHostAddressingStyle> addressingStyle(const QString& raw) {
    for (ImageHostAddressingStyle s : {ImageHostAddressingStyle::pathStyle, ImageHostAddressingStyle::virtualHosted}) {
        if (rawValue(s) == raw)
            return s;
    }
    return std::nullopt;
}

QString displayName(ImageHostProvider provider) {
    switch (provider) {
    case ImageHostProvider::r2:
        return QStringLiteral("Cloudflare R2");
    case ImageHostProvider::oss:
        return QStringLiteral("Alibaba Cloud OSS");
    case ImageHostProvider::cos:
        return QStringLiteral("Tencent Cloud COS");
    case ImageHostProvider::minio:
        return QStringLiteral("MinIO");
    case ImageHostProvider::custom:
        return QStringLiteral("Custom S3");
    }
    return QString();
}

} // namespace ImageHostEnums

// ----- ImageHostConfig -----

ImageHostAddressingStyle ImageHostConfig::addressingStyle() const {
    // An explicit choice wins for every provider, OSS and COS included.
    if (addressingStyleOverride)
        return *addressingStyleOverride;
    return provider == ImageHostProvider::oss || provider == ImageHostProvider::cos
               ? ImageHostAddressingStyle::virtualHosted
               : ImageHostAddressingStyle::pathStyle;
}

QString ImageHostConfig::target() const {
    const QString b = trimmed(bucket);
    return (ImageHostNaming::normalizedTargetEndpoint(trimmed(endpoint), b) + u'/' + b).toLower();
}

QString ImageHostConfig::resolvedPublicBaseURL() const {
    const QString typed = trimmed(publicBaseURL);
    // A base of blanks alone counts as not typed. The derived one may be empty too, which
    // validationProblems then reports.
    return typed.isEmpty() ? ImageHostNaming::defaultPublicBase(*this) : typed;
}

// Collects all problems instead of stopping at the first, so a form can show them together.
QStringList ImageHostConfig::validationProblems() const {
    using namespace ImageHostNaming;
    QStringList problems;
    const QString e = trimmed(endpoint);
    // The order matters: usesInsecureRemoteHTTP answers false for text that is no URL, so it says
    // something only after isHTTPURL has passed. Each address thus adds at most one message.
    if (!isHTTPURL(e))
        problems.append(L10n::t(QStringLiteral("Endpoint must start with http:// or https://.")));
    else if (usesInsecureRemoteHTTP(e))
        problems.append(L10n::t(QStringLiteral("Endpoint must use HTTPS unless it points to this computer.")));
    if (trimmed(region).isEmpty())
        problems.append(L10n::t(QStringLiteral("Region is required (R2 uses auto).")));
    if (!isValidBucket(trimmed(bucket)))
        problems.append(L10n::t(QStringLiteral("Bucket names can't contain spaces or slashes.")));
    if (trimmed(accessKeyID).isEmpty() || trimmed(secretAccessKey).isEmpty())
        problems.append(L10n::t(QStringLiteral("Fill in the access key and the secret key.")));
    // The base in force is checked, not the typed field: an empty field is fine as long as a base
    // can be derived. R2 derives none, so there it has to be typed.
    const QString base = resolvedPublicBaseURL();
    if (!isHTTPURL(base))
        problems.append(L10n::t(QStringLiteral("Set the public base URL of the bucket.")));
    else if (usesInsecureRemoteHTTP(base))
        problems.append(
            L10n::t(QStringLiteral("The public base URL must use HTTPS unless it points to this computer.")));
    return problems;
}

bool ImageHostConfig::hasAnyValue() const {
    // pathPrefix is left out because it starts with a default text, which would make an untouched
    // configuration look filled in.
    for (const QString* field : {&endpoint, &region, &bucket, &accessKeyID, &secretAccessKey}) {
        if (!trimmed(*field).isEmpty())
            return true;
    }
    return false;
}

// Texts are compared untrimmed, so "img" and "img " differ. An OSS configuration without an
// override equals one that explicitly chose virtual-hosted, although their JSON differs by one
// key.
bool ImageHostConfig::operator==(const ImageHostConfig& o) const {
    return provider == o.provider && endpoint == o.endpoint && region == o.region && bucket == o.bucket &&
           accessKeyID == o.accessKeyID && secretAccessKey == o.secretAccessKey && sessionToken == o.sessionToken &&
           pathPrefix == o.pathPrefix && publicBaseURL == o.publicBaseURL && linkFormat == o.linkFormat &&
           addressingStyle() == o.addressingStyle();
}

QByteArray ImageHostConfig::toJson() const {
    // The ordered variant keeps the keys as inserted below; the plain json type would sort them by
    // name.
    nlohmann::ordered_json j;
    j["provider"] = ImageHostEnums::rawValue(provider).toStdString();
    j["endpoint"] = endpoint.toStdString();
    j["region"] = region.toStdString();
    j["bucket"] = bucket.toStdString();
    j["accessKeyID"] = accessKeyID.toStdString();
    j["secretAccessKey"] = secretAccessKey.toStdString();
    j["sessionToken"] = sessionToken.toStdString();
    j["pathPrefix"] = pathPrefix.toStdString();
    j["publicBaseURL"] = publicBaseURL.toStdString();
    j["linkFormat"] = ImageHostEnums::rawValue(linkFormat).toStdString();
    // Writing the style in force here would turn a default into an override on reading, and it
    // would no longer follow a change of provider.
    if (addressingStyleOverride)
        j["addressingStyle"] = ImageHostEnums::rawValue(*addressingStyleOverride).toStdString();
    return QByteArray::fromStdString(j.dump());
}

std::optional<ImageHostConfig> ImageHostConfig::fromJson(const QByteArray& json) {
    // The last argument turns exceptions off: malformed text gives a discarded value, which the
    // next test catches together with arrays and bare values.
    const nlohmann::json j = nlohmann::json::parse(json.constBegin(), json.constEnd(), nullptr, false);
    if (j.is_discarded() || !j.is_object())
        return std::nullopt;
    // Errors are only noted here and judged once at the end, so a partly filled configuration
    // never leaves this function.
    bool ok = true;
    // A missing or null key keeps the default; any other non-text value spoils the document.
    auto text = [&](const char* key) -> std::optional<QString> {
        const auto it = j.find(key);
        if (it == j.end() || it->is_null())
            return std::nullopt;
        if (!it->is_string()) {
            ok = false;
            return std::nullopt;
        }
        return QString::fromStdString(it->get<std::string>());
    };
    ImageHostConfig config;
    if (auto v = text("provider")) {
        auto p = ImageHostEnums::provider(*v);
        // An unknown name clears `ok`; value_or merely leaves something valid in the field until
        // the document is refused.
        ok = ok && p.has_value();
        config.provider = p.value_or(config.provider);
    }
    // The names have to match those toJson writes: a misspelled one would look like a missing key
    // and silently leave the default in place.
    const std::pair<const char*, QString*> fields[] = {
        {"endpoint", &config.endpoint},         {"region", &config.region},
        {"bucket", &config.bucket},             {"accessKeyID", &config.accessKeyID},
        {"secretAccessKey", &config.secretAccessKey}, {"sessionToken", &config.sessionToken},
        {"pathPrefix", &config.pathPrefix},     {"publicBaseURL", &config.publicBaseURL},
    };
    for (const auto& [key, field] : fields) {
        // A text that is present but empty does replace the default: a stored empty pathPrefix
        // stays empty, while an absent one becomes defaultPathPrefix.
        if (auto v = text(key))
            *field = *v;
    }
    if (auto v = text("linkFormat")) {
        auto f = ImageHostEnums::linkFormat(*v);
        ok = ok && f.has_value();
        config.linkFormat = f.value_or(config.linkFormat);
    }
    if (auto v = text("addressingStyle")) {
        auto s = ImageHostEnums::addressingStyle(*v);
        ok = ok && s.has_value();
        // Without the key the override stays unset, so the provider's own style applies.
        config.addressingStyleOverride = s;
    }
    if (!ok)
        return std::nullopt;
    return config;
}

// ----- ImageHostNaming -----

namespace ImageHostNaming {

QString trimTrailingSlashes(const QString& text) {
    // Whitespace goes first, since a trailing blank would hide the slashes from the loop. Text
    // made of slashes alone ends up empty.
    QString s = text.trimmed();
    while (s.endsWith(u'/'))
        s.chop(1);
    return s;
}

// Keys are joined behind a slash, so their own leading ones would double it: "//a/b" gives "a/b".
QString stripLeadingSlashes(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && text.at(i) == u'/')
        ++i;
    return text.mid(i);
}

bool isHTTPURL(const QString& text) {
    const auto url = parseURL(text.trimmed());
    return url && hasHTTPHost(*url);
}

bool isLoopbackHost(const QString& host) {
    const QString h = withoutBrackets(host).toLower();
    if (h == u"localhost" || h == u"localhost." || h == u"::1" || h == u"0:0:0:0:0:0:0:1")
        return true;
    const auto quad = dottedQuad(h);
    return quad && quad->first() == 127;
}

// False means only that no plain remote http was recognised; text that cannot be parsed gives
// false as well.
bool usesInsecureRemoteHTTP(const QString& text) {
    const auto url = parseURL(text.trimmed());
    if (!url || url->scheme().toLower() != u"http" || url->host().isEmpty())
        return false;
    return !isLoopbackHost(url->host());
}

bool isValidBucket(const QString& bucket) {
    // A slash would split the bucket into two path segments, and a space makes the strict parse of
    // a path-style URL fail. Blanks at the ends count too, so callers trim first.
    return !bucket.isEmpty() && !bucket.contains(u'/') && !bucket.contains(u' ');
}

// Such hosts cannot take a bucket in front, as img.127.0.0.1 is no address. A colon is enough to
// spot IPv6, because the host is passed without its port. Unlike isLoopbackHost, this covers any
// address, such as 192.168.1.5.
bool isIPLiteralOrLocalhost(const QString& host) {
    const QString h = withoutBrackets(host).toLower();
    return h == u"localhost" || h == u"localhost." || h.contains(u':') || dottedQuad(h).has_value();
}

QString normalizedTargetEndpoint(const QString& endpoint, const QString& bucket) {
    const QString e = trimTrailingSlashes(endpoint);
    if (bucket.isEmpty())
        return e;
    auto url = components(e);
    if (!url || !hasHTTPHost(*url))
        return e;
    const QString hostName = url->host().toLower();
    const QString prefix = bucket.toLower() + u'.';
    if (!hostName.startsWith(prefix))
        return e;
    const QString rest = hostName.mid(prefix.size());
    // What remains must still look like a domain: for bucket "img" and host img.com only "com"
    // would be left, so there the label belongs to the domain and stays.
    if (rest.isEmpty() || !rest.contains(u'.'))
        return e;
    url->setHost(rest);
    if (!url->isValid())
        return e;
    return trimTrailingSlashes(url->toString());
}

std::optional<QUrl> requestURL(const ImageHostConfig& config, const QString& key) {
    return requestURL(config.endpoint.trimmed(), config.bucket.trimmed(), key, config.addressingStyle());
}

std::optional<QUrl> requestURL(const QString& endpoint, const QString& bucket, const QString& key,
                               ImageHostAddressingStyle style) {
    const QString e = trimTrailingSlashes(endpoint);
    const QString b = bucket.trimmed();
    if (e.isEmpty() || b.isEmpty())
        return std::nullopt;
    const QString k = stripLeadingSlashes(key);
    // The key goes in as URL text and is parsed strictly, so it must not hold characters such as
    // spaces.
    auto pathStyle = [&]() { return parseURL(e + u'/' + b + u'/' + k); };
    if (style == ImageHostAddressingStyle::pathStyle)
        return pathStyle();
    auto url = components(e);
    if (!url || !hasHTTPHost(*url))
        return std::nullopt;
    // Falls back to path style even when virtual-hosted was asked for, because an address cannot
    // carry the bucket as a label.
    if (isIPLiteralOrLocalhost(url->host()))
        return pathStyle();
    makeVirtualHosted(*url, b);
    // path() returns decoded text, so it has to be put back in DecodedMode; otherwise a literal
    // percent sign could be read as the start of an escape.
    url->setPath(leadingSlashPath(url->path()) + u'/' + k, QUrl::DecodedMode);
    if (!url->isValid())
        return std::nullopt;
    return *url;
}

std::optional<QString> objectURL(const QString& base, const QString& key) {
    const QString t = trimTrailingSlashes(base);
    if (t.isEmpty())
        return std::nullopt;
    return t + u'/' + stripLeadingSlashes(key);
}

std::optional<QString> bucketPrefixedEndpoint(const QString& endpoint, const QString& bucket) {
    const QString e = trimTrailingSlashes(endpoint);
    auto url = components(e);
    if (!url || !hasHTTPHost(*url))
        return std::nullopt;
    // The endpoint's own text is returned, not a rebuilt URL, so its case, port and path stay as
    // typed. The bucket must not be empty, or the prefix looked for would be a lone dot.
    if (beginsWithBucket(url->host(), bucket))
        return e;
    return std::nullopt;
}

// Builds the host as requestURL does, but gives nothing for an IP address or localhost and leaves
// the fallback to its caller.
std::optional<QString> virtualHostedBase(const QString& endpoint, const QString& bucket) {
    const QString e = trimTrailingSlashes(endpoint);
    auto url = components(e);
    if (!url || !hasHTTPHost(*url) || isIPLiteralOrLocalhost(url->host()))
        return std::nullopt;
    makeVirtualHosted(*url, bucket);
    // No slash is left at the end, since objectURL adds the one before the key.
    url->setPath(leadingSlashPath(url->path()), QUrl::DecodedMode);
    if (!url->isValid())
        return std::nullopt;
    return url->toString(QUrl::FullyEncoded);
}

// Derives the base that links start with when none was typed; an empty result means it cannot be
// derived and the user has to supply it.
QString defaultPublicBase(const ImageHostConfig& config) {
    const QString b = config.bucket.trimmed();
    const QString r = config.region.trimmed();
    const QString e = config.endpoint.trimmed();
    if (b.isEmpty())
        return QString();
    switch (config.provider) {
    case ImageHostProvider::r2:
        return QString();
    case ImageHostProvider::oss:
    case ImageHostProvider::cos:
        // An endpoint that already carries the bucket comes before the region, so a host on
        // another domain is kept instead of being replaced by the provider's.
        if (auto prefixed = bucketPrefixedEndpoint(e, b))
            return *prefixed;
        if (r.isEmpty())
            return QString();
        return QStringLiteral("https://") + b + u'.' +
               (config.provider == ImageHostProvider::oss ? ossPublicHost(r) : cosPublicHost(r));
    case ImageHostProvider::minio:
    case ImageHostProvider::custom:
        // An unset override compares unequal, which fits these two providers because their default
        // is path style.
        if (config.addressingStyleOverride == ImageHostAddressingStyle::virtualHosted) {
            if (auto base = virtualHostedBase(e, b))
                return *base;
        }
        return objectURL(e, b).value_or(QString());
    }
    return QString();
}

// Makes a prefix that a file name can follow directly: "/my shots//2024" becomes "myshots/2024/".
// Characters outside the list are dropped, not replaced.
QString normalizePrefix(const QString& prefix) {
    static const QString allowed =
        QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._/");
    QString s;
    for (QChar c : prefix) {
        if (allowed.contains(c))
            s.append(c);
    }
    s = stripLeadingSlashes(s);
    // Repeated because one pass only halves a run: "////" becomes "//" and then "/".
    while (s.contains(QStringLiteral("//")))
        s.replace(QStringLiteral("//"), QStringLiteral("/"));
    // An empty prefix stays empty; a slash added to it would make keys start with one.
    if (!s.isEmpty() && !s.endsWith(u'/'))
        s.append(u'/');
    return s;
}

// ".JPG " gives "jpg" and "tar.gz" gives "targz". Lower-casing comes before the filter, which
// would otherwise drop capital letters; if nothing is left, "png" stands in.
QString sanitizeExtension(const QString& extension) {
    auto trimmable = [](QChar c) { return c == u'.' || c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
    qsizetype from = 0;
    qsizetype to = extension.size();
    while (from < to && trimmable(extension.at(from)))
        ++from;
    while (to > from && trimmable(extension.at(to - 1)))
        --to;
    QString out;
    for (QChar c : extension.mid(from, to - from).toLower()) {
        if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'))
            out.append(c);
    }
    return out.isEmpty() ? QStringLiteral("png") : out;
}

// Judges by content alone and looks at no more than the first 64 bytes. Empty or unrecognised data
// is reported as PNG, so a caller cannot tell that from a real match.
ImageFormat detectImageFormat(const QByteArray& data) {
    const QByteArray head = data.left(64);
    const qsizetype n = head.size();
    auto at = [&](qsizetype i) { return static_cast<unsigned char>(head.at(i)); };
    auto bytesAre = [&](qsizetype offset, const QByteArray& expected) {
        // The length is tested first, so data that ends early simply does not match.
        return n >= offset + expected.size() && head.mid(offset, expected.size()) == expected;
    };
    if (bytesAre(0, QByteArray::fromHex("89504E470D0A1A0A")))
        return {QStringLiteral("png"), QStringLiteral("image/png")};
    if (bytesAre(0, QByteArray::fromHex("FFD8FF")))
        return {QStringLiteral("jpg"), QStringLiteral("image/jpeg")};
    if (bytesAre(0, "GIF87a") || bytesAre(0, "GIF89a"))
        return {QStringLiteral("gif"), QStringLiteral("image/gif")};
    // RIFF is a container shared with other formats, such as WAV, so the type at offset 8 decides;
    // the four bytes between hold a size and are skipped.
    if (n >= 12 && bytesAre(0, "RIFF") && bytesAre(8, "WEBP"))
        return {QStringLiteral("webp"), QStringLiteral("image/webp")};
    // The two letters tell the byte order, so the number after them is matched low byte first for
    // "II" and high byte first for "MM".
    if (n >= 4 && ((at(0) == 'I' && at(1) == 'I' && (at(2) == 0x2A || at(2) == 0x2B) && at(3) == 0) ||
                   (at(0) == 'M' && at(1) == 'M' && at(2) == 0 && (at(3) == 0x2A || at(3) == 0x2B))))
        return {QStringLiteral("tiff"), QStringLiteral("image/tiff")};
    // An ISO media file opens with a box: size at 0, "ftyp" at 4, major brand at 8, minor version
    // at 12 and compatible brands from 16 on. Other media share this layout, so the brands decide.
    if (n >= 12 && bytesAre(4, "ftyp")) {
        static const QList<QByteArray> brands{"heic", "heix", "hevc", "hevx", "heim", "heis"};
        auto brandAt = [&](qsizetype offset) -> std::optional<QByteArray> {
            const QByteArray group = head.mid(offset, 4);
            for (char c : group) {
                if (static_cast<unsigned char>(c) > 0x7F)
                    return std::nullopt;
            }
            return group;
        };
        bool heif = false;
        const auto major = brandAt(8);
        if (major && brands.contains(*major)) {
            heif = true;
        } else if (major && (*major == "mif1" || *major == "msf1")) {
            // These major brands are generic, so the compatible ones are searched. The size is
            // big-endian, and the bytes are widened before shifting because a high first byte
            // would overflow a signed int.
            const quint32 boxSize = (quint32(at(0)) << 24) | (quint32(at(1)) << 16) | (quint32(at(2)) << 8) | at(3);
            qsizetype limit = n;
            // Keeps the search inside the box when it ends within the bytes at hand; a smaller or
            // larger size leaves the limit at all of them.
            if (boxSize > 15 && boxSize < quint32(n))
                limit = qsizetype(boxSize);
            if (limit >= 20) {
                // Starts at 16 to pass over the minor version and stops while a whole brand still
                // fits: a box of 24 bytes is read at 16 and 20.
                for (qsizetype offset = 16; offset <= limit - 4; offset += 4) {
                    const auto brand = brandAt(offset);
                    if (brand && brands.contains(*brand)) {
                        heif = true;
                        break;
                    }
                }
            }
        }
        if (heif)
            return {QStringLiteral("heic"), QStringLiteral("image/heic")};
    }
    return {QStringLiteral("png"), QStringLiteral("image/png")};
}

} // namespace ImageHostNaming
