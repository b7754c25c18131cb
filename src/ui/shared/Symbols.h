#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QStringList>

// The named symbols the interface draws ("keyboard", "checkmark.circle.fill"), each our own one-colour
// SVG under resources/icons, drawn in the colour asked for.
namespace Symbols {
// Every symbol we ship.
QStringList names();
bool has(const QString& symbol);
// The symbol `side` device-independent pixels square in `color`; a null pixmap for an unknown name.
QPixmap pixmap(const QString& symbol, int side, const QColor& color, qreal devicePixelRatio = 1.0);
} // namespace Symbols
