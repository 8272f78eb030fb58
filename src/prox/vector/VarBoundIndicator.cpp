/*
 * Keeps elementwise bounds on one variable as a list of entries and derives from it the clipping
 * prox, the 0-or-infinity value, the text and the geometry. The constructors fill entries and pass
 * them to normalize(), which sorts and intersects them and ends in layOut(); that writes the flat
 * arrays at_, lo_ and hi_. The operators read those arrays, while the queries, the text and the
 * geometry read entries, so a change to entries must be followed by a new layout. Rewrites that
 * change the variable translate positions through storage indices, because a position has meaning
 * only relative to the current view.
 */
#include "prox/vector/VarBoundIndicator.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <type_traits>

#include "prox/GeometryShapes.h"
#include "prox/PrecisionGettersImpl.h"
#include "util/MyException.h"
#include "vars/AbsentBound.h"
#include "vars/IndexRange.h"

namespace zq {

namespace {

constexpr const char* kVarBoundIndicatorSource = "VarBoundIndicator";
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kValueTolerance = 1e-10;
constexpr double kFixedTolerance = 1e-8;

using Entry = VarBoundIndicator::BoundEntry;

// The presence tests decide the flags, and an absent side is rewritten to its infinity whatever
// number was passed. Later code can therefore compare against lower and upper without looking at
// the flags.
Entry makeEntry(std::int32_t index, double lower, double upper) {
    Entry e;
    e.index = index;
    e.hasLower = lowerBoundPresent(lower);
    e.lower = e.hasLower ? lower : -kInf;
    e.hasUpper = upperBoundPresent(upper);
    e.upper = e.hasUpper ? upper : kInf;
    return e;
}

// The difference is taken as an absolute value, so bounds crossed by no more than 1e-8 also count
// as fixed.
bool isFixed(const Entry& e) { return e.hasLower && e.hasUpper && std::fabs(e.lower - e.upper) <= kFixedTolerance; }

// Position <-> storage index over a range list laid end to end, by prefix
// sums and binary search.
class RangeLayout {
public:
    explicit RangeLayout(RangeList ranges) : ranges_(std::move(ranges)), starts_(ranges_.size() + 1, 0) {
        for (std::size_t i = 0; i < ranges_.size(); ++i) starts_[i + 1] = starts_[i] + ranges_[i].length();
    }
    // For ranges [10, 13) and [20, 22) starts_ is 0, 3, 5: position 3 falls in the second range
    // and gives 20, while position 5 is past the end and gives -1. A negative position cast to
    // unsigned becomes huge and gives -1 as well.
    std::int64_t indexAt(std::uint64_t position) const {
        const auto it = std::upper_bound(starts_.begin(), starts_.end(), position);
        if (it == starts_.begin() || it == starts_.end()) return -1;
        const std::size_t r = static_cast<std::size_t>(it - starts_.begin()) - 1;
        return static_cast<std::int64_t>(ranges_[r].start + (position - starts_[r]));
    }

private:
    // Must stay declared before starts_, whose initializer reads the size of ranges_.
    RangeList ranges_;
    std::vector<std::uint64_t> starts_;
};

// Position of a storage index in a list of sorted, disjoint ranges.
std::int32_t sortedPositionOf(const RangeList& ranges, const std::vector<std::uint64_t>& starts, std::uint64_t index) {
    // Finds the first range that starts after index; the one before it is the only range that can
    // hold it. With ranges [10, 13) and [20, 22) and starts 0, 3, 5, index 21 gives 3 + 1 = 4, and
    // index 15 lies in the gap and gives -1.
    auto it = std::upper_bound(ranges.begin(), ranges.end(), index,
                               [](std::uint64_t i, const IndexRange& r) { return i < r.start; });
    if (it == ranges.begin()) return -1;
    --it;
    if (index >= it->end) return -1;
    const std::size_t r = static_cast<std::size_t>(it - ranges.begin());
    return static_cast<std::int32_t>(starts[r] + (index - it->start));
}

// Each bounded element clipped, lower first: an element whose upper bound
// lies below its lower one ends at the upper. Selects, not branches, and
// contiguous bounds, so the loop streams like a plain clamp.
template <class T>
void project(const std::vector<std::int32_t>& at, const std::vector<double>& lo, const std::vector<double>& hi,
             T* x) {
    const std::size_t n = lo.size();
    const double* l = lo.data();
    const double* h = hi.data();
    // No position list means entry i bounds element i. Elements of x from n on have no bound and
    // are left untouched.
    if (at.empty()) {
        for (std::size_t i = 0; i < n; ++i) {
            double v = static_cast<double>(x[i]);
            // The comparisons are false for a NaN element, so it passes through both selects
            // unchanged.
            v = l[i] > v ? l[i] : v;
            v = h[i] < v ? h[i] : v;
            x[i] = static_cast<T>(v);
        }
        return;
    }
    const std::int32_t* p = at.data();
    for (std::size_t i = 0; i < n; ++i) {
        double v = static_cast<double>(x[p[i]]);
        v = l[i] > v ? l[i] : v;
        v = h[i] < v ? h[i] : v;
        x[p[i]] = static_cast<T>(v);
    }
}

}  // namespace

VarBoundIndicator::VarBoundIndicator(const Var& x, const std::vector<IndexedBound>& bounds) {
    vars.push_back(x);
    entries.reserve(bounds.size());
    for (const auto& b : bounds) entries.push_back(makeEntry(b.index, b.lower, b.upper));
    // Here the positions come from the caller, so they are checked before anything uses them. The
    // other constructors number the elements themselves after comparing lengths.
    check();
    normalizeAndVectorize();
}

VarBoundIndicator::VarBoundIndicator(const Var& x, int kind, const std::vector<double>& values) {
    vars.push_back(x);
    if (kind < 0 || kind > 2)
        throw OpMisMatchException(kVarBoundIndicatorSource, __LINE__,
                                  "bound kind " + std::to_string(kind) + " is not 0, 1 or 2");
    if (values.size() != static_cast<std::size_t>(numElements()))
        throw DimConsistentException(kVarBoundIndicatorSource, __LINE__,
                                     std::to_string(values.size()) + " bound values for " +
                                         std::to_string(numElements()) + " elements");
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double v = values[i];
        const auto p = static_cast<std::int32_t>(i);
        entries.push_back(kind == 0 ? makeEntry(p, v, v) : kind == 1 ? makeEntry(p, -kInf, v) : makeEntry(p, v, kInf));
    }
    normalizeAndVectorize();
}

