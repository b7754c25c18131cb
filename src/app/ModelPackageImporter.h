#pragma once

#include "app/StartupSequence.h"

class Database;
class PinboardPackageCommands;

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
