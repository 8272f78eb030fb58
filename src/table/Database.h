// A list of tables owned together. Copies are deep and keep references
// between the tables of the copy.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "table/Table.h"

namespace Varnel::DB {

class Database {
public:
    Database() = default;
    Database(const Database& other) { copyFrom(other); }
    Database& operator=(const Database& other) {
        copyFrom(other);
        return *this;
    }
    ~Database();

    // `name` is kept as a pointer (see Table).
    Table* createTable(const ColumnSpec* columns, uint64_t count, const char* name);
    // The i-th table in creation order, null outside 0..tableCount()-1.
    Table* table(int32_t i) const {
        return i >= 0 && i < tableCount() ? tables_[static_cast<std::size_t>(i)].get() : nullptr;
    }
    int32_t tableCount() const { return static_cast<int32_t>(tables_.size()); }

    // Replaces this database's tables by deep copies of other's; reference
    // columns and back references between other's tables point into the copy.
    void copyFrom(const Database& other);
    // As copyFrom, but the tables at the positions listed read other's rows
    // where they are (Table::ShareRows) as long as they can.
    void copyFrom(const Database& other, const std::vector<int32_t>& sharingRows);
    void clearAll();
    // Removes the deleted rows of every table. Rows that reference a deleted
    // row, directly or through rows dropped for that reason, are dropped too
    // (after the tables' dangling-reference handlers are told), and references
    // between the tables are renumbered. References into tables of other
    // databases are left as they are.
    void compact();

private:
    void destroyTables();

    std::vector<std::unique_ptr<Table>> tables_;
};

}  // namespace Varnel::DB
