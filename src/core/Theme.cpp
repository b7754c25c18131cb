/*
 * Picks colours from fixed light and dark pairs and turns stored panel choices into enum values. A
 * caller gets the appearance from a palette through appearanceOf() and passes it to the colour
 * functions. position() and density() look at the arguments before the defaults, so a snapshot run
 * ignores what is stored for them.
 */
#include "core/Theme.h"

#include "core/Settings.h"
#include "core/UserDefaults.h"

#include <QPalette>

namespace {

struct Pair {
    QColor light;
    QColor dark;
    QColor pick(Appearance a) const { return a == Appearance::dark ? dark : light; }
};

} // namespace

namespace Theme {

Appearance appearanceOf(const QPalette& palette) {
    // The comparison is strict: black (0) draws dark, while exactly 0.5 and white (1) draw light.
    return palette.color(QPalette::Window).lightnessF() < 0.5 ? Appearance::dark : Appearance::light;
}

QColor brandAccent(Appearance a) {
    // Built once, on the first call, and shared by both appearances.
    static const Pair pair{QColor(222, 138, 99), QColor(243, 179, 145)};
    return pair.pick(a);
}

QColor brandAccentDeep(Appearance a) {
    static const Pair pair{QColor(156, 85, 56), QColor(243, 179, 145)};
    return pair.pick(a);
}

QColor brandAccentFillInk(Appearance a) {
    static const Pair pair{QColor(58, 33, 23), QColor(38, 28, 21)};
    return pair.pick(a);
}

QColor settingsCanvas(Appearance a) {
    static const Pair pair{QColor(246, 244, 241), QColor(30, 28, 26)};
    return pair.pick(a);
}

QColor settingsCard(Appearance a) {
    static const Pair pair{QColor(Qt::white), QColor(42, 39, 36)};
    return pair.pick(a);
}

bool isSnapshotRun(const QStringList& arguments) {
    return arguments.contains(QStringLiteral("--snapshot")) ||
           arguments.contains(QStringLiteral("--snapshot-settings"));
}

PanelPosition position(const UserDefaults& defaults, const QStringList& arguments) {
    if (isSnapshotRun(arguments)) {
        return PanelPosition::bottom;
    }
    // Two fallbacks meet here: textValue() covers an absent key or one of another type, value_or()
    // a text that fromRawValue() doesn't recognise.
    return PanelPositions::fromRawValue(Settings::textValue(defaults, Settings::Keys::panelPosition))
        .value_or(PanelPosition::bottom);
}

CardDensity density(const UserDefaults& defaults, const QStringList& arguments) {
    if (isSnapshotRun(arguments)) {
        return CardDensity::regular;
    }
    return CardDensities::fromRawValue(Settings::textValue(defaults, Settings::Keys::cardDensity))
        .value_or(CardDensity::regular);
}

} // namespace Theme

namespace ScreenSharingPolicy {

bool isVisibleInCaptures(const UserDefaults& defaults) {
    return Settings::boolValue(defaults, Settings::Keys::showWhileScreenSharing);
}

bool canHideWindows() {
    return false;
}

void refreshAll() {}

} // namespace ScreenSharingPolicy