VarBoundIndicator::VarBoundIndicator(const Var& x, const std::vector<double>& lowers, const std::vector<double>& uppers) {
    vars.push_back(x);
    const auto n = static_cast<std::size_t>(numElements());
    if (lowers.size() != n || uppers.size() != n)
        throw DimConsistentException(kVarBoundIndicatorSource, __LINE__,
                                     std::to_string(lowers.size()) + " lower and " +
                                         std::to_string(uppers.size()) + " upper bounds for " +
                                         std::to_string(n) + " elements");
    for (std::size_t i = 0; i < n; ++i) entries.push_back(makeEntry(static_cast<std::int32_t>(i), lowers[i], uppers[i]));
    normalizeAndVectorize();
}

void VarBoundIndicator::check() const {
    const int n = numElements();
    for (const auto& e : entries)
        if (e.index < 0 || e.index >= n)
            throw DimConsistentException(kVarBoundIndicatorSource, __LINE__,
                                         "bound position " + std::to_string(e.index) +
                                             " outside a variable of " + std::to_string(n) +
                                             " elements");
}

void VarBoundIndicator::normalize() {
    // Entries without a bound go first, so the pass below has only real bounds to intersect.
    entries.erase(std::remove_if(entries.begin(), entries.end(), [](const Entry& e) { return !e.hasLower && !e.hasUpper; }),
                  entries.end());
    // Bounds mostly come in order, which the sort would keep at the cost of
    // its merges.
    const auto byIndex = [](const Entry& a, const Entry& b) { return a.index < b.index; };
    if (!std::is_sorted(entries.begin(), entries.end(), byIndex))
        std::stable_sort(entries.begin(), entries.end(), byIndex);
    // Compacts in place: k is the last entry kept and i reads ahead of it, so no unread entry is
    // overwritten. Entries [0, 5] and [3, inf] at the same index become the single entry [3, 5].
    std::size_t k = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i == 0 || entries[i].index != entries[k].index) {
            if (i != 0) ++k;
            entries[k] = entries[i];
            continue;
        }
        Entry& K = entries[k];
        const Entry& E = entries[i];
        // An absent side of E leaves K as it is, and a side absent in K is taken over from E with
        // its flag.
        if (E.hasLower) {
            K.lower = K.hasLower ? std::max(E.lower, K.lower) : E.lower;
            K.hasLower = true;
        }
        if (E.hasUpper) {
            K.upper = K.hasUpper ? std::min(E.upper, K.upper) : E.upper;
            K.hasUpper = true;
        }
    }
    // An empty list needs its own case: k + 1 would be 1 and resize would add a default entry,
    // which binds position 0 to [0, 0].
    entries.resize(entries.empty() ? 0 : k + 1);
    layOut();
}

