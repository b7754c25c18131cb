#pragma once

#include <QString>

// The alerts of the shell: the store that could not be opened.
namespace ShellAlerts {
// Modal; "Show Data Folder" shows the folder in the file manager.
void presentDatabaseFailure(const QString& dataFolder);
// Shows `folder` selected in the file manager, else opens it.
void revealFolder(const QString& folder);
} // namespace ShellAlerts
