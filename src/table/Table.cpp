/*
 * Stores rows as packed bytes in a malloc block and keeps strings, blobs, indexes and the
 * deleted-row bitmap in step with them. A row is added by appendRow, filled in by the caller and
 * made part of the table by commitRow; deletion only marks it until compaction moves the live rows
 * together. Leading rows may be read from another table's block, and the first write access to one
 * of them copies them all into the table's own block. Blocks that readers have pinned are handed
 * to the pin instead of being freed or moved, so code that replaces data_ has to consider the pin
 * first.
 */
#include "table/Table.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "table/HashIndex.h"
#include "table/InvertedIndex.h"
#include "table/RowRef.h"
#include "table/TableError.h"
#include "table/TreeIndex.h"

// The file name this source reports its errors under.
constexpr const char* kTableSource = "Table.cpp";

namespace Varnel::DB {

namespace {

constexpr int64_t kInitialCapacity = 8;

// Asks for at least one byte because malloc may return null for zero, and null is taken as failure
// here. The bytes are not initialised.
unsigned char* allocateRows(int64_t bytes) {
    void* p = std::malloc(static_cast<std::size_t>(std::max<int64_t>(1, bytes)));
    if (!p) throw std::bad_alloc();
    return static_cast<unsigned char*>(p);
}

}  // namespace

// Collects the blocks a table has left while pinned. They are freed together when the last holder
// lets go of the pin.
struct Table::PinnedBlocks {
    std::vector<std::unique_ptr<unsigned char, FreeBytes>> blocks;
    // The pin of the block a sharing table reads its first rows from.
    StoragePin upstream;
};

// All holders share one pin, found again through the weak pointer. The table itself does not keep
// it alive, so once the last holder is gone the table may grow in place again.
Table::StoragePin Table::pinStorage() const {
    StoragePin pin = pin_.lock();
    if (!pin) {
        pin = std::make_shared<PinnedBlocks>();
        pin->upstream = sharedPin_;
        pin_ = pin;
    } else if (sharedPin_ && !pin->upstream) {
        pin->upstream = sharedPin_;
    }
    return pin;
}

// capacity must be at least keptRows. The pin survives the call and the new block can be handed
// over in its turn: growing from 8 to 16 to 32 rows under one pin leaves it with the blocks of 8
// and 16 rows.
bool Table::leavePinnedBlock(int64_t capacity, int64_t keptRows) {
    const StoragePin pin = pin_.lock();
    if (!pin) return false;
    std::unique_ptr<unsigned char, FreeBytes> fresh(allocateRows(capacity * rowWidth_));
    if (keptRows > 0) std::memcpy(fresh.get(), data_.get(), static_cast<std::size_t>(keptRows * rowWidth_));
    // Moving the pointer leaves the bytes at their address, which is what pinned readers rely on.
    // If the list cannot grow, data_ still owns the block and the table is unchanged.
    pin->blocks.push_back(std::move(data_));
    data_ = std::move(fresh);
    capacity_ = capacity;
    return true;
}

Table::Table(const ColumnSpec* columns, uint64_t count, const char* name)
    : name_(name), indexes_(this) {
    // Column numbers are int32_t throughout, so a larger count could not be addressed.
    if (count > static_cast<uint64_t>(INT32_MAX))
        throw TableError(kTableSource, __LINE__, "too many columns");
    if (count > 0 && !columns) throw TableError(kTableSource, __LINE__, "no column list");
    // Refuse bad columns before this table is registered with the tables it references.
    for (uint64_t i = 0; i < count; ++i) {
        if (!columns[i].hasDefault_) continue;
        if (columns[i].isString())
            throw TableError(kTableSource, __LINE__, "String column should not have default value");
        if (columns[i].isBlob())
            throw TableError(kTableSource, __LINE__, "Blob column should not have default value");
    }
    columns_.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
        columns_.push_back(columns[i]);
        // Each offset is the sum of the widths before it, with no padding: widths 4, 8 and 4 give
        // offsets 0, 4 and 12 and a row width of 16.
        columns_.back().offset_ = rowWidth_;
        rowWidth_ += columns_.back().width_;
    }
    capacity_ = kInitialCapacity;
    data_.reset(allocateRows(capacity_ * rowWidth_));
    // Cells without a default start as zero bytes rather than indeterminate ones.
    defaultRow_.reset(new unsigned char[static_cast<std::size_t>(rowWidth_)]());
    for (int32_t i = 0; i < columnCount(); ++i) {
        const ColumnSpec& c = columns_[static_cast<std::size_t>(i)];
        unsigned char* row = defaultRow_.get();
        if (c.referencedTable_) {
            // The referenced table records this table's address. Copies do not pass through here,
            // so copying a table registers nothing with the tables it references.
            c.referencedTable_->backReferences_.push_back({i, this});
            referenceColumns_.push_back(i);
        }
        if (c.hasDefault_) {
            if (c.isInt32()) c.writeInt32(row, c.defaultInt32_);
            else if (c.isInt64()) c.writeInt64(row, c.defaultInt64_);
            else if (c.isDouble()) c.writeDouble(row, c.defaultDouble_);
        }
        if (c.isString()) {
            stringColumns_.push_back(i);
            // The null lets freeRowCells and the copy loops tell an unset text from an owned one.
            c.writeString(row, nullptr);
        } else if (c.isBlob()) {
            blobColumns_.push_back(i);
            c.writeBlob(row, nullptr);
        }
    }
}

