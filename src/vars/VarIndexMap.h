// Set questions about variable parts, answered on storage elements: two views
// that address one element of one Memory share it, whatever their shapes,
// transposition or order.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vars/IndexRange.h"
#include "vars/IntervalSet.h"
#include "vars/Memory.h"
#include "vars/Var.h"

namespace zq {

// The elements touched by a collection of Vars, per Memory (ordered by key).
// Each entry is kept merged in an ordered interval set, so adding N ranges
// costs O(N log N) rather than a re-sort per add.
class VarIndexMap {
public:
    VarIndexMap() = default;
    explicit VarIndexMap(const std::set<Var>& vars);

    // Merges the Var's elements into its Memory's entry (created when absent).
    // The Var must have a view.
    void add(const Var& var);
    // Every element of the Var is in the map.
    bool contains(const Var& var) const;
    // The Var shares an element with the map (both sides valid variable views).
    bool intersects(const Var& var) const;
    // Same question without validity checks.
    bool overlaps(const Var& var) const;
    // One column Var per entry, in key order.
    std::vector<Var> toVars() const;
    // The shared elements as a column, or a Var without a view.
    Var intersection(const Var& var) const;
    // The Var's elements not in the map, ascending, as a column; a copy of the
    // Var when its Memory has no (or an empty) entry; no view when nothing is
    // left.
    Var subtract(const Var& var) const;

    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    bool hasEntry(const Memory& memory) const { return entries_.count(memory) > 0; }
    // The merged list of a Memory's entry (empty when absent).
    RangeList ranges(const Memory& memory) const;
    // Every entry as a merged list.
    std::map<Memory, RangeList> entries() const;
    void clear() { entries_.clear(); }

private:
    using Intervals = IntervalSet;
    // Whether a column Var over the entry would be a valid variable view.
    static bool entryIsValidView(const Memory& memory, const Intervals& set);

    std::map<Memory, Intervals> entries_;
};

// Some Var shares an element with an earlier one.
bool hasOverlappingVars(const std::vector<Var>& vars);
// Every element of v lies in the union of the vars. Throws std::invalid_argument
// for an invalid v or an invalid element of vars.
bool contain(const std::vector<Var>& vars, const Var& v);
// v lies inside var.
bool contain(const Var& var, const Var& v);
// No element is addressed twice, by one Var or by two.
bool allElementsDistinct(const std::vector<Var>& vars);

// No element (1 x 1 Var, or index) is given two values more than 1e-12 apart.
bool fixedValuesConsistent(const std::vector<std::pair<Var, double>>& values);
bool fixedValuesConsistent(const std::vector<std::pair<int, double>>& values);
template <class Hash, class Equal, class Alloc>
bool fixedValuesConsistent(const std::unordered_map<Var, double, Hash, Equal, Alloc>& values) {
    return fixedValuesConsistent(std::vector<std::pair<Var, double>>(values.begin(), values.end()));
}

}  // namespace zq
