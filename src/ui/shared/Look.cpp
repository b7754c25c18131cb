/*
 * Supplies colours, a full palette and fonts for the light and dark appearances. The functions
 * that take a widget read its current palette, so their results follow a palette change only when
 * they are called again; those that take an Appearance depend on it and on Theme alone.
 */
#include "ui/shared/Look.h"

#include <QWidget>

namespace Look {

Appearance appearanceOf(const QWidget* widget) {
    return Theme::appearanceOf(widget->palette());
}

QColor primary(const QWidget* widget) {
    return widget->palette().color(QPalette::WindowText);
}

QColor secondary(const QWidget* widget) {
    QColor c = primary(widget);
    // Replaces the alpha of the primary colour rather than multiplying it, so a text colour at 217
    // also ends at 0.55 or 0.5.
    c.setAlphaF(appearanceOf(widget) == Appearance::dark ? 0.55f : 0.5f);
    return c;
}

QColor green(Appearance a) {
    return a == Appearance::dark ? QColor(48, 209, 88) : QColor(52, 199, 89);
}

QColor orange(Appearance a) {
    return a == Appearance::dark ? QColor(255, 159, 10) : QColor(255, 149, 0);
}

QColor red(Appearance a) {
    return a == Appearance::dark ? QColor(255, 69, 58) : QColor(255, 59, 48);
}

QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(float(alpha));
    return color;
}

QPalette palette(Appearance a) {
    const bool dark = a == Appearance::dark;
    const QColor window = dark ? QColor(40, 40, 40) : QColor(236, 236, 236);
    const QColor text = dark ? QColor(255, 255, 255, 217) : QColor(0, 0, 0, 217);
    // This constructor derives a whole palette from one colour, so the roles not set below still
    // suit the appearance.
    QPalette p(window);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, dark ? QColor(30, 30, 30) : Qt::white);
    p.setColor(QPalette::AlternateBase, dark ? QColor(46, 46, 46) : QColor(244, 244, 244));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, dark ? QColor(60, 60, 60) : QColor(250, 250, 250));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Highlight, Theme::brandAccent(a));
    p.setColor(QPalette::HighlightedText, Theme::brandAccentFillInk(a));
    p.setColor(QPalette::PlaceholderText, dark ? QColor(255, 255, 255, 64) : QColor(0, 0, 0, 64));
    // Greyed text, as a desktop's palette has it, so a disabled form draws in snapshots as in the program.
    const QColor greyed = dark ? QColor(255, 255, 255, 77) : QColor(0, 0, 0, 64);
    // setColor() without a group writes all groups, disabled included, so the greyed text must
    // come after the calls above or they would overwrite it.
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, greyed);
    return p;
}

QFont font(double pixels, QFont::Weight weight) {
    QFont f;
    // Half pixels (12.5) round up; QFont takes whole pixel sizes.
    f.setPixelSize(qRound(pixels));
    f.setWeight(weight);
    return f;
}

} // namespace Look

// Qt menus take a single ampersand as the mark of a shortcut letter, and a doubled one as the
// character itself: "R&D" becomes "R&&D" and shows as "R&D". replace() works in place, hence the
// copy.
QString Look::menuText(const QString& text) {
    return QString(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}
