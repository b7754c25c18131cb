#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QString>

// Image payloads made on the fly, so that no binary fixture has to live in the repository.
namespace ImageFixtures {

// Left half `left`, right half `right`: turning the picture shows where its halves went.
QImage twoTone(int width, int height, QColor left = Qt::red, QColor right = Qt::blue);

QByteArray encode(const QImage& image, const char* format, int quality = -1);
QByteArray png(int width, int height);
QByteArray tiff(int width, int height);
// A JPEG carrying an EXIF orientation tag (1...8).
QByteArray jpegWithOrientation(const QImage& image, int orientation);
// A tiny 1-bit greyscale PNG that declares width x height pixels (all black): a decompression bomb.
QByteArray bombPng(int width, int height);

// A PNG with one tEXt chunk added (keys with "::" cannot be written through Qt).
QByteArray withTextChunk(const QByteArray& png, const QByteArray& key, const QByteArray& value);

// The colour at a point, as (r, g, b) rounded to "mostly red/blue/...".
bool isReddish(QRgb pixel);
bool isBluish(QRgb pixel);

} // namespace ImageFixtures
