// Fixed variable elements: their removal from the objective (terms they
// settle become constants, separable terms shrink, other terms are wrapped
// with the fixed values pinned) and their substitution into the constraints.
#include <algorithm>
#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "prox/BasicPFun.h"
#include "prox/matrix/FixedPartVarProx.h"
#include "rawmodel/ConstraintSplit.h"
#include "rawmodel/RawModel.h"

namespace zq {

namespace {

bool allFixed(const std::vector<Var>& vars, const FixedIndexMap& indices) {
    for (const auto& v : vars) {
        const auto it = indices.find(v.memory());
        if (it == indices.end()) return false;
        // Walk the sorted set beside each range instead of a lookup per element.
        const std::set<int>& set = it->second;
        for (const auto& r : v.normalizedRanges()) {
            if (r.start >= r.end) continue;
            auto at = set.lower_bound(static_cast<int>(r.start));
            for (std::uint64_t i = r.start; i < r.end; ++i, ++at)
                if (at == set.end() || static_cast<std::uint64_t>(*at) != i) return false;
        }
    }
    return true;
}

// The fixed values of the Vars' elements in argument order; std::out_of_range
// when one is missing.
std::vector<double> fixedValuesOf(const std::vector<Var>& vars, const FixedValueMap& values) {
    std::vector<double> out;
    for (const auto& v : vars) {
        const auto& map = values.at(v.memory());
        for (const auto& r : v.normalizedRanges())
            for (std::uint64_t i = r.start; i < r.end; ++i) out.push_back(map.at(static_cast<int>(i)));
    }
    return out;
}

int elementCount(const Var& v) { return v.hasView() ? v.rows() * v.cols() : 0; }

// Two fixings of one element agree within a relative 1e-12: round-off between
// two derivations of one value is not a contradiction.
bool fixingsAgree(double a, double b) {
    return std::fabs(a - b) <= 1e-12 * std::max({1.0, std::fabs(a), std::fabs(b)});
}

}  // namespace

int RawModel::eliminateFixedElements(const FixedIndexMap& indices, const FixedValueMap& values) {
    // Terms settled entirely by the fixed values.
    {
        std::vector<ProxFunPtr> kept;
        kept.reserve(objTerms.size());
        for (auto& f : objTerms) {
            if (f && allFixed(f->vars, indices)) {
                const std::vector<double> x = fixedValuesOf(f->vars, values);
                objConstant += f->getDVecFun()(x.data());
            } else {
                kept.push_back(std::move(f));
            }
        }
        objTerms = std::move(kept);
    }
    // Separable terms with a fixed element shrink to their free elements.
    std::vector<std::shared_ptr<BasicPFun>> separable;
    {
        std::vector<ProxFunPtr> kept;
        kept.reserve(objTerms.size());
        for (auto& f : objTerms) {
            auto b = std::dynamic_pointer_cast<BasicPFun>(f);
            if (b && b->hasFixedElements(indices))
                separable.push_back(std::move(b));
            else
                kept.push_back(std::move(f));
        }
        objTerms = std::move(kept);
    }
    for (const auto& b : separable) {
        // The fixed part carries the term's weight, as the whole-term value
        // above does.
        objConstant += b->fixedPartValue(values);
        auto copy = std::static_pointer_cast<BasicPFun>(b->clone());
        if (!copy->dropFixedElements(values)) objTerms.push_back(std::move(copy));
    }
    objConstant += wrapFixedParts(values);
    return 0;
}

double RawModel::wrapFixedParts(const FixedValueMap& values) {
    for (auto& f : objTerms) {
        if (!f) continue;
        std::vector<FixedPartLayout::Fixing> pins;
        for (const auto& v : f->vars) {
            const auto it = values.find(v.memory());
            if (it == values.end()) continue;
            const RangeList ranges = v.normalizedRanges();
            for (const auto& [index, value] : it->second)
                if (index >= 0 && rangesContain(ranges, static_cast<std::uint64_t>(index)))
                    pins.emplace_back(Var(v.memory(), RangeList{IndexRange(index, index + 1)}, 1, 1), value);
        }
        if (pins.empty()) continue;
        if (const auto* w = dynamic_cast<const FixedPartVarProx*>(f.get())) {
            auto copy = std::static_pointer_cast<FixedPartVarProx>(w->clone());
            copy->setFixedEntries(pins);
            f = std::move(copy);
        } else if (isBatchScalar(f)) {
            f = std::make_shared<FixedPartVarBatchProx>(f, pins);
        } else {
            f = std::make_shared<FixedPartVarProx>(f, pins);
        }
    }
    double sum = 0.0;
    std::vector<ProxFunPtr> kept;
    kept.reserve(objTerms.size());
    for (auto& f : objTerms) {
        const bool empty =
            f && std::all_of(f->vars.begin(), f->vars.end(), [](const Var& v) { return elementCount(v) == 0; });
        if (empty) {
            const double none = 0.0;
            sum += f->getDVecFun()(&none);
        } else {
            kept.push_back(std::move(f));
        }
    }
    objTerms = std::move(kept);
    return sum;
}

int RawModel::propagateBounds(const FixedVarMap& fixed) {
    fixedVarValues.reserve(fixedVarValues.size() + fixed.size());
    for (const auto& [x, v] : fixed) {
        const auto [it, fresh] = fixedVarValues.try_emplace(x, v);
        if (fresh) continue;
        if (!fixingsAgree(it->second, v)) return 2;
        it->second = v;
    }
    // The fixings in (storage, index) order, so that every index set is
    // filled at its end rather than by scattered tree descents.
    struct Fixing {
        const Var* var;
        std::uint64_t key;
        int index;
        double value;
    };
    std::vector<Fixing> sorted;
    sorted.reserve(fixed.size());
    for (const auto& [x, v] : fixed)
        if (x.hasView()) sorted.push_back({&x, x.memory().keyWord(), static_cast<int>(x.view->firstIndex()), v});
    std::sort(sorted.begin(), sorted.end(), [](const Fixing& a, const Fixing& b) {
        return a.key != b.key ? a.key < b.key : a.index < b.index;
    });
    FixedValueMap values;
    FixedIndexMap indices;
    for (std::size_t i = 0; i < sorted.size();) {
        std::size_t j = i;
        while (j < sorted.size() && sorted[j].key == sorted[i].key) ++j;
        const Memory& m = sorted[i].var->memory();
        auto& valueMap = values.emplace_hint(values.end(), m, std::unordered_map<int, double>{})->second;
        auto& indexSet = indices.emplace_hint(indices.end(), m, std::set<int>{})->second;
        valueMap.reserve(j - i);
        for (std::size_t k = i; k < j; ++k) {
            valueMap[sorted[k].index] = sorted[k].value;
            indexSet.insert(indexSet.end(), sorted[k].index);
        }
        i = j;
    }
    eliminateFixedElements(indices, values);
    return substituteFixedInConstraints(indices, values);
}

namespace {

bool touchesFixed(const Constraint& c, const FixedIndexMap& indices) {
    for (const auto& t : c.body.terms)
        if (t.touchesIndices(indices)) return true;
    return false;
}

bool isScalarSum(const Constraint& c) { return c.rows() == 1 && c.cols() == 1 && c.body.isScalarTermSum(); }

}  // namespace

int RawModel::substituteFixedInConstraints(const FixedIndexMap& indices, const FixedValueMap& values) {
    auto needsSplit = [&](const Constraint& c) { return !isScalarSum(c) && touchesFixed(c, indices); };
    splitPickedConstraints(constraints, needsSplit);
    for (auto& c : constraints) {
        if (!touchesFixed(c, indices)) continue;
        c.substituteFixedValues(values);
        c.absorbRounding();
        if (c.boundsCrossed()) return 2;
    }
    return normalize();
}

}  // namespace zq
