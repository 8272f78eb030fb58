/*
 * Keeps int pairs in sorted order, each with a row, on linked levels that share one node array, so
 * links are array indexes and stay valid when the array grows. search descends from the top level
 * and records a predecessor per level; insert, remove and both lookups work from that result.
 * Unused nodes form a free list through next, which insert takes from and remove gives back to.
 * After release, reset has to run before the next insert.
 */
#include "table/SkipList.h"

#include <bit>
#include <new>

#include "table/TableError.h"

// The file name this source reports its errors under.
constexpr const char* kSkipListSource = "SkipList.cpp";

namespace Varnel::DB {

// Capacity 8 gives 15 nodes, chained 0, 1 and so on to 14 as the free list.
void SkipList::reset() {
    capacity_ = 8;
    const int64_t n = nodeCount();
    nodes_.reset(new Node[static_cast<std::size_t>(n)]);
    for (int64_t i = 0; i < n; ++i)
        nodes_[i] = Node{0, 0, -1, i + 1 < n ? static_cast<int32_t>(i + 1) : -1};
    heads_.fill(-1);
    usedNodes_ = 0;
    keyCount_ = 0;
    freeHead_ = 0;
    topLevel_ = -1;
    seed_ = 0;
    multiplier_ = 1;
    increment_ = 1;
}

void SkipList::release() {
    nodes_.reset();
    heads_.fill(-1);
    capacity_ = 0;
    usedNodes_ = keyCount_ = 0;
    freeHead_ = topLevel_ = -1;
}

// Going from capacity 8 to 16 takes the array from 15 to 31 nodes. The new ones are put in front
// of the old free list, and members change only once the allocation has succeeded.
void SkipList::grow() {
    const int64_t oldCount = nodeCount();
    const int64_t newCount = 4 * int64_t{capacity_} - 1;
    if (newCount > INT32_MAX) throw std::bad_array_new_length();
    std::unique_ptr<Node[]> grown(new Node[static_cast<std::size_t>(newCount)]);
    for (int64_t i = 0; i < oldCount; ++i) grown[i] = nodes_[i];
    for (int64_t i = oldCount; i < newCount; ++i)
        grown[i] = Node{0, 0, -1, i + 1 < newCount ? static_cast<int32_t>(i + 1) : freeHead_};
    nodes_ = std::move(grown);
    freeHead_ = static_cast<int32_t>(oldCount);
    capacity_ *= 2;
}

void SkipList::search(int64_t first, int64_t second, bool strict, int32_t* pred) const {
    auto before = [&](int32_t n) {
        const Node& x = nodes_[n];
        if (x.first != first) return x.first < first;
        return strict ? x.second < second : x.second <= second;
    };
    int32_t reached = -1;
    for (int level = topLevel_; level >= 0; --level) {
        // Continue from the node reached one level up; if none was passed there, start at this
        // level's head.
        int32_t at = reached >= 0 ? nodes_[reached].down : -1;
        int32_t next = at >= 0 ? nodes_[at].next : heads_[static_cast<std::size_t>(level)];
        while (next != -1 && before(next)) {
            at = next;
            next = nodes_[at].next;
        }
        pred[level] = at;
        reached = at;
    }
}

bool SkipList::insert(int32_t first, int32_t second, int32_t row) {
    // Counter values 0 to 7 give heights 0, 1, 0, 2, 0, 1, 0, 3: together 15 nodes, the nodeCount
    // of capacity 8.
    const uint32_t counter = seed_ & static_cast<uint32_t>(capacity_ - 1);
    const int height = std::countr_one(counter);  // levels 0 to height
    seed_ = seed_ * multiplier_ + increment_;
    if (height + int64_t{usedNodes_} + 1 >= nodeCount()) grow();

    int32_t pred[kLevels];
    for (int32_t& p : pred) p = -1;
    search(first, second, false, pred);
    if (pred[0] >= 0 && keyIs(pred[0], first, second)) {
        nodes_[pred[0]].down = row;
        return false;
    }
    int32_t below = -1;
    for (int level = 0; level <= height; ++level) {
        if (usedNodes_ >= nodeCount() || freeHead_ < 0)
            throw TableError(kSkipListSource, __LINE__, "fatal");
        const int32_t n = freeHead_;
        freeHead_ = nodes_[n].next;
        ++usedNodes_;
        Node& x = nodes_[n];
        x.first = first;
        x.second = second;
        x.down = level == 0 ? row : below;
        // search fills pred only up to topLevel_; on a level above it the new node becomes the
        // head.
        const int32_t p = level <= topLevel_ ? pred[level] : -1;
        if (p >= 0) {
            x.next = nodes_[p].next;
            nodes_[p].next = n;
        } else {
            x.next = heads_[static_cast<std::size_t>(level)];
            heads_[static_cast<std::size_t>(level)] = n;
        }
        below = n;
    }
    if (height > topLevel_) topLevel_ = height;
    ++keyCount_;
    return true;
}

bool SkipList::remove(int32_t first, int32_t second) {
    if (topLevel_ < 0) return false;
    int32_t pred[kLevels];
    for (int32_t& p : pred) p = -1;
    search(first, second, true, pred);
    const int32_t candidate = pred[0] >= 0 ? nodes_[pred[0]].next : heads_[0];
    if (candidate == -1 || !keyIs(candidate, first, second)) return false;
    for (int level = 0; level <= topLevel_; ++level) {
        const int32_t p = pred[level];
        const int32_t n = p >= 0 ? nodes_[p].next : heads_[static_cast<std::size_t>(level)];
        // A key's nodes fill the levels from 0 to its height without a gap, so the first level
        // lacking it ends the removal.
        if (n == -1 || !keyIs(n, first, second)) break;
        if (p >= 0) nodes_[p].next = nodes_[n].next;
        else heads_[static_cast<std::size_t>(level)] = nodes_[n].next;
        nodes_[n].next = freeHead_;
        freeHead_ = n;
        --usedNodes_;
    }
    while (topLevel_ >= 0 && heads_[static_cast<std::size_t>(topLevel_)] == -1) --topLevel_;
    --keyCount_;
    return true;
}

int32_t SkipList::findNode(int32_t first, int32_t second) const {
    if (topLevel_ < 0) return -1;
    int32_t pred[kLevels];
    // pred needs no initial values here: with topLevel_ at least 0, search writes pred[0].
    search(first, second, false, pred);
    return pred[0] >= 0 && keyIs(pred[0], first, second) ? pred[0] : -1;
}

int32_t SkipList::lowerBound(int64_t first, int64_t second) const {
    if (topLevel_ < 0) return -1;
    int32_t pred[kLevels];
    // The strict search stops just before the bound. With (1, 5) and (3, 2) stored, the bound (2,
    // 0) yields the node of (3, 2).
    search(first, second, true, pred);
    return pred[0] >= 0 ? nodes_[pred[0]].next : heads_[0];
}

}  // namespace Varnel::DB