Table::Table(const Table& other) : name_(other.name_), indexes_(this) {
    try {
        copyContent(other);
    } catch (...) {
        releaseContent();  // the destructor will not run
        throw;
    }
}

Table::Table(const Table& other, ShareRows) : name_(other.name_), indexes_(this) {
    try {
        if (canShareRows(other)) shareContent(other);
        else copyContent(other);
    } catch (...) {
        releaseContent();
        throw;
    }
}

Table::~Table() { releaseContent(); }

// Strings and blobs would have two owners and be freed twice, so tables that have such columns are
// copied deep, as are tables with indexes.
bool Table::canShareRows(const Table& other) {
    return other.stringColumns_.empty() && other.blobColumns_.empty() && other.indexes_.empty();
}

void Table::copySchema(const Table& other) {
    name_ = other.name_;
    bitmap_ = other.bitmap_;
    columns_ = other.columns_;
    backReferences_ = other.backReferences_;
    stringColumns_ = other.stringColumns_;
    blobColumns_ = other.blobColumns_;
    referenceColumns_ = other.referenceColumns_;
    danglingReferenceHandler_ = other.danglingReferenceHandler_;
    rowWidth_ = other.rowWidth_;
    // The default row is a block of its own, so appendRow on the copy does not depend on other's
    // lifetime.
    defaultRow_.reset(new unsigned char[static_cast<std::size_t>(rowWidth_)]);
    std::memcpy(defaultRow_.get(), other.defaultRow_.get(), static_cast<std::size_t>(rowWidth_));
}

// With 100 shared and 3 own rows in other, the copy shares the same 100 and copies 3. With 50 rows
// that are all other's own, it shares 50 and copies none.
void Table::shareContent(const Table& other) {
    copySchema(other);
    const int64_t otherOwn = other.rowCount_ - other.sharedRows_;
    // One shared run: other's own share if it has one (its own rows are then
    // copied, they are the few it appended), else other's block.
    int64_t copied = 0;
    if (other.sharedRows_ > 0) {
        shared_ = other.shared_;
        sharedRows_ = other.sharedRows_;
        sharedPin_ = other.sharedPin_;
        copied = otherOwn;
    } else if (otherOwn > 0) {
        // The pin comes before the address: from then on other leaves this block behind instead of
        // reallocating or freeing it.
        sharedPin_ = other.pinStorage();
        shared_ = other.data_.get();
        sharedRows_ = otherOwn;
    }
    // capacity_ counts only rows in the table's own block; the shared rows take no room in it.
    capacity_ = std::max<int64_t>(kInitialCapacity, copied);
    data_.reset(allocateRows(capacity_ * rowWidth_));
    if (copied > 0)
        std::memcpy(data_.get(), other.data_.get(), static_cast<std::size_t>(copied * rowWidth_));
    rowCount_ = other.rowCount_;
}

