#pragma once

#include "model/PackageFileDialogs.h"

// The save and open dialogs of pinboard packages: one file, packages or plain JSON, modal.
class PackageDialogs : public PackageFileDialogs {
public:
    std::optional<QString> chooseExportFile(const QString& proposedName) override;
    std::optional<QString> chooseImportFile() override;
};
