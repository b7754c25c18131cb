#pragma once

// Qt first: moc reads the standard library's configuration through it.
#include <QFuture>
#include <QObject>
#include <QString>

#include "core/ClipTypes.h"
#include "model/PackageFileDialogs.h"

class AppModel;
class Database;
class PinboardPackageFiles;

// The panel's pinboard package commands: the tab menu's "Export Pinboard…" and the overflow menu's "Import
// Pinboard…", and packages opened with the program. Files are read and written off the main thread; the model
// is told afterwards. Messages appear only for the model's own store, the one handed in.
class PinboardPackageCommands : public QObject {
    Q_OBJECT
public:
    PinboardPackageCommands(AppModel& model, Database& store, PinboardPackageFiles& packages,
                            PackageFileDialogs* dialogs, QObject* parent = nullptr);

    // "Name-with-slashes-made-dashes.sorvantaboard".
    static QString defaultFileName(const QString& pinboardName);

    // Asks for a file and exports the pinboard to it.
    void exportPinboard(const Pinboard& pinboard);
    // Builds the package and writes it atomically; true when the file was written.
    QFuture<bool> exportPinboardAsync(const Pinboard& pinboard, const QString& path, Database& store);
    // Asks for a package and imports it.
    void importPinboard();
    // Reads and imports the file; true when a pinboard was made. For the model's store the new pinboard becomes
    // the active one.
    QFuture<bool> importPinboardAsync(const QString& path, Database& store);

private:
    void finishPinboardImport(const Pinboard& pinboard, Database& store);
    bool isSharedStore(const Database& store) const;

    AppModel& model;
    Database& ownStore;
    PinboardPackageFiles& packages;
    PackageFileDialogs* dialogs;
};
