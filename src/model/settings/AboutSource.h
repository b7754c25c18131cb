#pragma once

#include <QString>
#include <QUrl>
#include <functional>

class DiagnosticsExport;
class UserDefaults;

// What the About pane shows and asks for, built by app over the update check, the store and the log, so
// the pane sees no service. Every function may be empty: the pane then offers nothing for it.
struct AboutSource {
    QString version;
    QString build;
    // The product web site's base and the support address, as the build names them.
    QString siteBase;
    QString supportAddress;
    // The third-party notices installed with the program; empty when there is no such file.
    QString noticesPath;
    UserDefaults* defaults = nullptr;
    DiagnosticsExport* diagnostics = nullptr;
    QString logPath;
    // The update check follows its settings itself; the pane only asks for a check now.
    std::function<void()> checkForUpdates;
    // False where this build checks for no updates (it names no feed): the automatic switch says there is
    // nothing to check. Empty: it checks.
    std::function<bool()> canCheckForUpdates;
    std::function<void(const QUrl&)> open;
    // Shows the file in the file manager.
    std::function<void(const QString& path)> reveal;
};
