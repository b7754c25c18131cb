#pragma once

#include "services/update/UpdateManager.h"

#include <QString>

// The alerts of the shell: the store that could not be opened, and what an update check found.
namespace ShellAlerts {
// Modal; "Show Data Folder" shows the folder in the file manager.
void presentDatabaseFailure(const QString& dataFolder);
// Shows `folder` selected in the file manager, else opens it.
void revealFolder(const QString& folder);
} // namespace ShellAlerts

// Tells the person about a newer version and opens its page on request; nothing is downloaded.
class UpdatePrompt : public UpdatePresenter {
public:
    void updateAvailable(const AppcastItem& item, const QString& currentVersion) override;
    void upToDate(const QString& currentVersion) override;
    void checkFailed(const QString& reason) override;
};
