#pragma once

#include "core/store/SqlStatement.h"

#include <optional>
#include <string>
#include <unordered_map>

// One use of a statement: either prepared for this use alone, or borrowed from a ReusedStatements set. A
// borrowed statement is reset and its bindings cleared when the use ends, so it holds no rows, locks or
// values past it. Not movable: made in place by the function that returns it.
class StatementUse {
public:
    explicit StatementUse(SqlStatement own) : owned(std::move(own)), statement(&*owned) {}
    StatementUse(SqlStatement& borrowed, bool& busy) : statement(&borrowed), busy(&busy) { busy = true; }
    ~StatementUse() {
        if (busy) {
            statement->reset();
            statement->clearBindings();
            *busy = false;
        }
    }
    StatementUse(const StatementUse&) = delete;
    StatementUse& operator=(const StatementUse&) = delete;

    SqlStatement& operator*() const { return *statement; }
    SqlStatement* operator->() const { return statement; }

private:
    std::optional<SqlStatement> owned;
    SqlStatement* statement;
    bool* busy = nullptr;
};

// Statements kept prepared while a batch of rows is written (a downloaded page), keyed by their text:
// preparing a statement that fires triggers costs more than running it once.
class ReusedStatements {
public:
    struct Entry {
        SqlStatement statement;
        bool busy = false;
    };
    // The kept statement for the text, nullptr when none is kept yet.
    Entry* find(const char* sql) {
        const auto it = entries.find(sql);
        return it == entries.end() ? nullptr : &it->second;
    }
    Entry& keep(const char* sql, SqlStatement statement) {
        return entries.try_emplace(sql, Entry{std::move(statement)}).first->second;
    }

private:
    std::unordered_map<std::string, Entry> entries;
};