// Puts the shared rows in front of the own ones, so row numbers stay the same. Addresses taken
// earlier from the own block are valid afterwards only under a pin.
void Table::ownSharedRows() {
    if (sharedRows_ == 0) return;
    // A row reserved by appendRow and not committed yet moves with the rest.
    const int64_t own = rowCount_ - sharedRows_ + (reserved_ ? 1 : 0);
    // With 100 shared rows and an own capacity of 8 the new block holds 108 rows, so the room for
    // further appends is kept.
    const int64_t capacity = std::max<int64_t>(kInitialCapacity, sharedRows_ + std::max(capacity_, own));
    std::unique_ptr<unsigned char, FreeBytes> fresh(allocateRows(capacity * rowWidth_));
    std::memcpy(fresh.get(), shared_, static_cast<std::size_t>(sharedRows_ * rowWidth_));
    if (own > 0)
        std::memcpy(fresh.get() + sharedRows_ * rowWidth_, data_.get(), static_cast<std::size_t>(own * rowWidth_));
    // Readers of the own rows under a pin keep them; the pin holds the shared block too.
    if (const StoragePin pin = pin_.lock()) pin->blocks.push_back(std::move(data_));
    data_ = std::move(fresh);
    capacity_ = capacity;
    shared_ = nullptr;
    sharedRows_ = 0;
    sharedPin_.reset();
}

void Table::assign(const Table& other) {
    // Without this test releaseContent would empty the source before it is copied.
    if (this == &other) return;
    releaseContent();
    try {
        copyContent(other);
    } catch (...) {
        releaseContent();
        throw;
    }
}

// Expects a table without rows. The bytes are copied in bulk first, which leaves other's string
// and blob pointers in the new rows; the loop then replaces them row by row with copies owned by
// this table.
void Table::copyContent(const Table& other) {
    copySchema(other);
    // The copy shares nothing: other's shared rows and own rows end up one after the other in a
    // single block.
    capacity_ = other.capacity_ + other.sharedRows_;
    data_.reset(allocateRows(capacity_ * rowWidth_));
    other.indexes_.copyOnto(this, false, indexes_);
    if (other.sharedRows_ > 0)
        std::memcpy(data_.get(), other.shared_, static_cast<std::size_t>(other.sharedRows_ * rowWidth_));
    if (other.rowCount_ > other.sharedRows_)
        std::memcpy(data_.get() + other.sharedRows_ * rowWidth_, other.data_.get(),
                    static_cast<std::size_t>((other.rowCount_ - other.sharedRows_) * rowWidth_));
    // Rows count as this table's one at a time, so a failure part way never
    // leaves rows that share other's strings inside rowCount.
    rowCount_ = 0;
    for (int64_t r64 = 0; r64 < other.rowCount_; ++r64) {
        const auto r = static_cast<int32_t>(r64);
        unsigned char* row = rowData(r);
        for (int32_t c : stringColumns_) {
            const ColumnSpec& col = columns_[static_cast<std::size_t>(c)];
            if (const char* s = col.readString(row)) col.writeString(row, copyText(s));
        }
        // The row counts once its strings are copied and before its blobs are. If a blob callback
        // throws, releaseContent then frees these strings and the blobs copied so far.
        rowCount_ = r64 + 1;
        for (std::size_t k = 0; k < blobColumns_.size(); ++k) {
            const int32_t c = blobColumns_[k];
            const ColumnSpec& col = columns_[static_cast<std::size_t>(c)];
            void* b = col.readBlob(row);
            if (!b) continue;
            try {
                col.writeBlob(row, col.copyBlob_(RowRef(this, PhysicalRow{r}), c, b));
            } catch (...) {
                // Blobs not copied yet are other's: this table must not free them.
                for (std::size_t j = k; j < blobColumns_.size(); ++j)
                    columns_[static_cast<std::size_t>(blobColumns_[j])].writeBlob(row, nullptr);
                throw;
            }
        }
        // A deleted row owns no index entry: entered here, a deleted row stored
        // after a live one with the same key would take the key from it.
        if (!indexes_.empty() && !bitmap_.isDeleted(r)) indexes_.insertRow(RowRef(this, PhysicalRow{r}), false);
    }
}

