/*
 * Records which storage indices of each Memory a group of Vars covers, and answers coverage,
 * overlap, intersection and difference questions against that record. add merges a view's
 * compacted ranges into the interval set of its Memory; queries find that set by Memory and walk
 * the ranges of the Var in question. Shape, order and repetition are lost on the way in, so Vars
 * built from the record are ascending columns. The free functions ask similar questions about
 * plain lists of Vars and keep their state only for one call.
 */
#include "vars/VarIndexMap.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace zq {

VarIndexMap::VarIndexMap(const std::set<Var>& vars) {
    for (const auto& v : vars) add(v);
}

bool VarIndexMap::entryIsValidView(const Memory& memory, const Intervals& set) {
    // The empty test comes first so that maxEnd is asked only of a set with intervals. Ends are
    // exclusive, so one equal to the size still fits.
    return !set.empty() && memory.isValid() && set.maxEnd() <= static_cast<std::uint64_t>(memory.size);
}

void VarIndexMap::add(const Var& var) {
    if (!var.view) throw std::invalid_argument("VarIndexMap::add: the variable has no view");
    // An existing entry is kept and extended. The entry is created even if the view has no ranges,
    // so a Memory can be present with an empty set.
    Intervals& set = entries_.try_emplace(var.memory()).first->second;
    for (const auto& r : var.normalizedRanges()) set.insert(r);
}

bool VarIndexMap::contains(const Var& var) const {
    auto it = entries_.find(var.memory());
    if (it == entries_.end()) return false;
    // Each range must be covered in full. A Var without ranges passes as soon as its Memory has an
    // entry.
    for (const auto& r : var.normalizedRanges())
        if (!it->second.covers(r)) return false;
    return true;
}

bool VarIndexMap::intersects(const Var& var) const {
    auto it = entries_.find(var.memory());
    if (it == entries_.end()) return false;
    // This validity test is the difference from overlaps, which compares the ranges of any view as
    // they stand.
    if (!entryIsValidView(it->first, it->second) || !var.hasValidVariableView()) return false;
    for (const auto& r : var.normalizedRanges())
        if (it->second.meets(r)) return true;
    return false;
}

bool VarIndexMap::overlaps(const Var& var) const {
    auto it = entries_.find(var.memory());
    if (it == entries_.end()) return false;
    for (const auto& r : var.normalizedRanges())
        if (it->second.meets(r)) return true;
    return false;
}

std::vector<Var> VarIndexMap::toVars() const {
    std::vector<Var> out;
    out.reserve(entries_.size());
    for (const auto& [memory, set] : entries_) out.emplace_back(memory, set.toList());
    return out;
}

Var VarIndexMap::intersection(const Var& var) const {
    auto it = entries_.find(var.memory());
    if (it == entries_.end()) return Var();
    if (!entryIsValidView(it->first, it->second) || !var.hasValidVariableView()) return Var();
    const Intervals& set = it->second;
    RangeList common;
    for (const auto& r : var.normalizedRanges()) {
        // Starts at the first interval that reaches past r.start and stops at the first that
        // begins at or after r.end. For r = [2, 9) and intervals [0, 3), [5, 7), [9, 12) the
        // pieces are [2, 3) and [5, 7).
        for (auto at = set.firstEndingAfter(r.start); !at.atEnd() && at->start < r.end; ++at) {
            const IndexRange piece = rangeIntersection(r, *at);
            if (!piece.empty()) common.push_back(piece);
        }
    }
    if (common.empty()) return Var();
    // The view may list its ranges out of order or repeat them; sorting and merging makes n count
    // distinct elements.
    sortRanges(common);
    mergeSortedRanges(common);
    const auto n = static_cast<int>(totalLength(common));
    return Var(std::make_shared<MemLogicalVew>(it->first, std::move(common), n, 1));
}

Var VarIndexMap::subtract(const Var& var) const {
    auto it = entries_.find(var.memory());
    // With nothing to take away the Var comes back with its shape and order, whereas the path
    // below returns an ascending column.
    if (it == entries_.end() || it->second.empty()) return var;
    const Intervals& set = it->second;
    // Set difference of the Var's elements (merged, so an element the view
    // repeats is still taken out) and the entry.
    RangeList mine = var.normalizedRanges();
    sortRanges(mine);
    mergeSortedRanges(mine);
    RangeList rest;
    for (const auto& r : mine) {
        // cur is the first index of r not yet decided. For r = [2, 10) and intervals [0, 3), [5,
        // 7) it moves from 2 to 3, then to 7 after keeping [3, 5), and the tail [7, 10) is added
        // after the loop.
        std::uint64_t cur = r.start;
        for (auto at = set.firstEndingAfter(cur); !at.atEnd() && at->start < r.end && cur < r.end; ++at) {
            if (at->start > cur) rest.emplace_back(cur, at->start);
            cur = std::max(cur, at->end);
        }
        if (cur < r.end) rest.emplace_back(cur, r.end);
    }
    if (rest.empty()) return Var();
    const auto n = static_cast<int>(totalLength(rest));
    return Var(std::make_shared<MemLogicalVew>(var.memory(), std::move(rest), n, 1));
}

