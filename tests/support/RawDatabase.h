/*
 * Opens its own SQLite connection on a file and runs SQL given as text, turning results into
 * strings that a test can compare. A failed open, prepare or `exec` is recorded as a test failure
 * and the call still returns, so the test goes on with an empty result. Reading goes through
 * `columnText`, which `rows` applies to every column and `value` to the first one.
 */
#pragma once

#include <QString>
#include <QStringList>
#include <gtest/gtest.h>
#include <sqlite3.h>

// A second, plain SQLite connection on a store's database file, for looking at rows directly.
class RawDatabase {
public:
    explicit RawDatabase(const QString& path);
    ~RawDatabase();
    RawDatabase(const RawDatabase&) = delete;
    RawDatabase& operator=(const RawDatabase&) = delete;

    void exec(const QString& sql);
    // The first column of the first row as text; "NULL" for NULL, "" when there is no row.
    QString value(const QString& sql);
    // Text that is not a number converts to 0, so a NULL or a missing row also counts as 0.
    qint64 count(const QString& sql) { return value(sql).toLongLong(); }
    // Every row, columns joined by "|".
    QStringList rows(const QString& sql);
    sqlite3* handle() const { return db; }

private:
    sqlite3* db = nullptr;
};

// A missing file is created. The busy timeout lets a statement wait up to 3 seconds for a lock
// held by another connection before it fails.
inline RawDatabase::RawDatabase(const QString& path) {
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK)
        ADD_FAILURE() << "cannot open " << path.toStdString();
    sqlite3_busy_timeout(db, 3000);
}

inline RawDatabase::~RawDatabase() {
    sqlite3_close_v2(db);
}

// SQLite allocates the error text, so it has to be given back with `sqlite3_free`.
inline void RawDatabase::exec(const QString& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
        ADD_FAILURE() << "SQL failed: " << (error ? error : "?") << " in " << sql.toStdString();
        sqlite3_free(error);
    }
}

namespace RawDatabaseDetail {

// A real NULL and the stored text "NULL" look the same in the result.
inline QString columnText(sqlite3_stmt* stmt, int column) {
    if (sqlite3_column_type(stmt, column) == SQLITE_NULL)
        return QStringLiteral("NULL");
    // The copy into a QString is needed: SQLite's pointer is good only until the next step or
    // finalize.
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, column)));
}

} // namespace RawDatabaseDetail

inline QStringList RawDatabase::rows(const QString& sql) {
    QStringList result;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &stmt, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "prepare failed: " << sqlite3_errmsg(db) << " in " << sql.toStdString();
        return result;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        QStringList columns;
        for (int i = 0; i < sqlite3_column_count(stmt); ++i)
            columns.append(RawDatabaseDetail::columnText(stmt, i));
        result.append(columns.join(QLatin1Char('|')));
    }
    sqlite3_finalize(stmt);
    return result;
}

inline QString RawDatabase::value(const QString& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &stmt, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "prepare failed: " << sqlite3_errmsg(db) << " in " << sql.toStdString();
        return QString();
    }
    QString result;
    if (sqlite3_step(stmt) == SQLITE_ROW)
        result = RawDatabaseDetail::columnText(stmt, 0);
    sqlite3_finalize(stmt);
    return result;
}
