#include "support/PrivateHome.h"

#include "core/L10n.h"
#include "core/UserDefaults.h"

#include <QTemporaryDir>

// Compiled into each test program that asks for it (a static library would drop this unreferenced
// initializer).
namespace {
QTemporaryDir* home() {
    static QTemporaryDir dir; // removed when the test process exits
    return &dir;
}

// Before any test runs: settings in memory, no real home folder, English unless a test says otherwise.
const bool prepared = [] {
    qputenv("XDG_DATA_HOME", (home()->path() + QStringLiteral("/data")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home()->path() + QStringLiteral("/config")).toLocal8Bit());
    UserDefaults::setStandard(new UserDefaults);
    L10n::setPreferredLanguagesOverride(QStringList{QStringLiteral("en-US")});
    return true;
}();
} // namespace

QString testHome() {
    return home()->path();
}
