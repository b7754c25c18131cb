/*
 * Draws the SVGs in the resource folder as pixmaps tinted with one colour. icon() goes through
 * pixmap(), which answers from a cache and calls render() on a miss; render() draws the SVG and
 * then replaces its colours, keeping its alpha. In pixmap(), an unknown name or an SVG that can't
 * be read ends as a null pixmap.
 */
#include "ui/shared/Symbols.h"

#include <QCache>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

namespace {
// Compiled in by the ui library's resources (resources/icons).
const QString folder = QStringLiteral(":/symbols/");
} // namespace

namespace Symbols {

QStringList names() {
    QStringList out;
    for (const QString& file : QDir(folder).entryList({QStringLiteral("*.svg")}, QDir::Files, QDir::Name)) {
        // Just the four characters of .svg go, since names contain dots themselves: doc.fill.svg
        // gives doc.fill.
        out << file.chopped(4);
    }
    return out;
}

bool has(const QString& symbol) {
    return !symbol.isEmpty() && QFile::exists(folder + symbol + QStringLiteral(".svg"));
}

namespace {
QPixmap render(const QString& symbol, int side, const QColor& color, qreal devicePixelRatio);
} // namespace

QPixmap pixmap(const QString& symbol, int side, const QColor& color, qreal devicePixelRatio) {
    if (side <= 0)
        return {};
    // Cards draw the same few symbols many times a frame: render each size and colour once.
    static QCache<QString, QPixmap> rendered(256);
    // The key holds each argument that alters the pixels; rgba() keeps the colour's alpha in it.
    const QString key = symbol + u'|' + QString::number(side) + u'|' + QString::number(color.rgba(), 16) + u'|' +
                        QString::number(devicePixelRatio);
    if (const QPixmap* hit = rendered.object(key))
        return *hit;
    QPixmap made = render(symbol, side, color, devicePixelRatio);
    // The cache owns this copy and may drop it later, so callers get their own QPixmap. A null
    // result is kept as well.
    rendered.insert(key, new QPixmap(made));
    return made;
}

namespace {
QPixmap render(const QString& symbol, int side, const QColor& color, qreal devicePixelRatio) {
    if (!has(symbol) || side <= 0) {
        return {};
    }
    QSvgRenderer renderer(folder + symbol + QStringLiteral(".svg"));
    if (!renderer.isValid()) {
        return {};
    }
    // A side of 16 at a ratio of 1.5 is drawn as 24 pixels; the ratio set on the result makes it
    // measure 16 again.
    const int pixels = qRound(side * devicePixelRatio);
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, pixels, pixels));
    // Keep the shape's coverage, take the colour asked for.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
    painter.end();
    QPixmap out = QPixmap::fromImage(image);
    out.setDevicePixelRatio(devicePixelRatio);
    return out;
}
} // namespace

QIcon icon(const QString& symbol, const QColor& color) {
    if (!has(symbol))
        return {};
    QIcon out;
    for (int side : {16, 32})
        out.addPixmap(pixmap(symbol, side, color));
    return out;
}

} // namespace Symbols
