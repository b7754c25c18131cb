/*
 * Pins down the rules for image host settings: when they are complete, which request and public
 * URLs follow from them, when two sets are equal or mean the same bucket, and how they pass
 * through JSON. The last test covers key prefixes, file extensions and recognizing an image by its
 * first bytes. Most tests of the settings start from one valid set and change a few fields, so a
 * failing row points at the field behind it. The tests share nothing but constant texts and can
 * run in any order.
 */
#include "core/ImageHostConfig.h"

#include "support/Printers.h"

#include <gtest/gtest.h>

using namespace ImageHostNaming;

namespace {
// The set passes validation as it stands. MinIO is the default provider here because its public
// base can be derived, so clearing publicBaseURL alone causes no problem, unlike with R2.
ImageHostConfig complete(ImageHostProvider provider = ImageHostProvider::minio) {
    ImageHostConfig c;
    c.provider = provider;
    c.endpoint = QStringLiteral("https://s3.example.com");
    c.region = QStringLiteral("auto");
    c.bucket = QStringLiteral("shots");
    c.accessKeyID = QStringLiteral("AKID");
    c.secretAccessKey = QStringLiteral("secret");
    c.publicBaseURL = QStringLiteral("https://img.example.com");
    return c;
}

QString text(const std::optional<QUrl>& url) {
    return url ? url->toString(QUrl::FullyEncoded) : QStringLiteral("<none>");
}

// The texts are compared word for word, so a change of wording in the validation has to be
// repeated here.
const QString endpointScheme = QStringLiteral("Endpoint must start with http:// or https://.");
const QString endpointHTTPS = QStringLiteral("Endpoint must use HTTPS unless it points to this computer.");
const QString regionMissing = QStringLiteral("Region is required (R2 uses auto).");
const QString bucketBad = QStringLiteral("Bucket names can't contain spaces or slashes.");
// One message covers both keys, whichever of them is missing.
const QString keysMissing = QStringLiteral("Fill in the access key and the secret key.");
const QString baseMissing = QStringLiteral("Set the public base URL of the bucket.");
const QString baseHTTPS = QStringLiteral("The public base URL must use HTTPS unless it points to this computer.");
} // namespace

