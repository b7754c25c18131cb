#include "services/hosting/ImageHostError.h"
#include "services/hosting/ImageHostUploader.h"
#include "services/hosting/NetworkTransport.h"
#include "services/hosting/SigV4Signer.h"
#include "support/StoreFixture.h"
#include "support/TestApplication.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include "support/Printers.h"
#include "support/SourceTree.h"

#include <gtest/gtest.h>

// Our signer and uploader against other people's S3 code: botocore's signer on generated requests, and a small S3
// server (tests/services/hosting/s3_server.py) that checks every signature with botocore's signer. Both need
// python3 with botocore; without it the tests are skipped.

namespace {
const QString scripts = SourceTree::path(QStringLiteral("tests/services/hosting/"));

bool pythonHas(const char* modules) {
    QProcess probe;
    probe.start(QStringLiteral("python3"), {QStringLiteral("-c"), QStringLiteral("import ") + QLatin1String(modules)});
    return probe.waitForFinished(60000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
}

QString randomText(QRandomGenerator& random, const QStringList& pieces, int count) {
    QString text;
    for (int i = 0; i < count; ++i)
        text += pieces.at(random.bounded(int(pieces.size())));
    return text;
}
} // namespace

TEST(S3Interop, SignaturesAgreeWithBotocore) {
    makeTestApplication("hosting_tests");
    if (!pythonHas("botocore"))
        GTEST_SKIP() << "python3 with botocore is not installed";

    QRandomGenerator random(20260316);
    const QStringList keyPieces{"a",  "Z",  "0",  " ",  "-",  "_",  ".",  "~",  "/",  "+",  "!",  "(",
                                ")",  "*",  "'",  "$",  "&",  ",",  ";",  "=",  ":",  "@",  "%",  "é",
                                "日本", "😀", "//", "photo", "2026"};
    const QStringList endpoints{"https://s3.example.com", "https://bucket.s3.example.com:8443",
                                "http://127.0.0.1:9000", "http://[::1]:9000", "https://acc.r2.example.com:443"};
    const QStringList methods{"GET", "PUT", "HEAD", "DELETE", "POST"};
    struct Case {
        HttpRequest signedRequest;
        QJsonObject json;
    };
    QList<Case> cases;
    for (int i = 0; i < 300; ++i) {
        HttpRequest request;
        request.method = methods.at(random.bounded(int(methods.size())));
        request.url = QUrl(endpoints.at(random.bounded(int(endpoints.size()))));
        request.url.setPath(QStringLiteral("/shots/") + randomText(random, keyPieces, random.bounded(1, 12)),
                            QUrl::DecodedMode);
        if (random.bounded(4) == 0)
            request.url.setQuery(QStringLiteral("uploads&partNumber=%1").arg(random.bounded(100)));
        if (random.bounded(2))
            request.setHeader(QStringLiteral("Content-Type"), QStringLiteral("  image/png ;  q=1  "));
        if (random.bounded(3) == 0)
            request.setHeader(QStringLiteral("x-amz-meta-Note"), randomText(random, {"a", " ", "  ", "b", "é"}, 9));
        if (random.bounded(4) == 0)
            request.setHeader(QStringLiteral("Range"), QStringLiteral("bytes=0-0"));
        QByteArray body;
        for (int b = random.bounded(64); b > 0; --b)
            body.append(char(random.bounded(256)));
        const SigV4Signer::Credentials credentials{
            QStringLiteral("AKID%1").arg(i), randomText(random, {"a", "B", "/", "+", "9"}, 40),
            random.bounded(2) ? QStringLiteral("auto") : QStringLiteral("eu-central-1"), QStringLiteral("s3"),
            random.bounded(3) == 0 ? QStringLiteral("FwoGZXIvY+token/%1==").arg(i) : QString()};
        const double time = 1'700'000'000.0 + random.bounded(100'000'000);
        const HttpRequest signedRequest = SigV4Signer::sign(request, body, credentials, Date::fromSeconds(time));

        QJsonObject headers;
        for (const auto& [name, value] : request.headers)
            headers.insert(name, value);
        QJsonObject json{{"method", request.method},
                         {"url", QString::fromLatin1(signedRequest.url.toEncoded())},
                         {"headers", headers},
                         {"body", QString::fromLatin1(body.toBase64())},
                         {"access", credentials.accessKeyID},
                         {"secret", credentials.secretAccessKey},
                         {"token", credentials.sessionToken},
                         {"region", credentials.region},
                         {"time", time}};
        cases.append({signedRequest, json});
    }

    QProcess botocore;
    botocore.start(QStringLiteral("python3"), {scripts + QStringLiteral("botocore_sign.py")});
    ASSERT_TRUE(botocore.waitForStarted());
    for (const Case& c : cases)
        botocore.write(QJsonDocument(c.json).toJson(QJsonDocument::Compact) + '\n');
    botocore.closeWriteChannel();
    ASSERT_TRUE(botocore.waitForFinished(120000)) << botocore.readAllStandardError().constData();
    const QStringList answers = QString::fromUtf8(botocore.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(answers.size(), cases.size()) << botocore.readAllStandardError().constData();
    for (qsizetype i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cases[i].signedRequest.header(QStringLiteral("Authorization")).value_or(QString()), answers[i])
            << cases[i].signedRequest.method.toStdString() << " "
            << cases[i].signedRequest.url.toEncoded().constData();
    }
}

namespace {
// The signature-checking S3, and a public site in front of its bucket.
class LocalS3 : public TemporaryStoreTest {
protected:
    void SetUp() override {
        makeTestApplication("hosting_tests");
        if (!pythonHas("botocore"))
            GTEST_SKIP() << "python3 with botocore is not installed";
        server.setStandardErrorFile(QProcess::nullDevice());
        server.start(QStringLiteral("python3"), {scripts + QStringLiteral("s3_server.py")});
        ASSERT_TRUE(server.waitForStarted());
        // Importing botocore is slow on a busy machine.
        QStringList fields;
        while (fields.value(0) != u"ready" && server.state() == QProcess::Running) {
            if (!server.canReadLine()) {
                server.waitForReadyRead(1000);
                continue;
            }
            fields = QString::fromUtf8(server.readLine()).trimmed().split(u' ');
        }
        ASSERT_EQ(fields.value(0), QStringLiteral("ready"));
        fields.removeFirst();
        ASSERT_EQ(fields.size(), 5);
        config.provider = ImageHostProvider::custom;
        config.endpoint = QStringLiteral("http://127.0.0.1:") + fields[0];
        config.publicBaseURL = QStringLiteral("http://127.0.0.1:") + fields[1];
        config.accessKeyID = fields[2];
        config.secretAccessKey = fields[3];
        config.bucket = fields[4];
        config.region = QStringLiteral("us-east-1");
        ASSERT_TRUE(config.validationProblems().isEmpty()) << config.validationProblems().join(u' ').toStdString();
    }
    void TearDown() override {
        if (server.state() == QProcess::Running) {
            server.closeWriteChannel();
            if (!server.waitForFinished(20000))
                server.kill();
        }
    }
    ClipItem image(const QByteArray& bytes) {
        QFile file(store().blobsPath() + QStringLiteral("/shot.png"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        ClipItem clip;
        clip.kind = ClipKind::image;
        clip.blobPath = QStringLiteral("shot.png");
        clip.fingerprint = Fingerprint::data(bytes);
        return clip;
    }
    QByteArray publicBytes(const QString& link) {
        SendOptions options;
        options.maxBodyBytes = 1 << 20;
        HttpRequest request;
        request.url = QUrl(link);
        const HttpResult result = transport.send(request, options);
        const auto* response = std::get_if<HttpResponse>(&result);
        return response && response->status == 200 ? response->body : QByteArray("<unreadable>");
    }

    QProcess server;
    ImageHostConfig config;
    NetworkTransport transport;
};
} // namespace

TEST_F(LocalS3, UploadProbeAndDeleteAgainstASignatureCheckingServer) {
    ImageHostUploader uploader(store(), transport);
    const QByteArray png = QByteArray::fromHex("89504E470D0A1A0A") + QByteArray(5000, 'p');
    const ClipItem clip = image(png);

    const UploadRecord record = uploader.upload(clip, config);
    EXPECT_EQ(record.state, UploadObjectState::verified);
    EXPECT_EQ(publicBytes(record.publicURL), png);
    EXPECT_TRUE(uploader.objectExists(record, config));

    const ImageHostProbeResult probe = uploader.probe(config);
    EXPECT_TRUE(probe.publicURL.contains(ImageHostUploader::probeKeyPrefix));
    EXPECT_EQ(publicBytes(probe.publicURL), QByteArray("<unreadable>")); // deleted again
    EXPECT_EQ(store().allUploads().size(), 1);

    uploader.deleteUpload(record, config);
    EXPECT_FALSE(uploader.objectExists(record, config));
    EXPECT_TRUE(store().allUploads().isEmpty());

    // A wrong secret is refused by the server's own signature check.
    ImageHostConfig wrong = config;
    wrong.secretAccessKey += QStringLiteral("x");
    const auto refused = uploader.putOutcome(*ImageHostNaming::requestURL(wrong, QStringLiteral("k.png")), "x",
                                             QStringLiteral("image/png"), wrong);
    EXPECT_EQ(refused.kind, ImageHostUploader::PutOutcome::Kind::failed);
    const QString message = imageHostFailureText(refused.error);
    EXPECT_TRUE(message.startsWith(QStringLiteral("The storage service rejected the upload. (403)"))) << message.toStdString();
    EXPECT_FALSE(message.contains(wrong.secretAccessKey));
}

TEST_F(LocalS3, RefusesASignatureWithOneByteChanged) {
    HttpRequest request;
    request.method = QStringLiteral("PUT");
    request.url = *ImageHostNaming::requestURL(config, QStringLiteral("checked.txt"));
    request.body = "one byte";
    const HttpRequest signedRequest =
        SigV4Signer::sign(request, request.body, imageHostCredentials(config), Date::now());
    const auto status = [&](const HttpRequest& r) {
        const HttpResult result = transport.send(r, SendOptions());
        const auto* response = std::get_if<HttpResponse>(&result);
        return std::make_pair(response ? response->status : 0, response ? response->body : QByteArray());
    };

    HttpRequest altered = signedRequest;
    QString authorization = *altered.header(QStringLiteral("Authorization"));
    const qsizetype last = authorization.size() - 1;
    authorization[last] = authorization[last] == u'0' ? u'1' : u'0';
    altered.setHeader(QStringLiteral("Authorization"), authorization);
    const auto refused = status(altered);
    EXPECT_EQ(refused.first, 403);
    EXPECT_TRUE(refused.second.contains("SignatureDoesNotMatch")) << refused.second.constData();

    HttpRequest otherBody = signedRequest;
    otherBody.body = "one bytf";
    EXPECT_EQ(status(otherBody).first, 400) << "the payload's digest is checked too";

    EXPECT_EQ(status(signedRequest).first, 200);
    EXPECT_EQ(publicBytes(*ImageHostNaming::objectURL(config.resolvedPublicBaseURL(), QStringLiteral("checked.txt"))),
              QByteArray("one byte"));
}