// Also runs from the destructor and after a failed copy, so it has to cope with a half-filled
// table and must not throw. Cells are freed first, while columns_ and rowCount_ still describe
// them.
void Table::releaseContent() {
    // Tables that share rows have no string or blob columns and so skip this loop, which would
    // otherwise copy the shared rows just to discard them.
    if (!stringColumns_.empty() || !blobColumns_.empty())
        for (int64_t r = 0; r < rowCount_; ++r) freeRowCells(static_cast<int32_t>(r));
    rowCount_ = 0;
    reserved_ = false;
    indexes_.clear();
    if (const StoragePin pin = pin_.lock()) {
        try {
            pin->blocks.push_back(std::move(data_));
        } catch (...) {
            // No room to hand the block over: leaked rather than freed under its readers.
            (void)data_.release();
        }
    }
    data_.reset();
    shared_ = nullptr;
    sharedRows_ = 0;
    sharedPin_.reset();
    defaultRow_.reset();
    bitmap_.clear();
    backReferences_.clear();
    stringColumns_.clear();
    blobColumns_.clear();
    referenceColumns_.clear();
    columns_.clear();
    rowWidth_ = 0;
    capacity_ = 0;
}

// capacity is the number of rows in the own block, shared rows not included. Cell addresses
// obtained before the call may be stale after it unless the block was pinned.
void Table::growTo(int64_t capacity) {
    if (leavePinnedBlock(capacity, rowCount_ - sharedRows_)) return;
    // realloc keeps the rows (and, for large blocks, moves pages instead of bytes).
    const auto bytes = static_cast<std::size_t>(std::max<int64_t>(1, capacity * rowWidth_));
    void* grown = std::realloc(data_.get(), bytes);
    // On failure realloc leaves the old block alone and data_ still owns it, so the rows survive
    // the exception.
    if (!grown) throw std::bad_alloc();
    // realloc has already disposed of the old block, so ownership is given up without freeing it
    // again.
    data_.release();
    data_.reset(static_cast<unsigned char*>(grown));
    capacity_ = capacity;
}

int32_t Table::appendRow(unsigned char** cells) {
    // Row numbers are int32_t, so the highest one handed out is INT32_MAX - 1.
    if (rowCount_ >= INT32_MAX) throwTableError(kTableSource, __LINE__, "table is full");
    // Only own rows count against the capacity: 8 own rows in a block of 8 grow it to 16, however
    // many rows are shared.
    if (rowCount_ - sharedRows_ >= capacity_) growTo(std::max<int64_t>(kInitialCapacity, capacity_ * 2));
    const auto r = static_cast<int32_t>(rowCount_);
    unsigned char* row = rowData(r);
    std::memcpy(row, defaultRow_.get(), static_cast<std::size_t>(rowWidth_));
    reserved_ = true;
    if (cells) *cells = row;
    return r;
}

