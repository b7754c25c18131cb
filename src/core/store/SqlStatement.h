#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

struct sqlite3;
struct sqlite3_stmt;

// One prepared statement of the store's connection, finalized when it goes out of scope.
// Text and blob values are bound with SQLite's transient destructor, so SQLite copies them.
class SqlStatement {
public:
    SqlStatement(sqlite3* db, sqlite3_stmt* stmt) : db(db), stmt(stmt) {}
    SqlStatement(SqlStatement&& other) noexcept : db(other.db), stmt(other.stmt) { other.stmt = nullptr; }
    SqlStatement& operator=(SqlStatement&&) = delete;
    SqlStatement(const SqlStatement&) = delete;
    ~SqlStatement();

    // Parameters count from 1.
    void bind(int index, const QString& text);
    void bind(int index, const std::optional<QString>& text); // NULL when absent
    void bind(int index, const char* utf8);
    void bind(int index, qint64 value);
    void bind(int index, int value);
    void bind(int index, double value);
    void bind(int index, const std::optional<qint64>& value);
    void bind(int index, const std::optional<int>& value);
    void bindBlob(int index, const QByteArray& bytes);
    void bindBlob(int index, const std::optional<QByteArray>& bytes);
    void bindNull(int index);

    // true for a row, false when done; any other result throws DatabaseError::step with SQLite's
    // message ("unknown" without one).
    bool step();
    // The raw result code.
    int stepRaw();
    // true for a row; false when done and also when the step failed: for reads that keep the
    // rows read so far.
    bool readRow();
    // step() until done; throws like step().
    void run();
    void reset();
    void clearBindings();

    bool isNull(int column) const;
    qint64 int64(int column) const;
    int int32(int column) const;
    double real(int column) const;
    QString text(int column) const; // NULL reads as the empty text
    std::optional<QString> optionalText(int column) const;
    std::optional<qint64> optionalInt64(int column) const;
    std::optional<int> optionalInt32(int column) const;
    QByteArray blob(int column) const;

    sqlite3_stmt* handle() const { return stmt; }

private:
    sqlite3* db;
    sqlite3_stmt* stmt;
};
