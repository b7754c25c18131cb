#include "media/MediaFiles.h"
#include "media/PNGRowScaler.h"
#include "media/ThumbnailCache.h"
#include "support/GuiTestApplication.h"
#include "support/ImageFixtures.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <vector>

namespace {

// The colour of the test picture at (x, y): four quadrants, a gradient across, the upper right one
// translucent when asked for.
QRgb pictureAt(int x, int y, int width, int height, bool translucent) {
    const bool right = x * 2 >= width;
    const bool lower = y * 2 >= height;
    const int shade = 255 * x / std::max(1, width - 1);
    const int alpha = translucent && right && !lower ? 64 : 255;
    if (!right && !lower)
        return qRgba(220, shade / 4, 30, alpha);
    if (right && !lower)
        return qRgba(20, 200, shade, alpha);
    if (!right)
        return qRgba(shade, shade, 240, alpha);
    return qRgba(250, 250 - shade / 2, 10, alpha);
}

// A PNG written row by row with libpng, so that neither the test nor Qt ever holds the picture whole.
QByteArray writePNG(int width, int height, bool interlaced, bool translucent) {
    QByteArray out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, size_t length) {
            static_cast<QByteArray*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), qsizetype(length));
        },
        [](png_structp) {});
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB_ALPHA,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const int passes = png_set_interlace_handling(png);
    std::vector<png_byte> row(size_t(width) * 4);
    for (int pass = 0; pass < passes; ++pass) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const QRgb c = pictureAt(x, y, width, height, translucent);
                png_byte* p = row.data() + size_t(x) * 4;
                p[0] = png_byte(qRed(c));
                p[1] = png_byte(qGreen(c));
                p[2] = png_byte(qBlue(c));
                p[3] = png_byte(qAlpha(c));
            }
            png_write_row(png, row.data());
        }
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// The largest difference of any channel between two pictures of the same size, premultiplied.
int largestDifference(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    int worst = 0;
    for (int row = 0; row < x.height(); ++row) {
        for (int column = 0; column < x.width(); ++column) {
            const QRgb p = x.pixel(column, row);
            const QRgb q = y.pixel(column, row);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    }
    return worst;
}

std::optional<QImage> scaled(const QByteArray& bytes, QSize target) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return PNGRowScaler::read(&buffer, target);
}

long peakResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