// The steps build on each other: strings are copied and references mapped before the row is
// indexed, so the indexes see the final cell values. With no flags the row is taken as written and
// enters no index.
void Table::commitRow(int32_t flags) {
    if (!reserved_) throwTableError(kTableSource, __LINE__, "commitRow without appendRow");
    reserved_ = false;
    const auto r = static_cast<int32_t>(rowCount_);
    rowCount_ += 1;
    if (flags == 0) return;
    unsigned char* row = rowData(r);
    if (flags & CommitCopyStrings) {
        for (int32_t c : stringColumns_) {
            const ColumnSpec& col = columns_[static_cast<std::size_t>(c)];
            if (const char* s = col.readString(row)) col.writeString(row, copyText(s));
        }
    }
    if (flags & CommitMapReferences) {
        for (int32_t c : referenceColumns_) {
            const ColumnSpec& col = columns_[static_cast<std::size_t>(c)];
            // Callers write logical row numbers. If row 0 of the referenced table has been
            // deleted, logical 2 is stored as physical 3; a negative value becomes -1, the null
            // reference.
            col.writeInt32(row, col.referencedTable_->toPhysical(col.readInt32(row)));
        }
    }
    if ((flags & CommitIndex) && !indexes_.empty()) {
        try {
            indexes_.insertRow(RowRef(this, PhysicalRow{r}), false);
        } catch (...) {
            // Every index refused before any took the row: the row is not added.
            if (flags & CommitCopyStrings)
                for (int32_t c : stringColumns_) {
                    const ColumnSpec& col = columns_[static_cast<std::size_t>(c)];
                    freeText(col.readString(row));
                    col.writeString(row, nullptr);
                }
            // The reservation is used up as well, so a retry has to start again with appendRow.
            rowCount_ -= 1;
            throw;
        }
    }
}

void Table::applyRow(RowRef& ref) {
    if (ref.table_ != this)
        throwTableError(kTableSource, __LINE__, "row reference of another table");
    if (!ref.inPlace_ && ref.pending_.empty()) return;
    if (ref.row_ < 0 || ref.row_ >= rowCount_) throwRowNotInTable(kTableSource, __LINE__, ref.row_);
    // For an in-place reference only the indexes are brought up to date; no pending cell is
    // written.
    if (ref.inPlace_) {
        indexes_.insertRow(ref, false);
        return;
    }
    // The indexes go first, so that a row they refuse by throwing keeps its old cells.
    indexes_.insertRow(ref, true);
    unsigned char* row = rowData(ref.row_);
    for (RowRef::PendingCell& p : ref.pending_) {
        const ColumnSpec& col = columns_[static_cast<std::size_t>(p.column)];
        switch (col.type_) {
            case 0: col.writeInt32(row, p.asInt32()); break;
            case 1:
            case 2:
            case 4: storeCell(row + col.offset_, p.bits); break;
            case 3: {
                // The table takes the pending text (the indexes keyed it) and the
                // reference keeps a copy of its own.
                char* taken = p.asText();
                // Copied before the old text is freed, so the cell still holds a valid text if
                // copying throws.
                char* kept = copyText(taken);
                freeText(col.readString(row));
                col.writeString(row, taken);
                p.setText(kept);
                break;
            }
            default:
                throw TableError(kTableSource, __LINE__, "unknown type");
        }
    }
}

// The cells keep their old pointers, so this may run only once per row, and the row has to be
// dropped or overwritten afterwards.
void Table::freeRowCells(int32_t r) {
    unsigned char* row = rowData(r);
    for (int32_t c : stringColumns_) {
        if (char* s = columns_[static_cast<std::size_t>(c)].readString(row)) freeText(s);
    }
    for (int32_t c : blobColumns_) {
        const ColumnSpec& col = columns_[static_cast<std::size_t>(c)];
        if (void* b = col.readBlob(row)) col.freeBlob_(RowRef(this, PhysicalRow{r}), c, b);
    }
}

// Unlike releaseContent this keeps the columns, the default row and the capacity, so the table can
// be filled again at once.
void Table::clear() {
    if (!stringColumns_.empty() || !blobColumns_.empty())
        for (int64_t r = 0; r < rowCount_; ++r) freeRowCells(static_cast<int32_t>(r));
    indexes_.resetAll();
    bitmap_.clear();
    rowCount_ = 0;
    reserved_ = false;
    // Readers through a pin of this table keep the shared rows: the pin holds them.
    shared_ = nullptr;
    sharedRows_ = 0;
    sharedPin_.reset();
    // Without a pin this does nothing and the block is reused. Under a pin the old rows stay with
    // the readers and the table goes on in an empty block of equal size.
    leavePinnedBlock(capacity_, 0);
}

// ---------------------------------------------------------------------------
// Indexes

