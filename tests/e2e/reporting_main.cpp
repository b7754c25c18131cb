// The program as the end-to-end tests start it: the shipped one, plus the widget report once the application
// object is up.
#include "WidgetReport.h"
#include "app/Program.h"

int main(int argc, char** argv) {
    return Program::run(argc, argv, [](QApplication&) { WidgetReport::startFromEnvironment(); });
}
