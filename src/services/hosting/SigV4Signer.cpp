/*
 * Signs HTTP requests with AWS Signature Version 4. sign reduces the request to a canonical text,
 * hashes that into a string to sign, and authenticates it with a key derived from the secret, the
 * day, the region and the service. The store repeats the same steps on what it receives, so one
 * differing byte in path, query, header or payload makes the signatures disagree. For that reason
 * sign also writes the canonical path and query back into the request it returns. The functions
 * keep no state between calls.
 */
#include "services/hosting/SigV4Signer.h"

#include "core/L10n.h"

#include <QDateTime>
#include <QSet>
#include <QTimeZone>
#include <QUrlQuery>
#include <algorithm>
#include <cmath>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace SigV4Signer {

namespace {
// Headers a proxy or the network library may change on the way: never signed. A "host" header of the request
// is dropped too; the computed host is signed instead.
const QSet<QString>& unsignedHeaders() {
    // Entries are lower case, so sign lowers a header's name before the lookup. Headers found here
    // are still sent, just not covered by the signature.
    static const QSet<QString> names{
        QStringLiteral("accept"),         QStringLiteral("accept-encoding"), QStringLiteral("authorization"),
        QStringLiteral("connection"),     QStringLiteral("content-length"),  QStringLiteral("cookie"),
        QStringLiteral("expect"),         QStringLiteral("host"),            QStringLiteral("user-agent"),
    };
    return names;
}

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// "  a   b " becomes "a b"; a value of spaces alone becomes empty.
QString collapseSpaces(const QString& value) {
    return value.trimmed().split(u' ', Qt::SkipEmptyParts).join(u' ');
}
} // namespace

QString Failure::localizedDescription() const {
    return L10n::t(QStringLiteral("The storage endpoint is not a valid URL."));
}

// Returns the 32 raw bytes, not text; sign passes them through hex where the format wants
// characters. An empty payload is hashed like any other.
QByteArray sha256(const QByteArray& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.constData(), size_t(bytes.size()), digest, &length, EVP_sha256(), nullptr);
    return QByteArray(reinterpret_cast<const char*>(digest), int(length));
}

QByteArray hmacSha256(const QByteArray& key, const QByteArray& message) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.constData(), int(key.size()), reinterpret_cast<const unsigned char*>(message.constData()),
         size_t(message.size()), mac, &length);
    return QByteArray(reinterpret_cast<const char*>(mac), int(length));
}

QString hex(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex());
}

// Works on UTF-8 bytes, so one character can give several escapes: "é" is C3 A9 and becomes
// "%C3%A9". A space becomes "%20", not "+", and "/" becomes "%2F", which is why canonicalURI
// splits the path before calling this.
QString percentEncode(const QString& text) {
    static const char digits[] = "0123456789ABCDEF";
    const QByteArray utf8 = text.toUtf8();
    QString out;
    out.reserve(utf8.size() * 3);
    for (char ch : utf8) {
        // Plain char may be signed; without the cast, a byte such as C3 would be negative and c >>
        // 4 would index outside digits.
        const auto c = static_cast<unsigned char>(ch);
        if (isUnreserved(c)) {
            out.append(QLatin1Char(char(c)));
        } else {
            out.append(u'%');
            out.append(QLatin1Char(digits[c >> 4]));
            out.append(QLatin1Char(digits[c & 0xF]));
        }
    }
    return out;
}

QString canonicalURI(const QUrl& url) {
    // Decoded first so that existing escapes are not escaped again: "/a%20b" stays "/a%20b"
    // instead of turning into "/a%2520b".
    QString path = url.path(QUrl::FullyDecoded);
    if (path.isEmpty())
        return QStringLiteral("/");
    if (!path.startsWith(u'/'))
        path.prepend(u'/');
    QStringList pieces = path.split(u'/'); // empty pieces kept: doubled and trailing slashes are signed
    for (QString& piece : pieces)
        piece = percentEncode(piece);
    return pieces.join(u'/');
}

QString canonicalQuery(const QUrl& url) {
    if (!url.hasQuery())
        return QString();
    const QUrlQuery query(url);
    QList<QPair<QString, QString>> pairs;
    for (const auto& [name, value] : query.queryItems(QUrl::FullyDecoded))
        pairs.append({percentEncode(name), percentEncode(value)});
    if (pairs.isEmpty())
        return QString();
    // Sorted after encoding, by name and then by value, as the signature format requires.
    // "b=2&a=1&a=0" becomes "a=0&a=1&b=2", and a bare "flag" is written "flag=".
    std::sort(pairs.begin(), pairs.end());
    QStringList parts;
    for (const auto& [name, value] : pairs)
        parts.append(name + u'=' + value);
    return parts.join(u'&');
}

std::optional<QString> host(const QUrl& url) {
    QString name = url.host(QUrl::FullyEncoded);
    if (name.isEmpty())
        return std::nullopt;
    if (name.contains(u':') && !name.startsWith(u'['))
        name = u'[' + name + u']';
    const int port = url.port();
    if (port < 0)
        return name;
    const QString scheme = url.scheme().toLower();
    if ((scheme == u"https" && port == 443) || (scheme == u"http" && port == 80))
        return name;
    return name + u':' + QString::number(port);
}