void Table::indexLiveRows(Index& index) {
    // A generation of 0 means no row has been deleted, which saves the test on each row.
    const bool deletions = bitmap_.generation() != 0;
    for (int64_t r = 0; r < rowCount_; ++r) {
        if (deletions && bitmap_.isDeleted(r)) continue;
        index.insert(RowRef(this, PhysicalRow{static_cast<int32_t>(r)}), false);
    }
}

void Table::checkIndexColumn(int32_t column, bool wantString) const {
    if (column < 0 || column >= columnCount())
        throw TableError(kTableSource, __LINE__,
                         "no column " + std::to_string(column) + " to index");
    const ColumnSpec& c = columns_[static_cast<std::size_t>(column)];
    if (wantString ? !c.isString() : !c.isInt32())
        throw TableError(kTableSource, __LINE__,
                         std::string("column ") + std::to_string(column) + " is not an " +
                             (wantString ? "String" : "Int32") + " column");
}

template <class IndexT, class... Columns>
IndexT* Table::addIndex(Columns... columns) {
    auto index = std::make_unique<IndexT>(this, columns...);
    // Filled before it joins the list: if a row is refused by an exception, the new index is
    // destroyed and the table keeps the indexes it had.
    indexLiveRows(*index);
    IndexT* raw = index.get();
    indexes_.add(std::move(index));
    // The list owns the index, so the returned pointer is good only while the index stays in it.
    return raw;
}

HashID* Table::addIntHashIndex(int32_t column) {
    checkIndexColumn(column, false);
    return addIndex<HashID>(column);
}

HashIID* Table::addIntPairHashIndex(int32_t first, int32_t second) {
    checkIndexColumn(first, false);
    checkIndexColumn(second, false);
    return addIndex<HashIID>(first, second);
}

HashSD* Table::addStringHashIndex(int32_t column) {
    checkIndexColumn(column, true);
    return addIndex<HashSD>(column);
}

TreeIID* Table::addIntPairTreeIndex(int32_t first, int32_t second) {
    checkIndexColumn(first, false);
    checkIndexColumn(second, false);
    return addIndex<TreeIID>(first, second);
}

InvertedD* Table::addInvertedIndex(int32_t column) {
    checkIndexColumn(column, false);
    return addIndex<InvertedD>(column);
}

// ---------------------------------------------------------------------------
// Deletion and compaction

bool Table::deleteRow(int32_t logical) {
    if (logical < 0 || logical >= rowCount()) return false;
    // While the bitmap covers no rows, both numberings agree. Once physical row 1 is deleted,
    // logical 1 means physical 2 and has to be looked up.
    bitmap_.markDeleted(bitmap_.coveredRows() == 0 ? logical : bitmap_.select(logical));
    return true;
}

bool Table::deletePhysicalRow(int32_t physical) {
    if (physical < 0 || physical >= rowCount_ || bitmap_.isDeleted(physical)) return false;
    bitmap_.markDeleted(physical);
    return true;
}

bool Table::referencesItself() const {
    for (int32_t c : referenceColumns_)
        if (columns_[static_cast<std::size_t>(c)].referencedTable_ == this) return true;
    return false;
}

// Marks live rows whose references point at deleted rows deleted, telling the
// handler first. A null reference (a negative cell) is not dangling. Returns
// whether any row was dropped.
bool Table::dropDanglingRows() {
    // Only references into tables with deletions can dangle, so other columns are not read at all.
    std::vector<int32_t> watched;
    for (int32_t c : referenceColumns_)
        if (columns_[static_cast<std::size_t>(c)].referencedTable_->bitmap_.generation() != 0)
            watched.push_back(c);
    if (watched.empty()) return false;
    bool dropped = false;
    for (int64_t r64 = 0; r64 < rowCount_; ++r64) {
        if (bitmap_.isDeleted(r64)) continue;
        const auto r = static_cast<int32_t>(r64);
        // The const overload reads shared rows where they are; the other one would copy them into
        // the own block just for this check.
        const unsigned char* row = static_cast<const Table*>(this)->rowData(r);
        bool dangling = false;
        for (int32_t c : watched) {
            const ColumnSpec& col = columns_[static_cast<std::size_t>(c)];
            const int32_t v = col.readInt32(row);
            if (v >= 0 && col.referencedTable_->toLogical(v) < 0) {
                dangling = true;
                break;
            }
        }
        if (!dangling) continue;
        // The row is marked only after the call, so the handler still sees it as live.
        if (danglingReferenceHandler_) danglingReferenceHandler_(RowRef(this, PhysicalRow{r}), this, r);
        bitmap_.markDeleted(r64);
        dropped = true;
    }
    return dropped;
}

