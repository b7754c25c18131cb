#pragma once

#include "core/ClipTypes.h"

#include <QByteArray>
#include <QString>

class Database;

// Pinboard package files as the model's package commands use them: InterchangePackageFiles is the one,
// tests stand in their own.
class PinboardPackageFiles {
public:
    virtual ~PinboardPackageFiles() = default;
    // The package's bytes; throws std::exception whose what() is the reason shown. Runs on a worker thread.
    virtual QByteArray exportPackage(const Pinboard& pinboard, Database& database) = 0;
    // Reads the package file and stores it as a new pinboard; throws. Runs on a worker thread.
    virtual Pinboard importFile(const QString& path, Database& database) = 0;
};

// PinboardPackage's reading and writing.
class InterchangePackageFiles : public PinboardPackageFiles {
public:
    QByteArray exportPackage(const Pinboard& pinboard, Database& database) override;
    Pinboard importFile(const QString& path, Database& database) override;
};
