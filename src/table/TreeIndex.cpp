/*
 * Maps a pair of column values to a physical row number in one ordered skip list. Lookups and the
 * three-argument insert take logical rows and translate keys through the table's mapKey, while the
 * RowRef path reads stored and pending cells directly. Prefix cursors walk the skip list in place
 * through walkHasNext and walkNext.
 */
#include "table/TreeIndex.h"

#include <climits>
#include <string>

#include "table/HashIndex.h"
#include "table/RowRef.h"
#include "table/Table.h"
#include "table/TableError.h"

// The file name this source reports its errors under.
constexpr const char* kTreeIndexSource = "TreeIndex.cpp";

namespace Varnel::DB {

namespace {

int32_t storedInt(const Table* table, int32_t row, int32_t column) {
    return table->column(column).readInt32(table->rowData(row));
}

bool walkHasNext(const CursorState& s) {
    const auto* list = static_cast<const SkipList*>(s.storage);
    return s.node >= 0 && s.node != s.stop && list->validNode(s.node);
}

// Checks nothing itself, so walkHasNext must have returned true for this state first.
int32_t walkNext(CursorState& s) {
    const auto* list = static_cast<const SkipList*>(s.storage);
    const SkipList::Node& n = list->node(s.node);
    s.node = n.next;
    return n.down;
}

}  // namespace

std::unique_ptr<Index> TreeII::clone(Table* target, bool fill) const {
    auto index = std::make_unique<TreeIID>(target, first_, second_);
    if (fill) target->indexLiveRows(*index);
    return index;
}

// Works out the key the row will have after the update: stored (3, 5) with a pending 9 for the
// second column gives (3, 9). Returns false, leaving both outputs untouched, if neither column is
// pending.
bool TreeII::updatedPair(const RowRef& row, int32_t& first, int32_t& second) const {
    if (!table_->hasPhysicalRow(row.row()))
        throwRowNotInTable(kTreeIndexSource, __LINE__, row.row());
    const RowRef::PendingCell* a = row.pendingFor(first_);
    const RowRef::PendingCell* b = row.pendingFor(second_);
    if (!a && !b) return false;
    if (row.inPlace() && (!a || !b))
        throw TableError(kTreeIndexSource, __LINE__,
                         "Require value for column " + std::to_string(a ? second_ : first_));
    first = a ? a->asInt32() : storedInt(table_, row.row(), first_);
    second = b ? b->asInt32() : storedInt(table_, row.row(), second_);
    return true;
}

// Runs updatedPair only for the errors it throws; the computed key is dropped.
void TreeII::checkInsert(const RowRef& row, bool update) const {
    if (!update) return;
    int32_t first = 0, second = 0;
    updatedPair(row, first, second);
}

// An update that is not in place must arrive while the row still stores its old cells, because the
// old entry is found through them.
void TreeII::insert(const RowRef& row, bool update) {
    const int32_t r = row.row();
    if (r < 0 || r >= table_->physicalRowCount()) throwRowNotInTable(kTreeIndexSource, __LINE__, r);
    const int32_t a = storedInt(table_, r, first_);
    const int32_t b = storedInt(table_, r, second_);
    if (!update) {
        storage_.insert(a, b, r);
        return;
    }
    int32_t first = 0, second = 0;
    if (!updatedPair(row, first, second)) return;
    if (!row.inPlace()) {
        // Only while the stored key still names this row.
        const int32_t node = storage_.findNode(a, b);
        if (node >= 0 && storage_.node(node).down == r) storage_.remove(a, b);
    }
    storage_.insert(first, second, r);
}

int32_t TreeII::find(int32_t first, int32_t second) const {
    const int32_t node =
        storage_.findNode(table_->mapKey(first_, first), table_->mapKey(second_, second));
    return node < 0 ? -1 : table_->toLogical(storage_.node(node).down);
}

Cursor TreeII::query(int32_t first, int32_t second) const {
    const int32_t node =
        storage_.findNode(table_->mapKey(first_, first), table_->mapKey(second_, second));
    return singleRowCursor(table_, node < 0 ? -1 : storage_.node(node).down);
}

Cursor TreeII::queryPrefix(int32_t first) const {
    // Held in 64 bits so that a + 1 below cannot overflow when the key is INT32_MAX.
    const int64_t a = table_->mapKey(first_, first);
    auto* state = new CursorState;
    // A borrowed pointer: the index must outlive the cursor.
    state->storage = &storage_;
    state->node = storage_.lowerBound(a, INT32_MIN);
    state->stop = storage_.lowerBound(a + 1, INT32_MIN);
    state->hasNext = walkHasNext;
    state->next = walkNext;
    return Cursor(table_, state);
}

void TreeII::insert(int32_t first, int32_t second, int32_t row) {
    if (row < 0 || row >= table_->rowCount()) throwRowNotInTable(kTreeIndexSource, __LINE__, row);
    storage_.insert(table_->mapKey(first_, first), table_->mapKey(second_, second),
                    table_->toPhysical(row));
}

bool TreeII::remove(int32_t first, int32_t second) {
    return storage_.remove(table_->mapKey(first_, first), table_->mapKey(second_, second));
}

}  // namespace Varnel::DB
