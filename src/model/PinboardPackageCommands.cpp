/*
 * Exports a pinboard to a package file and imports one, with the slow work on a pool thread. The
 * dialog commands pick a path and call the asynchronous ones, whose workers turn exceptions into a
 * WorkResult. A continuation tied to this object then updates the model and shows a message, and
 * its return value becomes the future's result. The store decides how much is shown: work on any
 * store but the model's own changes only the result.
 */
#include "model/PinboardPackageCommands.h"
#include "core/Futures.h"

#include "core/L10n.h"
#include "core/Paths.h"
#include "model/AppModel.h"
#include "model/commands/ModelCommands.h"
#include "services/interchange/PinboardPackageFiles.h"

#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <cerrno>
#include <cstring>
#include <exception>

namespace {

// What the worker hands back: a reason when it failed, the new pinboard after an import.
struct WorkResult {
    // An export leaves both fields empty when it succeeds, so success there is the absence of a
    // failure; an import is judged by its pinboard.
    std::optional<QString> failure;
    std::optional<Pinboard> pinboard;
};

} // namespace

PinboardPackageCommands::PinboardPackageCommands(AppModel& model, Database& store, PinboardPackageFiles& packages,
                                                 PackageFileDialogs* dialogs, QObject* parent)
    : QObject(parent), model(model), ownStore(store), packages(packages), dialogs(dialogs) {}

QString PinboardPackageCommands::defaultFileName(const QString& pinboardName) {
    QString name = pinboardName;
    // A slash would be read as a folder separator: "Work/Home" becomes "Work-Home.sorvantaboard".
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    return name + QStringLiteral(".sorvantaboard");
}

bool PinboardPackageCommands::isSharedStore(const Database& store) const {
    // Compared by address: a second Database object counts as another store even if it opens the
    // same file.
    return &store == &ownStore;
}

void PinboardPackageCommands::exportPinboard(const Pinboard& pinboard) {
    if (!dialogs)
        return;
    const std::optional<QString> path = dialogs->chooseExportFile(defaultFileName(pinboard.name));
    if (!path || path->isEmpty())
        return;
    // The future is dropped on purpose here, since the continuation reports the outcome to the
    // user.
    exportPinboardAsync(pinboard, *path, ownStore);
}

QFuture<bool> PinboardPackageCommands::exportPinboardAsync(const Pinboard& pinboard, const QString& path,
                                                           Database& store) {
    // The worker uses the package service and the store directly and not this object, so both must
    // outlive the job. The pinboard and the path are copied into it.
    PinboardPackageFiles* files = &packages;
    QFuture<WorkResult> work = QtConcurrent::run(QThreadPool::globalInstance(), [files, pinboard, path, &store] {
        try {
            const QByteArray bytes = files->exportPackage(pinboard, store);
            // Cleared so that an error left by an earlier call is not reported as the reason for
            // this failure.
            errno = 0;
            if (!Paths::writeFileAtomically(path, bytes)) {
                // A write that fails without setting errno is reported as a general input/output
                // error.
                const int error = errno ? errno : EIO;
                return WorkResult{QStringLiteral("Could not write “%1”: %2")
                                      .arg(QFileInfo(path).fileName(), QString::fromLocal8Bit(std::strerror(error))),
                                  std::nullopt};
            }
            return WorkResult{};
        } catch (const std::exception& error) {
            return WorkResult{QString::fromUtf8(error.what()), std::nullopt};
        }
    });
    QPointer<PinboardPackageCommands> self(this);
    return Futures::then(work, this, [self, &store](const WorkResult& result) {
        // The caller still learns whether the file was written when this object is gone or the
        // store is another one; only the message is left out.
        if (!self || !self->isSharedStore(store))
            return !result.failure;
        ModelCommands& commands = self->model.commands();
        if (result.failure)
            commands.showStatus(*result.failure, QStringLiteral("exclamationmark.triangle.fill"), StatusTint::failure);
        else
            commands.showStatus(L10n::t(QStringLiteral("Pinboard exported")), QStringLiteral("square.and.arrow.up"),
                                StatusTint::accent);
        return !result.failure;
    });
}

void PinboardPackageCommands::importPinboard() {
    if (!dialogs)
        return;
    const std::optional<QString> path = dialogs->chooseImportFile();
    if (!path || path->isEmpty())
        return;
    importPinboardAsync(*path, ownStore);
}

QFuture<bool> PinboardPackageCommands::importPinboardAsync(const QString& path, Database& store) {
    PinboardPackageFiles* files = &packages;
    QFuture<WorkResult> work = QtConcurrent::run(QThreadPool::globalInstance(), [files, path, &store] {
        try {
            return WorkResult{std::nullopt, files->importFile(path, store)};
        } catch (const std::exception& error) {
            return WorkResult{QString::fromUtf8(error.what()), std::nullopt};
        }
    });
    QPointer<PinboardPackageCommands> self(this);
    return Futures::then(work, this, [self, &store](const WorkResult& result) {
        if (!self)
            return bool(result.pinboard);
        if (result.pinboard) {
            // The model is told before true is returned, so whoever waits for the result finds the
            // new pinboard already announced.
            self->finishPinboardImport(*result.pinboard, store);
            return true;
        }
        // The reason stays out of sight: a package is someone else's file, and one message fits every failure.
        if (self->isSharedStore(store))
            self->model.commands().showStatus(L10n::t(QStringLiteral("Could not import pinboard.")),
                                              QStringLiteral("exclamationmark.triangle.fill"), StatusTint::failure);
        return false;
    });
}

void PinboardPackageCommands::finishPinboardImport(const Pinboard& pinboard, Database& store) {
    // importFile() has already stored the pinboard by now. For another store there is nothing to
    // tell the model.
    if (isSharedStore(store))
        model.commands().pinboards.didImportPinboard(pinboard);
}
