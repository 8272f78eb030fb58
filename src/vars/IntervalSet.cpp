#include "vars/IntervalSet.h"

#include <algorithm>
#include <iterator>

namespace zq {

void IntervalSet::clear() {
    blocks_.clear();
    lastEnds_.clear();
    count_ = 0;
}

namespace {

// Index of the first element for which before() is false (before() holds on
// a prefix). Branch-free halving: the searches of scattered keys are
// unpredictable, and a mispredicted branch per level costs more than the
// comparisons.
template <class T, class Before>
std::size_t partitionPoint(const T* a, std::size_t n, Before before) {
    if (n == 0) return 0;
    const T* base = a;
    while (n > 1) {
        const std::size_t half = n / 2;
        base += half * static_cast<std::size_t>(before(base[half - 1]));
        n -= half;
    }
    return static_cast<std::size_t>(base - a) + static_cast<std::size_t>(before(*base));
}

}  // namespace

std::pair<std::size_t, std::size_t> IntervalSet::locate(std::uint64_t x, bool strict) const {
    // Ends ascend across the whole set (the intervals are disjoint and ordered).
    const std::size_t b = strict ? partitionPoint(lastEnds_.data(), lastEnds_.size(),
                                                  [x](std::uint64_t end) { return end <= x; })
                                 : partitionPoint(lastEnds_.data(), lastEnds_.size(),
                                                  [x](std::uint64_t end) { return end < x; });
    if (b == blocks_.size()) return {b, 0};
    const RangeList& block = blocks_[b];
    const std::size_t i = strict ? partitionPoint(block.data(), block.size(),
                                                  [x](const IndexRange& r) { return r.end <= x; })
                                 : partitionPoint(block.data(), block.size(),
                                                  [x](const IndexRange& r) { return r.end < x; });
    return {b, i};
}

IntervalSet::Iterator IntervalSet::firstEndingAfter(std::uint64_t x) const {
    const auto [b, i] = locate(x, true);
    return Iterator(&blocks_, b, i);
}

bool IntervalSet::covers(const IndexRange& r) const {
    if (r.empty()) return true;
    const Iterator it = firstEndingAfter(r.start);
    return !it.atEnd() && it->start <= r.start && it->end >= r.end;
}

bool IntervalSet::meets(const IndexRange& r) const {
    if (r.empty()) return false;
    const Iterator it = firstEndingAfter(r.start);
    return !it.atEnd() && it->start < r.end;
}

void IntervalSet::insertAt(std::size_t b, std::size_t i, const IndexRange& r) {
    ++count_;
    if (blocks_.empty()) {
        blocks_.push_back({r});
        lastEnds_.push_back(r.end);
        return;
    }
    if (b == blocks_.size()) {  // after everything: the last block
        b = blocks_.size() - 1;
        i = blocks_[b].size();
    }
    if (blocks_[b].size() == kBlock) {
        // Split the full block in halves first.
        RangeList upper(blocks_[b].begin() + kBlock / 2, blocks_[b].end());
        blocks_[b].resize(kBlock / 2);
        lastEnds_[b] = blocks_[b].back().end;
        blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(b) + 1, std::move(upper));
        lastEnds_.insert(lastEnds_.begin() + static_cast<std::ptrdiff_t>(b) + 1, blocks_[b + 1].back().end);
        if (i > kBlock / 2) {
            ++b;
            i -= kBlock / 2;
        }
    }
    RangeList& block = blocks_[b];
    block.insert(block.begin() + static_cast<std::ptrdiff_t>(i), r);
    lastEnds_[b] = block.back().end;
}

void IntervalSet::insert(const IndexRange& r) {
    if (r.empty()) return;
    std::uint64_t s = r.start, e = r.end;
    // The first interval that overlaps or touches [s, e) is the first one
    // ending at s or later, when it starts at e or earlier.
    auto [b, i] = locate(s, false);
    if (b == blocks_.size() || blocks_[b][i].start > e) {
        insertAt(b, i, IndexRange(s, e));
        return;
    }
    // Fold every interval starting at e or earlier, from (b, i) on; they may
    // run into the following blocks.
    s = std::min(s, blocks_[b][i].start);
    std::size_t removed = 0;
    {
        RangeList& block = blocks_[b];
        std::size_t j = i;
        while (j < block.size() && block[j].start <= e) {
            e = std::max(e, block[j].end);
            ++j;
        }
        removed += j - i;
        block.erase(block.begin() + static_cast<std::ptrdiff_t>(i), block.begin() + static_cast<std::ptrdiff_t>(j));
    }
    std::size_t next = b + 1;
    while (next < blocks_.size() && blocks_[next].front().start <= e) {
        RangeList& block = blocks_[next];
        std::size_t j = 0;
        while (j < block.size() && block[j].start <= e) {
            e = std::max(e, block[j].end);
            ++j;
        }
        removed += j;
        block.erase(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(j));
        if (!block.empty()) {
            lastEnds_[next] = block.back().end;
            break;
        }
        blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(next));
        lastEnds_.erase(lastEnds_.begin() + static_cast<std::ptrdiff_t>(next));
    }
    count_ -= removed;
    // The merged interval goes where the first folded one was; block b has
    // room, as it lost at least that one.
    ++count_;
    RangeList& block = blocks_[b];
    block.insert(block.begin() + static_cast<std::ptrdiff_t>(i), IndexRange(s, e));
    lastEnds_[b] = block.back().end;
}

RangeList IntervalSet::toList() const {
    RangeList out;
    out.reserve(count_);
    for (const auto& block : blocks_) out.insert(out.end(), block.begin(), block.end());
    return out;
}

}  // namespace zq