TEST(ImageHostConfig, ValidationMessagesInTheirOrder) {
    // Empty settings give one message per field, in this order. An empty endpoint reports just the
    // missing scheme and not the HTTPS rule as well.
    EXPECT_EQ(ImageHostConfig().validationProblems(),
              (QStringList{endpointScheme, regionMissing, bucketBad, keysMissing, baseMissing}));
    EXPECT_TRUE(complete().validationProblems().isEmpty());

    // The endpoint rows separate form from reach: a missing scheme or host gives the first
    // message, and plain HTTP is accepted just for this computer. Surrounding spaces and trailing
    // slashes are tolerated. An empty problem list means that the changed settings are still
    // valid.
    const struct {
        const char* name;
        std::function<void(ImageHostConfig&)> change;
        QStringList problems;
    } cases[] = {
        {"no scheme", [](auto& c) { c.endpoint = QStringLiteral("s3.example.com"); }, {endpointScheme}},
        {"ftp", [](auto& c) { c.endpoint = QStringLiteral("ftp://s3.example.com"); }, {endpointScheme}},
        {"no host", [](auto& c) { c.endpoint = QStringLiteral("https://"); }, {endpointScheme}},
        {"remote http", [](auto& c) { c.endpoint = QStringLiteral("http://s3.example.com"); }, {endpointHTTPS}},
        {"localhost", [](auto& c) { c.endpoint = QStringLiteral("http://localhost:9000"); }, {}},
        {"::1", [](auto& c) { c.endpoint = QStringLiteral("http://[::1]:9000"); }, {}},
        {"127/8", [](auto& c) { c.endpoint = QStringLiteral("http://127.10.0.1:9000"); }, {}},
        // Names that only look like loopback reach other machines.
        {"127 name", [](auto& c) { c.endpoint = QStringLiteral("http://127.attacker.example"); }, {endpointHTTPS}},
        {".local", [](auto& c) { c.endpoint = QStringLiteral("http://nas.local:9000"); }, {endpointHTTPS}},
        {"spaces and slashes", [](auto& c) { c.endpoint = QStringLiteral("  https://s3.example.com//\n"); }, {}},
        {"region", [](auto& c) { c.region = QStringLiteral("  "); }, {regionMissing}},
        {"bucket space", [](auto& c) { c.bucket = QStringLiteral("my shots"); }, {bucketBad}},
        {"bucket slash", [](auto& c) { c.bucket = QStringLiteral("a/b"); }, {bucketBad}},
        {"bucket ok", [](auto& c) { c.bucket = QStringLiteral("shots-2026"); }, {}},
        {"secret missing", [](auto& c) { c.secretAccessKey.clear(); }, {keysMissing}},
        {"base http", [](auto& c) { c.publicBaseURL = QStringLiteral("http://img.example.com"); }, {baseHTTPS}},
        {"base derived", [](auto& c) { c.publicBaseURL.clear(); }, {}},
        {"r2 has no derived base",
         [](auto& c) {
             // R2 has no public address that could be worked out from the endpoint, so an empty
             // base is a problem here, while the row before it passes with MinIO.
             c.provider = ImageHostProvider::r2;
             c.publicBaseURL.clear();
         },
         {baseMissing}},
        {"oss without region or bucket host",
         [](auto& c) {
             // The endpoint does not begin with the bucket name, so the derived base needs the
             // region. Clearing the region therefore causes two messages, its own and that of the
             // base.
             c.provider = ImageHostProvider::oss;
             c.region.clear();
             c.publicBaseURL.clear();
         },
         {regionMissing, baseMissing}},
    };
    for (const auto& c : cases) {
        // Each row changes a fresh copy, so no change carries over to the next one.
        ImageHostConfig config = complete();
        c.change(config);
        EXPECT_EQ(config.validationProblems(), c.problems) << c.name;
    }
}

TEST(ImageHostConfig, HasAnyValueCountsOnlyTheStorageFields) {
    ImageHostConfig config;
    EXPECT_FALSE(config.hasAnyValue());
    config.sessionToken = QStringLiteral("t");
    config.pathPrefix = QStringLiteral("x/");
    config.publicBaseURL = QStringLiteral("https://x");
    // A token, a prefix or a public base alone does not count as a started setup.
    EXPECT_FALSE(config.hasAnyValue());
    config.accessKeyID = QStringLiteral("AKID");
    EXPECT_TRUE(config.hasAnyValue());
    // Just the secret key is missing now, and the shared message for the keys appears once.
    EXPECT_EQ(config.validationProblems().count(keysMissing), 1);
}

