/*
 * Maps column values to the physical rows holding them, for one integer, a pair of integers or a
 * text. A plain insert takes its key from the stored cells; an update takes it from the row's
 * pending cells and, unless the row is in place, first removes the old key. Queries return a
 * cursor over at most one row. An entry may outlast its row's deletion, so holders are checked
 * with toLogical before they count as live.
 */
#include "table/HashIndex.h"

#include <string>

#include "table/RowRef.h"
#include "table/Table.h"
#include "table/TableError.h"

// The file name this source reports its errors under.
constexpr const char* kHashIndexSource = "HashIndex.cpp";

namespace Varnel::DB {

// Lets the HashTable template raise a TableError without its header knowing that type.
void throwHashInternalError() { throw TableError(kHashIndexSource, __LINE__, "Internal error"); }

namespace {

bool singleHasNext(const CursorState& s) { return s.node >= 0; }

// The node field holds the row itself rather than a storage position; setting it to -1 ends the
// walk after one step.
int32_t singleNext(CursorState& s) {
    const int32_t row = s.node;
    s.node = -1;
    return row;
}

int32_t storedInt(const Table* table, int32_t row, int32_t column) {
    return table->column(column).readInt32(table->rowData(row));
}

// Physical row of a live logical row, for the explicit insert operations.
int32_t liveRow(const Table* table, int32_t row, int line) {
    // Callers pass logical rows here, so the bound is rowCount(); the storage keeps the physical
    // number returned below.
    if (row < 0 || row >= table->rowCount())
        throwRowNotInTable("HashIndex.cpp", line, row);
    return table->toPhysical(row);
}

// A RowRef carries a physical row, so the bound is the physical count. Only the range is checked,
// not whether the row is live.
void checkRowRef(const RowRef& ref, const Table* table, int line) {
    if (ref.row() < 0 || ref.row() >= table->physicalRowCount())
        throwRowNotInTable("HashIndex.cpp", line, ref.row());
}

// A node whose row is live and other than `row` holds the key.
template <class Storage, class Key>
bool takenByOtherRow(const Storage& storage, const Table* table, const Key& key, int32_t row) {
    const int32_t node = storage.lookup(key);
    if (node < 0) return false;
    const int32_t holder = storage.node(node).value;
    // If key 7 is held by live row 3, an update of row 5 to 7 is refused; it passes when row 3 is
    // deleted or is itself the row being updated.
    return holder != row && holder != -1 && table->toLogical(holder) != -1;
}

// Removes key only while it still names row: a key that moved to another row
// by a later insert belongs to that row now.
template <class Storage, class Key>
void removeIfHeldBy(Storage& storage, const Key& key, int32_t row) {
    const int32_t node = storage.lookup(key);
    // For example, plain inserts of 7 for row 1 and then row 2 leave 7 naming row 2, so a later
    // update of row 1 must not remove it.
    if (node >= 0 && storage.node(node).value == row) storage.remove(key);
}

}  // namespace

// A row of -1 makes hasNext false at once, which is how a failed lookup becomes an empty cursor.
// The cursor takes over the new state with its count of 1.
Cursor singleRowCursor(Table* table, int32_t row) {
    auto* state = new CursorState;
    state->node = row;
    state->hasNext = singleHasNext;
    state->next = singleNext;
    return Cursor(table, state);
}

// ---------------------------------------------------------------------------
// HashI

std::unique_ptr<Index> HashI::clone(Table* target, bool fill) const {
    auto index = std::make_unique<HashID>(target, column_);
    // Entries are not copied from this index: they are built from the target's own live rows, or
    // the clone starts empty.
    if (fill) target->indexLiveRows(*index);
    return index;
}

void HashI::checkInsert(const RowRef& row, bool update) const {
    if (!update) return;
    const RowRef::PendingCell* p = row.pendingFor(column_);
    if (!p) return;
    if (takenByOtherRow(storage_, table_, p->asInt32(), row.row()))
        throw TableError(kHashIndexSource, __LINE__,
                         "Duplicated int for hash: " + std::to_string(p->asInt32()));
}

void HashI::insert(const RowRef& row, bool update) {
    checkRowRef(row, table_, __LINE__);
    const int32_t r = row.row();
    if (!update) {
        storage_.put(storedInt(table_, r, column_), r);
        return;
    }
    const RowRef::PendingCell* p = row.pendingFor(column_);
    if (!p) return;
    // Checked before the storage changes, so a duplicate throws with the old key still in place,
    // even when the call does not come through IndexList.
    checkInsert(row, true);
    // The old key is read from the cell, so this must run before the new value is written there.
    // Removing comes before putting because the key may be unchanged: for 7 to 7 the reverse order
    // would delete the entry just stored.
    if (!row.inPlace()) removeIfHeldBy(storage_, storedInt(table_, r, column_), r);
    storage_.put(p->asInt32(), r);
}

Cursor HashI::query(int32_t key) const {
    // mapKey turns the caller's key into the physical form the cells hold; the row-based insert
    // uses cell and pending values without it. If the holder is deleted, the cursor skips it.
    const int32_t node = storage_.lookup(table_->mapKey(column_, key));
    return singleRowCursor(table_, node < 0 ? -1 : storage_.node(node).value);
}

void HashI::insert(int32_t key, int32_t row) {
    storage_.put(table_->mapKey(column_, key), liveRow(table_, row, __LINE__));
}

bool HashI::remove(int32_t key) { return storage_.remove(table_->mapKey(column_, key)); }

// ---------------------------------------------------------------------------
// HashII

std::unique_ptr<Index> HashII::clone(Table* target, bool fill) const {
    auto index = std::make_unique<HashIID>(target, first_, second_);
    if (fill) target->indexLiveRows(*index);
    return index;
}

bool HashII::updatedPair(const RowRef& row, IntPair& pair) const {
    checkRowRef(row, table_, __LINE__);
    const RowRef::PendingCell* a = row.pendingFor(first_);
    const RowRef::PendingCell* b = row.pendingFor(second_);
    if (!a && !b) return false;
    // An in-place row must name both columns or neither, since its stored cells are not used to
    // complete the pair. The message names the column that is absent.
    if (row.inPlace() && (!a || !b))
        throw TableError(kHashIndexSource, __LINE__,
                         "Require value for column " + std::to_string(a ? second_ : first_));
    // A column the update leaves out keeps its stored value: a stored pair (3, 8) with a pending
    // first of 5 gives (5, 8).
    pair.first = a ? a->asInt32() : storedInt(table_, row.row(), first_);
    pair.second = b ? b->asInt32() : storedInt(table_, row.row(), second_);
    return true;
}

void HashII::checkInsert(const RowRef& row, bool update) const {
    if (!update) return;
    IntPair pair{};
    if (!updatedPair(row, pair)) return;
    if (takenByOtherRow(storage_, table_, pair, row.row()))
        throw TableError(kHashIndexSource, __LINE__,
                         "Duplicated int, int for hash: " + std::to_string(pair.first) + ", " +
                             std::to_string(pair.second));
}

void HashII::insert(const RowRef& row, bool update) {
    checkRowRef(row, table_, __LINE__);
    const int32_t r = row.row();
    // Serves as the key of a plain insert and as the old key of an update that is not in place.
    const IntPair stored{storedInt(table_, r, first_), storedInt(table_, r, second_)};
    if (!update) {
        storage_.put(stored, r);
        return;
    }
    IntPair pair{};
    if (!updatedPair(row, pair)) return;
    checkInsert(row, true);
    if (!row.inPlace()) removeIfHeldBy(storage_, stored, r);
    storage_.put(pair, r);
}

Cursor HashII::query(int32_t first, int32_t second) const {
    const int32_t node =
        storage_.lookup({table_->mapKey(first_, first), table_->mapKey(second_, second)});
    return singleRowCursor(table_, node < 0 ? -1 : storage_.node(node).value);
}

void HashII::insert(int32_t first, int32_t second, int32_t row) {
    storage_.put({table_->mapKey(first_, first), table_->mapKey(second_, second)},
                 liveRow(table_, row, __LINE__));
}

bool HashII::remove(int32_t first, int32_t second) {
    return storage_.remove({table_->mapKey(first_, first), table_->mapKey(second_, second)});
}

// ---------------------------------------------------------------------------
// HashS

std::unique_ptr<Index> HashS::clone(Table* target, bool fill) const {
    auto index = std::make_unique<HashSD>(target, column_);
    if (fill) target->indexLiveRows(*index);
    return index;
}

void HashS::checkInsert(const RowRef& row, bool update) const {
    if (!update) return;
    const RowRef::PendingCell* p = row.pendingFor(column_);
    // Null texts have no entry, so any number of rows may hold null.
    if (!p || !p->asText()) return;
    if (takenByOtherRow(storage_, table_, static_cast<const char*>(p->asText()), row.row()))
        throw TableError(kHashIndexSource, __LINE__,
                         std::string("Duplicated string for hash: ") + p->asText());
}

void HashS::insert(const RowRef& row, bool update) {
    checkRowRef(row, table_, __LINE__);
    const int32_t r = row.row();
    const char* stored = table_->column(column_).readString(table_->rowData(r));
    if (!update) {
        // The key is the cell's own pointer, not a copy, so the text must stay alive as long as
        // the entry does.
        if (stored) storage_.put(stored, r);
        return;
    }
    const RowRef::PendingCell* p = row.pendingFor(column_);
    if (!p) return;
    checkInsert(row, true);
    // An update to null ends with this step: the old entry goes and no new one is stored.
    if (!row.inPlace() && stored) removeIfHeldBy(storage_, stored, r);
    // The table takes this very text into the cell, so the key names the table's copy.
    if (const char* text = p->asText()) storage_.put(text, r);
}

Cursor HashS::query(const char* text) const {
    const int32_t node = text ? storage_.lookup(text) : -1;
    return singleRowCursor(table_, node < 0 ? -1 : storage_.node(node).value);
}

void HashS::insert(const char* text, int32_t row) {
    // The row is checked first, so a bad row number throws even when the text is null.
    const int32_t physical = liveRow(table_, row, __LINE__);
    if (text) storage_.put(text, physical);
}

bool HashS::remove(const char* text) { return text && storage_.remove(text); }

}  // namespace Varnel::DB
