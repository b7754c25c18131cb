#include "services/hosting/SigV4Signer.h"

#include <QDateTime>
#include "support/Printers.h"

#include <gtest/gtest.h>

using namespace SigV4Signer;

namespace {
Date at(const char* iso) {
    return Date::fromSeconds(QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toSecsSinceEpoch());
}

QString signatureOf(const HttpRequest& request) {
    const QString authorization = request.header(QStringLiteral("Authorization")).value_or(QString());
    return authorization.section(QStringLiteral("Signature="), 1);
}

QString signedHeadersOf(const HttpRequest& request) {
    const QString authorization = request.header(QStringLiteral("Authorization")).value_or(QString());
    return authorization.section(QStringLiteral("SignedHeaders="), 1).section(u',', 0, 0);
}

HttpRequest request(const char* method, const char* url, QList<QPair<QString, QString>> headers = {}) {
    HttpRequest r;
    r.method = QString::fromLatin1(method);
    r.url = QUrl(QString::fromUtf8(url));
    r.headers = std::move(headers);
    return r;
}

const QString emptyHash = QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
} // namespace

TEST(SigV4Signer, SigningKeysOfThePublishedDerivationExamples) {
    const QString secret = QStringLiteral("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY");
    EXPECT_EQ(hex(signingKey(secret, QStringLiteral("20120215"), QStringLiteral("us-east-1"), QStringLiteral("iam"))),
              QStringLiteral("f4780e2d9f65fa895f9c67b32ce1baf0b0d8a43505a000a1a9e090d414db404d"));
    EXPECT_EQ(hex(signingKey(secret, QStringLiteral("20150830"), QStringLiteral("us-east-1"), QStringLiteral("iam"))),
              QStringLiteral("c4afb1cc5771d871763a393e44b703571b55cc28424d1a5e86da6ed3c154a4b9"));
}

// The signature test suite's requests carry no payload-hash header, which our requests always sign, so they are
// checked one level down: canonical URI, query and request, string to sign and signature.
TEST(SigV4Signer, SignatureTestSuiteRequests) {
    const struct {
        const char* name;
        const char* method;
        const char* url;
        QList<QPair<QString, QString>> headers;
        QByteArray body;
        const char* signature;
    } cases[] = {
        {"get-vanilla", "GET", "https://example.amazonaws.com/", {}, {},
         "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"},
        {"get-vanilla-query-order-key-case", "GET", "https://example.amazonaws.com/?Param2=value2&Param1=value1", {},
         {}, "b97d918cfa904a5beff61c982a1b6f458b799221646efd99d3219ec94cdf2500"},
        {"get-space", "GET", "https://example.amazonaws.com/example space/", {}, {},
         "652487583200325589f1fba4c7e578f72c47cb61beeca81406b39ddec1366741"},
        {"get-utf8", "GET", "https://example.amazonaws.com/\xE1\x88\xB4", {}, {},
         "8318018e0b0f223aa2bbf98705b62bb787dc9c0e678f255a891fd03141be5d85"},
        {"get-header-value-trim", "GET", "https://example.amazonaws.com/",
         {{"My-Header1", " value1"}, {"My-Header2", " \"a   b   c\""}}, {},
         "acc3ed3afb60bb290fc8d2dd0098b9911fcaa05412b367055dee359757a9c736"},
        {"post-x-www-form-urlencoded", "POST", "https://example.amazonaws.com/",
         {{"Content-Type", "application/x-www-form-urlencoded"}}, "Param1=value1",
         "ff11897932ad3f4e8b18135d722051e5ac45fc38421b1da7b9d196a0fe09473a"},
    };
    const QString secret = QStringLiteral("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY");
    for (const auto& c : cases) {
        const QUrl url(QString::fromUtf8(c.url));
        QList<QPair<QString, QString>> headers = c.headers;
        headers.append({QStringLiteral("Host"), *host(url)});
        headers.append({QStringLiteral("X-Amz-Date"), QStringLiteral("20150830T123600Z")});
        const CanonicalRequest canonical = canonicalRequest(QString::fromLatin1(c.method), canonicalURI(url),
                                                            canonicalQuery(url), headers, hex(sha256(c.body)));
        const QString stringToSign =
            QStringLiteral("AWS4-HMAC-SHA256\n20150830T123600Z\n20150830/us-east-1/service/aws4_request\n") +
            hex(sha256(canonical.request.toUtf8()));
        const QByteArray key =
            signingKey(secret, QStringLiteral("20150830"), QStringLiteral("us-east-1"), QStringLiteral("service"));
        EXPECT_EQ(hex(hmacSha256(key, stringToSign.toUtf8())), QString::fromLatin1(c.signature)) << c.name;
    }
}

