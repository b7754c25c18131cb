/*
 * Drives the uploader against a fake bucket, a fake clock and a temporary store, and checks the
 * requests sent as well as the upload records left behind. An upload first checks the clip and the
 * settings, then consults an earlier record, sends a PUT if the object is not known to be there,
 * and finally reads the public link; the record's state tells how far it got. A test's
 * s3.intercept may answer a request itself or return nothing to let the fake answer. Requests pile
 * up in s3.requests, so tests clear it before a step whose traffic they want to see alone.
 */
#include "core/testing/FakeClock.h"
#include "services/hosting/FakeS3.h"
#include "services/hosting/ImageHostError.h"
#include "services/hosting/ImageHostUploader.h"
#include "support/StoreFixture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include "support/Printers.h"

#include <gtest/gtest.h>

namespace {
// Eight bytes long, which the size sums below rely on: 100 bytes after it make 108, and
// maxImageBytes - 8 after it fill the limit exactly.
const QByteArray pngHeader = QByteArray::fromHex("89504E470D0A1A0A");

// The trailing Z in the texts makes them UTC, so the result does not depend on the machine's time
// zone. Fractions of a second are dropped.
Date at(const char* iso) {
    return Date::fromSeconds(double(QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toSecsSinceEpoch()));
}

// Complete settings that tests copy and then spoil or change in one field. The secret and the
// session token are distinctive texts, so a message can be searched for them.
ImageHostConfig config() {
    ImageHostConfig c;
    c.provider = ImageHostProvider::custom;
    c.endpoint = QStringLiteral("https://s3.example.com");
    c.region = QStringLiteral("auto");
    c.bucket = QStringLiteral("shots");
    c.accessKeyID = QStringLiteral("AKID");
    c.secretAccessKey = QStringLiteral("very-secret-key");
    c.sessionToken = QStringLiteral("session-token-value");
    c.publicBaseURL = QStringLiteral("https://img.example.com");
    return c;
}

// Returns the error thrown, or nothing if the call went through, so a comparison with an expected
// error fails in both wrong cases. Other exception types are not caught and fail the test by
// themselves.
template <typename F> std::optional<ImageHostError> hostError(F&& f) {
    try {
        f();
    } catch (const ImageHostError& e) {
        return e;
    }
    return std::nullopt;
}

class UploaderTest : public TemporaryStoreTest {
protected:
    void SetUp() override {
        store();
        // Stands in for real waiting: it notes the length, moves the fake clock by it (1000 ms is
        // 1.0 s) and returns false if the upload was cancelled, which tells the uploader not to
        // try again.
        uploader.pause = [this](int ms, const CancelFlag* cancel) {
            pauses.append(ms);
            clock.advance(ms / 1000.0);
            return !(cancel && cancel->isCancelled());
        };
        // Object keys contain the year and month, so a fixed zone keeps keyOf right on any
        // machine.
        uploader.keyTimeZone = QTimeZone::utc();
    }
    // An image clip whose blob holds `bytes`.
    ClipItem image(const QByteArray& bytes, const QString& name = QStringLiteral("shot.png")) {
        // The clip stores the bare file name, which is resolved against the blobs folder; the file
        // must lie there for an upload to find it.
        QFile file(store().blobsPath() + u'/' + name);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        ClipItem clip;
        clip.kind = ClipKind::image;
        clip.blobPath = name;
        clip.fingerprint = Fingerprint::data(bytes);
        return clip;
    }
    // The key expected with the default prefix while the clock stands in November 2023: year,
    // month, then the first 16 characters of the fingerprint. Tests that move the clock by a day
    // or two stay within that month.
    QString keyOf(const ClipItem& clip, const char* ext = "png") const {
        return QStringLiteral("sorvanta/2023/11/") + clip.fingerprint.left(16) + u'.' + QLatin1String(ext);
    }

    FakeClock clock{at("2023-11-14T22:13:20Z")};
    FakeS3 s3;
    // Must stay below clock and s3: members are initialised in the order of declaration, and the
    // uploader is given both.
    ImageHostUploader uploader{store(), s3, clock};
    QList<int> pauses;
};
} // namespace

