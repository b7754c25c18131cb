#pragma once

#include <QString>

// The alerts of the shell: the store that could not be opened, an action from a launcher that failed.
namespace ShellAlerts {
// Modal; "Show Data Folder" shows the folder in the file manager.
void presentDatabaseFailure(const QString& dataFolder);
// Shows `folder` selected in the file manager, else opens it.
void revealFolder(const QString& folder);
// A launcher's action that failed, where nobody reads standard error: a desktop notification, else (no
// notification server answers) a small message window when there is a full application to show it in. Waits
// until it is shown or closed.
void presentActionFailure(const QString& failure);
} // namespace ShellAlerts
