/*
 * Starts an asynchronous import and passes its result to the caller's function; with commands as
 * context, the continuation runs in that object's thread.
 */
#include "app/ModelPackageImporter.h"

#include "model/PinboardPackageCommands.h"

void ModelPackageImporter::importPackage(const QString& path, std::function<void(bool)> done) {
    commands.importPinboardAsync(path, database).then(&commands, [done = std::move(done)](bool imported) {
        done(imported);
    });
}