TEST_F(UploaderTest, UploadStoresOnceSignsThePutAndChecksTheLink) {
    const ClipItem clip = image(pngHeader + QByteArray(100, 'x'));
    const UploadRecord record = uploader.upload(clip, config());
    const QString key = keyOf(clip);
    EXPECT_EQ(record.objectKey, key);
    EXPECT_EQ(record.publicURL, QStringLiteral("https://img.example.com/") + key);
    EXPECT_EQ(record.state, UploadObjectState::verified);
    // Eight header bytes and 100 more.
    EXPECT_EQ(record.byteSize, 108);
    EXPECT_EQ(record.target, config().target());
    EXPECT_GT(record.id, 0);
    // The PUT goes to the storage endpoint with the bucket in the path, the check to the public
    // base without it.
    EXPECT_EQ(s3.log(), (QStringList{QStringLiteral("PUT s3.example.com/shots/") + key,
                                     QStringLiteral("HEAD img.example.com/") + key}));
    const HttpRequest& put = s3.requests.first();
    EXPECT_EQ(put.header(QStringLiteral("Content-Type")), QStringLiteral("image/png"));
    // The content type is part of the signature, so it has to be set before signing and may not
    // change afterwards.
    EXPECT_TRUE(put.header(QStringLiteral("Authorization"))->contains(QStringLiteral("SignedHeaders=content-type;")));
    EXPECT_EQ(put.header(QStringLiteral("x-amz-security-token")), QStringLiteral("session-token-value"));
    EXPECT_FALSE(s3.options.first().followRedirects); // signed requests stay where they were signed for
    // The link is read without credentials, as a stranger opening it would. A signed request could
    // succeed on an object nobody else can read.
    EXPECT_FALSE(s3.requests.last().header(QStringLiteral("Authorization")).has_value());
    EXPECT_EQ(store().allUploads(), QList<UploadRecord>{record});

    // Again within a day: the record alone answers.
    s3.requests.clear();
    EXPECT_EQ(uploader.upload(clip, config()), record);
    EXPECT_TRUE(s3.requests.isEmpty());

    // A new public base: only the new link is checked, and kept.
    ImageHostConfig moved = config();
    // The closing slash differs from config() on purpose: the link must still have a single slash
    // before the key.
    moved.publicBaseURL = QStringLiteral("https://cdn.example.com/");
    s3.publicURL = QStringLiteral("https://cdn.example.com/");
    const UploadRecord relinked = uploader.upload(clip, moved);
    EXPECT_EQ(s3.log(), QStringList{QStringLiteral("HEAD cdn.example.com/") + key});
    EXPECT_EQ(relinked.publicURL, QStringLiteral("https://cdn.example.com/") + key);
    // The same row is updated. A new creation time or id would mean the picture was recorded
    // twice.
    EXPECT_EQ(relinked.createdAt, record.createdAt);
    EXPECT_EQ(relinked.id, record.id);

    // After a day the store is asked first.
    clock.advance(ImageHostUploader::trustVerifiedSeconds + 1);
    s3.requests.clear();
    EXPECT_EQ(uploader.upload(clip, moved), relinked);
    // The bucket still has the object, so neither a PUT nor another link check follows.
    EXPECT_EQ(s3.log(), QStringList{QStringLiteral("HEAD s3.example.com/shots/") + key});
}

