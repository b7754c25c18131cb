#pragma once

#include "core/ClipTypes.h"

#include <QImage>
#include <QString>
#include <optional>

// The QR code of a clip's text: level M, square modules of whole pixels, at least 720 pixels wide so a
// phone reads it from across a desk.
namespace QRCode {

constexpr qsizetype maxBytes = 2048;
constexpr int minPixels = 720;
constexpr int minScale = 4;

// Text and link clips of 1 to 2048 UTF-8 bytes; never rich text.
bool canShow(const ClipItem& clip);
// What the code holds: a link's address trimmed, a text as it is.
QString message(const ClipItem& clip);
// The code with a one-module quiet zone, each module `scale` pixels; the scale is the larger of 4 and
// what brings the width to max(720, 4 × side). Null for an empty or too long text.
QImage makeImage(const QString& text, int side);
// The pixels per module makeImage uses for a code `modules` wide (quiet zone included).
int scaleFor(int modules, int side);

} // namespace QRCode
