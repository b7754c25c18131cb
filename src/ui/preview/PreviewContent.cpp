/*
 * Works out what the preview shows and where, as free functions that keep no state and need no
 * widget. For images the path runs from stored JSON to parsed lines, to those matching a search,
 * to boxes on the placed picture. Empty or malformed input gives an empty or whole-area result,
 * not an error.
 */
#include "ui/preview/PreviewContent.h"

#include "core/ColorValue.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

namespace PreviewContent {

bool isLargeText(const QString& text) {
    // UTF-8 is at most three bytes per UTF-16 unit: most texts are decided without encoding them.
    if (text.size() * 3 <= largeTextBytes)
        return false;
    // Each UTF-16 unit takes at least one byte, so more than 64000 units is surely too large.
    // Lengths from 21334 to 64000 are encoded: 30000 two-byte letters make 60000, not large; 30000
    // three-byte ones make 90000, large.
    if (text.size() > largeTextBytes)
        return true;
    return text.toUtf8().size() > largeTextBytes;
}

bool isMonospacedLargeText(const QString& text) {
    return text.startsWith(u'{') || text.startsWith(u'[');
}

QString assetIdentity(const ClipItem& clip, bool dark) {
    return QString::number(clip.id) + u'|' + clip.blobPath.value_or(QString()) + u'|' + clip.fingerprint + u'|' +
           (dark ? u'1' : u'0');
}

QColor swatchInk(const ColorValue& c) {
    // The weights add up to 1 and green counts most: pure green gives 0.7152 and gets black ink,
    // pure red 0.2126 and white.
    const double luminance = 0.2126 * c.red + 0.7152 * c.green + 0.0722 * c.blue;
    if (c.alpha < 0.5 || luminance > 0.6)
        return QColor::fromRgbF(0, 0, 0, 0.8f);
    return QColor::fromRgbF(1, 1, 1, 0.95f);
}

QList<RecognizedLine> decodeLines(const std::optional<QString>& json) {
    if (!json)
        return {};
    const QJsonDocument doc = QJsonDocument::fromJson(json->toUtf8());
    if (!doc.isArray())
        return {};
    QList<RecognizedLine> lines;
    for (const QJsonValue& v : doc.array()) {
        const QJsonObject o = v.toObject();
        const QJsonValue text = o.value(QStringLiteral("text"));
        // One bad entry discards the whole list, lines already read included. A missing number is
        // undefined and fails the isDouble test below.
        if (!v.isObject() || !text.isString())
            return {};
        RecognizedLine line{text.toString()};
        double* fields[] = {&line.x, &line.y, &line.width, &line.height};
        const char* names[] = {"x", "y", "width", "height"};
        for (int i = 0; i < 4; ++i) {
            const QJsonValue n = o.value(QLatin1String(names[i]));
            if (!n.isDouble() || !std::isfinite(n.toDouble()))
                return {};
            *fields[i] = n.toDouble();
        }
        lines << line;
    }
    return lines;
}

QList<RecognizedLine> markedLines(const QList<RecognizedLine>& lines, const QStringList& terms) {
    QStringList lowered;
    for (const QString& t : terms) {
        // An empty term is contained in every text and would mark all lines.
        if (!t.isEmpty())
            lowered << t.toLower();
    }
    if (lowered.isEmpty())
        return {};
    QList<RecognizedLine> marked;
    for (const RecognizedLine& line : lines) {
        const QString text = line.text.toLower();
        for (const QString& t : std::as_const(lowered)) {
            if (text.contains(t)) {
                marked << line;
                break;
            }
        }
    }
    return marked;
}

QRectF fittedRect(QSizeF image, QSizeF offered) {
    if (image.width() <= 0 || image.height() <= 0 || offered.width() <= 0 || offered.height() <= 0)
        return QRectF(QPointF(0, 0), offered);
    // The smaller ratio keeps the whole image inside; small images are enlarged. 400 by 200 in 200
    // by 200 scales by 0.5 and lands at (0, 50).
    const double scale = std::min(offered.width() / image.width(), offered.height() / image.height());
    const QSizeF scaled = image * scale;
    return QRectF((offered.width() - scaled.width()) / 2, (offered.height() - scaled.height()) / 2, scaled.width(),
                  scaled.height());
}

QRectF lineBox(const RecognizedLine& line, const QRectF& r) {
    // Stored boxes count y from the bottom, the result from the top: y 0.1 and height 0.2 on a
    // picture 100 high start at 70.
    const QRectF box(r.x() + line.x * r.width(), r.y() + (1 - line.y - line.height) * r.height(),
                     line.width * r.width(), line.height * r.height());
    return box.adjusted(-3, -2, 3, 2);
}

QPainterPath checkerboardSquares(QSizeF area, double square) {
    QPainterPath path;
    if (square <= 0 || area.width() <= 0 || area.height() <= 0)
        return path;
    const int columns = static_cast<int>(std::ceil(area.width() / square));
    const int rows = static_cast<int>(std::ceil(area.height() / square));
    for (int r = 0; r < rows; ++r) {
        // Even rows start at column 1, odd rows at 0. A width of 25 with squares of 10 gives 3
        // columns, so a square in the last one reaches 30, past the area.
        for (int c = (r + 1) % 2; c < columns; c += 2)
            path.addRect(c * square, r * square, square, square);
    }
    return path;
}

} // namespace PreviewContent
