// Whole-model operations: merging two models, stacking the single-variable
// constraints on one variable, substituting a split variable's parts by the
// whole, removing isolated constraints, two readiness tests, and the
// auxiliary operations (separable term by copy, solution completeness, the
// objective-plus-linear-map record).
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "rawmodel/ObjLAModelData.h"
#include "rawmodel/ZQSolution.h"
#include "expr/Value.h"
#include "matrix/ValueAlgebra.h"
#include "prox/BasicPFun.h"
#include "rawmodel/RawModel.h"
#include "rawmodel/UsedElements.h"
#include "util/SolveStatus.h"

namespace zq {

// Returns false only for incompatible senses, and that test comes before any change, so a refused
// merge leaves this model as it was. Infeasibility found by normalize() is not a refusal: the
// result is still true, and the caller learns of it only by passing a non-null infeasible.
bool RawModel::merge(const RawModel& other, bool* infeasible) {
    if (!senseCompatible(other)) return false;
    if (other.objSense != 2) objSense = other.objSense;
    objConstant += other.objConstant;
    // The pointers are copied, so both models hold the same term objects. The normalisation below
    // clones a separable term before changing its kind or shift, which keeps the other model's
    // objective intact.
    objTerms.insert(objTerms.end(), other.objTerms.begin(), other.objTerms.end());
    constraints.insert(constraints.end(), other.constraints.begin(), other.constraints.end());
    syncVarIndexMap();
    // Where both models give a storage a block index, the other model's index wins; the same holds
    // for the fixed values below.
    for (const auto& [m, i] : other.varIndexMap)
        if (varIndex(m) != i) setVarIndex(m, i);
    for (const auto& [x, v] : other.fixedVarValues) fixedVarValues[x] = v;
    const int status = normalize();
    if (infeasible) *infeasible = status == SOLVE_INFEASIBLE;
    return true;
}

// Only constraints whose single term is on exactly x are stacked. The others keep their relative
// order and come first in the result, followed by at most one stacked constraint per kind of bound
// and then the mixed ones.
void RawModel::rewriteConstraintsForVar(const Var& x) {
    std::vector<Constraint> single, rest;
    for (auto& c : constraints) {
        if (c.body.terms.size() == 1 && c.body.terms[0].x == x)
            single.push_back(std::move(c));
        else
            rest.push_back(std::move(c));
    }
    constraints = std::move(rest);
    if (single.size() <= 1) {
        for (auto& c : single) constraints.push_back(std::move(c));
        return;
    }
    // Grouping by kind keeps each stacked constraint uniform: equalities, upper bounds only, lower
    // bounds only, two-sided.
    std::vector<Constraint> groups[4];
    std::vector<Constraint> ungrouped;
    for (auto& c : single) {
        // The order of the tests matters: an equality with finite bounds would also pass
        // boundsFinite(), and a constraint unbounded on both sides is taken by the
        // lowerUnbounded() branch.
        if (c.isEquality())
            groups[0].push_back(std::move(c));
        else if (c.lowerUnbounded())
            groups[1].push_back(std::move(c));
        else if (c.upperUnbounded())
            groups[2].push_back(std::move(c));
        else if (c.boundsFinite())
            groups[3].push_back(std::move(c));
        else
            ungrouped.push_back(std::move(c));  // mixed bounds: kept as it is
    }
    for (auto& group : groups) {
        if (group.empty()) continue;
        std::vector<ValuePtr> lowers, coefs, uppers;
        // Bounds and coefficient are all brought to the constraint's r rows, so the three stacks
        // stay aligned row by row. Constraints of 2 and 3 rows on an x of 4 rows give a 5 by 4
        // coefficient with 5 lower and 5 upper bounds.
        for (const auto& c : group) {
            const int r = c.rows();
            lowers.push_back(tile(r, 1, c.lower));
            coefs.push_back(tile(r, x.rows(), c.coefficientOf(x)));
            uppers.push_back(tile(r, 1, c.upper));
        }
        ValuePtr coef = colBlock(coefs);
        std::vector<LinTerm> terms{makeLeftProductTerm(coef, x)};
        constraints.emplace_back(colBlock(lowers), std::move(terms), colBlock(uppers));
    }
    for (auto& c : ungrouped) constraints.push_back(std::move(c));
}

// Constraints have each part replaced by its row block of the whole, while linear separable
// objective terms on the parts are summed into one term. Other objective terms pass through
// unchanged. Parts that do not stack throw before anything is modified.
void RawModel::substituteVars(const std::vector<Var>& parts, const Var& whole) {
    if (parts.empty()) return;
    if (!stacksVertically(parts, whole))
        throw std::invalid_argument("RawModel::substituteVars: the parts do not stack into the whole variable");
    // Each part is the block of the whole's rows it stands for.
    std::vector<Var> blocks;
    // Offsets follow the order of the parts: parts of 2 and 3 rows become rows [0, 2) and [2, 5)
    // of the whole.
    int offset = 0;
    for (const auto& p : parts) {
        blocks.push_back(whole.rowSubMat(offset, offset + p.rows()));
        offset += p.rows();
    }
    for (auto& c : constraints)
        for (std::size_t k = 0; k < parts.size(); ++k) c.body.replaceVar(parts[k], blocks[k]);
    // Linear separable terms over the parts become one identity term on the
    // whole variable.
    const int n = whole.rows() * whole.cols();
    // Coefficients of the whole variable, column by column. Elements that no collected term covers
    // stay at zero.
    std::vector<double> g(static_cast<std::size_t>(std::max(n, 0)), 0.0);
    double constant = 0.0;
    bool any = false;
    std::vector<ProxFunPtr> kept;
    for (auto& f : objTerms) {
        auto* b = f ? f->asBasicPFun() : nullptr;
        std::size_t k = parts.size();
        if (b && b->isLinear())
            for (std::size_t i = 0; i < parts.size(); ++i)
                if (b->mainVar() == parts[i]) k = i;
        // k still equal to parts.size() means that no part matched or the term is not linear
        // separable.
        if (k == parts.size()) {
            kept.push_back(std::move(f));
            continue;
        }
        any = true;
        const std::vector<double> lc = b->linearCoefficients();
        // Row r of part k is row (its offset + r) of the whole, column by column.
        const Var& p = parts[k];
        // With parts of 2 and 3 rows, element r = 1, j = 1 of the second part is read at 1 + 1 * 3
        // = 4 and written at 2 + 1 + 1 * 5 = 8, because the column stride changes from the part's
        // rows to the whole's.
        int start = 0;
        for (std::size_t i = 0; i < k; ++i) start += parts[i].rows();
        for (int j = 0; j < p.cols(); ++j)
            for (int r = 0; r < p.rows(); ++r) {
                const std::size_t at = static_cast<std::size_t>(r + j * p.rows());
                // Adding rather than assigning lets several terms on one part accumulate. The
                // weight is folded in here because the terms share one new term; coefficients
                // beyond the end of lc count as zero.
                if (at < lc.size()) g[static_cast<std::size_t>(start + r + j * whole.rows())] += b->weight * lc[at];
            }
        constant += b->weight * b->constantPart();
    }
    objTerms = std::move(kept);
    if (!any) return;
    // If everything cancels exactly, no new term is added. A NaN compares unequal to zero and so
    // keeps the term.
    bool zero = constant == 0.0;
    for (double v : g) zero = zero && v == 0.0;
    if (zero) return;
    // A constant of 6 over 3 elements gives the shift -2, and each element then contributes 2.
    auto f = std::make_shared<BasicPFun>(4, std::make_shared<OneColMatrixValue>(g), whole);
    // The shift enters every element: spread the constant over them.
    if (constant != 0.0 && n > 0) f->setShift(-constant / n);
    objTerms.push_back(f);
}

// Drops each constraint whose only variable shares no element with the objective or with another
// constraint. Ownership is worked out once from the full constraint list, so a removal does not
// make further constraints isolated within the same call.
void RawModel::removeIsolatedVarConstraints() {
    UsedElements objective;
    for (const auto& f : objTerms)
        if (f)
            for (const auto& v : f->vars) objective.add(v);
    objective.finish();
    // Per storage, the elements split into segments, each with the one
    // constraint that uses it or kShared when two or more do; built by one
    // sweep over the sorted range ends, so a storage that thousands of
    // constraints share costs a binary search per question, not a scan.
    constexpr std::size_t kShared = static_cast<std::size_t>(-1);
    struct Segment {
        std::uint64_t start, end;
        std::size_t owner;
    };
    struct Event {
        std::uint64_t at;
        bool opens;
        std::size_t owner;
    };
    // The one constraint of each storage, or kShared; only shared storages
    // need segments.
    std::unordered_map<std::uint64_t, std::size_t> soleOwner;
    soleOwner.reserve(constraints.size());
    for (std::size_t k = 0; k < constraints.size(); ++k)
        for (const auto& t : constraints[k].body.terms) {
            if (!t.x.hasView()) continue;
            const auto [it, fresh] = soleOwner.try_emplace(t.x.memory().keyWord(), k);
            // Several terms of one constraint on the same storage do not make it shared; only a
            // different constraint index does.
            if (!fresh && it->second != k) it->second = kShared;
        }
    std::unordered_map<std::uint64_t, std::vector<Event>> events;
    for (std::size_t k = 0; k < constraints.size(); ++k)
        for (const auto& t : constraints[k].body.terms) {
            if (!t.x.hasView()) continue;
            const std::uint64_t key = t.x.memory().keyWord();
            // The first pass entered every key met here, so at() finds it. A storage with one
            // owner is answered from soleOwner alone.
            if (soleOwner.at(key) != kShared) continue;
            auto& list = events[key];
            for (const IndexRange& r : t.x.normalizedRanges()) {
                // An empty range would open and close at the same point, where the sort fixes no
                // order, and a close handled first would upset the count in active.
                if (r.start >= r.end) continue;
                list.push_back({r.start, true, k});
                list.push_back({r.end, false, k});
            }
        }
    std::unordered_map<std::uint64_t, std::vector<Segment>> segments;
    segments.reserve(events.size());
    for (auto& [key, list] : events) {
        // Sorting by position alone is enough, since all events at one point are applied before a
        // segment is formed.
        std::sort(list.begin(), list.end(), [](const Event& a, const Event& b) { return a.at < b.at; });
        std::vector<Segment>& out = segments[key];
        // Ranges are counted per owner because one constraint may cover an element through several
        // terms; it stays active until its last open range closes.
        std::unordered_map<std::size_t, int> active;  // owner -> open ranges
        for (std::size_t i = 0; i < list.size();) {
            const std::uint64_t at = list[i].at;
            for (; i < list.size() && list[i].at == at; ++i) {
                if (list[i].opens) {
                    ++active[list[i].owner];
                } else if (--active[list[i].owner] == 0) {
                    active.erase(list[i].owner);
                }
            }
            // At the last point every range is closed, and the test on i also guards the read of
            // list[i] below.
            if (active.empty() || i == list.size()) continue;
            const std::size_t owner = active.size() == 1 ? active.begin()->first : kShared;
            // If constraint 0 uses [0, 4) and constraint 1 uses [2, 6), the segments are [0, 2)
            // owned by 0, [2, 4) shared and [4, 6) owned by 1.
            out.push_back({at, list[i].at, owner});
        }
    }
    events.clear();
    // No other constraint uses an element of x.
    auto touchedOnlyBy = [&](const Var& x, std::size_t k) {
        if (!x.hasView()) return true;
        const std::uint64_t key = x.memory().keyWord();
        const auto sole = soleOwner.find(key);
        if (sole == soleOwner.end()) return true;
        if (sole->second != kShared) return sole->second == k;
        const auto it = segments.find(key);
        if (it == segments.end()) return true;
        const std::vector<Segment>& list = it->second;
        for (const IndexRange& r : x.normalizedRanges()) {
            // The segments are disjoint and ascending, so their ends are sorted too, and the
            // search finds the first one ending after r.start. With ends 2, 4 and 6, a start of 4
            // leads to the segment [4, 6).
            auto at = std::upper_bound(list.begin(), list.end(), r.start,
                                       [](std::uint64_t v, const Segment& g) { return v < g.end; });
            // kShared equals no constraint index, so a shared segment fails the owner test for
            // every k.
            for (; at != list.end() && at->start < r.end; ++at)
                if (at->owner != k) return false;
        }
        return true;
    };
    std::vector<Constraint> kept;
    kept.reserve(constraints.size());
    // Moving constraints out during this loop is harmless to later answers, as touchedOnlyBy reads
    // only soleOwner and segments.
    for (std::size_t k = 0; k < constraints.size(); ++k) {
        const auto vars = constraints[k].body.vars();
        const bool isolated = vars.size() == 1 && !objective.intersects(vars[0]) && touchedOnlyBy(vars[0], k);
        if (!isolated) kept.push_back(std::move(constraints[k]));
    }
    constraints = std::move(kept);
}

// An empty model counts as ready. Otherwise the structural tests run first, then every variable
// must have a block index before the blocks are compared.
bool RawModel::isTwoBlockReady() const {
    if (objTerms.empty() && constraints.empty()) return true;
    if (!hasContinuousVarIds() || !objectiveVarsDisjoint() || !allConstraintVarsInObjective() ||
        !allConstraintsEqualities())
        return false;
    for (const auto& v : collectVars())
        if (!hasVarIndex(v.memory())) return false;
    // Distinct block indices are counted, not variables: three storages with indices 0, 0 and 1
    // give the required two.
    std::set<int> values;
    for (const auto& [m, i] : varIndexMap) values.insert(i);
    if (values.size() != 2) return false;
    for (const auto& f : objTerms) {
        if (!f || f->vars.empty()) continue;
        const Var& first = f->vars[0];
        if (!hasVarIndex(first.memory())) return false;
        // All variables of one objective term must lie in the same block, so that the term belongs
        // to one side.
        for (const auto& v : f->vars)
            if (!hasVarIndex(v.memory()) || varIndex(v) != varIndex(first)) return false;
    }
    for (const auto& c : constraints) {
        std::set<Var> vars;
        c.collectVars(vars);
        if (vars.size() > 2) return false;
        if (vars.size() == 2 && varIndex(*vars.begin()) != varIndex(*vars.rbegin())) return false;
    }
    return true;
}

// Detects a Var used by two different terms. A term's own variables are inserted only after its
// check, so a repeat inside one term does not count.
bool RawModel::objectiveVarsDistinct() const {
    std::unordered_set<Var> earlier;
    for (const auto& f : objTerms) {
        if (!f) continue;
        for (const auto& v : f->vars)
            if (earlier.count(v)) return false;
        earlier.insert(f->vars.begin(), f->vars.end());
    }
    return true;
}

// ---- auxiliary operations ------------------------------------------------------------

bool RawModel::addProximalFunction(const BasicPFun& f) {
    // The model gets its own heap copy through the shared-pointer overload, so f need not outlive
    // the call.
    return addProximalFunction(std::make_shared<BasicPFun>(f));
}

// Storages of size 1 are looked up among the scalar values, all others among the vector values. A
// vector longer than the storage is accepted, a shorter one is not.
bool RawModel::solutionCoversVars(const ZQSolution& s) const {
    for (const auto& m : collectVarMemories()) {
        if (m.size == 1) {
            if (s.scalarValues.count(m) == 0) return false;
        } else {
            const auto it = s.vectorValues.find(m);
            if (it == s.vectorValues.end() || static_cast<std::int64_t>(it->second.size()) < m.size) return false;
        }
    }
    return true;
}

// Splits the objective by block index into f and g and gives each constraint one row: equalities
// go to A, B and w, all others to C, D, l and u. Only element (0, 0) of a bound is read, so
// constraints are expected to be scalar.
ObjLAModelData RawModel::toObjLAModelData() const {
    ObjLAModelData d;
    for (const auto& f : objTerms) (blockIndexOfTerm(f) == 1 ? d.g : d.f).push_back(f);
    struct Triplets {
        std::vector<int> rows, cols;
        std::vector<double> values;
    } a, b, c, e;
    auto add = [&](const Constraint& k, Triplets& first, Triplets& second, int row) {
        for (const auto& t : k.body.terms) {
            const Memory& m = t.x.memory();
            if (!t.x.hasView()) throw std::out_of_range("RawModel::toObjLAModelData: a constraint term without a variable");
            // The variable's block picks the matrix of the pair; at() throws std::out_of_range for
            // a storage without a block index.
            Triplets& into = varIndexMap.at(m) == 1 ? second : first;
            into.rows.push_back(row);
            into.cols.push_back(static_cast<int>(m.keyIndex()));
            into.values.push_back(t.constantValue());
        }
    };
    constexpr double inf = std::numeric_limits<double>::infinity();
    for (const auto& k : constraints) {
        if (k.isEquality()) {
            // The row number is the size of w before the push, which ties matrix row i to w[i].
            // Equality and inequality rows are numbered separately: an equality, a range and
            // another equality get rows 0, 0 and 1.
            add(k, a, b, static_cast<int>(d.w.size()));
            d.w.push_back(Constraint::boundAt(*k.upper, 0, 0));
            continue;
        }
        add(k, c, e, static_cast<int>(d.l.size()));
        // An unbounded side is written as an explicit infinity, so l and u grow together and keep
        // one entry per row.
        if (k.upperUnbounded()) {
            d.l.push_back(Constraint::boundAt(*k.lower, 0, 0));
            d.u.push_back(inf);
        } else if (k.lowerUnbounded()) {
            d.l.push_back(-inf);
            d.u.push_back(Constraint::boundAt(*k.upper, 0, 0));
        } else {
            d.l.push_back(Constraint::boundAt(*k.lower, 0, 0));
            d.u.push_back(Constraint::boundAt(*k.upper, 0, 0));
        }
    }
    const int cols = static_cast<int>(d.f.size());
    auto build = [&](const Triplets& t, int rows, std::shared_ptr<Matrix>& into) {
        // A matrix without entries is left unset, so users of the record must test the pointer
        // first.
        if (!t.rows.empty()) into = std::make_shared<Matrix>(rows, cols, t.rows, t.cols, t.values);
    };
    // Built only after the constraint loop, when the row counts are final. A and B share the
    // length of w, C and D that of l, even if one of a pair has no entry in some rows.
    build(a, static_cast<int>(d.w.size()), d.A);
    build(b, static_cast<int>(d.w.size()), d.B);
    build(c, static_cast<int>(d.l.size()), d.C);
    build(e, static_cast<int>(d.l.size()), d.D);
    return d;
}

}  // namespace zq
