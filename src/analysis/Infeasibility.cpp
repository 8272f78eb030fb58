// Proofs that no point meets the constraints: non-numbers among the
// constants, constraints the interval evaluation proves false, negative
// radii, simple bounds and fixings against the variable bounds and against
// each other, and crossed bounds. Sets `infeasible`, never clears it.
#include <cmath>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "analysis/ASTProblem.h"
#include "vars/FunctionNames.h"
#include "matrix/ValueRange.h"
#include "vars/Var.h"

namespace zq {

namespace {

constexpr double kTol = 1e-30;

// Fixings of one element to values that differ by rounding only (0.3 and
// 0.9 / 3) are one fixing.
double fixTolerance(double x) { return (std::fabs(x) + 1.0) * 1e-9; }

bool containsNaN(const ENode* n) {
    if (!n) return false;
    std::set<const ENode*> all;
    n->collectNodes(all);
    for (const ENode* c : all) {
        if (c->isScalarConstant() && std::isnan(c->getDouble())) return true;
        if (c->isDenseTensor() && c->hasNaN()) return true;
    }
    return false;
}

bool hasNegativeRadius(const ENode* n) {
    if (!n) return false;
    if ((n->isFun(USER_INDICATOR_NORM) || n->isFun(USER_INDICATOR_SOC)) && n->children.size() > 1) {
        const ENode* r = n->children[1];
        if (r->isScalarConstant() && r->getDouble() < -kTol) return true;
    }
    for (const ENode* c : n->children)
        if (hasNegativeRadius(c)) return true;
    return false;
}

// The single storage element a view covers, if it covers exactly one.
bool singleElement(const Var& v, long& element) {
    std::vector<long> idx = v.flatIndices();
    if (idx.size() != 1) return false;
    element = idx[0];
    return true;
}

}  // namespace

void ASTProblem::checkInfeas() {
    auto stop = [this]() { infeasible = true; };
    if (containsNaN(objective)) return stop();
    for (const ENode* c : constraints)
        if (containsNaN(c)) return stop();

    // A constraint the interval evaluation proves false somewhere. The
    // evaluation encloses, so an empty predicate is a proof for any shape
    // (0 .* x >= 1 in one entry of a vector constraint included).
    for (const ENode* c : constraints) {
        if (!c->isOperator()) continue;
        if (rangeOf(c, false).isEmpty()) {
            infeasible = true;
            break;
        }
    }

    for (const ENode* c : constraints)
        if (hasNegativeRadius(c)) return stop();
    if (hasNegativeRadius(objective)) return stop();

    // Simple bounds and fixings of one element against its bounds.
    for (const ENode* c : constraints) {
        bool bound = c->isSimpleBound(), fix = !bound && c->isSimpleEquality();
        if (!bound && !fix) continue;
        SimpleBound b = bound ? c->boundOf() : c->fixOf();
        long e = 0;
        if (b.coefs.size() != 1 || b.values.size() != 1 || std::fabs(b.coefs[0]) <= kTol || !singleElement(b.var, e))
            continue;
        const Memory& m = b.var.memory();
        double v = b.values[0] / b.coefs[0];
        double lo = lowerBound(m, static_cast<int>(e)), hi = upperBound(m, static_cast<int>(e));
        if (bound) {
            if (b.coefs[0] > 0 && v > hi + kTol) return stop();
            if (b.coefs[0] <= 0 && v < lo - kTol) return stop();
        } else if (v < lo - fixTolerance(lo) || v > hi + fixTolerance(hi)) {
            return stop();
        }
    }

    // Fixings that contradict each other.
    std::map<std::pair<Memory, long>, std::vector<double>> fixings;
    struct VectorFix {
        std::vector<double> coefs;
        double value;
        Var var;
    };
    std::vector<VectorFix> vectorFixes;
    for (const ENode* c : constraints) {
        if (!c->isSimpleEquality()) continue;
        SimpleBound b = c->fixOf();
        long e = 0;
        if (b.coefs.size() == 1 && b.values.size() == 1 && std::fabs(b.coefs[0]) > kTol && singleElement(b.var, e)) {
            double x = b.values[0] / b.coefs[0];
            auto& list = fixings[{b.var.memory(), e}];
            for (double y : list)
                if (std::fabs(x - y) > fixTolerance(x)) return stop();
            list.push_back(x);
        } else if (b.coefs.size() > 1) {
            vectorFixes.push_back({b.coefs, b.values.empty() ? 0.0 : b.values[0], b.var});
        }
    }

    // Fixings against the fixed values of one-element storages.
    std::map<std::pair<Memory, long>, double> fixed;
    for (const auto& [key, list] : fixings) fixed[key] = list.front();
    for (const auto& [m, vb] : varBounds)
        if (vb.lower.size() == 1 && std::fabs(vb.lower[0] - vb.upper[0]) < kTol)
            fixed[{m, 0}] = (vb.lower[0] + vb.upper[0]) * 0.5;
    if (!fixed.empty()) {
        for (const ENode* c : constraints) {
            if (!c->isSimpleEquality()) continue;
            SimpleBound b = c->fixOf();
            long e = 0;
            if (b.coefs.size() != 1 || !singleElement(b.var, e)) continue;
            auto it = fixed.find({b.var.memory(), e});
            if (it == fixed.end()) continue;
            double first = b.values.empty() ? 0.0 : b.values[0];
            double d = b.coefs[0] * it->second - first;
            if (std::fabs(d) > fixTolerance(first)) return stop();
        }
    }

    // Parallel fixings of one view: a .* x == u and (r a) .* x == w need w = r u.
    for (std::size_t i = 0; i < vectorFixes.size(); ++i)
        for (std::size_t j = i + 1; j < vectorFixes.size(); ++j) {
            const VectorFix& a = vectorFixes[i];
            const VectorFix& b = vectorFixes[j];
            if (!(a.var == b.var) || a.coefs.size() != b.coefs.size() || a.coefs.empty()) continue;
            bool match = true, haveRatio = false;
            double r = 0.0;
            for (std::size_t k = 0; k < a.coefs.size() && match; ++k) {
                bool az = std::fabs(a.coefs[k]) < kTol, bz = std::fabs(b.coefs[k]) < kTol;
                if (az != bz) match = false;
                if (az || !match) continue;
                double rk = b.coefs[k] / a.coefs[k];
                if (!haveRatio) {
                    r = rk;
                    haveRatio = true;
                } else if (std::fabs(rk - r) > (std::fabs(r) + 1) * 1e-10) {
                    match = false;
                }
            }
            if (!match || !haveRatio) continue;
            double expected = r * a.value;
            if (std::fabs(b.value - expected) > fixTolerance(expected)) return stop();
        }

    for (const auto& [m, vb] : varBounds)
        for (std::size_t l = 0; l < vb.lower.size(); ++l)
            if (vb.lower[l] > vb.upper[l] + kTol) return stop();
}

}  // namespace zq