void VarBoundIndicator::layOut() {
    const std::size_t n = entries.size();
    lo_.resize(n);
    hi_.resize(n);
    bool dense = true;
    for (std::size_t i = 0; i < n; ++i) {
        const Entry& e = entries[i];
        // Taken from the flag and not from the stored value, so an entry whose flag was cleared by
        // hand still streams as unbounded on that side.
        lo_[i] = e.hasLower ? e.lower : -kInf;
        hi_[i] = e.hasUpper ? e.upper : kInf;
        // Dense means the indices are exactly 0, 1, 2 and so on. Entries at 0, 1, 3 are not dense
        // and need at_, even though they are sorted.
        dense = dense && e.index == static_cast<std::int32_t>(i);
    }
    at_.clear();
    if (!dense) {
        at_.reserve(n);
        for (const auto& e : entries) at_.push_back(e.index);
    }
}

void VarBoundIndicator::normalizeAndVectorize() {
    normalize();
    // Only the variable is reshaped; the entries keep their indices. prepare() follows because
    // vars[0] has changed.
    if (!vars.empty() && vars[0].cols() > 1) {
        vars[0].vectorize();
        prepare();
    }
}

// ---- operators ------------------------------------------------------------------------

template <class T>
VecProxFun<T> VarBoundIndicator::proxFun() const {
    // The step is ignored, since projecting onto an interval is the same for every step. The
    // functor holds this, so the indicator must outlive it, and a functor taken from one indicator
    // does not follow a copy of it.
    return [this](T, T* x) { project(at_, lo_, hi_, x); };
}

template <class T>
MLamVecProxFun<T> VarBoundIndicator::mlamProxFun() const {
    return [this](const T*, T* x) { project(at_, lo_, hi_, x); };
}

template <class T>
VecFun<T> VarBoundIndicator::valueFun() const {
    return [this](const T* x) -> T {
        for (std::size_t i = 0; i < lo_.size(); ++i) {
            // The same convention as in project(): an empty at_ means entry i belongs to element
            // i.
            const double v = static_cast<double>(x[at_.empty() ? i : static_cast<std::size_t>(at_[i])]);
            bool outside;
            if constexpr (std::is_same_v<T, double>) {
                // With a lower bound of 0, a double of -5e-11 still counts as inside and -1e-9
                // does not. An absent side stays infinite when the tolerance is applied, so it
                // rejects no finite value.
                outside = lo_[i] - kValueTolerance > v || v > hi_[i] + kValueTolerance;
            } else {
                outside = lo_[i] > v || v > hi_[i];
            }
            if (outside) return std::numeric_limits<T>::infinity();
        }
        return T(0);
    };
}

// ---- rewrites -------------------------------------------------------------------------

