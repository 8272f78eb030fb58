// A typed column table: fixed-width packed rows in one block, owned strings and
// blobs, reference columns, deleted-row bookkeeping and indexes.
//
// Row numbers exchanged with callers are logical (they count live rows only);
// storage, committed reference cells and indexes hold physical positions.
// While no row has been deleted the two are the same.
//
// Row and column numbers given to rowData, cell and freeRowCells are not
// checked: callers pass columns below columnCount and rows below
// physicalRowCount. Everything else that is refused throws TableError.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "table/ColumnSpec.h"
#include "table/Index.h"
#include "table/RowBitmap.h"

namespace Varnel::DB {

class RowRef;
class HashID;
class HashIID;
class HashSD;
class TreeIID;
class InvertedD;

class Table {
public:
    // Flag bits of commitRow.
    static constexpr int32_t CommitMapReferences = 1;  // logical references -> physical
    static constexpr int32_t CommitCopyStrings = 2;    // take copies of the row's texts
    static constexpr int32_t CommitIndex = 4;          // enter the row into every index

    // Called by compaction for a row whose reference points at a deleted row,
    // just before the row is dropped.
    using DanglingReferenceHandler = void (*)(const RowRef& row, Table* table,
                                              int32_t physicalRow);

    struct BackReference {
        int32_t column;
        Table* referencingTable;
    };

    // `name` is kept as a pointer and must outlive the table and its copies.
    Table(const ColumnSpec* columns, uint64_t count, const char* name);
    // Deep copy: rows, strings (fresh copies), blobs (through copyBlob), the
    // deleted-row state and every index. Reference columns still point where
    // other's do; Database copies redirect them.
    Table(const Table& other);
    // A copy that reads other's committed rows where they are, under a pin
    // of other's block, and appends its own rows apart: for a table whose
    // rows are written once (no strings, blobs or indexes; other only
    // appends while the copy lives, or writes rows the copy does not read).
    // Any other table is copied deep. Writing a shared row through this copy
    // first gives the copy its own rows (as does clearing or compacting it).
    struct ShareRows {};
    Table(const Table& other, ShareRows);
    Table& operator=(const Table& other) {
        assign(other);
        return *this;
    }
    ~Table();

    // Replaces this table's content by a deep copy of other. If a copy
    // callback throws, the table is left without columns or rows.
    void assign(const Table& other);

    const char* name() const { return name_; }
    int32_t columnCount() const { return static_cast<int32_t>(columns_.size()); }
    const ColumnSpec& column(int32_t i) const { return columns_[static_cast<std::size_t>(i)]; }
    // Live rows.
    int64_t rowCount() const { return rowCount_ - bitmap_.deletedCount(); }
    // Committed rows, deleted ones included.
    int64_t physicalRowCount() const { return rowCount_; }
    bool hasPhysicalRow(int32_t row) const { return row >= 0 && row < rowCount_; }
    // Rows the table's own block holds room for.
    int64_t capacity() const { return capacity_; }
    int64_t rowWidth() const { return rowWidth_; }
    // Leading rows read from another table's block (see ShareRows).
    int64_t sharedRowCount() const { return sharedRows_; }
    unsigned char* data() {
        if (sharedRows_ > 0) ownSharedRows();
        return data_.get();
    }
    const unsigned char* data() const { return sharedRows_ > 0 ? shared_ : data_.get(); }
    unsigned char* rowData(int32_t row) {
        if (row < sharedRows_) ownSharedRows();
        return data_.get() + (row - sharedRows_) * rowWidth_;
    }
    const unsigned char* rowData(int32_t row) const {
        return row < sharedRows_ ? shared_ + row * rowWidth_ : data_.get() + (row - sharedRows_) * rowWidth_;
    }
    unsigned char* cell(int32_t row, int32_t column) {
        return rowData(row) + columns_[static_cast<std::size_t>(column)].offset_;
    }
    const unsigned char* cell(int32_t row, int32_t column) const {
        return rowData(row) + columns_[static_cast<std::size_t>(column)].offset_;
    }

    // Reserves the next physical row, filled from the default row; its cells'
    // address goes to *cells. Returns its number; rowCount changes only at
    // commitRow. Two calls without a commit reserve the same row.
    int32_t appendRow(unsigned char** cells);
    // Makes the reserved row part of the table (see the Commit flags). Without
    // CommitCopyStrings the table adopts the String cells as written: they must
    // be null or come from copyText.
    void commitRow(int32_t flags);
    // Writes a row reference's changes (indexes first, then the cells).
    void applyRow(RowRef& row);
    // Releases the strings and blobs of one physical row.
    void freeRowCells(int32_t row);
    // Releases every row and empties the table; storage stays allocated.
    void clear();

    // The rows' block, kept where it is for as long as a pin of it lives:
    // growing, clearing, compacting or destroying the table then leaves the
    // block to the pin and goes on in a new one, so addresses of rows taken
    // while pinned keep reading the fixed-width cells they held (texts and
    // blobs are freed as ever). Without a pin the table grows in place where
    // it can.
    // A pin of a table that shares another's rows also keeps those.
    struct PinnedBlocks;
    using StoragePin = std::shared_ptr<PinnedBlocks>;
    StoragePin pinStorage() const;

