// Hash indexes: one Int32 column (HashI), a pair of Int32 columns (HashII) or
// one String column (HashS) to the row holding the value. Tables create the
// derived forms HashID, HashIID and HashSD. Keys hold physical values: a key
// from a reference column is a physical row of the referenced table.
//
// Non-update inserts do not check uniqueness: an equal key moves to the new
// row. Updates refuse to give a live row's key to a second row.
#pragma once

#include <cstdint>
#include <memory>

#include "table/Cursor.h"
#include "table/HashTable.h"
#include "table/Index.h"
#include "table/Table.h"

namespace Varnel::DB {

class HashI : public Index {
public:
    HashI(Table* table, int32_t column) : table_(table), column_(column) {}

    std::unique_ptr<Index> clone(Table* target, bool fill) const override;
    void release() override { storage_.release(); }
    void insert(const RowRef& row, bool update) override;
    void reset() override { storage_.reset(); }
    void checkInsert(const RowRef& row, bool update) const override;

    // Logical row holding key, -1 when absent or deleted.
    int32_t find(int32_t key) const {
        const int32_t node = storage_.lookup(table_->mapKey(column_, key));
        return node < 0 ? -1 : table_->toLogical(storage_.node(node).value);
    }
    Cursor query(int32_t key) const;
    // Enters key for a live logical row (TableError for any other row).
    void insert(int32_t key, int32_t row);
    bool remove(int32_t key);
    bool covers(int32_t column) const { return column == column_; }

    Table* table() const { return table_; }
    const HashTable<IntKey>& storage() const { return storage_; }

protected:
    HashTable<IntKey> storage_;
    Table* table_;
    int32_t column_;
};

class HashII : public Index {
public:
    HashII(Table* table, int32_t first, int32_t second)
        : table_(table), first_(first), second_(second) {}

    std::unique_ptr<Index> clone(Table* target, bool fill) const override;
    void release() override { storage_.release(); }
    void insert(const RowRef& row, bool update) override;
    void reset() override { storage_.reset(); }
    void checkInsert(const RowRef& row, bool update) const override;

    int32_t find(int32_t first, int32_t second) const {
        const int32_t node =
            storage_.lookup({table_->mapKey(first_, first), table_->mapKey(second_, second)});
        return node < 0 ? -1 : table_->toLogical(storage_.node(node).value);
    }
    Cursor query(int32_t first, int32_t second) const;
    void insert(int32_t first, int32_t second, int32_t row);
    bool remove(int32_t first, int32_t second);
    bool covers(int32_t column) const { return column == first_ || column == second_; }

    Table* table() const { return table_; }
    const HashTable<IntPairKey>& storage() const { return storage_; }

protected:
    // The pair an update gives the row; false when it names neither column.
    bool updatedPair(const RowRef& row, IntPair& pair) const;

    HashTable<IntPairKey> storage_;
    Table* table_;
    int32_t first_;
    int32_t second_;
};

class HashS : public Index {
public:
    HashS(Table* table, int32_t column) : table_(table), column_(column) {}

    std::unique_ptr<Index> clone(Table* target, bool fill) const override;
    void release() override { storage_.release(); }
    void insert(const RowRef& row, bool update) override;
    void reset() override { storage_.reset(); }
    void checkInsert(const RowRef& row, bool update) const override;

    // Null texts are never indexed and never found.
    int32_t find(const char* text) const {
        if (!text) return -1;
        const int32_t node = storage_.lookup(text);
        return node < 0 ? -1 : table_->toLogical(storage_.node(node).value);
    }
    Cursor query(const char* text) const;
    // Keeps the caller's pointer as the key: the text must outlive the entry.
    void insert(const char* text, int32_t row);
    bool remove(const char* text);
    bool covers(int32_t column) const { return column == column_; }

    Table* table() const { return table_; }
    const HashTable<StringKey>& storage() const { return storage_; }

protected:
    Table* table_;
    int32_t column_;
    HashTable<StringKey> storage_;
};

class HashID : public HashI {
public:
    using HashI::HashI;
};

class HashIID : public HashII {
public:
    using HashII::HashII;
};

class HashSD : public HashS {
public:
    using HashS::HashS;
};

// A cursor that yields one physical row (none for -1).
Cursor singleRowCursor(Table* table, int32_t row);

}  // namespace Varnel::DB