void VarBoundIndicator::merge(const VarBoundIndicator& other) {
    if (vars[0].memory() != other.vars[0].memory())
        throw OpMisMatchException(kVarBoundIndicatorSource, __LINE__,
                                  "bounds of " + other.vars[0].memory().name() +
                                      " cannot be merged into bounds of " +
                                      vars[0].memory().name());
    RangeList a = vars[0].view ? vars[0].view->ranges() : RangeList{};
    RangeList b = other.vars[0].view ? other.vars[0].view->ranges() : RangeList{};
    compactRanges(a);
    compactRanges(b);
    // Both layouts keep their own copy of the ranges, taken before vars[0] is replaced, because
    // the entries still count positions in the old views.
    const RangeLayout la(a), lb(b);
    std::vector<Entry> combined;
    combined.reserve(entries.size() + other.entries.size());
    for (auto e : entries) {
        // Storage indices are the common ground of the two views. If this one covers storage [0,
        // 3) and the other [2, 5), position 2 here and position 0 there both become storage index
        // 2, and later position 2 of the union [0, 5).
        e.index = static_cast<std::int32_t>(la.indexAt(static_cast<std::uint64_t>(e.index)));
        combined.push_back(e);
    }
    for (auto e : other.entries) {
        e.index = static_cast<std::int32_t>(lb.indexAt(static_cast<std::uint64_t>(e.index)));
        combined.push_back(e);
    }
    RangeList merged = a;
    merged.insert(merged.end(), b.begin(), b.end());
    sortRanges(merged);
    mergeSortedRanges(merged);
    vars[0] = Var(other.vars[0].memory(), merged);
    prepare();
    std::vector<std::uint64_t> starts(merged.size() + 1, 0);
    for (std::size_t i = 0; i < merged.size(); ++i) starts[i + 1] = starts[i] + merged[i].length();
    for (auto& e : combined) e.index = sortedPositionOf(merged, starts, static_cast<std::uint64_t>(e.index));
    entries = std::move(combined);
    // The combined list is two runs one after the other, so it has to be sorted again; entries
    // that now share a position are intersected here.
    normalize();
}

bool VarBoundIndicator::dropFixedElements() {
    // Runs first so that x >= 2 and x <= 2 given as separate entries are joined and recognized as
    // fixed. A caller that needs the fixed values must read fixedElementVars() before this call,
    // which erases them.
    normalize();
    if (std::none_of(entries.begin(), entries.end(), isFixed)) return false;
    entries.erase(std::remove_if(entries.begin(), entries.end(), isFixed), entries.end());
    // Done before the early return, so that with no entry left the operators stream empty arrays.
    layOut();
    if (entries.empty()) return true;
    const RangeLayout layout(vars[0].normalizedRanges());
    std::vector<int> indices;
    indices.reserve(entries.size());
    for (const auto& e : entries) indices.push_back(static_cast<int>(layout.indexAt(static_cast<std::uint64_t>(e.index))));
    const Memory m = vars[0].memory();
    // The new x is a column of just the elements that still have an entry, so elements that had no
    // bound leave it as well.
    vars[0] = Var(m, rangesFromIndices(indices), static_cast<int>(entries.size()), 1);
    prepare();
    // Entry i now describes element i of the new x. If the entries at 1 and 3 survive, they become
    // 0 and 1, and the second layout finds them dense and empties at_.
    for (std::size_t i = 0; i < entries.size(); ++i) entries[i].index = static_cast<std::int32_t>(i);
    layOut();
    return false;
}

// Reads the entries as they stand, without normalizing. Each fixed element becomes a 1 x 1
// variable on the same storage, paired with its lower bound, even where the upper one differs by
// up to 1e-8.
std::vector<std::pair<Var, double>> VarBoundIndicator::fixedElementVars() const {
    std::vector<std::pair<Var, double>> out;
    const RangeLayout layout(vars[0].normalizedRanges());
    const Memory& m = vars[0].memory();
    for (const auto& e : entries) {
        if (!isFixed(e)) continue;
        const auto i = static_cast<std::uint64_t>(layout.indexAt(static_cast<std::uint64_t>(e.index)));
        out.emplace_back(Var(m, RangeList{IndexRange(i, i + 1)}, 1, 1), e.lower);
    }
    return out;
}

// ---- queries --------------------------------------------------------------------------

bool VarBoundIndicator::isConsistent() const {
    // The negated >= also catches NaN, for which a plain upper < lower would be false. No
    // tolerance applies: lower 1 with upper 1 - 5e-9 is inconsistent here although isFixed()
    // accepts it.
    for (const auto& e : entries)
        if (e.hasLower && e.hasUpper && !(e.upper >= e.lower)) return false;
    return true;
}

