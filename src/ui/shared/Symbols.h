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

// The freedesktop icon name standing for a symbol in menus (SymbolTable.cpp); empty when none does.
QString themeName(const QString& symbol);
// Every symbol with a theme name.
QStringList mappedNames();
// A menu icon: our own SVG in `color`, else the desktop theme's icon of that name; null for neither.
QIcon icon(const QString& symbol, const QColor& color);
} // namespace Symbols
