// The elements a set of variable views uses, per storage: a hash table of
// merged, sorted range lists. It answers the same questions as VarIndexMap
// (difference, intersection) but is filled by appending and sorting once, so
// it stays cheap at millions of views.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>


#include "vars/IndexRange.h"
#include "vars/MemSet.h"
#include "vars/Var.h"

namespace zq {

class UsedElements {
public:
    // Views without a view are skipped.
    void add(const Var& v) {
        if (!v.hasView()) return;
        Entry& e = entries_[v.memory().keyWord()];
        if (!e.memory) e.memory = &v.memory();
        for (const IndexRange& r : v.normalizedRanges())
            if (r.start < r.end) e.ranges.push_back(r);
        e.merged = false;
    }
    // One column per storage over its elements in use, in storage order
    // (after finish).
    std::vector<Var> parts() const {
        std::vector<const Entry*> order;
        order.reserve(entries_.size());
        for (const auto& [key, e] : entries_) order.push_back(&e);
        std::sort(order.begin(), order.end(), [](const Entry* a, const Entry* b) { return *a->memory < *b->memory; });
        std::vector<Var> out;
        out.reserve(order.size());
        for (const Entry* e : order) out.emplace_back(*e->memory, e->ranges);
        return out;
    }

    // Sorts and merges every list; call once after the last add.
    void finish() {
        for (auto& [key, e] : entries_) {
            if (e.merged) continue;
            sortRanges(e.ranges);
            mergeSortedRanges(e.ranges);
            e.merged = true;
        }
    }

    // The view's elements not in the table, as a column over the view's
    // storage; the view itself when its storage has no entry, no view when
    // nothing is left.
    Var subtract(const Var& var) const {
        const Entry* e = find(var);
        if (!e || e->ranges.empty()) return var;
        RangeList mine = var.normalizedRanges();
        sortRanges(mine);
        mergeSortedRanges(mine);
        RangeList rest;
        for (const IndexRange& r : mine) {
            std::uint64_t cur = r.start;
            for (auto at = firstEndingAfter(e->ranges, cur); at != e->ranges.end() && at->start < r.end && cur < r.end;
                 ++at) {
                if (at->start > cur) rest.emplace_back(cur, at->start);
                cur = std::max(cur, at->end);
            }
            if (cur < r.end) rest.emplace_back(cur, r.end);
        }
        if (rest.empty()) return Var();
        const auto n = static_cast<int>(totalLength(rest));
        return Var(std::make_shared<MemLogicalVew>(var.memory(), std::move(rest), n, 1));
    }

    // Some element of a valid variable view is in a table entry that is
    // itself a valid view of its storage.
    bool intersects(const Var& var) const {
        const Entry* e = find(var);
        if (!e || e->ranges.empty() || !e->memory->isValid() ||
            e->ranges.back().end > static_cast<std::uint64_t>(e->memory->size) || !var.hasValidVariableView())
            return false;
        for (const IndexRange& r : var.normalizedRanges()) {
            if (r.start >= r.end) continue;
            const auto at = firstEndingAfter(e->ranges, r.start);
            if (at != e->ranges.end() && at->start < r.end) return true;
        }
        return false;
    }

private:
    struct Entry {
        const Memory* memory = nullptr;  // points into a view the caller keeps alive
        RangeList ranges;
        bool merged = true;
    };
    std::unordered_map<std::uint64_t, Entry> entries_;

    const Entry* find(const Var& var) const {
        if (!var.hasView()) return nullptr;
        const auto it = entries_.find(var.memory().keyWord());
        return it == entries_.end() ? nullptr : &it->second;
    }
    // The first merged range whose end lies beyond `at`.
    static RangeList::const_iterator firstEndingAfter(const RangeList& list, std::uint64_t at) {
        return std::upper_bound(list.begin(), list.end(), at,
                                [](std::uint64_t v, const IndexRange& r) { return v < r.end; });
    }
};

}  // namespace zq
