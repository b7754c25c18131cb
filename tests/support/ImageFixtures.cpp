/*
 * Builds test images in memory as encoded bytes. `twoTone` paints a picture whose halves differ in
 * colour, and `encode` turns it into a file format through Qt. Where a file needs something set by
 * hand, such as an orientation tag, a text chunk or a size declared in the header, the bytes are
 * assembled directly with the big-endian and chunk helpers. `isReddish` and `isBluish` then tell
 * the two halves apart after decoding.
 */
#include "support/ImageFixtures.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>
#include <QtEndian>

namespace ImageFixtures {

namespace {

// The CRC-32 that PNG requires at the end of a chunk. The 256-entry table is filled on the first
// call, then each byte costs one lookup.
quint32 crc32(const QByteArray& bytes) {
    static quint32 table[256];
    static bool ready = false;
    if (!ready) {
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[n] = c;
        }
        ready = true;
    }
    quint32 c = 0xFFFFFFFFu;
    for (char ch : bytes)
        c = table[(c ^ quint8(ch)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void appendBigEndian32(QByteArray& out, quint32 value) {
    char buffer[4];
    qToBigEndian(value, buffer);
    out.append(buffer, 4);
}

void appendBigEndian16(QByteArray& out, quint16 value) {
    char buffer[2];
    qToBigEndian(value, buffer);
    out.append(buffer, 2);
}

// The length field counts `data` alone, while the CRC covers type and data together. An empty
// `data`, as for IEND, still gives 12 bytes: 4 of length, 4 of type, 4 of CRC. `type` must have
// four characters.
void appendChunk(QByteArray& out, const char* type, const QByteArray& data) {
    appendBigEndian32(out, quint32(data.size()));
    QByteArray body(type, 4);
    body += data;
    out += body;
    appendBigEndian32(out, crc32(body));
}

} // namespace

// Integer division gives the right half the odd column: at width 5, columns 0 and 1 are `left`, 2
// to 4 are `right`.
QImage twoTone(int width, int height, QColor left, QColor right) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(right);
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 2, height, left);
    return image;
}

QByteArray encode(const QImage& image, const char* format, int quality) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    writer.write(image);
    return bytes;
}

QByteArray png(int width, int height) {
    return encode(twoTone(width, height), "png");
}

QByteArray tiff(int width, int height) {
    return encode(twoTone(width, height), "tiff");
}

QByteArray jpegWithOrientation(const QImage& image, int orientation) {
    const QByteArray jpeg = encode(image, "jpeg", 90);
    // APP1 "Exif": a little-endian TIFF header and one IFD holding the orientation tag (0x0112, SHORT).
    QByteArray tiffBlock("II*\0", 4);
    tiffBlock += QByteArray("\x08\x00\x00\x00", 4); // first IFD at offset 8
    tiffBlock += QByteArray("\x01\x00", 2);         // one entry
    tiffBlock += QByteArray("\x12\x01\x03\x00\x01\x00\x00\x00", 8);
    // A SHORT fills the first two bytes of the four-byte value field, low byte first, so
    // orientation 6 is stored as 06 00 00 00.
    tiffBlock += char(orientation);
    tiffBlock += QByteArray("\x00\x00\x00", 3);
    tiffBlock += QByteArray("\x00\x00\x00\x00", 4); // no next IFD
    QByteArray payload("Exif\0\0", 6);
    payload += tiffBlock;
    QByteArray segment("\xFF\xE1", 2);
    // A JPEG segment length includes its own two bytes but not the marker: 6 + 26 bytes of payload
    // give 34.
    appendBigEndian16(segment, quint16(payload.size() + 2));
    segment += payload;
    // The segment goes right after the two-byte start-of-image marker.
    return jpeg.left(2) + segment + jpeg.mid(2);
}

QByteArray bombPng(int width, int height) {
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    QByteArray header;
    appendBigEndian32(header, quint32(width));
    appendBigEndian32(header, quint32(height));
    header += char(1); // bit depth
    header += char(0); // greyscale
    header += QByteArray(3, '\0');
    appendChunk(out, "IHDR", header);
    // Rows are padded to whole bytes: width 9 needs 2 bytes of pixels, so `rowBytes` is 3.
    const qsizetype rowBytes = 1 + (qsizetype(width) + 7) / 8; // filter byte + packed bits
    const QByteArray raw(rowBytes * height, '\0');
    appendChunk(out, "IDAT", qCompress(raw, 9).mid(4)); // qCompress prefixes the length; the rest is zlib
    appendChunk(out, "IEND", QByteArray());
    return out;
}

QByteArray withTextChunk(const QByteArray& png, const QByteArray& key, const QByteArray& value) {
    QByteArray chunk;
    appendChunk(chunk, "tEXt", key + '\0' + value);
    const qsizetype afterHeader = 8 + 25; // signature, then IHDR; thumbnailers put text before the pixels
    return png.left(afterHeader) + chunk + png.mid(afterHeader);
}

// Green is not looked at, so yellow counts as reddish too.
bool isReddish(QRgb pixel) {
    return qRed(pixel) > 200 && qBlue(pixel) < 60;
}

bool isBluish(QRgb pixel) {
    return qBlue(pixel) > 200 && qRed(pixel) < 60;
}

} // namespace ImageFixtures
