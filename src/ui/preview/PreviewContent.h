#pragma once

#include "core/ClipTypes.h"

#include <QColor>
#include <QList>
#include <QPainterPath>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <optional>

struct ColorValue;

// The decisions behind the preview's content that need no window: which view a text gets, the ink on a
// colour swatch, the recognised lines to mark, and the geometry of images, boxes and the checkerboard.
namespace PreviewContent {

// Above this many UTF-8 bytes a text goes to the large-text view and loads nothing.
constexpr qsizetype largeTextBytes = 64000;
// Code up to this many UTF-8 bytes is highlighted at once on the main thread.
constexpr qsizetype mainThreadCodeBytes = 2400;
// Font sizes (in tenths, parts of the cache keys) and limits of the preview's highlighted text.
constexpr int codeFontTenths = 130;
constexpr int codeCharacterLimit = 64000;
constexpr int richFontTenths = 150;
constexpr int richTextLimit = 64000;
// Images and file thumbnails that stand in before the full image has loaded.
constexpr int thumbnailSide = 560;

bool isLargeText(const QString& text);
// A large text is monospaced when it starts, as stored, with "{" or "[".
bool isMonospacedLargeText(const QString& text);

// What a load is for: another clip, an edit of it or the other colour scheme gives another identity,
// and a result loaded for an identity that is no longer current is never shown.
QString assetIdentity(const ClipItem& clip, bool dark);

// Black at 0.8 on a light or mostly transparent colour, else white at 0.95.
QColor swatchInk(const ColorValue& color);

// One recognised line of an image: its text and its box as fractions of the image, origin bottom left.
struct RecognizedLine {
    QString text;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const RecognizedLine&) const = default;
};
// The stored JSON array of lines; anything malformed gives no lines.
QList<RecognizedLine> decodeLines(const std::optional<QString>& json);
// The lines containing any of the search terms, case-insensitively, in their stored order, once each.
QList<RecognizedLine> markedLines(const QList<RecognizedLine>& lines, const QStringList& terms);

// Where an image of `image` size sits, scaled to fit and centred, in an area of `offered` size (top-left
// origin); the whole area when either size is empty.
QRectF fittedRect(QSizeF image, QSizeF offered);
// The box drawn around a line on an image placed at `fitted`: grown by 3 points sideways and 2 up and down.
QRectF lineBox(const RecognizedLine& line, const QRectF& fitted);
// The dark squares of a checkerboard over an area: (row + column) odd, the last ones kept whole.
QPainterPath checkerboardSquares(QSizeF area, double square);

} // namespace PreviewContent
