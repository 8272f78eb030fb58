// Inverted index: each value of one Int32 column, used directly as an array
// position, to the list of rows entered under it (most recent first). Entries
// are never removed; only reset empties the index. Tables create the derived
// form InvertedD. Negative values are not indexed. Keys far beyond the number
// of entries keep their list heads in a map instead, so that memory follows
// the rows, not the key values.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "table/Cursor.h"
#include "table/Index.h"

namespace Varnel::DB {

class Table;

class InvertedList {
public:
    struct Node {
        int32_t row;   // physical row
        int32_t next;  // next node of the same key, -1 at the end
    };

    InvertedList() { reset(); }

    // Enters row under key (negative keys are ignored).
    void add(int32_t key, int32_t row);
    // Throws what add would throw for key, changing nothing.
    void checkAdd(int32_t key) const;
    // First node of key, -1 when none.
    int32_t head(int32_t key) const {
        if (key < 0) return -1;
        return key < headCount_ ? heads_[static_cast<std::size_t>(key)] : farHead(key);
    }

    void reset();
    void release();

    int32_t count() const { return count_; }
    int32_t capacity() const { return capacity_; }
    int32_t headCount() const { return headCount_; }
    int32_t freeHead() const { return freeHead_; }
    const Node& node(int32_t i) const { return nodes_[static_cast<std::size_t>(i)]; }
    bool validNode(int32_t i) const { return nodes_ && i >= 0 && i < capacity_; }

private:
    int32_t farHead(int32_t key) const;
    // The largest head array the present entries justify.
    uint64_t headLimit() const;

    std::unique_ptr<Node[]> nodes_;
    int32_t count_ = 0;
    std::unique_ptr<int32_t[]> heads_;
    int32_t capacity_ = 8;
    int32_t headCount_ = 8;
    int32_t freeHead_ = 0;
    std::unordered_map<int32_t, int32_t> farHeads_;  // keys at or past headCount_
};

class Inverted : public Index {
public:
    Inverted(Table* table, int32_t column) : table_(table), column_(column) {
        checksPlainInserts_ = true;  // a key may lie beyond what the list can hold
    }

    std::unique_ptr<Index> clone(Table* target, bool fill) const override;
    void release() override { storage_.release(); }
    void insert(const RowRef& row, bool update) override;
    void reset() override { storage_.reset(); }
    void checkInsert(const RowRef& row, bool update) const override;

    // Every row entered under key, most recently entered first.
    Cursor query(int32_t key) const;
    // Enters a live logical row under key (TableError for any other row).
    void insert(int32_t key, int32_t row);
    bool covers(int32_t column) const { return column == column_; }

    Table* table() const { return table_; }
    const InvertedList& storage() const { return storage_; }

protected:
    InvertedList storage_;
    Table* table_;
    int32_t column_;
};

class InvertedD : public Inverted {
public:
    using Inverted::Inverted;
};

}  // namespace Varnel::DB