    Index* indexAt(int32_t i) const { return indexes_.at(i); }
    int32_t indexCount() const { return indexes_.size(); }
    HashID* addIntHashIndex(int32_t column);
    HashIID* addIntPairHashIndex(int32_t first, int32_t second);
    HashSD* addStringHashIndex(int32_t column);
    TreeIID* addIntPairTreeIndex(int32_t first, int32_t second);
    InvertedD* addInvertedIndex(int32_t column);

    // Inserts every live row, in order, into `index` (used to fill new indexes).
    void indexLiveRows(Index& index);

    void setDanglingReferenceHandler(DanglingReferenceHandler handler) {
        danglingReferenceHandler_ = handler;
    }
    DanglingReferenceHandler danglingReferenceHandler() const {
        return danglingReferenceHandler_;
    }

    // Row numbering: -1 for negative arguments (and toLogical of a deleted
    // row), the argument itself while no row has been deleted.
    int32_t toPhysical(int32_t logical) const {
        if (logical < 0) return -1;
        if (bitmap_.generation() == 0) return logical;
        return bitmap_.toPhysical(logical, rowCount_);
    }
    int32_t toLogical(int32_t physical) const {
        if (physical < 0) return -1;
        if (bitmap_.generation() == 0) return physical;
        return bitmap_.toLogical(physical, rowCount_);
    }
    // A key value given for `column`: a logical row of the referenced table for
    // a reference column (mapped to its physical row), anything else unchanged.
    int32_t mapKey(int32_t column, int32_t value) const {
        const Table* other = columns_[static_cast<std::size_t>(column)].referencedTable();
        return other ? other->toPhysical(value) : value;
    }

    // Marks a live row deleted; false (and nothing changes) for a row that is
    // not live. The row stays in storage and indexes until compaction.
    bool deleteRow(int32_t logical);
    bool deletePhysicalRow(int32_t physical);
    // Removes the deleted rows. Tables that reference this one must be
    // compacted first (Database::compact keeps that order).
    void compact();

    const RowBitmap& bitmap() const { return bitmap_; }
    const std::vector<BackReference>& backReferences() const { return backReferences_; }
    const std::vector<int32_t>& stringColumns() const { return stringColumns_; }
    const std::vector<int32_t>& blobColumns() const { return blobColumns_; }
    const std::vector<int32_t>& referenceColumns() const { return referenceColumns_; }

private:
    friend class Database;
    friend class RowRef;

    // Name, columns, references and the default row of `other`; no rows.
    void copySchema(const Table& other);
    void copyContent(const Table& other);
    // Copies what copyContent does but the rows, which it reads from other's
    // block (and other's own share) under pins.
    void shareContent(const Table& other);
    static bool canShareRows(const Table& other);
    // Moves the shared rows into the table's own block.
    void ownSharedRows();
    void releaseContent();
    void growTo(int64_t capacity);
    // While pinned: hands the block to the pin and continues in a new block
    // of `capacity` rows holding a copy of the first `keptRows`; false, and
    // nothing done, without a pin.
    bool leavePinnedBlock(int64_t capacity, int64_t keptRows);
    template <class IndexT, class... Columns>
    IndexT* addIndex(Columns... columns);
    void checkIndexColumn(int32_t column, bool wantString) const;

    // Compaction in three steps, so that a database can run each step on all
    // its tables before the next one.
    bool dropDanglingRows();
    bool rewriteReferences(const std::vector<Table*>* compacted);
    void compactRows(bool rebuildIndexes);
    bool referencesItself() const;

    const char* name_;
    mutable RowBitmap bitmap_;
    std::vector<ColumnSpec> columns_;
    std::vector<BackReference> backReferences_;
    std::vector<int32_t> stringColumns_;
    std::vector<int32_t> blobColumns_;
    std::vector<int32_t> referenceColumns_;
    DanglingReferenceHandler danglingReferenceHandler_ = nullptr;
    struct FreeBytes {
        void operator()(unsigned char* p) const noexcept { std::free(p); }
    };
    // Rows [0, sharedRows_) are read at shared_, another table's block kept by
    // sharedPin_; rows from sharedRows_ on are in data_.
    std::unique_ptr<unsigned char, FreeBytes> data_;
    const unsigned char* shared_ = nullptr;
    int64_t sharedRows_ = 0;
    StoragePin sharedPin_;
    mutable std::weak_ptr<PinnedBlocks> pin_;
    std::unique_ptr<unsigned char[]> defaultRow_;
    IndexList indexes_;
    int64_t rowWidth_ = 0;
    int64_t rowCount_ = 0;
    int64_t capacity_ = 8;
    bool reserved_ = false;  // appendRow handed out a row not committed yet
};

}  // namespace Varnel::DB
