// Normalisation of the raw model: a constraint phase (de-duplicated variable
// equalities, normalised constraints, infeasibility by bounds, left-product
// form, no vacuous constraint, a fixed order) and an objective phase
// (constants of separable terms moved into the objective constant, one zero
// term per otherwise unused variable, one PSD projection per matrix variable
// whose domain no other term restricts).
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "prox/BasicPFun.h"
#include "prox/matrix/SpectralFunctions.h"
#include "rawmodel/RawModel.h"
#include "rawmodel/VarOrder.h"
#include "util/SolveStatus.h"

namespace zq {

namespace {

// The two-ended partition: the elements for which pred holds come first.
// Returns the partition point.
template <class T, class Pred>
std::size_t twoEndedPartition(std::vector<T>& v, Pred pred) {
    std::size_t i = 0, j = v.size();
    while (true) {
        while (i < j && pred(v[i])) ++i;
        while (i < j && !pred(v[j - 1])) --j;
        if (i >= j) return i;
        std::swap(v[i], v[j - 1]);
        ++i;
        --j;
    }
}

bool isScalarConstraint(const Constraint& c) { return c.rows() == 1 && c.cols() == 1 && c.body.isScalarTermSum(); }

int orderKey(const Constraint& c) {
    return (isScalarConstraint(c) ? -100 : 0) - (c.body.terms.size() <= 1 ? 1 : 0);
}

// ---- variable equality records ----

struct Entry {
    ID memory;  // the storage key: Memory order is key order
    std::uint64_t index;
    double coef;
};

bool entryLess(const Entry& a, const Entry& b) {
    if (a.memory != b.memory) return a.memory < b.memory;
    if (a.index != b.index) return a.index < b.index;
    return a.coef < b.coef;
}

bool entryEqual(const Entry& a, const Entry& b) {
    return a.memory == b.memory && a.index == b.index && a.coef == b.coef;
}

std::uint64_t firstIndex(const Var& x) {
    const RangeList r = x.normalizedRanges();
    return r.empty() ? 0 : r.front().start;
}

// A term whose whole coefficient is its number: nothing else to lose when two
// such equalities are taken for one.
bool plainTerm(const LinTerm& t) { return !t.left && !t.right && std::isfinite(t.coef); }

template <class Rec, class Less, class Equal>
bool sortUnique(std::vector<Rec>& recs, Less less, Equal equal) {
    std::sort(recs.begin(), recs.end(), [&](const Rec& a, const Rec& b) {
        if (less(a, b)) return true;
        if (less(b, a)) return false;
        return a.pos < b.pos;  // the first of a run is the earliest constraint
    });
    const std::size_t before = recs.size();
    recs.erase(std::unique(recs.begin(), recs.end(), equal), recs.end());
    return recs.size() != before;
}

BasicPFun* separable(const ProxFunPtr& f) { return f ? f->asBasicPFun() : nullptr; }
bool isSeparable(const ProxFunPtr& f) { return separable(f) != nullptr; }

bool overOneScalar(const ProxFunPtr& f) { return f->vars.size() == 1 && f->vars[0].isScalar(); }

bool separableZero(const ProxFunPtr& f) {
    const BasicPFun* b = separable(f);
    return b && b->isZero();
}

std::shared_ptr<BasicPFun> cloneOf(const BasicPFun& b) {
    return std::static_pointer_cast<BasicPFun>(b.clone());
}

const Var& firstVar(const ProxFunPtr& f) {
    static const Var none;
    return f->vars.empty() ? none : f->vars[0];
}

// Sorts [0, p) by main variable, marks every zero separable term that repeats
// its predecessor's Var, erases the marked ones and replaces each remaining
// zero separable term by a fresh zero term on its first Var.
template <class Same>
void collapseZeroRuns(std::vector<ProxFunPtr>& terms, std::size_t p, Same same) {
    {
        std::vector<std::pair<VarOrderKey, std::size_t>> keys;
        keys.reserve(p);
        for (std::size_t i = 0; i < p; ++i) keys.emplace_back(VarOrderKey(firstVar(terms[i])), i);
        std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<ProxFunPtr> sorted;
        sorted.reserve(p);
        for (const auto& k : keys) sorted.push_back(std::move(terms[k.second]));
        std::move(sorted.begin(), sorted.end(), terms.begin());
    }
    const std::size_t n = terms.size();
    std::vector<char> zero(n);
    for (std::size_t i = 0; i < n; ++i) {
        terms[i]->mark = 0;
        zero[i] = separableZero(terms[i]);
    }
    std::size_t kept = 0;
    for (std::size_t r = 1; r < n; ++r) {
        if (zero[kept] && zero[r] && same(terms[kept], terms[r]) && firstVar(terms[kept]) == firstVar(terms[r]))
            terms[r]->mark = -1;
        else
            kept = r;
    }
    std::size_t out = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (terms[i]->mark == -1) continue;
        if (zero[i]) terms[i] = std::make_shared<BasicPFun>(PFUN_ZERO, firstVar(terms[i]));
        if (out != i) terms[out] = std::move(terms[i]);
        ++out;
    }
    terms.resize(out);
}

}  // namespace

