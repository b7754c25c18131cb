#pragma once

// Helpers shared by the end-to-end programs. Waits poll with generous time-outs; nothing here measures time.
#include "platform/x11/X11ActiveAppTracker.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sqlite3.h>

namespace EndToEnd {

constexpr int waitMs = 30'000;

inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = waitMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(50);
    }
    return true;
}

// Writes a file, making its folder first.
inline void writeFile(const QString& path, const QByteArray& body) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(body);
}

// Asks the window manager to activate the window, again now and then, until it is the active one.
inline bool activateWindow(const QString& windowID, const QString& bundleID) {
    X11ActiveAppTracker tracker;
    QDeadlineTimer nextRequest(0);
    return waitUntil([&] {
        auto app = tracker.activeApplication();
        if (app && app->bundleID == bundleID) {
            return true;
        }
        if (nextRequest.hasExpired()) {
            QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), windowID});
            nextRequest.setRemainingTime(2000);
        }
        return false;
    });
}

// The first row of a query on the store file, read only, with every column as text (NULL as empty);
// nothing when the file, the query or the row is missing. `argument`, when given, is bound to ?1.
inline std::optional<QStringList> firstRow(const QString& databasePath, const char* sql, int columns,
                                           const std::optional<QString>& argument = std::nullopt) {
    const QByteArray path = QFile::encodeName(databasePath);
    if (!QFile::exists(databasePath)) {
        return std::nullopt;
    }
    sqlite3* db = nullptr;
    std::optional<QStringList> found;
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
            const QByteArray bound = argument ? argument->toUtf8() : QByteArray();
            if (argument) {
                sqlite3_bind_text(st, 1, bound.constData(), static_cast<int>(bound.size()), SQLITE_TRANSIENT);
            }
            if (sqlite3_step(st) == SQLITE_ROW) {
                QStringList row;
                for (int i = 0; i < columns; ++i) {
                    const unsigned char* v = sqlite3_column_text(st, i);
                    row.append(v ? QString::fromUtf8(reinterpret_cast<const char*>(v)) : QString());
                }
                found = row;
            }
        }
        sqlite3_finalize(st);
    }
    sqlite3_close_v2(db);
    return found;
}

} // namespace EndToEnd
