#pragma once

// Qt first: moc reads the standard library's configuration through it.
#include <QObject>

#include <QString>
#include <optional>

class DataFolder;
class NotificationCenter;
class Workspace;

// The General pane's data section as work: the folder's size, the store's write failure, the export, the
// backup and the restore. The work runs on the shared pool and its result comes back on the main thread,
// unless this is gone by then: the work itself is never cancelled, a late result just has nowhere to go.
// One measurement and one backup or restore at a time. `changed` tells of every change of what it holds.
class DataFolderModel : public QObject {
    Q_OBJECT
public:
    // The result line of export, backup, restore and measuring.
    struct Message {
        QString text;
        bool isError = false;
        bool operator==(const Message&) const = default;
    };

    // `data` outlives this; null `workspace` reveals nothing, null `notifications` leaves the failure as read
    // now and after a check.
    DataFolderModel(DataFolder& data, Workspace* workspace, NotificationCenter* notifications,
                    QObject* parent = nullptr);

    QString rootPath() const;
    bool canReveal() const { return workspace != nullptr; }
    // Shows the data folder in the file manager.
    void reveal();

    // The store recorded a failed write.
    bool isFailing() const { return failing; }
    // Tries the store again; the failure goes when it takes writes.
    void checkStorage();

    bool isMeasuring() const { return measuring; }
    // Empty while measuring for the first time or after a failed measurement.
    std::optional<qint64> measuredBytes() const { return bytes; }
    // A call while one runs returns at once.
    void measure();

    std::optional<Message> message() const { return line; }
    QString proposedExportName() const;
    void exportTo(const QString& path);

    bool isArchiving() const { return archiving; }
    // A new backup folder under `parentFolder`, shown once written.
    void backUp(const QString& parentFolder);
    // A new data folder under `parentFolder` from the backup in `backupFolder`, shown once written; a parent
    // inside the backup (by path, as written: links are the archive's own check) is refused with a message.
    void restore(const QString& backupFolder, const QString& parentFolder);

Q_SIGNALS:
    void changed();

private:
    void readFailure();
    void archive(bool restoring, const QString& backupFolder, const QString& parentFolder);
    void say(const QString& text, bool isError);

    DataFolder& data;
    Workspace* workspace;
    bool failing = false;
    bool measuring = false;
    std::optional<qint64> bytes;
    bool archiving = false;
    std::optional<Message> line;
};