bool VarBoundIndicator::isValid() const {
    if (vars.empty() || !vars[0].hasValidVariableView()) return false;
    const int n = vars[0].rows() * vars[0].cols();
    for (const auto& e : entries)
        if ((e.hasLower && e.hasUpper && e.lower > e.upper) || e.index < 0 || e.index >= n) return false;
    return true;
}

// The flags are tested, and not just the list's length, because entries is public and may hold
// boundless ones until normalize() runs.
bool VarBoundIndicator::hasAnyBound() const {
    return std::any_of(entries.begin(), entries.end(), [](const Entry& e) { return e.hasLower || e.hasUpper; });
}

// Writes only the elements that have an entry; the others keep what out already held. Bounds [2,
// 6] give 4, and a lone lower bound of 2 gives 2.
void VarBoundIndicator::initialPoint(double* out) const {
    for (const auto& e : entries)
        out[e.index] = e.hasLower && e.hasUpper ? (e.lower + e.upper) * 0.5 : e.hasLower ? e.lower : e.upper;
}

void VarBoundIndicator::initialPoint(float* out) const {
    for (const auto& e : entries)
        out[e.index] = static_cast<float>(e.hasLower && e.hasUpper ? (e.lower + e.upper) * 0.5
                                          : e.hasLower              ? e.lower
                                                                    : e.upper);
}

// ---- text -----------------------------------------------------------------------------

std::ostream& VarBoundIndicator::print(std::ostream& os, DumpContext ctx) const {
    const Var& x = vars[0];
    if (entries.empty()) return x.dump(os, ctx) << " in [-inf, inf]";
    const RangeLayout layout(x.normalizedRanges());
    // Values are compared only on sides that are present. Runs follow the order of the entries,
    // not adjacency in x, so equal bounds at positions 0 and 5 share one group when no entry lies
    // between them.
    auto sameRun = [](const Entry& a, const Entry& b) {
        return a.hasLower == b.hasLower && a.hasUpper == b.hasUpper && (!a.hasLower || a.lower == b.lower) &&
               (!a.hasUpper || a.upper == b.upper);
    };
    std::size_t i = 0;
    while (i < entries.size()) {
        std::size_t j = i + 1;
        while (j < entries.size() && sameRun(entries[i], entries[j])) ++j;
        if (i > 0) os << ", ";
        os << "I( ";
        if (x.rows() == 1 && x.cols() == 1) {
            x.dump(os, ctx);
        } else {
            std::vector<int> indices;
            for (std::size_t k = i; k < j; ++k)
                indices.push_back(static_cast<int>(layout.indexAt(static_cast<std::uint64_t>(entries[k].index))));
            Var(x.memory(), rangesFromIndices(indices)).dump(os, ctx);
        }
        const Entry& e = entries[i];
        if (e.hasLower && !e.hasUpper)
            os << " >= " << e.lower;
        else if (e.hasLower && e.upper <= e.lower + kFixedTolerance)
            os << " = " << e.lower;
        else if (e.hasLower)
            os << " IN [" << e.lower << ", " << e.upper << "]";
        else
            os << " <= " << e.upper;
        os << ")";
        i = j;
    }
    return os;
}

template class PrecisionGetters<VarBoundIndicator, BatchScalarProxFun>;
template class BatchPrecisionGetters<VarBoundIndicator>;

std::unique_ptr<BlockGeometry> VarBoundIndicator::geometry(int n) const {
    auto g = std::make_unique<IntervalGeometry>(n);
    for (const BoundEntry& b : entries) {
        // One position outside the block gives up on the whole geometry instead of describing part
        // of it.
        if (b.index < 0 || b.index >= n) return unknownGeometry(n);
        const size_t e = static_cast<size_t>(b.index);
        // Presence is tested on the value as well as the flag, so an entry set by hand to an
        // absent-size bound adds no wall. A side that is not written keeps what IntervalGeometry
        // started with.
        if (b.hasLower && lowerBoundPresent(b.lower)) {
            g->lo[e] = b.lower;
            g->down[e] = geom::kInf;
        }
        if (b.hasUpper && upperBoundPresent(b.upper)) {
            g->hi[e] = b.upper;
            g->up[e] = geom::kInf;
        }
    }
    return g;
}

}  // namespace zq
