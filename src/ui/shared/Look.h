#pragma once

#include "core/Theme.h"

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

class QWidget;

// System colours and fonts shared by our windows, in the appearance of the widget that draws them.
namespace Look {
Appearance appearanceOf(const QWidget* widget);
QColor primary(const QWidget* widget);
// The secondary label colour: the text colour at half strength.
QColor secondary(const QWidget* widget);
QColor green(Appearance appearance);
QColor orange(Appearance appearance);
QColor red(Appearance appearance);
// `color` with its alpha replaced by `alpha` (0..1).
QColor withAlpha(QColor color, double alpha);
// A complete palette for drawing our windows in one appearance, whatever the desktop uses (snapshots).
QPalette palette(Appearance appearance);
// A font of `pixels` device-independent pixels (the sizes our layouts are given in).
QFont font(double pixels, QFont::Weight weight = QFont::Normal);
// A text shown as it is in a menu: a lone "&" would otherwise turn the next letter into an underlined mnemonic.
QString menuText(const QString& text);
} // namespace Look
