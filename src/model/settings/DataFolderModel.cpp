/*
 * Runs the slow calls on the data folder in the background and keeps their outcome as flags, a
 * size and one result line. Each action checks whether it may start, hands a task to the shared
 * pool, and lets a callback on the main thread update the members and emit the change signal. The
 * tasks capture the data folder or plain values and never the model, since the model may be
 * destroyed while they run. Measuring and archiving each have a flag that turns a second call away
 * until the callback clears it.
 */
#include "model/settings/DataFolderModel.h"

#include "core/Diagnostics.h"
#include "core/L10n.h"
#include "core/NotificationCenter.h"
#include "model/settings/DataFolder.h"
#include "platform/Workspace.h"

#include <QDir>
#include <QFutureWatcher>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <utility>

namespace {

// Runs `work` on the shared pool and hands its result to `done` on the main thread, unless `context` is
// gone by then.
template <typename Work, typename Done> void inBackground(QObject* context, Work work, Done done) {
    using Result = decltype(work());
    // As a child of the context the watcher dies with it, so `done` cannot run on a destroyed
    // model.
    auto* watcher = new QFutureWatcher<Result>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, done] {
        done(watcher->result());
        watcher->deleteLater();
    });
    // Set after the connection is made, so the end of a very short task is not missed.
    watcher->setFuture(QtConcurrent::run(std::move(work)));
}

// The reason of a failed call on the data folder; empty when it worked.
template <typename Call> QString failureOf(Call call) {
    try {
        call();
        return {};
    } catch (const std::exception& error) {
        const QString reason = QString::fromUtf8(error.what());
        // An empty reason would be taken for success, so it is replaced with a text.
        return reason.isEmpty() ? QStringLiteral("unknown error") : reason;
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace

DataFolderModel::DataFolderModel(DataFolder& data, Workspace* workspace, NotificationCenter* notifications,
                                 QObject* parent)
    : QObject(parent), data(data), workspace(workspace) {
    failing = data.lastWriteFailure().has_value();
    if (notifications)
        notifications->observe(Notifications::captureStateChanged, this, [this](const QVariant&) { readFailure(); });
}

QString DataFolderModel::rootPath() const {
    return data.rootPath();
}

void DataFolderModel::reveal() {
    if (workspace)
        workspace->reveal(data.rootPath());
}

void DataFolderModel::readFailure() {
    failing = data.lastWriteFailure().has_value();
    Q_EMIT changed();
}

void DataFolderModel::checkStorage() {
    // The pointer is captured in place of `this`: the data folder outlives the model, the model
    // may not outlive the task.
    DataFolder* folder = &data;
    inBackground(
        this,
        [folder] {
            folder->retryStorage();
            return folder->lastWriteFailure().has_value();
        },
        [this](bool stillFailing) {
            failing = stillFailing;
            Q_EMIT changed();
        });
}

void DataFolderModel::measure() {
    if (measuring)
        return;
    // Set before the task starts and cleared in its callback. Both run on the main thread, so the
    // flag needs no lock.
    measuring = true;
    Q_EMIT changed();
    inBackground(
        this,
        [root = data.rootPath()] {
            // Stays empty when the walk throws, which tells a failed measurement from a folder of
            // 0 bytes.
            std::optional<qint64> size;
            const QString failure = failureOf([&] { size = DataFolderSize::bytesUsed(root); });
            return std::make_pair(size, failure);
        },
        [this](const std::pair<std::optional<qint64>, QString>& result) {
            measuring = false;
            // A failed measurement also drops the size found by an earlier one.
            bytes = result.first;
            if (!result.first)
                line = Message{result.second, true};
            Q_EMIT changed();
        });
}

QString DataFolderModel::proposedExportName() const {
    return data.proposedExportName();
}

void DataFolderModel::exportTo(const QString& path) {
    if (path.isEmpty())
        return;
    DataFolder* folder = &data;
    inBackground(
        this, [folder, path] { return failureOf([&] { folder->exportHistory(path); }); },
        [this](const QString& failure) {
            // The reason goes to the log, while the result line only says that the export failed.
            if (!failure.isEmpty())
                Diagnostics::log(QStringLiteral("History export failed: ") + failure);
            say(failure.isEmpty() ? L10n::t("Exported") : L10n::t("Export failed"), !failure.isEmpty());
        });
}

void DataFolderModel::backUp(const QString& parentFolder) {
    archive(false, QString(), parentFolder);
}

void DataFolderModel::restore(const QString& backupFolder, const QString& parentFolder) {
    archive(true, backupFolder, parentFolder);
}

void DataFolderModel::archive(bool restoring, const QString& chosenBackup, const QString& chosenParent) {
    // The backup folder is checked only when restoring, as backUp() passes an empty one.
    if (archiving || chosenParent.isEmpty() || (restoring && chosenBackup.isEmpty()))
        return;
    QString parent = chosenParent;
    QString backupFolder;
    if (restoring) {
        // Both paths are made absolute and cleaned, so that "x/../backup" and "backup" compare as
        // equal below.
        backupFolder = QDir::cleanPath(QDir(chosenBackup).absolutePath());
        parent = QDir::cleanPath(QDir(parent).absolutePath());
        // The slash keeps siblings apart: with the backup at /a/b, the parents /a/b and /a/b/c are
        // refused, but /a/b2 is accepted.
        if (parent == backupFolder || parent.startsWith(backupFolder + QLatin1Char('/'))) {
            say(L10n::t("Choose a folder outside the backup directory."), true);
            return;
        }
    }
    const QString base = restoring ? QStringLiteral("Sorvanta-restored") : QStringLiteral("Sorvanta-backup");
    // The destination must not exist yet, so the first eight hex digits of a new UUID make the
    // name distinct, as in "Sorvanta-backup-1A2B3C4D".
    const QString destination = QDir(parent).filePath(
        base + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toUpper());
    archiving = true;
    Q_EMIT changed();
    DataFolder* folder = &data;
    inBackground(
        this,
        [folder, restoring, backupFolder, destination] {
            return failureOf([&] {
                if (restoring)
                    folder->restore(backupFolder, destination);
                else
                    folder->backup(destination);
            });
        },
        [this, restoring, destination](const QString& failure) {
            // Cleared before either result is announced, so a listener that reacts to the change
            // can start the next archive.
            archiving = false;
            if (!failure.isEmpty()) {
                Diagnostics::log(QStringLiteral("History %1 failed: %2")
                                     .arg(restoring ? QStringLiteral("restore") : QStringLiteral("backup"), failure));
                say(L10n::t("Could not verify the history backup. Check the files and available space."), true);
                return;
            }
            say(restoring ? L10n::t("Restored to a new folder") : L10n::t("Backup complete"), false);
            if (workspace)
                workspace->reveal(destination);
        });
}

void DataFolderModel::say(const QString& text, bool isError) {
    line = Message{text, isError};
    Q_EMIT changed();
}