// ---- entry points ----------------------------------------------------------------

int RawModel::normalize() {
    const int r = normalizeConstraints();
    if (r != 0) return r;
    return normalizeObjective();
}

int RawModel::normalizeObjective() {
    normalizeScalarVarTerms();
    normalizeSeparableTerms();
    removeRedundantZeroTerms();
    normalizePSDTerms();
    return 0;
}

// ---- constraint phase ----------------------------------------------------------------

int RawModel::normalizeConstraints() {
    dedupVarEqualities();
    // A constraint crossed at any element, or one without terms whose bounds
    // exclude its constant, cannot hold.
    for (auto& c : constraints) {
        c.normalize();
        c.absorbRounding();
        if (c.boundsCrossed()) return SOLVE_INFEASIBLE;
    }
    const std::size_t p = twoEndedPartition(constraints, [](const Constraint& c) { return allTermsLeftProduct(c.body); });
    if (p < constraints.size()) {
        std::vector<Constraint> rest(std::make_move_iterator(constraints.begin() + static_cast<std::ptrdiff_t>(p)),
                                     std::make_move_iterator(constraints.end()));
        constraints.erase(constraints.begin() + static_cast<std::ptrdiff_t>(p), constraints.end());
        // A body in neither product form is refused there, never dropped.
        for (const auto& c : rest)
            for (auto& f : c.toMatrixProductForm()) constraints.push_back(std::move(f));
    }
    constraints.erase(std::remove_if(constraints.begin(), constraints.end(),
                                     [](const Constraint& c) { return c.isRedundant(); }),
                      constraints.end());
    if (!constraints.empty()) {
        std::vector<std::pair<int, std::size_t>> keys(constraints.size());
        for (std::size_t i = 0; i < constraints.size(); ++i) keys[i] = {orderKey(constraints[i]), i};
        std::stable_sort(keys.begin(), keys.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<Constraint> sorted;
        sorted.reserve(constraints.size());
        for (const auto& k : keys) sorted.push_back(std::move(constraints[k.second]));
        constraints = std::move(sorted);
    }
    return 0;
}

void RawModel::dedupVarEqualities() {
    if (constraints.empty()) return;
    const std::size_t p = twoEndedPartition(constraints, [](const Constraint& c) { return !c.isVarEquality(); });
    struct Single {
        ID memory;
        std::uint64_t index;
        std::size_t pos;
    };
    struct Pair {
        Entry e[2];
        std::size_t pos;
    };
    std::vector<Single> singles;
    std::vector<Pair> pairs;
    std::vector<std::size_t> others;  // equalities no record stands for
    for (std::size_t i = p; i < constraints.size(); ++i) {
        const auto& terms = constraints[i].body.terms;
        // A zero coefficient makes a one-term equality vacuous, not x == 0,
        // so it is never taken for another one.
        if (terms.size() == 1 && plainTerm(terms[0]) && terms[0].coef != 0.0) {
            singles.push_back({terms[0].x.memory().key, firstIndex(terms[0].x), i});
        } else if (terms.size() == 2 && plainTerm(terms[0]) && plainTerm(terms[1])) {
            Pair r{{{terms[0].x.memory().key, firstIndex(terms[0].x), terms[0].coef},
                    {terms[1].x.memory().key, firstIndex(terms[1].x), terms[1].coef}},
                   i};
            if (entryLess(r.e[1], r.e[0])) std::swap(r.e[0], r.e[1]);
            pairs.push_back(r);
        } else {
            others.push_back(i);
        }
    }
    bool removed = sortUnique(
        singles,
        [](const Single& a, const Single& b) {
            return a.memory != b.memory ? a.memory < b.memory : a.index < b.index;
        },
        [](const Single& a, const Single& b) { return a.memory == b.memory && a.index == b.index; });
    if (pairs.size() >= 2)
        removed |= sortUnique(
            pairs,
            [](const Pair& a, const Pair& b) {
                for (int k = 0; k < 2; ++k) {
                    if (entryLess(a.e[k], b.e[k])) return true;
                    if (entryLess(b.e[k], a.e[k])) return false;
                }
                return false;
            },
            [](const Pair& a, const Pair& b) { return entryEqual(a.e[0], b.e[0]) && entryEqual(a.e[1], b.e[1]); });
    if (!removed) return;
    // The first constraint of each run stands for the run as it was written,
    // so factors and coefficients survive.
    std::vector<Constraint> tail;
    tail.reserve(singles.size() + pairs.size() + others.size());
    for (const auto& r : singles) tail.push_back(std::move(constraints[r.pos]));
    for (const auto& r : pairs) tail.push_back(std::move(constraints[r.pos]));
    for (const auto i : others) tail.push_back(std::move(constraints[i]));
    constraints.erase(constraints.begin() + static_cast<std::ptrdiff_t>(p), constraints.end());
    for (auto& c : tail) constraints.push_back(std::move(c));
}

// ---- objective phase -------------------------------------------------------------------

int RawModel::normalizeScalarVarTerms() {
    const std::size_t p = twoEndedPartition(objTerms, overOneScalar);
    for (std::size_t i = 0; i < p; ++i) {
        const BasicPFun* b = separable(objTerms[i]);
        if (!b) continue;
        if (!b->c) {
            auto z = cloneOf(*b);
            z->kind = PFUN_ZERO;
            objTerms[i] = z;
        } else if (!b->a) {
            // Constant in x: its value (at any x) joins the objective constant.
            const double shift = b->b ? b->b->get(0, 0) : 0.0;
            objConstant += b->weight * b->c->get(0, 0) * basicPFunValue(b->kind, -shift);
            auto z = cloneOf(*b);
            z->kind = PFUN_ZERO;
            objTerms[i] = z;
        }
    }
    collapseZeroRuns(objTerms, p, [](const ProxFunPtr& a, const ProxFunPtr& b) {
        return overOneScalar(a) && overOneScalar(b);
    });
    return 0;
}

int RawModel::normalizeSeparableTerms() {
    const std::size_t p = twoEndedPartition(objTerms, isSeparable);
    for (std::size_t i = 0; i < p; ++i) {
        const BasicPFun* b = separable(objTerms[i]);
        if (!b->c || b->c->isZero()) {
            auto z = cloneOf(*b);
            z->kind = PFUN_ZERO;
            objTerms[i] = z;
            b = z.get();
        }
        // The weight is already in the linear constant.
        const double lc = b->linearConstant();
        if (lc != 0.0 || std::isnan(lc)) {
            auto s = cloneOf(*b);
            objConstant += lc;
            s->clearShift();
            objTerms[i] = s;
        }
    }
    collapseZeroRuns(objTerms, p, [](const ProxFunPtr&, const ProxFunPtr&) { return true; });
    return 0;
}

void RawModel::removeRedundantZeroTerms() {
    std::vector<char> zero(objTerms.size());
    std::vector<VarOrderKey> used;
    for (std::size_t i = 0; i < objTerms.size(); ++i) {
        const auto& f = objTerms[i];
        zero[i] = separableZero(f);
        if (separable(f)) {
            if (!zero[i]) used.emplace_back(firstVar(f));
        } else {
            for (const auto& v : f->vars) used.emplace_back(v);
        }
    }
    std::sort(used.begin(), used.end());
    auto isUsed = [&](const Var& v) {
        const VarOrderKey k(v);
        const auto it = std::lower_bound(used.begin(), used.end(), k);
        return it != used.end() && !(k < *it);
    };
    // Zero terms on a Var that another term uses go; of the others, the
    // first on each Var stays.
    std::set<VarOrderKey> seen;
    std::size_t out = 0;
    for (std::size_t i = 0; i < objTerms.size(); ++i) {
        if (zero[i] && (isUsed(firstVar(objTerms[i])) || !seen.insert(VarOrderKey(firstVar(objTerms[i]))).second))
            continue;
        if (out != i) objTerms[out] = std::move(objTerms[i]);
        ++out;
    }
    objTerms.resize(out);
}

void RawModel::normalizePSDTerms() {
    std::map<Var, int> counts;
    for (const auto& f : objTerms)
        if (domainImpliesPSD(f.get()) && !f->vars.empty()) ++counts[f->vars[0]];
    if (counts.empty()) return;
    objTerms.erase(std::remove_if(objTerms.begin(), objTerms.end(),
                                  [&](const ProxFunPtr& f) {
                                      if (!isPSDProjection(f.get()) || f->vars.size() != 1) return false;
                                      const auto it = counts.find(f->vars[0]);
                                      return it != counts.end() && it->second > 1 && it->first == f->vars[0];
                                  }),
                   objTerms.end());
    std::set<Var> restricted;
    for (const auto& f : objTerms)
        if (domainImpliesPSD(f.get()) && !f->vars.empty()) restricted.insert(f->vars[0]);
    for (const auto& [v, n] : counts) {
        const auto it = restricted.find(v);
        if (it == restricted.end() || !(*it == v)) objTerms.push_back(std::make_shared<ProjectionToSM>(true, v));
    }
}

}  // namespace zq