// Every layout of rows gives the picture Qt's whole decode and smooth scaling give, away from the
// quadrants' edges where the two filters may round differently; opacity decides the format.
TEST(PNGRowScalerTest, ScaledPictureMatchesAWholeDecodeForEveryLayout) {
    testApp();
    struct Case {
        const char* name;
        QSize size;
        QSize target;
        bool interlaced;
        bool translucent;
    };
    const Case cases[] = {
        {"in order, opaque, many rows per block", {1203, 905}, {160, 120}, false, false},
        {"in order, translucent", {800, 600}, {300, 225}, false, true},
        {"interlaced, opaque", {997, 751}, {200, 150}, true, false},
        {"interlaced, translucent", {640, 480}, {333, 249}, true, true},
        {"less than twice the target: no blocks", {700, 500}, {560, 400}, false, false},
        {"one row tall", {3000, 1}, {560, 1}, true, false},
        {"interlaced at its own size: every pixel in its place", {97, 61}, {97, 61}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = writePNG(c.size.width(), c.size.height(), c.interlaced, c.translucent);
        const std::optional<QImage> ours = scaled(bytes, c.target);
        ASSERT_TRUE(ours.has_value());
        ASSERT_EQ(ours->size(), c.target);
        EXPECT_EQ(ours->hasAlphaChannel(), c.translucent);
        const QImage whole = QImage::fromData(bytes, "png").scaled(c.target, Qt::IgnoreAspectRatio,
                                                                   Qt::SmoothTransformation);
        if (c.target == c.size) {
            EXPECT_LE(largestDifference(*ours, whole), 1);
            continue;
        }
        // The same picture: compared inside each quadrant, two pixels in from its sides.
        const int w = c.target.width();
        const int h = c.target.height();
        const QRect inner[] = {QRect(2, 2, w / 2 - 4, h / 2 - 4), QRect(w / 2 + 2, 2, w / 2 - 4, h / 2 - 4),
                               QRect(2, h / 2 + 2, w / 2 - 4, h / 2 - 4),
                               QRect(w / 2 + 2, h / 2 + 2, w / 2 - 4, h / 2 - 4)};
        for (const QRect& r : inner) {
            if (r.width() <= 0 || r.height() <= 0)
                continue;
            EXPECT_LE(largestDifference(ours->copy(r), whole.copy(r)), 12) << r.x() << "," << r.y();
        }
    }
}

TEST(PNGRowScalerTest, RefusesWhatIsNotAPlainPNG) {
    testApp();
    // Not a PNG: left to the other decoders.
    EXPECT_FALSE(scaled(ImageFixtures::tiff(64, 48), QSize(32, 24)).has_value());
    EXPECT_FALSE(scaled(QByteArray("\x89PNG"), QSize(32, 24)).has_value());
    // A PNG cut short, or one declaring more pixels than any image kept: a null picture, nothing decoded.
    const QByteArray whole = writePNG(400, 300, false, false);
    const std::optional<QImage> cut = scaled(whole.left(whole.size() / 2), QSize(40, 30));
    ASSERT_TRUE(cut.has_value());
    EXPECT_TRUE(cut->isNull());
    const std::optional<QImage> bomb = scaled(ImageFixtures::bombPng(20'000, 20'000), QSize(560, 560));
    ASSERT_TRUE(bomb.has_value());
    EXPECT_TRUE(bomb->isNull());
}

// A 48-megapixel PNG (192 MB decoded whole) shown at 560 pixels never takes anything near its full size.
TEST(PNGRowScalerTest, LargePictureIsScaledWithoutItsFullSizeInMemory) {
    testApp();
    const QByteArray bytes = writePNG(8000, 6000, false, false);
    ASSERT_FALSE(bytes.isEmpty());
    const long before = peakResidentKiB();
    const QImage shown = MediaFiles::downsampledImage(bytes, 560);
    const long grown = peakResidentKiB() - before;
    EXPECT_EQ(shown.size(), QSize(560, 420));
    EXPECT_LT(grown, 64 * 1024) << "KiB";
}

// The preview's sharp picture: the thumbnail file while it holds every pixel shown, the original else.
TEST(PNGRowScalerTest, SharpPictureComesFromTheThumbnailWhileItHoldsEveryPixel) {
    testApp();
    struct Case {
        QSize thumbnail;
        QSize original;
        int maxPixel;
        bool fromThumbnail;
    };
    const Case cases[] = {
        {{960, 720}, {5472, 3648}, 560, true},   // larger than shown
        {{960, 720}, {5472, 3648}, 960, true},   // exactly as large
        {{960, 720}, {5472, 3648}, 1120, false}, // a 2× screen asks for more
        {{800, 600}, {800, 600}, 1120, true},    // the original itself, however large the screen
        {{960, 720}, {}, 1120, false},           // original unreadable: not known to be enough
        {{}, {5472, 3648}, 560, false},          // no thumbnail
    };
    for (const Case& c : cases)
        EXPECT_EQ(ThumbnailCache::holdsEveryPixel(c.thumbnail, c.original, c.maxPixel), c.fromThumbnail)
            << c.thumbnail.width() << " " << c.original.width() << " " << c.maxPixel;

    // Told apart by colour: the thumbnail file is green, the original red.
    QTemporaryDir root;
    const QString blobs = root.filePath("blobs");
    const QString thumbs = root.filePath("thumbs");
    QDir().mkpath(blobs);
    QDir().mkpath(thumbs);
    QImage original(2400, 1800, QImage::Format_RGB32);
    original.fill(Qt::red);
    QImage thumbnail(960, 720, QImage::Format_RGB32);
    thumbnail.fill(Qt::green);
    ASSERT_TRUE(original.save(blobs + "/S.png"));
    ASSERT_TRUE(thumbnail.save(thumbs + "/S.png"));
    ClipItem clip;
    clip.id = 7;
    clip.kind = ClipKind::image;
    clip.blobPath = QStringLiteral("S.png");
    const QImage small = ThumbnailCache::sharpImage(clip, 560, blobs, thumbs);
    EXPECT_EQ(small.size(), QSize(560, 420));
    EXPECT_EQ(small.pixel(10, 10), qRgb(0, 255, 0));
    const QImage large = ThumbnailCache::sharpImage(clip, 1120, blobs, thumbs);
    EXPECT_EQ(large.size(), QSize(1120, 840));
    EXPECT_EQ(large.pixel(10, 10), qRgb(255, 0, 0));
    clip.blobPath = QStringLiteral("../S.png");
    EXPECT_TRUE(ThumbnailCache::sharpImage(clip, 560, blobs, thumbs).isNull());
}
