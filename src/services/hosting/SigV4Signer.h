#pragma once

#include "core/Date.h"
#include "services/hosting/HttpMessage.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QUrl>
#include <exception>

// AWS Signature Version 4 in its header form, as S3-compatible stores check it. The choices the standard leaves
// open: the payload hash is always computed over the real bytes, the host is the one the URL gives (the port
// only when it is not the scheme's own), the path is decoded and every byte encoded once (S3's rule).
namespace SigV4Signer {

struct Credentials {
    QString accessKeyID;
    QString secretAccessKey;
    QString region;
    QString service;
    QString sessionToken; // empty unless the credentials are temporary
    bool operator==(const Credentials&) const = default;
};

// The request has no URL with a usable host.
class Failure : public std::exception {
public:
    QString localizedDescription() const;
    const char* what() const noexcept override { return "invalid URL"; }
    bool operator==(const Failure&) const { return true; }
};

// A signed copy of the request: "x-amz-date", "x-amz-content-sha256", "x-amz-security-token" (with a session
// token) and "Authorization" set. The copy's URL carries the path exactly as it was signed. Throws Failure.
HttpRequest sign(const HttpRequest& request, const QByteArray& payload, const Credentials& credentials, Date now);

// The 32-byte key: HMAC chain over "AWS4"+secret, date stamp, region, service, "aws4_request".
QByteArray signingKey(const QString& secret, const QString& dateStamp, const QString& region, const QString& service);

struct CanonicalRequest {
    QString request;
    QString signedHeaders;
};
CanonicalRequest canonicalRequest(const QString& method, const QString& uri, const QString& query,
                                  const QList<QPair<QString, QString>>& headers, const QString& payloadHash);

// The signed form of the URL's path and query.
QString canonicalURI(const QUrl& url);
QString canonicalQuery(const QUrl& url);
// The host as signed and sent; nothing when the URL has none.
std::optional<QString> host(const QUrl& url);
// Every byte but letters, digits and - . _ ~ as %XX.
QString percentEncode(const QString& text);
QString hex(const QByteArray& bytes);
// "yyyyMMdd'T'HHmmss'Z'" in UTC.
QString timestamp(Date now);

QByteArray sha256(const QByteArray& bytes);
QByteArray hmacSha256(const QByteArray& key, const QByteArray& message);

} // namespace SigV4Signer
