#pragma once

// Built only into the end-to-end tests' copy of the program (sorvanta-e2e), never into the shipped one: when
// SORVANTA_WIDGET_REPORT names a file, the program writes the widgets it shows there a few times a second, so a
// test driving it with xdotool can find what to click and read what a window says. Nothing is written without
// the variable.
namespace WidgetReport {
void startFromEnvironment();
}
