#pragma once

#include "core/ClipTypes.h"
#include "core/ColorValue.h"
#include "core/text/CodeLanguage.h"
#include "ui/cards/CardPainter.h"

#include <QColor>
#include <QPainterPath>
#include <QRectF>
#include <QString>
#include <optional>

class CardRenderCache;
class QPainter;

// The body of a card below its header, by the clip's kind: text, code, colour swatch, rich text,
// image, file and link. The choices and sizes are plain functions; paint() draws them.
namespace CardBodies {

enum class Body { text, code, color, richText, image, file, link };

struct Choice {
    Body body = Body::text;
    std::optional<CodeLanguage> language; // code
    std::optional<ColorValue> color;      // color
};
// A colour text always shows its swatch; code shows as code only while no search runs.
Choice choose(const ClipItem& clip, const QStringList& searchTerms, CardRenderCache& cache);

constexpr qsizetype previewCharacters = 1600;
// The clip's text cut to its first 1600 characters (whole when it is short in UTF-8 already).
QString previewText(const QString& text);

// Black ink on light or translucent colours, else white.
struct Ink {
    QColor color;
    bool operator==(const Ink&) const = default;
};
Ink colorInk(const ColorValue& color);

// The link's host, or "Link" when the text makes no URL with a host.
QString linkHost(const ClipItem& clip);
// The picture of a link card: 0.48 of the body height, at least 72.
double linkPictureHeight(double bodyHeight);
// The footer of a file card: the path, the first name and " +n" for more files, or the text.
QString filePathLabel(const ClipItem& clip);

// Identity of a rich-text card's decoding: blob, scheme and whether styled text is shown at all.
QString richTextTaskKey(const std::optional<QString>& blobPath, bool dark, bool showsRichText);

// What the body is drawn with.
struct Context {
    const CardScene& scene;
    const CardState& state;
    QColor header;
    const CardBodyData& data;
    QPainterPath card; // the card's outline: bodies that fill to its corners are cut to it
};
void paint(QPainter& painter, const QRectF& body, const ClipItem& clip, const Context& context);

// The decoded rich text of a blob, limited and made legible for the scheme: what the background
// work of a rich-text card computes. None when it cannot be read or is no RTF.
std::optional<StyledText> decodeRichText(const QString& blobsDir, const QString& blobName, bool dark);

} // namespace CardBodies
