#pragma once

#include "core/ClipTypes.h"

#include <QColor>
#include <QStringList>

class QPalette;
class UserDefaults;

// Light or dark drawing. A window's appearance comes from its palette, so colours follow the palette a
// widget is painted with, not only the desktop's setting.
enum class Appearance { light, dark };

namespace Theme {
// Dark when the palette's window colour is darker than middle grey; anything else draws light.
Appearance appearanceOf(const QPalette& palette);

QColor brandAccent(Appearance appearance);
QColor brandAccentDeep(Appearance appearance);
// Labels drawn on accent-coloured fills (prominent buttons, badges, paste-stack cards).
QColor brandAccentFillInk(Appearance appearance);
QColor settingsCanvas(Appearance appearance);
QColor settingsCard(Appearance appearance);

// True when the arguments hold "--snapshot" or "--snapshot-settings" anywhere, with or without a value:
// snapshot pictures always show the panel at the bottom with regular cards.
bool isSnapshotRun(const QStringList& arguments);

// The panel's place and the card size, read afresh on every call (nothing is cached). Unknown or
// absent values read as bottom and regular.
PanelPosition position(const UserDefaults& defaults, const QStringList& arguments);
CardDensity density(const UserDefaults& defaults, const QStringList& arguments);
} // namespace Theme

// Whether our windows may show up in screen sharing, recordings and screenshots. The setting is kept
// so it survives a move to a desktop that can honour it, but X11 gives a program no way to keep its
// windows out of another program's capture: every window stays capturable, whatever is stored.
namespace ScreenSharingPolicy {
// The stored choice: true when absent or not a Boolean.
bool isVisibleInCaptures(const UserDefaults& defaults);
// False here: nothing can hide a window from capture on X11. Settings say so next to the switch.
bool canHideWindows();
// Re-applies the choice to existing windows. Nothing can be applied on X11, so it changes no window.
void refreshAll();
} // namespace ScreenSharingPolicy
