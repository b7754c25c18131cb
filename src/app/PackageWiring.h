#pragma once

#include "app/StartupSequence.h"
#include "model/PinboardPackageFiles.h"

class PinboardPackageCommands;

// The package code of the interchange service, as the model's panel commands use it.
class InterchangePackageFiles : public PinboardPackageFiles {
public:
    QByteArray exportPackage(const Pinboard& pinboard, Database& database) override;
    Pinboard importFile(const QString& path, Database& database) override;
};

// Packages opened with the program go through the panel's own import.
class ModelPackageImporter : public PackageImporter {
public:
    ModelPackageImporter(PinboardPackageCommands& commands, Database& database)
        : commands(commands), database(database) {}
    void importPackage(const QString& path, std::function<void(bool imported)> done) override;

private:
    PinboardPackageCommands& commands;
    Database& database;
};
