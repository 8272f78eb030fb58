// An ordered set of disjoint, non-touching, non-empty half-open intervals
// [start, end) of storage indices, merged as intervals are added.
//
// The intervals are kept in blocks of at most kBlock, with the last end of
// every block in one array of its own: a lookup is a binary search over that
// array and then within one block. Like a balanced tree this costs O(log N)
// per operation, but it touches a handful of cache lines instead of one per
// tree level, which is what large sets of scattered elements spend their
// time on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "vars/IndexRange.h"

namespace zq {

class IntervalSet {
public:
    static constexpr std::size_t kBlock = 64;

    // Position of one interval; valid until the set changes.
    class Iterator {
    public:
        const IndexRange& operator*() const { return (*blocks_)[b_][i_]; }
        const IndexRange* operator->() const { return &**this; }
        Iterator& operator++() {
            if (++i_ == (*blocks_)[b_].size()) {
                ++b_;
                i_ = 0;
            }
            return *this;
        }
        bool atEnd() const { return b_ == blocks_->size(); }

    private:
        friend class IntervalSet;
        Iterator(const std::vector<RangeList>* blocks, std::size_t b, std::size_t i) : blocks_(blocks), b_(b), i_(i) {}
        const std::vector<RangeList>* blocks_;
        std::size_t b_, i_;
    };

    bool empty() const { return blocks_.empty(); }
    std::size_t size() const { return count_; }
    void clear();
    // End of the last interval (0 when empty).
    std::uint64_t maxEnd() const { return lastEnds_.empty() ? 0 : lastEnds_.back(); }

    // Adds [r.start, r.end), folding every interval it overlaps or touches.
    void insert(const IndexRange& r);
    // Every element of r is in the set (true for an empty r).
    bool covers(const IndexRange& r) const;
    // Some element of r is in the set (false for an empty r).
    bool meets(const IndexRange& r) const;
    // The first interval ending after x: the one holding x, or else the
    // first one after it.
    Iterator firstEndingAfter(std::uint64_t x) const;
    // The intervals in order.
    RangeList toList() const;

private:
    // (block, index) of the first interval whose end is > x (strict) or >= x.
    std::pair<std::size_t, std::size_t> locate(std::uint64_t x, bool strict) const;
    void insertAt(std::size_t b, std::size_t i, const IndexRange& r);

    std::vector<RangeList> blocks_;         // each non-empty, in order
    std::vector<std::uint64_t> lastEnds_;   // end of each block's last interval
    std::size_t count_ = 0;
};

}  // namespace zq
