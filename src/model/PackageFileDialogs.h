#pragma once

#include <QString>
#include <optional>

// The save and open dialogs of pinboard packages as the panel commands see them: widgets, which the model
// may not reach; start-up hands them in.
class PackageFileDialogs {
public:
    virtual ~PackageFileDialogs() = default;
    // Modal; nothing when cancelled. Both offer pinboard packages and plain JSON.
    virtual std::optional<QString> chooseExportFile(const QString& proposedName) = 0;
    virtual std::optional<QString> chooseImportFile() = 0;
};