RangeList VarIndexMap::ranges(const Memory& memory) const {
    auto it = entries_.find(memory);
    return it == entries_.end() ? RangeList{} : it->second.toList();
}

std::map<Memory, RangeList> VarIndexMap::entries() const {
    std::map<Memory, RangeList> out;
    for (const auto& [memory, set] : entries_) out.emplace(memory, set.toList());
    return out;
}

bool hasOverlappingVars(const std::vector<Var>& vars) {
    VarIndexMap seen;
    for (const auto& v : vars) {
        // The test must precede add, or every valid Var would meet itself. Elements repeated
        // inside a single Var are not reported.
        if (seen.intersects(v)) return true;
        seen.add(v);
    }
    return false;
}

bool contain(const std::vector<Var>& vars, const Var& v) {
    if (!v.hasValidVariableView()) throw std::invalid_argument("contain: Variable 'v' to check is invalid");
    if (vars.empty()) return false;
    // All entries are checked before any is used, so an invalid one throws even if the others
    // already cover v.
    for (std::size_t k = 0; k < vars.size(); ++k) {
        if (!vars[k].hasValidVariableView()) {
            throw std::invalid_argument("contain: Variable at index " + std::to_string(k) +
                                        " in 'vars' vector is invalid");
        }
    }
    RangeList collected;
    for (const auto& w : vars) {
        if (w.memory() != v.memory()) continue;
        const RangeList part = w.normalizedRanges();
        collected.insert(collected.end(), part.begin(), part.end());
    }
    if (collected.empty()) return false;
    const RangeList mine = v.normalizedRanges();
    // Coverage may be pieced together from several Vars: [0, 3) and [3, 6) contain [1, 5). The
    // iterator points into mine, so it must be compared with the end of that same list.
    return findUncoveredRange(mine, collected) == mine.end();
}

bool contain(const Var& var, const Var& v) {
    if (!var.hasValidVariableView())
        throw std::invalid_argument("contain: Container variable 'var' is invalid");
    if (!v.hasValidVariableView()) throw std::invalid_argument("contain: Variable 'v' to check is invalid");
    if (var.memory() != v.memory()) return false;
    return contain(std::vector<Var>{var}, v);
}

bool allElementsDistinct(const std::vector<Var>& vars) {
    std::map<Memory, RangeList> perMemory;
    for (const auto& v : vars) {
        if (!v.view) throw std::invalid_argument("allElementsDistinct: a variable has no view");
        const RangeList part = v.normalizedRanges();
        // Lists are kept per Memory because equal indices in different Memories are different
        // elements. A Var that repeats its own element makes the answer false, unlike in
        // hasOverlappingVars.
        RangeList& list = perMemory.try_emplace(v.memory()).first->second;
        list.insert(list.end(), part.begin(), part.end());
    }
    for (auto& entry : perMemory)
        if (!rangesDisjoint(entry.second)) return false;
    return true;
}

namespace {

// Values within the tolerance agree; a NaN agrees with nothing.
bool agrees(double recorded, double value) { return std::fabs(value - recorded) <= 1e-12; }

struct ElementKeyLess {
    bool operator()(const std::pair<Memory, std::uint64_t>& a, const std::pair<Memory, std::uint64_t>& b) const {
        if (a.first < b.first) return true;
        if (b.first < a.first) return false;
        return a.second < b.second;
    }
};

}  // namespace

bool fixedValuesConsistent(const std::vector<std::pair<Var, double>>& values) {
    std::map<std::pair<Memory, std::uint64_t>, double, ElementKeyLess> seen;
    for (const auto& [var, value] : values) {
        // A scalar is known to have a view, which the firstIndex call below relies on; any other
        // shape makes the whole list inconsistent.
        if (!var.isScalar()) return false;
        auto [it, fresh] = seen.try_emplace({var.memory(), var.view->firstIndex()}, value);
        // Later values are compared with the first one recorded, which is never replaced, so small
        // differences cannot add up along the list.
        if (!fresh && !agrees(it->second, value)) return false;
    }
    return true;
}

// Follows the same first-value rule with plain integer indices as keys; an empty list is
// consistent.
bool fixedValuesConsistent(const std::vector<std::pair<int, double>>& values) {
    std::map<int, double> seen;
    for (const auto& [index, value] : values) {
        auto [it, fresh] = seen.try_emplace(index, value);
        if (!fresh && !agrees(it->second, value)) return false;
    }
    return true;
}

}  // namespace zq
