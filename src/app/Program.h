#pragma once

#include <functional>

class QApplication;

namespace Program {
// The whole program, as main() runs it: the command line answered, an action run, the snapshot mode, or the
// launch and the event loop. `started` is called once the application object exists and the program is about
// to start its services (not for the command line's answers, actions or snapshots); a test build adds its
// own watchers there. Returns the process's exit code.
int run(int argc, char** argv, const std::function<void(QApplication&)>& started = {});
} // namespace Program
