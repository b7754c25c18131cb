#pragma once

#include <QColor>

// The text and surface inks the card painter and the card bodies share.
namespace CardInk {
inline QColor rgba(const QColor& c, double alpha) {
    QColor out = c;
    out.setAlphaF(float(alpha));
    return out;
}
inline QColor white(double alpha) {
    return QColor::fromRgbF(1, 1, 1, float(alpha));
}
inline QColor black(double alpha) {
    return QColor::fromRgbF(0, 0, 0, float(alpha));
}
inline QColor primary(bool dark) {
    return dark ? white(0.85) : black(0.85);
}
inline QColor secondary(bool dark) {
    return dark ? white(0.55) : black(0.5);
}
} // namespace CardInk