// A virtual-hosted URL puts the bucket in front of the host and a path-style one puts it first in
// the path. Surrounding spaces, trailing slashes of the endpoint and leading slashes of the key
// are dropped.
TEST(ImageHostConfig, RequestURLs) {
    const auto path = ImageHostAddressingStyle::pathStyle;
    const auto virt = ImageHostAddressingStyle::virtualHosted;
    const struct {
        const char* endpoint;
        const char* bucket;
        const char* key;
        ImageHostAddressingStyle style;
        const char* url;
    } cases[] = {
        {"https://s3.example.com/", "shots", "/a/b.png", path, "https://s3.example.com/shots/a/b.png"},
        {" https://s3.example.com// ", " shots ", "k.png", path, "https://s3.example.com/shots/k.png"},
        {"https://s3.example.com", "shots", "k.png", virt, "https://shots.s3.example.com/k.png"},
        {"HTTPS://s3.example.com:8443", "shots", "k.png", virt, "https://shots.s3.example.com:8443/k.png"},
        {"https://Shots.s3.example.com", "shots", "k.png", virt, "https://shots.s3.example.com/k.png"},
        {"https://s3.example.com/s3/", "shots", "k.png", virt, "https://shots.s3.example.com/s3/k.png"},
        {"http://localhost:9000", "shots", "k.png", virt, "http://localhost:9000/shots/k.png"},
        {"http://127.0.0.1:9000", "shots", "k.png", virt, "http://127.0.0.1:9000/shots/k.png"},
        {"http://192.168.1.20:9000", "shots", "k.png", virt, "http://192.168.1.20:9000/shots/k.png"},
        {"http://[::1]:9000", "shots", "k.png", virt, "http://[::1]:9000/shots/k.png"},
        {"ftp://s3.example.com", "shots", "k.png", virt, "<none>"},
        {"", "shots", "k.png", path, "<none>"},
        {"https://s3.example.com", "", "k.png", path, "<none>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text(requestURL(QString::fromLatin1(c.endpoint), QString::fromLatin1(c.bucket),
                                  QString::fromLatin1(c.key), c.style)),
                  QString::fromLatin1(c.url))
            << c.endpoint << " " << int(c.style);
    }
    // The overload that takes the settings picks the style itself. Without an override OSS uses
    // virtual hosting.
    ImageHostConfig oss = complete(ImageHostProvider::oss);
    oss.endpoint = QStringLiteral("https://oss-cn-hangzhou.aliyuncs.com");
    EXPECT_EQ(text(requestURL(oss, QStringLiteral("k.png"))),
              QStringLiteral("https://shots.oss-cn-hangzhou.aliyuncs.com/k.png"));
    // An explicit override wins over the provider's own style.
    oss.addressingStyleOverride = ImageHostAddressingStyle::pathStyle;
    EXPECT_EQ(text(requestURL(oss, QStringLiteral("k.png"))),
              QStringLiteral("https://oss-cn-hangzhou.aliyuncs.com/shots/k.png"));
}

TEST(ImageHostConfig, IPLiteralsAndLoopback) {
    const struct {
        const char* host;
        bool literal;
        bool loopback;
    } cases[] = {
        {"localhost", true, true},   {"LOCALHOST.", true, true},     {"[::1]", true, true},
        {"::1", true, true},         {"fe80::1", true, false},       {"127.0.0.1", true, true},
        {"127.255.0.9", true, true}, {"0127.000.000.001", true, true}, {"10.0.0.1", true, false},
        {"1.2.3", false, false},     {"1..2.3", false, false},       {"1.2.3.4.", false, false},
        {"1.2.3.256", false, false}, {"127.example.com", false, false}, {"nas.local", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isIPLiteralOrLocalhost(QString::fromLatin1(c.host)), c.literal) << c.host;
        EXPECT_EQ(isLoopbackHost(QString::fromLatin1(c.host)), c.loopback) << c.host;
    }
}

