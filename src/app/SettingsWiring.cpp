/*
 * Builds the About page of the settings window and the diagnostics report behind it, then
 * registers the page with the settings controller. The constructor gathers the fixed facts
 * (version, paths, service pointers) once, and shares the version, log path and defaults between
 * report and page. The page gets a plain pointer to the report object, which this class owns, so
 * the wiring has to outlive the page's use of it.
 */
#include "app/SettingsWiring.h"

#include "core/Diagnostics.h"
#include "core/L10n.h"
#include "core/Paths.h"
#include "core/UserDefaults.h"
#include "core/store/Database.h"
#include "model/settings/AboutInfo.h"
#include "model/settings/AboutSource.h"
#include "model/settings/DiagnosticsExport.h"
#include "platform/KeychainStore.h"
#include "platform/Workspace.h"
#include "ui/settings/panes/AboutPage.h"
#include "ui/settings/SettingsWindowController.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {
// systemd-coredump keeps its dumps here, named core.<program>.<uid>.<boot>.<pid>.<time>.
constexpr const char* crashFolder = "/var/lib/systemd/coredump";
} // namespace

// Beside the program first (share/sorvanta next to its bin folder, installed or in the build folder), so a moved
// installation finds its own copy; then where the configured installation puts it.
QString SettingsWiring::noticesPath() {
    // cleanPath folds the "..": a program in /opt/app/bin looks for
    // /opt/app/share/sorvanta/third-party-notices.txt.
    const QString beside = QDir::cleanPath(QCoreApplication::applicationDirPath() +
                                           QStringLiteral("/../share/sorvanta/third-party-notices.txt"));
    // The configured path is returned without a check that it exists, so callers must test for the
    // file.
    return QFileInfo(beside).isFile() ? beside : QStringLiteral(SORVANTA_NOTICES_PATH);
}

SettingsWiring::SettingsWiring(Parts parts) {
    const QString version = QCoreApplication::applicationVersion();
    AboutDiagnostics::Sources sources;
    sources.version = version;
    sources.build = version;
    sources.dataFolder = Paths::dataRoot();
    sources.logPath = Diagnostics::shared().logPath();
    sources.crashFolder = QString::fromLatin1(crashFolder);
    sources.defaults = parts.defaults;
    sources.keychain = parts.keychain;
    // The lambda holds its own copy of the sources and completes it on every run. The store and
    // the language are read at that moment, so a report shows the language in effect then, and
    // building the wiring does not touch the shared database.
    diagnostics = std::make_unique<DiagnosticsExport>(
        [sources] {
            AboutDiagnostics::Sources now = sources;
            now.store = &Database::shared();
            now.language = AppLanguages::code(L10n::shared().effectiveLanguage());
            return AboutDiagnostics::gather(now);
        },
        Diagnostics::shared());

    AboutSource about;
    about.version = version;
    about.build = version;
    about.siteBase = QStringLiteral(SORVANTA_SITE_URL);
    about.supportAddress = QStringLiteral(SORVANTA_SUPPORT_EMAIL);
    about.noticesPath = noticesPath();
    about.defaults = parts.defaults;
    about.diagnostics = diagnostics.get();
    about.logPath = sources.logPath;
    about.checkForUpdates = parts.checkForUpdates;
    about.canCheckForUpdates = parts.canCheckForUpdates;
    // Without a workspace both callbacks stay empty.
    if (Workspace* workspace = parts.workspace) {
        about.open = [workspace](const QUrl& url) { workspace->openWithDefault(url); };
        about.reveal = [workspace](const QString& path) { workspace->reveal(path); };
    }
    parts.controller->pages().add(SettingsPane::about, std::make_unique<AboutPage>(std::move(about)));
}

// Defined here because the header only forward-declares DiagnosticsExport, and unique_ptr needs
// the complete type to delete it.
SettingsWiring::~SettingsWiring() = default;
