/*
 * Wraps a prepared SQLite statement: values are bound, the statement is stepped, and columns are
 * read from the current row. Errors surface only when stepping: step() and run() throw, readRow()
 * treats an error as the end of the rows, and stepRaw() hands back the code. The results of the
 * bind calls are not checked. Column values belong to the row last stepped to, so they are read
 * before the next step or reset.
 */
#include "core/store/SqlStatement.h"

#include "core/store/Database.h"

#include <sqlite3.h>

// A moved-from statement holds nullptr, so only the last holder finalizes it.
SqlStatement::~SqlStatement() {
    if (stmt)
        sqlite3_finalize(stmt);
}

void SqlStatement::bind(int index, const QString& text) {
    // A null QString counts as empty and is stored as text of length zero, not as NULL; the
    // optional overload is the one that can store NULL.
    if (text.isEmpty()) {
        sqlite3_bind_text(stmt, index, "", 0, SQLITE_STATIC);
        return;
    }
    // The length is in bytes, two for each UTF-16 unit: "abc" gives 6.
    sqlite3_bind_text16(stmt, index, text.utf16(), static_cast<int>(text.size() * 2), SQLITE_TRANSIENT);
}

void SqlStatement::bind(int index, const std::optional<QString>& text) {
    if (text)
        bind(index, *text);
    else
        sqlite3_bind_null(stmt, index);
}

void SqlStatement::bind(int index, const char* utf8) {
    sqlite3_bind_text(stmt, index, utf8, -1, SQLITE_TRANSIENT);
}

void SqlStatement::bind(int index, qint64 value) {
    sqlite3_bind_int64(stmt, index, value);
}

void SqlStatement::bind(int index, int value) {
    sqlite3_bind_int(stmt, index, value);
}

void SqlStatement::bind(int index, double value) {
    sqlite3_bind_double(stmt, index, value);
}

void SqlStatement::bind(int index, const std::optional<qint64>& value) {
    if (value)
        sqlite3_bind_int64(stmt, index, *value);
    else
        sqlite3_bind_null(stmt, index);
}

void SqlStatement::bind(int index, const std::optional<int>& value) {
    if (value)
        sqlite3_bind_int(stmt, index, *value);
    else
        sqlite3_bind_null(stmt, index);
}

void SqlStatement::bindBlob(int index, const QByteArray& bytes) {
    // constData() is not null even for an empty array, so that is stored as a blob of zero bytes
    // and not as NULL.
    sqlite3_bind_blob(stmt, index, bytes.constData(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
}

void SqlStatement::bindBlob(int index, const std::optional<QByteArray>& bytes) {
    if (bytes)
        bindBlob(index, *bytes);
    else
        sqlite3_bind_null(stmt, index);
}

void SqlStatement::bindNull(int index) {
    sqlite3_bind_null(stmt, index);
}

bool SqlStatement::step() {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    const char* message = db ? sqlite3_errmsg(db) : nullptr;
    throw DatabaseError::step(message && *message ? QString::fromUtf8(message) : QStringLiteral("unknown"));
}

int SqlStatement::stepRaw() {
    return sqlite3_step(stmt);
}

bool SqlStatement::readRow() {
    return sqlite3_step(stmt) == SQLITE_ROW;
}

// Any rows the statement returns are stepped over and discarded.
void SqlStatement::run() {
    while (step()) {
    }
}

// Bindings survive a reset, which is why clearBindings() is separate.
void SqlStatement::reset() {
    sqlite3_reset(stmt);
}

void SqlStatement::clearBindings() {
    sqlite3_clear_bindings(stmt);
}

bool SqlStatement::isNull(int column) const {
    return sqlite3_column_type(stmt, column) == SQLITE_NULL;
}

qint64 SqlStatement::int64(int column) const {
    return sqlite3_column_int64(stmt, column);
}

int SqlStatement::int32(int column) const {
    return sqlite3_column_int(stmt, column);
}

double SqlStatement::real(int column) const {
    return sqlite3_column_double(stmt, column);
}

QString SqlStatement::text(int column) const {
    // The text call comes first because it may convert the value to UTF-8; the byte count asked
    // for afterwards then fits that form.
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    if (!bytes)
        return QString();
    return QString::fromUtf8(bytes, sqlite3_column_bytes(stmt, column));
}

std::optional<QString> SqlStatement::optionalText(int column) const {
    if (isNull(column))
        return std::nullopt;
    return text(column);
}

std::optional<qint64> SqlStatement::optionalInt64(int column) const {
    if (isNull(column))
        return std::nullopt;
    return int64(column);
}

std::optional<int> SqlStatement::optionalInt32(int column) const {
    if (isNull(column))
        return std::nullopt;
    return int32(column);
}

QByteArray SqlStatement::blob(int column) const {
    const void* bytes = sqlite3_column_blob(stmt, column);
    const int size = sqlite3_column_bytes(stmt, column);
    // SQLite gives a null pointer for a zero-length blob too, so NULL and empty look the same
    // here; a caller that must tell them apart asks isNull() first.
    if (!bytes || size <= 0)
        return QByteArray();
    return QByteArray(static_cast<const char*>(bytes), size);
}