TEST(ImageHostConfig, TargetsAndPublicBases) {
    ImageHostConfig a = complete();
    ImageHostConfig b = complete();
    b.endpoint = QStringLiteral("  HTTPS://Shots.S3.Example.com/ ");
    b.bucket = QStringLiteral("SHOTS");
    EXPECT_EQ(a.target(), QStringLiteral("https://s3.example.com/shots"));
    EXPECT_EQ(b.target(), a.target());
    ImageHostConfig other = complete();
    other.bucket = QStringLiteral("others");
    EXPECT_NE(other.target(), a.target());

    // An empty base means that none can be derived. OSS and COS need the region field unless the
    // endpoint already carries the bucket; the last row shows that a region visible in the host
    // name does not replace an empty field.
    const struct {
        ImageHostProvider provider;
        const char* endpoint;
        const char* region;
        std::optional<ImageHostAddressingStyle> style;
        const char* base;
    } cases[] = {
        {ImageHostProvider::r2, "https://acc.r2.cloudflarestorage.com", "auto", {}, ""},
        {ImageHostProvider::minio, "https://minio.example.com/", "us-east-1", {}, "https://minio.example.com/shots"},
        {ImageHostProvider::custom, "https://s3.example.com", "x", ImageHostAddressingStyle::virtualHosted,
         "https://shots.s3.example.com"},
        {ImageHostProvider::custom, "http://localhost:9000", "x", ImageHostAddressingStyle::virtualHosted,
         "http://localhost:9000/shots"},
        {ImageHostProvider::oss, "https://shots.oss-cn-hangzhou.aliyuncs.com", "", {},
         "https://shots.oss-cn-hangzhou.aliyuncs.com"},
        {ImageHostProvider::oss, "https://oss-cn-hangzhou.aliyuncs.com", "cn-hangzhou", {},
         "https://shots.oss-cn-hangzhou.aliyuncs.com"},
        {ImageHostProvider::cos, "https://cos.ap-guangzhou.myqcloud.com", "ap-guangzhou", {},
         "https://shots.cos.ap-guangzhou.myqcloud.com"},
        {ImageHostProvider::cos, "https://cos.ap-guangzhou.myqcloud.com", "", {}, ""},
    };
    for (const auto& c : cases) {
        ImageHostConfig config = complete(c.provider);
        config.endpoint = QString::fromLatin1(c.endpoint);
        config.region = QString::fromLatin1(c.region);
        config.addressingStyleOverride = c.style;
        // Has to be empty, because a base that was filled in would be used instead of the derived
        // one.
        config.publicBaseURL.clear();
        EXPECT_EQ(defaultPublicBase(config), QString::fromLatin1(c.base)) << c.endpoint;
        EXPECT_EQ(config.resolvedPublicBaseURL(), QString::fromLatin1(c.base));
    }
    // Extra slashes on both sides of the joint shrink to a single one.
    EXPECT_EQ(objectURL(QStringLiteral("https://img.example.com//"), QStringLiteral("//a/b.png")),
              QStringLiteral("https://img.example.com/a/b.png"));
    // Nothing is left of this base after trimming, so there is no URL rather than a relative one.
    EXPECT_EQ(objectURL(QStringLiteral(" / "), QStringLiteral("a")), std::nullopt);
}

TEST(ImageHostConfig, EqualityComparesTheStyleInForce) {
    ImageHostConfig plain = complete(ImageHostProvider::oss);
    ImageHostConfig virt = plain;
    virt.addressingStyleOverride = ImageHostAddressingStyle::virtualHosted;
    ImageHostConfig path = plain;
    path.addressingStyleOverride = ImageHostAddressingStyle::pathStyle;
    // OSS uses virtual hosting anyway, so naming that style changes nothing. Equality therefore
    // can't tell whether an override was set.
    EXPECT_EQ(plain, virt);
    EXPECT_NE(plain, path);
}

TEST(ImageHostConfig, JsonRoundTripAndRefusals) {
    ImageHostConfig config = complete(ImageHostProvider::cos);
    config.sessionToken = QStringLiteral("tok");
    config.linkFormat = UploadLinkFormat::markdown;
    const auto back = ImageHostConfig::fromJson(config.toJson());
    // The lines below read through the optional, so the test has to stop here if parsing failed.
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, config);
    // Checked separately, because the comparison above would also accept an override that merely
    // repeats the provider's style.
    EXPECT_EQ(back->addressingStyleOverride, std::nullopt);
    // An override that isn't set leaves its key out, which lets it come back as unset.
    EXPECT_FALSE(config.toJson().contains("addressingStyle"));
    config.addressingStyleOverride = ImageHostAddressingStyle::pathStyle;
    EXPECT_EQ(ImageHostConfig::fromJson(config.toJson())->addressingStyleOverride, ImageHostAddressingStyle::pathStyle);

    // Missing and null keys take their defaults.
    const auto sparse = ImageHostConfig::fromJson(R"({"bucket":"b","pathPrefix":null})");
    ASSERT_TRUE(sparse);
    EXPECT_EQ(sparse->provider, ImageHostProvider::r2);
    // A null prefix gives the default prefix, not an empty one.
    EXPECT_EQ(sparse->pathPrefix, QStringLiteral("sorvanta/"));
    EXPECT_EQ(sparse->bucket, QStringLiteral("b"));
    // A key that is present with an unknown name or the wrong type refuses the whole document
    // instead of falling back to a default. So does a root that is not an object.
    for (const char* bad : {R"({"provider":"s3"})", R"({"bucket":7})", R"({"linkFormat":"html"})",
                            R"({"addressingStyle":"both"})", R"([])", "not json"})
        EXPECT_EQ(ImageHostConfig::fromJson(bad), std::nullopt) << bad;
}