// Rewrites the references of live rows into tables with deleted rows to the
// numbers those rows will have once their table is compacted. With
// `compacted`, only references into the listed tables are rewritten. Returns
// whether any column was rewritten.
bool Table::rewriteReferences(const std::vector<Table*>* compacted) {
    std::vector<int32_t> rewritten;
    for (int32_t c : referenceColumns_) {
        Table* other = columns_[static_cast<std::size_t>(c)].referencedTable_;
        if (other->bitmap_.generation() == 0) continue;
        if (compacted && std::find(compacted->begin(), compacted->end(), other) == compacted->end())
            continue;
        rewritten.push_back(c);
    }
    if (rewritten.empty()) return false;
    const bool deletions = bitmap_.generation() != 0;
    for (int64_t r64 = 0; r64 < rowCount_; ++r64) {
        if (deletions && bitmap_.isDeleted(r64)) continue;
        unsigned char* row = rowData(static_cast<int32_t>(r64));
        for (int32_t c : rewritten) {
            const ColumnSpec& col = columns_[static_cast<std::size_t>(c)];
            const int32_t v = col.readInt32(row);
            // With rows 1 and 2 of the referenced table deleted, physical 4 becomes 2. This must
            // happen once, and before that table is compacted, because compactRows clears the
            // bitmap the mapping needs.
            if (v >= 0) col.writeInt32(row, col.referencedTable_->toLogical(v));
        }
    }
    return true;
}

// rebuildIndexes is for rows whose references were rewritten: even with no row to remove, the
// indexes still hold the old values as keys.
void Table::compactRows(bool rebuildIndexes) {
    const bool deletions = bitmap_.generation() != 0;
    if (!deletions && !rebuildIndexes) return;
    if (deletions) {
        // Rows are about to move within the block, so it must belong to this table alone. The
        // shared rows come in first, then a pinned block is left to its readers.
        ownSharedRows();
        leavePinnedBlock(capacity_, rowCount_);
    }
    indexes_.resetAll();
    // w is the next free position and never passes i. With rows 1 and 2 of five deleted, row 3
    // moves to 1 and row 4 to 2, the same numbers rewriteReferences stored.
    int64_t w = 0;
    for (int64_t i = 0; i < rowCount_; ++i) {
        if (deletions && bitmap_.isDeleted(i)) {
            freeRowCells(static_cast<int32_t>(i));
            continue;
        }
        // Text and blob pointers move with the bytes. The old position is either overwritten or
        // ends up beyond rowCount_, so each text keeps one owner.
        if (w != i)
            std::memcpy(rowData(static_cast<int32_t>(w)), rowData(static_cast<int32_t>(i)),
                        static_cast<std::size_t>(rowWidth_));
        if (!indexes_.empty())
            indexes_.insertRow(RowRef(this, PhysicalRow{static_cast<int32_t>(w)}), false);
        ++w;
    }
    rowCount_ = w;
    // Cleared last, because the loop asks it about the old positions.
    bitmap_.clear();
}

void Table::compact() {
    bool dropped = dropDanglingRows();
    // A dropped row can make rows of this same table dangling in turn.
    while (dropped && referencesItself()) dropped = dropDanglingRows();
    // Runs while the bitmaps still describe the old positions, which matters for a table that
    // refers to itself: the next step clears its bitmap.
    const bool rewritten = rewriteReferences(nullptr);
    compactRows(rewritten);
}

}  // namespace Varnel::DB
