#pragma once

#include "core/Date.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <mutex>

// The application's own log: logs/sorvanta.log in the data folder, one "[stamp] message" line per
// entry, rotated to sorvanta.log.1 when the next entry would pass maxBytes. Never fails towards its caller.
class Diagnostics {
public:
    static constexpr qint64 defaultMaxBytes = 524288;

    Diagnostics(const QString& folderPath, qint64 maxBytes);

    // Paths::dataRoot() + "/logs", created on first use.
    static Diagnostics& shared();
    // Shorthand for shared().log(message).
    static void log(const QString& message) { shared().write(message); }

    void write(const QString& message);
    QStringList recentLines(int limit);
    QString report(const QList<QPair<QString, QString>>& environment);
    static QString defaultFileName(Date now);

    QString logPath() const { return logFile; }
    QString backupPath() const { return backupFile; }

private:
    void appendLocked(const QString& message);
    QString folder;
    QString logFile;
    QString backupFile;
    qint64 maxBytes;
    std::mutex mutex;
};