TEST(ImageHostConfig, PrefixExtensionAndSniffing) {
    // The leading slash, the space and the empty part between the two slashes go, and one closing
    // slash is added.
    EXPECT_EQ(normalizePrefix(QStringLiteral("/my shots//2026")), QStringLiteral("myshots/2026/"));
    // With nothing left the prefix is empty and not "/", so keys don't begin with a slash.
    EXPECT_EQ(normalizePrefix(QStringLiteral("///")), QString());
    // The middle part loses all its characters and disappears together with its slash.
    EXPECT_EQ(normalizePrefix(QStringLiteral("a/\xC3\xA9/b?")), QStringLiteral("a/b/"));
    EXPECT_EQ(sanitizeExtension(QStringLiteral(" .JPEG ")), QStringLiteral("jpeg"));
    // An extension with no usable characters falls back to png.
    EXPECT_EQ(sanitizeExtension(QStringLiteral("...")), QStringLiteral("png"));
    // The literal is split because the "f" would otherwise be read as another digit of the hex
    // escape.
    EXPECT_EQ(sanitizeExtension(QStringLiteral("t\xC3\xAF" "f")), QStringLiteral("tf"));

    // Builds the start of a HEIF file: size, "ftyp", main brand, four zero bytes, then the
    // compatible brands. The size is passed in separately, so a case can end the box earlier than
    // its data does.
    auto heif = [](const char* major, QByteArray compatible, quint32 boxSize) {
        QByteArray box(4, 0);
        // The size is stored with the highest byte first; 24 becomes 00 00 00 18.
        box[0] = char(boxSize >> 24);
        box[1] = char(boxSize >> 16);
        box[2] = char(boxSize >> 8);
        box[3] = char(boxSize);
        return box + "ftyp" + major + QByteArray(4, 0) + compatible;
    };
    // Data with zero bytes is given with its length, since a plain literal would end at the first
    // zero. For "mif1" the box size decides: 4 + 4 + 4 + 4 bytes come before the compatible
    // brands, so 24 takes in both "mif1" and "heic", while 16 takes in neither. Short, empty and
    // unknown data all fall back to png.
    const struct {
        QByteArray data;
        const char* extension;
    } cases[] = {
        {QByteArray::fromHex("89504E470D0A1A0A0000"), "png"},
        {QByteArray::fromHex("FFD8FFE0"), "jpg"},
        {"GIF89a....", "gif"},
        {"GIF87a", "gif"},
        {QByteArray("RIFF\x10\0\0\0WEBPVP8 ", 16), "webp"},
        {QByteArray("II\x2A\0", 4), "tiff"},
        {QByteArray("MM\0\x2B", 4), "tiff"},
        {heif("heic", "mif1", 24), "heic"},
        {heif("mif1", "mif1heic", 24), "heic"},
        {heif("mif1", "mif1heic", 16), "png"}, // the box ends before the compatible brands
        {heif("mif1", "mif1avif", 24), "png"},
        {heif("he\xFFi", "heic", 20), "png"},
        {"\xFF\xD8", "png"},
        {QByteArray(), "png"},
        {QByteArray::fromHex("0102030405060708090a0b0c0d0e0f"), "png"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detectImageFormat(c.data).fileExtension, QString::fromLatin1(c.extension)) << c.data.toHex().constData();
    // Three bytes are enough for JPEG, while the two-byte row above is not recognized. The MIME
    // type says "jpeg" although the extension is "jpg".
    EXPECT_EQ(detectImageFormat(QByteArray::fromHex("FFD8FF")).mimeType, QStringLiteral("image/jpeg"));
}
