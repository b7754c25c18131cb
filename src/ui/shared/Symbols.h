#pragma once

#include <QColor>
#include <QIcon>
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
// A menu icon: our own SVG in `color`; null for an unknown name. The desktop's icon theme is never asked:
// a minimal desktop has none, and its pictures would not match ours.
QIcon icon(const QString& symbol, const QColor& color);
} // namespace Symbols