// The S3 examples of the standard sign exactly as our requests do: host, date and payload hash.
TEST(SigV4Signer, PublishedS3ExamplesSignToTheirSignatures) {
    const Credentials credentials{QStringLiteral("AKIAIOSFODNN7EXAMPLE"),
                                  QStringLiteral("wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"),
                                  QStringLiteral("us-east-1"), QStringLiteral("s3"), QString()};
    const Date now = at("2013-05-24T00:00:00Z");
    const struct {
        const char* name;
        HttpRequest request;
        QByteArray payload;
        const char* signedHeaders;
        const char* signature;
    } cases[] = {
        {"GET object", request("GET", "https://examplebucket.s3.amazonaws.com/test.txt", {{"Range", "bytes=0-9"}}), {},
         "host;range;x-amz-content-sha256;x-amz-date",
         "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
        {"PUT object",
         request("PUT", "https://examplebucket.s3.amazonaws.com/test$file.text",
                 {{"Date", "Fri, 24 May 2013 00:00:00 GMT"}, {"x-amz-storage-class", "REDUCED_REDUNDANCY"}}),
         "Welcome to Amazon S3.", "date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class",
         "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
        {"GET bucket lifecycle", request("GET", "https://examplebucket.s3.amazonaws.com/?lifecycle"), {},
         "host;x-amz-content-sha256;x-amz-date", "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
        {"GET bucket", request("GET", "https://examplebucket.s3.amazonaws.com/?max-keys=2&prefix=J"), {},
         "host;x-amz-content-sha256;x-amz-date", "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
    };
    for (const auto& c : cases) {
        const HttpRequest signedRequest = sign(c.request, c.payload, credentials, now);
        EXPECT_EQ(signedHeadersOf(signedRequest), QString::fromLatin1(c.signedHeaders)) << c.name;
        EXPECT_EQ(signatureOf(signedRequest), QString::fromLatin1(c.signature)) << c.name;
        EXPECT_EQ(signedRequest.header(QStringLiteral("x-amz-date")), QStringLiteral("20130524T000000Z"));
        EXPECT_EQ(signedRequest.header(QStringLiteral("x-amz-content-sha256")), hex(sha256(c.payload)));
        EXPECT_TRUE(signedRequest.header(QStringLiteral("Authorization"))
                        ->startsWith(QStringLiteral(
                            "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, ")))
            << c.name;
        EXPECT_EQ(c.request.header(QStringLiteral("Authorization")), std::nullopt); // the original is untouched
    }
}

TEST(SigV4Signer, HostPathAndQueryRules) {
    const struct {
        const char* url;
        const char* host;
    } hosts[] = {
        {"https://s3.example.com:443/b/k", "s3.example.com"},
        {"https://s3.example.com:9000/b/k", "s3.example.com:9000"},
        {"http://s3.example.com:80/b/k", "s3.example.com"},
        {"http://s3.example.com:443/b/k", "s3.example.com:443"},
        {"http://[::1]:9000/b/k", "[::1]:9000"},
        {"https://S3.Example.COM/b", "s3.example.com"},
    };
    for (const auto& c : hosts)
        EXPECT_EQ(host(QUrl(QString::fromLatin1(c.url))), QString::fromLatin1(c.host)) << c.url;
    EXPECT_EQ(host(QUrl(QStringLiteral("file:///tmp/x"))), std::nullopt);

    const struct {
        const char* url;
        const char* uri;
        const char* query;
    } paths[] = {
        {"https://h", "/", ""},
        {"https://h/b/my photo \xC3\xA9.png", "/b/my%20photo%20%C3%A9.png", ""},
        {"https://h/b//double/trailing/", "/b//double/trailing/", ""},
        {"https://h/b/a%2Fb", "/b/a/b", ""}, // decoded first, then each byte encoded once
        {"https://h/b/100%25", "/b/100%25", ""},
        {"https://h/?a=2&a=1&b", "/", "a=1&a=2&b="},
        {"https://h/?x=a%20b&y=%2F", "/", "x=a%20b&y=%2F"},
    };
    for (const auto& c : paths) {
        const QUrl url(QString::fromUtf8(c.url));
        EXPECT_EQ(canonicalURI(url), QString::fromLatin1(c.uri)) << c.url;
        EXPECT_EQ(canonicalQuery(url), QString::fromLatin1(c.query)) << c.url;
    }
    EXPECT_EQ(percentEncode(QString::fromUtf8("a b/c~-._\xE2\x9C\x93")), QStringLiteral("a%20b%2Fc~-._%E2%9C%93"));
}

TEST(SigV4Signer, WhichHeadersAreSignedAndSent) {
    Credentials credentials{QStringLiteral("AKID"), QStringLiteral("secret"), QStringLiteral("auto"),
                            QStringLiteral("s3"), QString()};
    const HttpRequest unsignedRequest = request(
        "put", "https://acc.r2.example.com/bucket/key.png",
        {{"User-Agent", "Sorvanta"}, {"Content-Length", "3"}, {"Host", "evil.example"}, {"Content-Type", "  image/png   x  "},
         {"Authorization", "old"}, {"Accept", "*/*"}});
    HttpRequest signedRequest = sign(unsignedRequest, "abc", credentials, at("2024-01-02T03:04:05Z"));
    EXPECT_EQ(signedRequest.method, QStringLiteral("PUT"));
    EXPECT_EQ(signedHeadersOf(signedRequest), QStringLiteral("content-type;host;x-amz-content-sha256;x-amz-date"));
    EXPECT_EQ(signedRequest.header(QStringLiteral("x-amz-date")), QStringLiteral("20240102T030405Z"));
    EXPECT_EQ(signedRequest.header(QStringLiteral("x-amz-security-token")), std::nullopt);
    EXPECT_EQ(signedRequest.headers.count({QStringLiteral("Authorization"), QStringLiteral("old")}), 0);
    // The canonical block holds the trimmed, collapsed value.
    const CanonicalRequest canonical =
        canonicalRequest(QStringLiteral("PUT"), QStringLiteral("/"), QString(),
                         {{QStringLiteral("Content-Type"), QStringLiteral("  image/png   x  ")},
                          {QStringLiteral("B"), QStringLiteral("2")}},
                         emptyHash);
    EXPECT_EQ(canonical.request, QStringLiteral("PUT\n/\n\nb:2\ncontent-type:image/png x\n\nb;content-type\n") + emptyHash);

    credentials.sessionToken = QStringLiteral("token/with+chars");
    signedRequest = sign(unsignedRequest, "abc", credentials, at("2024-01-02T03:04:05Z"));
    EXPECT_EQ(signedHeadersOf(signedRequest),
              QStringLiteral("content-type;host;x-amz-content-sha256;x-amz-date;x-amz-security-token"));
    EXPECT_EQ(signedRequest.header(QStringLiteral("x-amz-security-token")), QStringLiteral("token/with+chars"));

    // No method signs as GET; no usable host fails.
    HttpRequest noMethod = request("", "https://h/k");
    EXPECT_EQ(sign(noMethod, {}, credentials, at("2024-01-02T03:04:05Z")).method, QStringLiteral("GET"));
    for (const char* bad : {"", "not a url", "file:///etc/passwd", "https://"})
        EXPECT_THROW(sign(request("GET", bad), {}, credentials, Date()), Failure) << bad;
    EXPECT_EQ(Failure().localizedDescription(), QStringLiteral("The storage endpoint is not a valid URL."));
}

TEST(SigV4Signer, SentPathIsTheSignedPath) {
    const Credentials credentials{QStringLiteral("AKID"), QStringLiteral("secret"), QStringLiteral("auto"),
                                  QStringLiteral("s3"), QString()};
    for (const char* key : {"a b.png", "(x)!*'$&+,;=@:.png", "\xC3\xA9t\xC3\xA9/%41.png", "~tilde-_.png"}) {
        HttpRequest r;
        r.method = QStringLiteral("PUT");
        r.url = QUrl(QStringLiteral("https://h/bucket/"));
        r.url.setPath(QStringLiteral("/bucket/") + QString::fromUtf8(key), QUrl::DecodedMode);
        const HttpRequest signedRequest = sign(r, {}, credentials, Date());
        EXPECT_EQ(QString::fromLatin1(signedRequest.url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority)),
                  canonicalURI(r.url))
            << key;
    }
}
