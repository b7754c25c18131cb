/*
 * Turns text into a greyscale QR image: libqrencode encodes the UTF-8 bytes, then each dark module
 * is painted as a square block on white. makeImage checks only the byte length; the clip's kind
 * and the trimming of links are left to canShow and message.
 */
#include "ui/preview/QRCode.h"

#include "core/UnicodeText.h"

#include <qrencode.h>

#include <algorithm>
#include <memory>

namespace QRCode {

namespace {
constexpr int quietModules = 1;
}

bool canShow(const ClipItem& clip) {
    if (clip.kind != ClipKind::text && clip.kind != ClipKind::link)
        return false;
    const qsizetype bytes = clip.text.toUtf8().size();
    return bytes >= 1 && bytes <= maxBytes;
}

QString message(const ClipItem& clip) {
    return clip.kind == ClipKind::link ? UnicodeText::trimmed(clip.text) : clip.text;
}

int scaleFor(int modules, int side) {
    if (modules <= 0)
        return minScale;
    const int wanted = std::max(minPixels, 4 * side);
    // Rounds up so the width never falls below the wanted one: 27 modules at side 100 want 720
    // pixels, get scale 27 and come out 729 wide.
    return std::max(minScale, (wanted + modules - 1) / modules);
}

QImage makeImage(const QString& text, int side) {
    const QByteArray bytes = text.toUtf8();
    if (bytes.isEmpty() || bytes.size() > maxBytes)
        return {};
    // Eight-bit mode: NUL bytes and any UTF-8 go in as they are.
    std::unique_ptr<QRcode, void (*)(QRcode*)> code(
        QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()), 0,
                          QR_ECLEVEL_M),
        QRcode_free);
    if (!code || code->width <= 0)
        return {};
    const int modules = code->width + 2 * quietModules;
    const int scale = scaleFor(modules, side);
    QImage image(modules * scale, modules * scale, QImage::Format_Grayscale8);
    // The loop paints dark modules only, so this fill supplies the light ones and the quiet zone.
    image.fill(255);
    for (int row = 0; row < code->width; ++row) {
        for (int column = 0; column < code->width; ++column) {
            // Only the lowest bit tells dark from light; the other bits describe the module's
            // role.
            if (!(code->data[row * code->width + column] & 1))
                continue;
            const int x0 = (column + quietModules) * scale;
            const int y0 = (row + quietModules) * scale;
            for (int y = y0; y < y0 + scale; ++y)
                std::fill_n(image.scanLine(y) + x0, scale, uchar(0));
        }
    }
    return image;
}

} // namespace QRCode
