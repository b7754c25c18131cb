#include "UiTestSupport.h"

#include "core/L10n.h"
#include "core/UserDefaults.h"

#include <QTemporaryDir>

namespace {
QTemporaryDir* home() {
    static QTemporaryDir dir;
    return &dir;
}

// Before any test runs: no test touches the real home folder, the user's settings or autostart folder.
const bool prepared = [] {
    qputenv("XDG_DATA_HOME", (home()->path() + QStringLiteral("/data")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home()->path() + QStringLiteral("/config")).toLocal8Bit());
    UserDefaults::setStandard(new UserDefaults);
    L10n::setPreferredLanguagesOverride(QStringList{QStringLiteral("en-US")});
    return true;
}();
} // namespace

QString uiTestHome() {
    return home()->path();
}
