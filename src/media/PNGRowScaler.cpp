#include "media/PNGRowScaler.h"

#include "media/MediaFiles.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdint>
#include <memory>
#include <png.h>
#include <vector>

namespace PNGRowScaler {

namespace {

// Everything the decode touches lives here, not in the frame that calls setjmp: after libpng's longjmp
// the values are still what was last stored.
struct Decode {
    QIODevice* device = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    QSize target;
    quint32 width = 0;
    quint32 height = 0;
    bool interlaced = false;
    bool translucent = false;
    // Source pixels per block along each side, and the blocks' grid: at least the target, under twice it.
    quint32 blockX = 1;
    quint32 blockY = 1;
    quint32 gridWidth = 1;
    quint32 gridHeight = 1;
    std::vector<png_byte> row;
    // Premultiplied sums per block: one grid row when rows come in order, the whole grid when interlaced.
    std::vector<quint32> sums;
    QImage blocks;

    ~Decode() {
        if (png)
            png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

void readBytes(png_structp png, png_bytep data, size_t length) {
    auto* device = static_cast<QIODevice*>(png_get_io_ptr(png));
    if (device->read(reinterpret_cast<char*>(data), qint64(length)) != qint64(length))
        png_error(png, "truncated");
}

[[noreturn]] void fail(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

void quiet(png_structp, png_const_charp) {}

quint32 pixelsIn(quint32 block, quint32 blockSize, quint32 grid, quint32 total) {
    return block + 1 < grid ? blockSize : total - blockSize * (grid - 1);
}

// Writes the averages of grid row `gridRow` (its sums at `sums`) into the block image.
void emitRow(Decode& d, const quint32* sums, quint32 gridRow) {
    auto* out = reinterpret_cast<quint8*>(d.blocks.scanLine(int(gridRow)));
    const quint32 rows = pixelsIn(gridRow, d.blockY, d.gridHeight, d.height);
    for (quint32 bx = 0; bx < d.gridWidth; ++bx) {
        const quint32 count = rows * pixelsIn(bx, d.blockX, d.gridWidth, d.width);
        for (int c = 0; c < 4; ++c)
            out[bx * 4 + c] = quint8((sums[bx * 4 + c] + count / 2) / count);
    }
}

void add(Decode& d, quint32* sums, quint32 x, const png_byte* pixel) {
    const quint32 bx = std::min(x / d.blockX, d.gridWidth - 1);
    const quint32 a = pixel[3];
    d.translucent = d.translucent || a != 255;
    quint32* s = sums + bx * 4;
    s[0] += (pixel[0] * a + 127) / 255;
    s[1] += (pixel[1] * a + 127) / 255;
    s[2] += (pixel[2] * a + 127) / 255;
    s[3] += a;
}

// The decode itself; false when libpng gave up. No object with a destructor lives in this frame.
bool run(Decode& d) {
    if (setjmp(png_jmpbuf(d.png)))
        return false;
    png_set_read_fn(d.png, d.device, readBytes);
    png_read_info(d.png, d.info);
    int depth = 0;
    int colour = 0;
    int interlace = 0;
    png_get_IHDR(d.png, d.info, &d.width, &d.height, &depth, &colour, &interlace, nullptr, nullptr);
    if (!MediaFiles::acceptableSize(QSize(int(std::min<quint32>(d.width, INT_MAX)),
                                          int(std::min<quint32>(d.height, INT_MAX)))))
        return false;
    d.interlaced = interlace != PNG_INTERLACE_NONE;
    png_set_expand(d.png);
    png_set_strip_16(d.png);
    png_set_gray_to_rgb(d.png);
    png_set_add_alpha(d.png, 0xff, PNG_FILLER_AFTER);
    png_read_update_info(d.png, d.info);
    if (png_get_rowbytes(d.png, d.info) != size_t(d.width) * 4)
        return false;

    const quint32 targetWidth = quint32(std::max(1, d.target.width()));
    const quint32 targetHeight = quint32(std::max(1, d.target.height()));
    d.blockX = std::max<quint32>(1, d.width / targetWidth);
    d.blockY = std::max<quint32>(1, d.height / targetHeight);
    // Sums of up to 255 per pixel must fit 32 bits, the last block along each side up to twice as long.
    if (quint64(d.blockX) * d.blockY > 4'000'000)
        return false;
    d.gridWidth = std::max<quint32>(1, d.width / d.blockX);
    d.gridHeight = std::max<quint32>(1, d.height / d.blockY);
    d.row.assign(size_t(d.width) * 4, 0);
    d.sums.assign(size_t(d.gridWidth) * 4 * (d.interlaced ? d.gridHeight : 1), 0);
    d.blocks = QImage(int(d.gridWidth), int(d.gridHeight), QImage::Format_RGBA8888_Premultiplied);
    if (d.blocks.isNull())
        return false;

    if (!d.interlaced) {
        for (quint32 y = 0; y < d.height; ++y) {
            png_read_row(d.png, d.row.data(), nullptr);
            for (quint32 x = 0; x < d.width; ++x)
                add(d, d.sums.data(), x, d.row.data() + size_t(x) * 4);
            const quint32 by = std::min(y / d.blockY, d.gridHeight - 1);
            const bool lastOfBlock = y + 1 == d.height || (by + 1 < d.gridHeight && (y + 1) % d.blockY == 0);
            if (lastOfBlock) {
                emitRow(d, d.sums.data(), by);
                std::fill(d.sums.begin(), d.sums.end(), 0);
            }
        }
        return true;
    }
    // Adam7 without libpng's help: each pass is a small image of its own whose pixels go straight to
    // their blocks, so no full-size buffer is needed to put the passes together.
    for (int pass = 0; pass < 7; ++pass) {
        const quint32 columns = PNG_PASS_COLS(d.width, pass);
        const quint32 rows = PNG_PASS_ROWS(d.height, pass);
        if (columns == 0 || rows == 0)
            continue;
        for (quint32 i = 0; i < rows; ++i) {
            png_read_row(d.png, d.row.data(), nullptr);
            const quint32 y = PNG_ROW_FROM_PASS_ROW(i, pass);
            const quint32 by = std::min(y / d.blockY, d.gridHeight - 1);
            quint32* sums = d.sums.data() + size_t(by) * d.gridWidth * 4;
            for (quint32 j = 0; j < columns; ++j)
                add(d, sums, PNG_COL_FROM_PASS_COL(j, pass), d.row.data() + size_t(j) * 4);
        }
    }
    for (quint32 by = 0; by < d.gridHeight; ++by)
        emitRow(d, d.sums.data() + size_t(by) * d.gridWidth * 4, by);
    return true;
}

} // namespace

std::optional<QImage> read(QIODevice* device, QSize target) {
    if (!device || !target.isValid())
        return std::nullopt;
    const QByteArray signature = device->peek(8);
    if (signature.size() != 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(signature.constData()), 0, 8) != 0)
        return std::nullopt;
    auto d = std::make_unique<Decode>();
    d->device = device;
    d->target = target;
    d->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, fail, quiet);
    if (!d->png)
        return QImage();
    d->info = png_create_info_struct(d->png);
    if (!d->info)
        return QImage();
    if (!run(*d))
        return QImage();
    QImage blocks = std::move(d->blocks);
    const bool translucent = d->translucent;
    d.reset();
    if (blocks.size() != target)
        blocks = blocks.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // An opaque picture says so: the preview draws a checkerboard only behind images with an alpha channel.
    return blocks.convertToFormat(translucent ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
}

} // namespace PNGRowScaler
