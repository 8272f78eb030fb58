// Ordered index of rows by a pair of Int32 columns (skip list). Tables create
// the derived form TreeIID. Inserts and updates never check uniqueness: an
// existing key moves to the new row.
#pragma once

#include <cstdint>
#include <memory>

#include "table/Cursor.h"
#include "table/Index.h"
#include "table/SkipList.h"

namespace Varnel::DB {

class Table;

class TreeII : public Index {
public:
    TreeII(Table* table, int32_t first, int32_t second)
        : table_(table), first_(first), second_(second) {}

    std::unique_ptr<Index> clone(Table* target, bool fill) const override;
    void release() override { storage_.release(); }
    void insert(const RowRef& row, bool update) override;
    void reset() override { storage_.reset(); }
    void checkInsert(const RowRef& row, bool update) const override;

    int32_t find(int32_t first, int32_t second) const;
    Cursor query(int32_t first, int32_t second) const;
    // The rows of every key whose first member is `first`, in key order.
    Cursor queryPrefix(int32_t first) const;
    // Enters the key for a live logical row (TableError for any other row).
    void insert(int32_t first, int32_t second, int32_t row);
    bool remove(int32_t first, int32_t second);
    bool covers(int32_t column) const { return column == first_ || column == second_; }

    Table* table() const { return table_; }
    const SkipList& storage() const { return storage_; }

protected:
    bool updatedPair(const RowRef& row, int32_t& first, int32_t& second) const;

    Table* table_;
    int32_t first_;
    int32_t second_;
    SkipList storage_;
};

class TreeIID : public TreeII {
public:
    using TreeII::TreeII;
};

}  // namespace Varnel::DB
