/*
 * Maps int32 keys to lists of physical rows, stored as linked nodes in one pooled array and
 * chained by position. An insert takes the key from the row's stored cell, its pending cell or the
 * caller, and add moves a node from the free list to the front of that key's chain. The chain's
 * head sits in an array indexed by key or, for keys far beyond the entry count, in a map. A query
 * returns a cursor that starts at the head and follows the next links through two callbacks.
 */
#include "table/InvertedIndex.h"

#include <algorithm>
#include <bit>
#include <new>
#include <string>

#include "table/RowRef.h"
#include "table/Table.h"
#include "table/TableError.h"

// The file name this source reports its errors under.
constexpr const char* kInvertedIndexSource = "InvertedIndex.cpp";

namespace Varnel::DB {

namespace {

// Also ends the walk once the list has been released, since validNode then finds no node array.
bool listHasNext(const CursorState& s) {
    return s.node >= 0 && static_cast<const InvertedList*>(s.storage)->validNode(s.node);
}

int32_t listNext(CursorState& s) {
    const InvertedList::Node& n = static_cast<const InvertedList*>(s.storage)->node(s.node);
    s.node = n.next;
    return n.row;
}

}  // namespace

namespace {
// Head arrays up to this size grow as keys arrive, whatever the entry count.
constexpr uint64_t kFreeHeads = 1024;
// Beyond it, at most this many heads per entry.
constexpr uint64_t kHeadsPerEntry = 4;
}  // namespace

int32_t InvertedList::farHead(int32_t key) const {
    const auto it = farHeads_.find(key);
    return it == farHeads_.end() ? -1 : it->second;
}

// With no entries the limit is 1024. With 1000 entries it is 4 * 1001 = 4004, so key 5000, which
// needs 8192 heads, goes to the map.
uint64_t InvertedList::headLimit() const {
    return std::max(kFreeHeads, kHeadsPerEntry * (static_cast<uint64_t>(count_) + 1));
}

void InvertedList::reset() {
    farHeads_.clear();
    capacity_ = 8;
    headCount_ = 8;
    count_ = 0;
    nodes_.reset(new Node[8]);
    for (int32_t i = 0; i < 8; ++i) nodes_[i] = Node{-1, i + 1 < 8 ? i + 1 : -1};
    heads_.reset(new int32_t[8]);
    for (int32_t i = 0; i < 8; ++i) heads_[i] = -1;
    freeHead_ = 0;
}

// After this, reset has to run before the next add, because add grows by doubling capacity_ and
// that is now 0.
void InvertedList::release() {
    farHeads_.clear();
    nodes_.reset();
    heads_.reset();
    count_ = capacity_ = headCount_ = 0;
    freeHead_ = -1;
}

void InvertedList::checkAdd(int32_t key) const {
    if (key < 0) return;
    // The head array has a power-of-two size that must fit int32_t. Key 2^30 - 1 needs 2^30 heads
    // and passes; key 2^30 would need 2^31 and is refused, even though a map entry could hold it.
    if (key >= headCount_ && std::bit_ceil(static_cast<uint64_t>(key) + 1) >= (uint64_t{1} << 31))
        throw std::bad_array_new_length();
    if (count_ >= capacity_ && capacity_ >= (int32_t{1} << 30)) throw std::bad_array_new_length();
}

void InvertedList::add(int32_t key, int32_t row) {
    if (key < 0) return;
    checkAdd(key);
    const uint64_t size = std::bit_ceil(static_cast<uint64_t>(key) + 1);
    const bool far = key >= headCount_ && size > headLimit();
    // The map must hold no key below headCount_, because head looks in just one of the two places.
    if (key >= headCount_ && !far) {
        std::unique_ptr<int32_t[]> grown(new int32_t[size]);
        for (int32_t i = 0; i < headCount_; ++i) grown[i] = heads_[i];
        for (uint64_t i = static_cast<uint64_t>(headCount_); i < size; ++i) grown[i] = -1;
        // Far keys the grown array now covers move into it.
        for (auto it = farHeads_.begin(); it != farHeads_.end();) {
            if (static_cast<uint64_t>(it->first) < size) {
                grown[static_cast<std::size_t>(it->first)] = it->second;
                it = farHeads_.erase(it);
            } else {
                ++it;
            }
        }
        heads_ = std::move(grown);
        headCount_ = static_cast<int32_t>(size);
    }
    if (count_ >= capacity_) {
        const int32_t grownCapacity = capacity_ * 2;
        std::unique_ptr<Node[]> grown(new Node[static_cast<std::size_t>(grownCapacity)]);
        for (int32_t i = 0; i < capacity_; ++i) grown[i] = nodes_[i];
        for (int32_t i = capacity_; i < grownCapacity; ++i)
            grown[i] = Node{-1, i + 1 < grownCapacity ? i + 1 : -1};
        nodes_ = std::move(grown);
        // No method returns single nodes, so a full pool means an empty free list, and the new
        // list starts at the first added node.
        freeHead_ = capacity_;
        capacity_ = grownCapacity;
    }
    if (freeHead_ == -1)
        throw TableError(
            kInvertedIndexSource, __LINE__,
            "Internal error " + std::to_string(count_) + " " + std::to_string(capacity_));
    const int32_t n = freeHead_;
    if (far) {
        // This comes before the free list changes because it can throw. An existing head is kept;
        // a new key starts at -1, which becomes the end mark of its chain.
        const auto slot = farHeads_.try_emplace(key, -1).first;
        freeHead_ = nodes_[n].next;
        nodes_[n] = Node{row, slot->second};
        slot->second = n;
    } else {
        freeHead_ = nodes_[n].next;
        nodes_[n] = Node{row, heads_[key]};
        heads_[key] = n;
    }
    ++count_;
}

std::unique_ptr<Index> Inverted::clone(Table* target, bool fill) const {
    auto index = std::make_unique<InvertedD>(target, column_);
    if (fill) target->indexLiveRows(*index);
    return index;
}

void Inverted::checkInsert(const RowRef& row, bool update) const {
    if (!table_->hasPhysicalRow(row.row()))
        throwRowNotInTable(kInvertedIndexSource, __LINE__, row.row());
    if (!update) {
        storage_.checkAdd(table_->column(column_).readInt32(table_->rowData(row.row())));
        return;
    }
    const RowRef::PendingCell* p = row.pendingFor(column_);
    if (!p) return;
    // The list cannot drop the row's entry under its old key, so changing this column is refused
    // once the reference is no longer in place.
    if (!row.inPlace())
        throw TableError(kInvertedIndexSource, __LINE__,
                         "Inverted index unsupported operation: update");
    storage_.checkAdd(p->asInt32());
}

void Inverted::insert(const RowRef& row, bool update) {
    const int32_t r = row.row();
    if (r < 0 || r >= table_->physicalRowCount())
        throwRowNotInTable(kInvertedIndexSource, __LINE__, r);
    if (!update) {
        storage_.add(table_->column(column_).readInt32(table_->rowData(r)), r);
        return;
    }
    const RowRef::PendingCell* p = row.pendingFor(column_);
    if (!p) return;
    checkInsert(row, true);
    storage_.add(p->asInt32(), r);
}

Cursor Inverted::query(int32_t key) const {
    auto* state = new CursorState;
    state->storage = &storage_;
    // The key passes through mapKey here and in insert(key, row), while inserts from a RowRef use
    // the cell value as it is.
    state->node = storage_.head(table_->mapKey(column_, key));
    state->hasNext = listHasNext;
    state->next = listNext;
    return Cursor(table_, state);
}

void Inverted::insert(int32_t key, int32_t row) {
    if (row < 0 || row >= table_->rowCount())
        throwRowNotInTable(kInvertedIndexSource, __LINE__, row);
    storage_.add(table_->mapKey(column_, key), table_->toPhysical(row));
}

}  // namespace Varnel::DB
