#include "core/L10n.h"
#include "core/UserDefaults.h"

#include <QTemporaryDir>

namespace {
// Before any test runs: settings in memory, no real home folder, English unless a test says otherwise.
const bool prepared = [] {
    static QTemporaryDir home;
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit());
    UserDefaults::setStandard(new UserDefaults);
    L10n::setPreferredLanguagesOverride(QStringList{QStringLiteral("en-US")});
    return true;
}();
} // namespace