QString timestamp(Date now) {
    // Rounds down, so 1.9996 s stays in second 1. The result is UTC, in the form
    // "19700101T000001Z".
    const double ms = std::floor(now.secondsSince1970 * 1000.0);
    return QDateTime::fromMSecsSinceEpoch(qint64(ms), QTimeZone::utc()).toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
}

QByteArray signingKey(const QString& secret, const QString& dateStamp, const QString& region, const QString& service) {
    QByteArray key = QByteArrayLiteral("AWS4") + secret.toUtf8();
    // Each raw HMAC result is the key for the next part, so the order is fixed. The final key
    // holds for one day, region and service only.
    for (const QString& part : {dateStamp, region, service, QStringLiteral("aws4_request")})
        key = hmacSha256(key, part.toUtf8());
    return key;
}

CanonicalRequest canonicalRequest(const QString& method, const QString& uri, const QString& query,
                                  const QList<QPair<QString, QString>>& headers, const QString& payloadHash) {
    QList<QPair<QString, QString>> pairs;
    for (const auto& [name, value] : headers)
        pairs.append({name.toLower(), collapseSpaces(value)});
    // Names are already lower case here, so "X-Amz-Date" and "host" sort as "host", "x-amz-date".
    // The signed-header list is built in the same order as the block.
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList names;
    QString block;
    for (const auto& [name, value] : pairs) {
        names.append(name);
        block += name + u':' + value + u'\n';
    }
    CanonicalRequest result;
    result.signedHeaders = names.join(u';');
    // The header block already ends with a line feed: the line before the signed-header list stays empty.
    result.request = method + u'\n' + uri + u'\n' + query + u'\n' + block + u'\n' + result.signedHeaders + u'\n' +
                     payloadHash;
    return result;
}

// Throws Failure when the URL is invalid or has no host. The payload is only hashed, and
// request.body is passed on untouched, so the caller must send exactly these bytes as the body.
HttpRequest sign(const HttpRequest& request, const QByteArray& payload, const Credentials& credentials, Date now) {
    const QUrl& url = request.url;
    const std::optional<QString> signedHost = url.isValid() ? host(url) : std::nullopt;
    if (!signedHost)
        throw Failure();

    // One timestamp feeds the header, the scope and the key, so a call around midnight cannot mix
    // two days.
    const QString requestDate = timestamp(now);
    const QString dateStamp = requestDate.left(8);
    const QString payloadHash = hex(sha256(payload));

    QList<QPair<QString, QString>> headers;
    for (const auto& [name, value] : request.headers) {
        if (!unsignedHeaders().contains(name.toLower()))
            headers.append({name, value});
    }
    // Replaces a header of the same name in any letter case, so a value the caller had set is not
    // signed next to the computed one.
    auto put = [&headers](const QString& name, const QString& value) {
        headers.removeIf([&](const auto& h) { return h.first.compare(name, Qt::CaseInsensitive) == 0; });
        headers.append({name, value});
    };
    put(QStringLiteral("host"), *signedHost);
    put(QStringLiteral("x-amz-date"), requestDate);
    put(QStringLiteral("x-amz-content-sha256"), payloadHash);
    if (!credentials.sessionToken.isEmpty())
        put(QStringLiteral("x-amz-security-token"), credentials.sessionToken);

    const QString method = request.method.isEmpty() ? QStringLiteral("GET") : request.method.toUpper();
    const QString uri = canonicalURI(url);
    const CanonicalRequest canonical = canonicalRequest(method, uri, canonicalQuery(url), headers, payloadHash);

    const QString scope = dateStamp + u'/' + credentials.region + u'/' + credentials.service + QStringLiteral("/aws4_request");
    const QString stringToSign = QStringList{QStringLiteral("AWS4-HMAC-SHA256"), requestDate, scope,
                                             hex(sha256(canonical.request.toUtf8()))}
                                     .join(u'\n');
    const QString signature =
        hex(hmacSha256(signingKey(credentials.secretAccessKey, dateStamp, credentials.region, credentials.service),
                       stringToSign.toUtf8()));

    // Starts from a copy so the unsigned headers are kept. The host is signed but not added, since
    // the network library derives that header from the URL.
    HttpRequest signedRequest = request;
    signedRequest.method = method;
    // Sent exactly as signed: the network library would otherwise choose its own escaping for the path.
    signedRequest.url.setPath(uri, QUrl::StrictMode);
    if (signedRequest.url.hasQuery())
        signedRequest.url.setQuery(canonicalQuery(url), QUrl::StrictMode);
    signedRequest.setHeader(QStringLiteral("x-amz-date"), requestDate);
    signedRequest.setHeader(QStringLiteral("x-amz-content-sha256"), payloadHash);
    // Same condition as above: a token that is signed must also be sent, and the other way round.
    if (!credentials.sessionToken.isEmpty())
        signedRequest.setHeader(QStringLiteral("x-amz-security-token"), credentials.sessionToken);
    signedRequest.setHeader(QStringLiteral("Authorization"),
                            QStringLiteral("AWS4-HMAC-SHA256 Credential=") + credentials.accessKeyID + u'/' + scope +
                                QStringLiteral(", SignedHeaders=") + canonical.signedHeaders +
                                QStringLiteral(", Signature=") + signature);
    return signedRequest;
}

} // namespace SigV4Signer