TEST_F(UploaderTest, PendingRecordsAreCheckedBeforeAnyNewPut) {
    const ClipItem clip = image(pngHeader + "abc");
    // Refuses uploads and lets the fake answer the rest.
    s3.intercept = [](const HttpRequest& r) -> std::optional<HttpResult> {
        if (r.method == u"PUT")
            return FakeS3::response(403, "<Error><Message>Access Denied</Message></Error>");
        return std::nullopt;
    };
    const auto refused = hostError([&] { uploader.upload(clip, config()); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->localizedDescription(), QStringLiteral("The storage service rejected the upload. (403): Access Denied"));
    ASSERT_EQ(store().allUploads().size(), 1);
    const UploadRecord pending = store().allUploads().first();
    // The row outlives the refused PUT. Being pending, it makes the next upload ask the bucket
    // before sending the bytes again.
    EXPECT_EQ(pending.state, UploadObjectState::pending);

    // The object arrived after all: no second PUT, only the link check.
    s3.intercept = nullptr;
    // Puts the object there by hand; the fake's keys leave out the bucket name.
    s3.objects.insert(keyOf(clip), "abc");
    s3.requests.clear();
    EXPECT_EQ(uploader.upload(clip, config()).state, UploadObjectState::verified);
    EXPECT_EQ(s3.log(), (QStringList{QStringLiteral("HEAD s3.example.com/shots/") + keyOf(clip),
                                     QStringLiteral("HEAD img.example.com/") + keyOf(clip)}));

    // Gone from the bucket: uploaded again under the same key, into the same row.
    s3.objects.clear();
    // The record was verified just now and would answer by itself, so the clock has to pass the
    // trust span before the missing object can be noticed.
    clock.advance(2 * ImageHostUploader::trustVerifiedSeconds);
    s3.requests.clear();
    const UploadRecord again = uploader.upload(clip, config());
    // The HEAD finds nothing, which leads to a new PUT and a new link check.
    EXPECT_EQ(s3.log(), (QStringList{QStringLiteral("HEAD s3.example.com/shots/") + keyOf(clip),
                                     QStringLiteral("PUT s3.example.com/shots/") + keyOf(clip),
                                     QStringLiteral("HEAD img.example.com/") + keyOf(clip)}));
    EXPECT_EQ(again.id, pending.id);
    EXPECT_EQ(store().allUploads().size(), 1);
}

TEST_F(UploaderTest, UnreadableLinksAreRecordedAndOnlyTheCheckIsRepeated) {
    const ClipItem clip = image(pngHeader);
    s3.publicURL = QStringLiteral("https://nowhere.example.com/"); // the link answers nothing readable
    // The bucket itself keeps working, so the PUT succeeds and only the read through the public
    // host fails.
    s3.intercept = [](const HttpRequest& r) -> std::optional<HttpResult> {
        if (r.url.host() == u"img.example.com")
            return FakeS3::response(404);
        return std::nullopt;
    };
    const auto failed = hostError([&] { uploader.upload(clip, config()); });
    ASSERT_TRUE(failed);
    EXPECT_EQ(*failed, ImageHostError::publicReadUnavailable(404));
    EXPECT_TRUE(failed->localizedDescription().endsWith(QStringLiteral("(404)")));
    // A state of its own, apart from pending: the object is known to be stored, and the link is
    // what failed.
    EXPECT_EQ(store().allUploads().first().state, UploadObjectState::publicReadFailed);

    s3.intercept = nullptr;
    s3.publicURL = QStringLiteral("https://img.example.com/");
    s3.requests.clear();
    EXPECT_EQ(uploader.upload(clip, config()).state, UploadObjectState::verified);
    // The bucket confirms the object and the link is read again. No PUT appears, so the picture is
    // not sent twice.
    EXPECT_EQ(s3.log(), (QStringList{QStringLiteral("HEAD s3.example.com/shots/") + keyOf(clip),
                                     QStringLiteral("HEAD img.example.com/") + keyOf(clip)}));
}

TEST_F(UploaderTest, RefusedBeforeAnyRequest) {
    // A real picture outside the blobs folder. Since it exists and can be read, the cases that
    // point at it can be refused for its place alone.
    QDir().mkpath(folder.path() + QStringLiteral("/outside"));
    QFile outside(folder.path() + QStringLiteral("/outside/secret.png"));
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.write(pngHeader);
    outside.close();
    // The name looks like an ordinary blob; the way out shows only once the link is resolved.
    ASSERT_TRUE(QFile::link(outside.fileName(), store().blobsPath() + QStringLiteral("/link.png")));
    // Gives the last case a usable picture, so the missing bucket name is the one thing wrong with
    // it.
    image(pngHeader, QStringLiteral("inside.png"));

    ClipItem text;
    text.kind = ClipKind::text;
    text.text = QStringLiteral("hello");
    ClipItem noBlob = image(pngHeader);
    noBlob.blobPath.reset();
    // Copies the clip without a blob and gives it the path to be tried.
    auto named = [&](const QString& name) {
        ClipItem c = noBlob;
        c.blobPath = name;
        return c;
    };
    ImageHostConfig incomplete = config();
    incomplete.bucket.clear();
    const struct {
        const char* name;
        ClipItem clip;
        ImageHostConfig config;
        ImageHostError error;
    } cases[] = {
        {"text clip", text, config(), ImageHostError::missingImage()},
        {"no blob", noBlob, config(), ImageHostError::missingImage()},
        {"dot-dot", named(QStringLiteral("../outside/secret.png")), config(), ImageHostError::missingImage()},
        {"absolute", named(outside.fileName()), config(), ImageHostError::missingImage()},
        {"link out", named(QStringLiteral("link.png")), config(), ImageHostError::missingImage()},
        {"missing file", named(QStringLiteral("gone.png")), config(), ImageHostError::missingImage()},
        {"incomplete settings", named(QStringLiteral("inside.png")), incomplete, ImageHostError::notConfigured()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hostError([&] { uploader.upload(c.clip, c.config); }), c.error) << c.name;
    }
    EXPECT_TRUE(s3.requests.isEmpty());
    // Refusal also comes before the record is written; otherwise a clip that was never sent would
    // leave a pending row.
    EXPECT_TRUE(store().allUploads().isEmpty());
    EXPECT_EQ(ImageHostError::missingImage().localizedDescription(), QStringLiteral("The picture is no longer on disk."));
}

TEST_F(UploaderTest, SizeLimitIsInclusive) {
    // Header and filling add up to exactly maxImageBytes, which is still accepted.
    const ClipItem largest = image(pngHeader + QByteArray(ImageHostUploader::maxImageBytes - 8, 0), QStringLiteral("a.png"));
    EXPECT_EQ(uploader.upload(largest, config()).byteSize, ImageHostUploader::maxImageBytes);
    s3.requests.clear();
    // One byte less is taken off than above, so the file is maxImageBytes + 1 long.
    const ClipItem tooLarge =
        image(pngHeader + QByteArray(ImageHostUploader::maxImageBytes - 7, 1), QStringLiteral("b.png"));
    const auto error = hostError([&] { uploader.upload(tooLarge, config()); });
    EXPECT_EQ(error, ImageHostError::tooLarge(ImageHostUploader::maxImageBytes + 1));
    // The figure is in whole megabytes, so one byte over the limit does not show.
    EXPECT_EQ(error->localizedDescription(), QStringLiteral("That picture is too large to upload. (20 MB)"));
    EXPECT_TRUE(s3.requests.isEmpty());
}

TEST_F(UploaderTest, KeysFollowTheUsersCalendarPrefixAndFormat) {
    // 23:30 on 31 January five hours west of UTC is already February in UTC.
    clock.set(at("2026-02-01T04:30:00Z"));
    // 04:30 UTC less five hours is 23:30 on the day before, 31 January, hence 2026/01 in the keys
    // below.
    uploader.keyTimeZone = QTimeZone(-5 * 3600);
    // Mixed case on purpose: the key takes the first 16 characters in lower case.
    const QString fingerprint = QStringLiteral("0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef");
    const ImageHostNaming::ImageFormat jpeg{QStringLiteral("jpg"), QStringLiteral("image/jpeg")};
    EXPECT_EQ(uploader.newObjectKey(config(), fingerprint, jpeg), QStringLiteral("sorvanta/2026/01/0123456789abcdef.jpg"));
    ImageHostConfig top = config();
    // Nothing but slashes leaves no prefix, and the key starts with the year, not with a slash.
    top.pathPrefix = QStringLiteral("///");
    EXPECT_EQ(uploader.newObjectKey(top, fingerprint, jpeg), QStringLiteral("2026/01/0123456789abcdef.jpg"));
    const ClipItem gif = image("GIF89a-------", QStringLiteral("anim.gif"));
    const UploadRecord record = uploader.upload(gif, config());
    EXPECT_TRUE(record.objectKey.endsWith(QStringLiteral(".gif")));
    // The first request is this picture's PUT, as working out the keys above sends nothing.
    EXPECT_EQ(s3.requests.first().header(QStringLiteral("Content-Type")), QStringLiteral("image/gif"));
}

// An outcome is stored, failed when nothing can have reached the bucket, or ambiguous when it may
// have. A 503, a lost connection or a timeout earns one more try. Once an attempt was ambiguous, a
// later clear refusal cannot undo that: 503 then 403 stays ambiguous, while 403 alone is failed.
// Callers need the difference to know whether an object may have to be looked for or removed.
TEST_F(UploaderTest, PutOutcomes) {
    using K = ImageHostUploader::PutOutcome::Kind;
    using T = TransportError::Kind;
    auto status = [](int code, QByteArray body = {}) -> HttpResult { return FakeS3::response(code, body); };
    auto transport = [](T kind) -> HttpResult { return TransportError{kind, QStringLiteral("transport says no")}; };
    const QByteArray s3Error = "<Error><Code>AccessDenied</Code><Message>Access Denied</Message></Error>";
    // Each case lists one answer for each expected attempt; the number of attempts also decides
    // which pauses are expected.
    const struct {
        const char* name;
        QList<HttpResult> answers;
        K kind;
        int attempts;
        QString message;
    } cases[] = {
        {"ok", {status(200)}, K::stored, 1, {}},
        {"403", {status(403, s3Error)}, K::failed, 1, "The storage service rejected the upload. (403): Access Denied"},
        {"503 then 200", {status(503), status(200)}, K::stored, 2, {}},
        {"503 twice", {status(503, "Slow  Down\n please"), status(503, "Slow  Down\n please")}, K::ambiguous, 2,
         "The storage service rejected the upload. (503): Slow Down please"},
        {"503 then 403", {status(503), status(403)}, K::ambiguous, 2, "The storage service rejected the upload. (403)"},
        {"301", {status(301)}, K::ambiguous, 1, "The storage service rejected the upload. (301)"},
        {"no HTTP answer", {status(0)}, K::ambiguous, 1, "The storage service returned an invalid response."},
        {"never sent", {transport(T::notSent)}, K::failed, 1, "transport says no"},
        {"plain HTTP refused", {transport(T::insecureRefused)}, K::failed, 1,
         "The plain HTTP request was refused. Use HTTPS, or an address on this computer."},
        {"lost then ok", {transport(T::connectionLost), status(200)}, K::stored, 2, {}},
        {"timed out twice", {transport(T::timedOut), transport(T::timedOut)}, K::ambiguous, 2, "transport says no"},
        {"lost then never sent", {transport(T::connectionLost), transport(T::notSent)}, K::ambiguous, 2,
         "transport says no"},
        {"cancelled while sending", {transport(T::cancelled)}, K::ambiguous, 1, "Cancelled."},
    };
    const QUrl url(QStringLiteral("https://s3.example.com/shots/k.png"));
    for (const auto& c : cases) {
        // A copy, because the interceptor uses up the answers and the table is constant.
        QList<HttpResult> answers = c.answers;
        s3.requests.clear();
        pauses.clear();
        s3.intercept = [&](const HttpRequest&) -> std::optional<HttpResult> { return answers.takeFirst(); };
        const auto outcome = uploader.putOutcome(url, "data", QStringLiteral("image/png"), config());
        EXPECT_EQ(outcome.kind, c.kind) << c.name;
        EXPECT_EQ(s3.requests.size(), c.attempts) << c.name;
        // The wait lies between attempts: two attempts mean one pause of 1000 ms, a single attempt
        // none, even when it failed.
        EXPECT_EQ(pauses, c.attempts == 2 ? QList<int>{1000} : QList<int>{}) << c.name;
        if (c.kind == K::stored) {
            EXPECT_FALSE(outcome.error) << c.name;
        } else {
            ASSERT_TRUE(outcome.error) << c.name;
            EXPECT_EQ(imageHostFailureText(outcome.error), c.message) << c.name;
        }
    }

    // Cancelled before the first attempt: certainly nothing stored; during the pause: perhaps.
    auto cancel = std::make_shared<CancelFlag>();
    cancel->cancel();
    s3.requests.clear();
    // The flag is looked at before sending, so the outcome is certain.
    EXPECT_EQ(uploader.putOutcome(url, "data", QStringLiteral("image/png"), config(), cancel).kind, K::failed);
    EXPECT_TRUE(s3.requests.isEmpty());
    auto later = std::make_shared<CancelFlag>();
    // Raises the flag while the first answer is on its way. The 500 would be tried again, but the
    // pause hook sees the flag and returns false; that first attempt may have stored something,
    // hence ambiguous.
    s3.intercept = [&](const HttpRequest&) -> std::optional<HttpResult> {
        later->cancel();
        return FakeS3::response(500);
    };
    EXPECT_EQ(uploader.putOutcome(url, "data", QStringLiteral("image/png"), config(), later).kind, K::ambiguous);
    // A URL that cannot be signed never leaves.
    s3.requests.clear();
    // The address has no host, so there is nothing to sign for, and with nothing sent the outcome
    // is failed.
    const auto unsignable = uploader.putOutcome(QUrl(QStringLiteral("https://")), "d", QStringLiteral("x"), config());
    EXPECT_EQ(unsignable.kind, K::failed);
    EXPECT_EQ(imageHostFailureText(unsignable.error), QStringLiteral("The storage endpoint is not a valid URL."));
    EXPECT_TRUE(s3.requests.isEmpty());
}

// The detail is taken from the Message tag, from Code if the message is empty, and otherwise from
// the body as plain text with runs of white space made into one space.
TEST_F(UploaderTest, ErrorTextsAndDetails) {
    const struct {
        QByteArray body;
        const char* detail;
    } details[] = {
        {"<Error><Code>NoSuchBucket</Code><Message> The bucket does not exist </Message></Error>",
         "The bucket does not exist"},
        {"<Error><Code>SlowDown</Code><Message></Message></Error>", "SlowDown"},
        {"plain\n\n text   with\tbreaks", "plain text with breaks"},
        {QByteArray(300, 'a'), nullptr},
        {"\xFF\xFE<Message>x</Message>", ""},
        {"", ""},
    };
    for (const auto& d : details) {
        // A null detail marks the long body: 300 characters are cut to 160. The body that starts
        // with FF FE is not valid UTF-8 and gives no detail, even though it contains a Message
        // tag.
        const QString expected = d.detail ? QString::fromLatin1(d.detail) : QString(160, u'a');
        EXPECT_EQ(ImageHostUploader::detail(d.body), expected) << d.body.left(40).constData();
    }
    // A stray closing tag comes first, so the end has to be searched for after the opening tag.
    EXPECT_EQ(ImageHostUploader::firstTag(QStringLiteral("Code"), QStringLiteral("</Code><Code>A</Code>")),
              QStringLiteral("A"));
    // Megabytes of 1048576 bytes, rounded down but never below 1: 500000 bytes are about 0.48 and
    // read as 1, while 25000000 are about 23.8 and read as 23.
    EXPECT_EQ(ImageHostError::tooLarge(500'000).localizedDescription(),
              QStringLiteral("That picture is too large to upload. (1 MB)"));
    EXPECT_EQ(ImageHostError::tooLarge(25'000'000).localizedDescription(),
              QStringLiteral("That picture is too large to upload. (23 MB)"));
    // Without a detail the text ends after the status, with no colon left hanging.
    EXPECT_EQ(ImageHostError::http(403, QString()).localizedDescription(),
              QStringLiteral("The storage service rejected the upload. (403)"));
    EXPECT_EQ(ImageHostError::cleanupRequired(QStringLiteral("_sorvanta_probe-X.txt")).localizedDescription(),
              QStringLiteral("A test object could not be removed. Clean it up in Image Hosting settings: "
                             "_sorvanta_probe-X.txt"));
}

TEST_F(UploaderTest, PublicLinkChecks) {
    const QString link = QStringLiteral("https://img.example.com/a.png");
    s3.objects.insert(QStringLiteral("a.png"), "x");
    // HEAD refused, ranged GET answered: readable.
    s3.intercept = [](const HttpRequest& r) -> std::optional<HttpResult> {
        // Some hosts do not allow HEAD although the file can be read, so a refused HEAD alone must
        // not condemn the link.
        if (r.method == u"HEAD")
            return FakeS3::response(405);
        return std::nullopt;
    };
    EXPECT_NO_THROW(uploader.verifyPublicURL(link));
    // Asks for the first byte alone, enough to prove the link readable without fetching the
    // picture.
    EXPECT_EQ(s3.requests.last().header(QStringLiteral("Range")), QStringLiteral("bytes=0-0"));
    // Nothing is signed here, so a redirect does no harm, unlike for the PUT.
    EXPECT_TRUE(s3.options.last().followRedirects);
    // The interceptor still refuses HEAD, so the 404 reported next comes from the GET, not the 405
    // before it.
    s3.objects.clear();
    EXPECT_EQ(hostError([&] { uploader.verifyPublicURL(link); }), ImageHostError::publicReadUnavailable(404));
    s3.intercept = [](const HttpRequest&) -> std::optional<HttpResult> {
        return TransportError{TransportError::Kind::insecureRefused, QString()};
    };
    // Gets an error of its own and not a general network one, so the user can be told to use
    // HTTPS.
    EXPECT_EQ(hostError([&] { uploader.verifyPublicURL(link); }), ImageHostError::insecureTransport());
    s3.requests.clear();
    EXPECT_EQ(hostError([&] { uploader.verifyPublicURL(QStringLiteral("not a url")); }),
              ImageHostError::network(QStringLiteral("The public link is not a valid URL.")));
    // The text is rejected before sending; a request would have met the interceptor and given the
    // insecure-transport error instead.
    EXPECT_TRUE(s3.requests.isEmpty());

    UploadRecord record;
    record.objectKey = QStringLiteral("a.png");
    s3.intercept = [](const HttpRequest&) -> std::optional<HttpResult> { return FakeS3::response(403, "<Message>no</Message>"); };
    // A 403 does not mean the object is missing, so this throws and does not answer false, which
    // would lead to another upload. The answer's body is left out of the error.
    const auto refused = hostError([&] { uploader.objectExists(record, config()); });
    EXPECT_EQ(refused, ImageHostError::http(403, QString()));
    EXPECT_FALSE(refused->localizedDescription().contains(u':'));
}

TEST_F(UploaderTest, DeletingUploads) {
    const ClipItem clip = image(pngHeader);
    UploadRecord record = uploader.upload(clip, config());
    // Deleting aims at the object being gone, so one that is gone already counts as done and its
    // record goes too.
    s3.objects.clear(); // already gone: still a success
    s3.requests.clear();
    uploader.deleteUpload(record, config());
    EXPECT_EQ(s3.log(), QStringList{QStringLiteral("DELETE s3.example.com/shots/") + record.objectKey});
    EXPECT_TRUE(store().allUploads().isEmpty());

    // Another bucket's record is never deleted with this configuration.
    record = uploader.upload(clip, config());
    // The record's target no longer matches the settings. Sending the DELETE anyway could remove
    // an object of the same key from the wrong bucket, so both the request and the removal of the
    // row are held back.
    ImageHostConfig elsewhere = config();
    elsewhere.bucket = QStringLiteral("others");
    s3.requests.clear();
    EXPECT_EQ(hostError([&] { uploader.deleteUpload(record, elsewhere); }), ImageHostError::notConfigured());
    EXPECT_TRUE(s3.requests.isEmpty());
    EXPECT_EQ(store().allUploads(), QList<UploadRecord>{record});

    s3.intercept = [](const HttpRequest&) -> std::optional<HttpResult> {
        return FakeS3::response(403, "<Error><Message>Access Denied</Message></Error>");
    };
    EXPECT_EQ(hostError([&] { uploader.deleteUpload(record, config()); }),
              ImageHostError::http(403, QStringLiteral("Access Denied")));
    // The row stays, as it is the one trace of an object still in the bucket, and its new state
    // marks it for another try.
    EXPECT_EQ(store().allUploads().first().state, UploadObjectState::cleanupFailed);
}

TEST_F(UploaderTest, Probes) {
    // Success: the pause of a repeated PUT counts, nothing is left behind.
    int puts = 0;
    s3.intercept = [&](const HttpRequest& r) -> std::optional<HttpResult> {
        // The counter moves for PUTs alone, since the method is tested first. The first PUT gets
        // 503 and the second reaches the fake.
        if (r.method == u"PUT" && puts++ == 0)
            return FakeS3::response(503);
        return std::nullopt;
    };
    const ImageHostProbeResult result = uploader.probe(config());
    // The pause hook moved the fake clock by one second between the two PUTs, so the measured time
    // includes it.
    EXPECT_GE(result.uploadMilliseconds, 1000);
    EXPECT_TRUE(result.publicURL.startsWith(QStringLiteral("https://img.example.com/_sorvanta_probe-")));
    EXPECT_TRUE(result.publicURL.endsWith(QStringLiteral(".txt")));
    // A probe removes both its object and its record, so it leaves no trace in a working bucket.
    EXPECT_TRUE(s3.objects.isEmpty());
    EXPECT_TRUE(store().allUploads().isEmpty());
    // Index 1 is the repeated PUT. Its body still names 22:13:20, though the clock had moved on by
    // then: the text is made once, before the first attempt.
    const QByteArray body = s3.requests.at(1).body;
    EXPECT_TRUE(body.startsWith("Sorvanta image hosting probe 2023-11-14 22:13:20 +0000.\n")) << body.constData();

    // A bucket that refuses uploads: no DELETE, no record.
    s3.requests.clear();
    s3.intercept = [](const HttpRequest& r) -> std::optional<HttpResult> {
        if (r.method == u"PUT")
            return FakeS3::response(403);
        return std::nullopt;
    };
    // A 403 means certainly nothing was stored, so there is nothing to delete. Unlike an ordinary
    // upload, a refused probe does not keep its record as pending.
    EXPECT_EQ(hostError([&] { uploader.probe(config()); }), ImageHostError::http(403, QString()));
    EXPECT_FALSE(s3.log().join(u' ').contains(QStringLiteral("DELETE")));
    EXPECT_TRUE(store().allUploads().isEmpty());

    // Stored but unreadable: deleted again, the link's error thrown.
    s3.intercept = [](const HttpRequest& r) -> std::optional<HttpResult> {
        if (r.url.host() == u"img.example.com")
            return FakeS3::response(403);
        return std::nullopt;
    };
    // The link's error must survive the clean-up that follows it; that is what tells the user what
    // to change.
    EXPECT_EQ(hostError([&] { uploader.probe(config()); }), ImageHostError::publicReadUnavailable(403));
    EXPECT_TRUE(s3.objects.isEmpty());
    EXPECT_TRUE(store().allUploads().isEmpty());

    // The clean-up fails: the key is named and its record kept for later.
    s3.intercept = [](const HttpRequest& r) -> std::optional<HttpResult> {
        if (r.method == u"DELETE")
            return FakeS3::response(500);
        return std::nullopt;
    };
    // Upload and link check succeed here, yet the probe still throws, because an object was left
    // in the bucket.
    const auto cleanup = hostError([&] { uploader.probe(config()); });
    ASSERT_TRUE(cleanup);
    EXPECT_EQ(cleanup->kind(), ImageHostError::Kind::cleanupRequired);
    EXPECT_TRUE(cleanup->text().startsWith(ImageHostUploader::probeKeyPrefix));
    ASSERT_EQ(store().allUploads().size(), 1);
    EXPECT_EQ(store().allUploads().first().state, UploadObjectState::cleanupFailed);
    // The error's text and the record carry the same key, so what the user is told can be found
    // again among the records.
    EXPECT_EQ(store().allUploads().first().objectKey, cleanup->text());
}

TEST_F(UploaderTest, ServerAnswersNeverBringASecretIntoTheMessage) {
    // A server may echo the canonical request it computed, session token included.
    const QByteArray echo = "SignatureDoesNotMatch x-amz-security-token:session-token-value key very-secret-key";
    s3.intercept = [&](const HttpRequest&) -> std::optional<HttpResult> { return FakeS3::response(403, echo); };
    const auto put =
        uploader.putOutcome(QUrl(QStringLiteral("https://s3.example.com/shots/k")), "x", QStringLiteral("x"), config());
    const QString message = imageHostFailureText(put.error);
    // The rest of the answer has to stay, or the user would not learn why the server refused.
    EXPECT_TRUE(message.contains(QStringLiteral("SignatureDoesNotMatch"))) << message.toStdString();
    EXPECT_FALSE(message.contains(QStringLiteral("session-token-value")));
    EXPECT_FALSE(message.contains(QStringLiteral("very-secret-key")));
    // Deleting builds its error from the server's answer on a path of its own, so it needs the
    // same check.
    const auto removal = hostError([&] { uploader.deleteObject(QUrl(QStringLiteral("https://s3.example.com/shots/k")), config()); });
    ASSERT_TRUE(removal);
    EXPECT_FALSE(removal->localizedDescription().contains(QStringLiteral("session-token-value")));
}
