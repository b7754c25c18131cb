#pragma once

#include "core/ClipTypes.h"

#include <QByteArray>
#include <QString>
#include <optional>

class Database;

// Pinboard package files as the panel commands see them. The package code is a service and the file
// dialogs are widgets, neither of which the model may reach; start-up hands in both.
class PinboardPackageFiles {
public:
    virtual ~PinboardPackageFiles() = default;
    // The package's bytes; throws std::exception whose what() is the reason shown. Runs on a worker thread.
    virtual QByteArray exportPackage(const Pinboard& pinboard, Database& database) = 0;
    // Reads the package file and stores it as a new pinboard; throws. Runs on a worker thread.
    virtual Pinboard importFile(const QString& path, Database& database) = 0;
};

class PackageFileDialogs {
public:
    virtual ~PackageFileDialogs() = default;
    // Modal; nothing when cancelled. Both offer pinboard packages and plain JSON.
    virtual std::optional<QString> chooseExportFile(const QString& proposedName) = 0;
    virtual std::optional<QString> chooseImportFile() = 0;
};
