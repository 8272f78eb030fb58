// Unboundedness and presolve decisions. Both decide only what they can
// prove: unbounded only for a linear or quadratic objective that falls
// without end along an element that no bound and no constraint limits; presolved only at a finite point
// that meets every constraint, whose bounds are then narrowed to it (the
// front end reports each variable's lower bounds).
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <vector>

#include "analysis/ASTProblem.h"
#include "vars/FunctionNames.h"
#include "matrix/ValueRange.h"
#include "util/FunctionKinds.h"

namespace zq {

namespace {

constexpr double kAbsent = 1e30;
constexpr std::size_t kMaxProbes = 256;
constexpr double kProbeWork = 4e6;

using Point = std::map<Memory, std::vector<double>>;

bool holdsIndicator(const ENode* n, int depth) {
    if (!n || depth > 100) return false;
    if (n->isFunction())
        if (const FunKindRecord* r = findFunKind(n->funType); r && r->setIndicator) return true;
    for (const ENode* c : n->children)
        if (holdsIndicator(c, depth + 1)) return true;
    return false;
}

// A finite point inside every element's bounds: the lower bound, else the
// upper bound, else 0.
Point defaultPoint(const std::map<Memory, VarBounds>& bounds) {
    Point p;
    for (const auto& [m, b] : bounds) {
        std::vector<double>& v = p[m];
        v.resize(b.lower.size());
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = b.lower[i] > -kAbsent ? b.lower[i] : (b.upper[i] < kAbsent ? b.upper[i] : 0.0);
    }
    return p;
}

bool insideBounds(const std::map<Memory, VarBounds>& bounds, const Point& p) {
    for (const auto& [m, b] : bounds) {
        const std::vector<double>& v = p.at(m);
        for (std::size_t i = 0; i < v.size(); ++i)
            if (!std::isfinite(v[i]) || v[i] < b.lower[i] || v[i] > b.upper[i]) return false;
    }
    return true;
}

// The degree of n as a polynomial in the variables' entries, when its
// structure alone shows it to be at most 2; -1 otherwise.
int polynomialDegree(const ENode* n, int depth = 0) {
    if (!n || depth > 200) return -1;
    if (n->isConstant()) return 0;
    if (n->isAffine()) return 1;
    const auto& ch = n->children;
    auto degreeOf = [depth](const ENode* c) { return polynomialDegree(c, depth + 1); };
    auto squareOf = [&](const ENode* c) {
        const int d = degreeOf(c);
        return d >= 0 && d <= 1 ? 2 * d : -1;
    };
    if (n->kind == Function) {
        // square(a) and gquad(a) = a'a
        if ((n->isFun(USER_SQUARE) || n->isFun(USER_GQUAD)) && ch.size() == 1) return squareOf(ch[0]);
        if (n->isFun(USER_POWER) && ch.size() == 2 && ch[1] && ch[1]->isScalarConstant() &&
            ch[1]->getDouble() == 2.0)
            return squareOf(ch[0]);
        if ((n->isFun(USER_SUM_FOR) || n->isFun(USER_TRACE)) && ch.size() == 1) return degreeOf(ch[0]);
        return -1;
    }
    if (n->kind != Operator || ch.empty()) return -1;
    switch (n->op) {
    case Group:
    case Negate:
    case Transpose:
    case Index:
    case Reshape:
    case SumElements:
        return degreeOf(ch[0]);
    case Divide:
        return ch.size() == 2 && ch[1] && ch[1]->isScalarConstant() ? degreeOf(ch[0]) : -1;
    case Add:
    case Subtract:
    case Sum: {
        int d = 0;
        for (const ENode* c : ch) {
            const int e = degreeOf(c);
            if (e < 0) return -1;
            d = std::max(d, e);
        }
        return d;
    }
    case ElemProduct:
    case DotProduct:
    case MatProduct: {
        int d = 0;
        for (const ENode* c : ch) {
            const int e = degreeOf(c);
            if (e < 0 || d + e > 2) return -1;
            d += e;
        }
        return d;
    }
    default:
        return -1;
    }
}

// Bounded below by its form alone: squares, sums of them with constants,
// nonnegative multiples. Such an objective needs no probe.
bool boundedBelowByForm(const ENode* n, int depth = 0) {
    if (!n || depth > 200) return false;
    if (n->isConstant()) return true;
    const auto& ch = n->children;
    auto below = [depth](const ENode* c) { return boundedBelowByForm(c, depth + 1); };
    auto nonnegativeScalar = [](const ENode* c) { return c && c->isScalarConstant() && c->getDouble() >= 0.0; };
    if (n->kind == Function) {
        if ((n->isFun(USER_SQUARE) || n->isFun(USER_GQUAD)) && ch.size() == 1) return true;
        if (n->isFun(USER_POWER) && ch.size() == 2 && ch[1] && ch[1]->isScalarConstant() &&
            ch[1]->getDouble() == 2.0)
            return true;
        if (n->isFun(USER_SUM_FOR) && ch.size() == 1) return below(ch[0]);
        return false;
    }
    if (n->kind != Operator || ch.empty()) return false;
    switch (n->op) {
    case Group:
    case Transpose:
    case Index:
    case Reshape:
    case SumElements:
        return below(ch[0]);
    case Divide:
        return ch.size() == 2 && ch[1] && ch[1]->isScalarConstant() && ch[1]->getDouble() > 0.0 && below(ch[0]);
    case Add:
    case Sum:
        return std::all_of(ch.begin(), ch.end(), below);
    case ElemProduct:
    case DotProduct:
        return ch.size() == 2 && ((nonnegativeScalar(ch[0]) && below(ch[1])) || (nonnegativeScalar(ch[1]) && below(ch[0])));
    default:
        return false;
    }
}

// Entries of the constants a node reads: the work of one evaluation.
double constantEntries(const ENode* n, int depth = 0) {
    if (!n || depth > 200) return 0.0;
    if (n->isConstant()) {
        double e = 1.0;
        for (auto s : n->shape) e *= static_cast<double>(s);
        return e;
    }
    double e = 0.0;
    for (const ENode* c : n->children) e += constantEntries(c, depth + 1);
    return e;
}

}  // namespace

// Evaluates a node at a point by giving every element a point range.
static ValueRange rangeAtPoint(ASTProblem& p, const ENode* n, const Point& pt) {
    std::map<Memory, VarBounds> saved = p.varBounds;
    for (auto& [m, b] : p.varBounds) {
        const std::vector<double>& v = pt.at(m);
        b.lower = v;
        b.upper = v;
    }
    ValueRange r = p.rangeOf(n, false);
    p.varBounds = std::move(saved);
    return r;
}

static bool scalarValueAt(ASTProblem& p, const ENode* n, const Point& pt, double& value) {
    ValueRange r = rangeAtPoint(p, n, pt);
    if (r.isEmpty()) return false;
    RangeMatrices m = r.boundsMatrices();
    if (m.lower.size() != 1) return false;
    value = m.lower(0, 0);
    return std::isfinite(value) && std::fabs(m.upper(0, 0) - value) <= 1e-9 * (1 + std::fabs(value));
}

// Every constraint certainly true at the point.
static bool feasibleAt(ASTProblem& p, const Point& pt) {
    for (const ENode* c : p.constraints) {
        ValueRange r = rangeAtPoint(p, c, pt);
        if (r.isEmpty() || !r.isConstant(1.0)) {
            if (r.isEmpty()) return false;
            RangeMatrices m = r.boundsMatrices();
            if (!((m.lower.array() >= 1.0).all())) return false;
        }
    }
    return true;
}

void ASTProblem::checkUnbounded() {
    if (!objective || infeasible) return;
    // Along one element a linear objective is linear and a quadratic one a
    // parabola: three values decide whether it falls without end.
    const bool linear = objective->isLinear();
    if (!linear && polynomialDegree(objective) != 2) return;
    if (holdsIndicator(objective, 0)) return;
    if (!linear && boundedBelowByForm(objective)) return;
    std::set<Memory> objectiveStores, constraintStores;
    objective->collectMemories(objectiveStores);
    for (const ENode* c : constraints) c->collectMemories(constraintStores);
    for (const Memory& m : objectiveStores)
        if (constraintStores.count(m) || !varBounds.count(m)) return;
    // The objective is affine or quadratic in elements no constraint
    // touches: moving one element t along an unbounded side changes it by
    // a t + q t^2, which has no lower bound when q < 0, or q = 0 and a < 0.
    // Without an element free to move on some side there is nothing to
    // probe, and the value at the base point goes unused.
    auto isOpen = [](const VarBounds& b, std::size_t i, double dir) {
        return dir > 0 ? !(b.upper[i] < kAbsent) : !(b.lower[i] > -kAbsent);
    };
    bool anyOpen = false;
    for (const Memory& m : objectiveStores) {
        const VarBounds& b = varBounds.at(m);
        for (std::size_t i = 0; i < b.lower.size() && !anyOpen; ++i) anyOpen = isOpen(b, i, 1.0) || isOpen(b, i, -1.0);
        if (anyOpen) break;
    }
    if (!anyOpen) return;
    Point base = defaultPoint(varBounds);
    double f0 = 0.0;
    if (!scalarValueAt(*this, objective, base, f0)) return;
    // Each probe evaluates the objective once or twice: keep their work
    // within a few million entries however large the data.
    const double work = std::max(1.0, constantEntries(objective));
    const std::size_t probeLimit =
        std::clamp<std::size_t>(static_cast<std::size_t>(kProbeWork / work), 1, kMaxProbes);
    std::size_t probes = 0;
    for (const Memory& m : objectiveStores) {
        const VarBounds b = varBounds.at(m);  // a copy: probing swaps the map
        for (std::size_t i = 0; i < b.lower.size() && probes < probeLimit; ++i) {
            for (double dir : {1.0, -1.0}) {
                if (!isOpen(b, i, dir)) continue;
                ++probes;
                Point moved = base;
                moved[m][i] += dir;
                double f1 = 0.0;
                if (!scalarValueAt(*this, objective, moved, f1)) continue;
                if (linear) {
                    if (f1 < f0 - 1e-9 * (1 + std::fabs(f0))) {
                        unbounded = true;
                        return;
                    }
                    continue;
                }
                moved[m][i] += dir;
                double f2 = 0.0;
                if (!scalarValueAt(*this, objective, moved, f2)) continue;
                const double q = (f2 - 2.0 * f1 + f0) / 2.0, a = f1 - f0 - q;
                const double tol = 1e-9 * (1 + std::fabs(f0) + std::fabs(f1) + std::fabs(f2));
                if (q < -tol || (std::fabs(q) <= tol && a < -tol)) {
                    unbounded = true;
                    return;
                }
            }
        }
    }
}

void ASTProblem::checkPresolved() {
    if (!objective || infeasible || unbounded) return;
    if (holdsIndicator(objective, 0)) return;
    if (objective->shape.size() > 2) return;
    std::set<Memory> objectiveStores;
    objective->collectMemories(objectiveStores);
    for (const Memory& m : objectiveStores)
        if (!varBounds.count(m)) return;

    Point pt = defaultPoint(varBounds);
    bool fixedObjective = true;
    for (const Memory& m : objectiveStores) {
        const VarBounds& b = varBounds.at(m);
        for (std::size_t i = 0; i < b.lower.size(); ++i)
            if (b.lower[i] != b.upper[i]) fixedObjective = false;
    }

    if (!fixedObjective) {
        // f(a x + b) of one scalar element with f convex and smallest at 0
        // (possibly under a positive factor or a sum): the best point of the
        // box is the argument's root, or the end nearer to it.
        const ENode* core = objective;
        if ((core->isOp(Sum) || core->isOp(Add) || core->isOp(SumElements) || core->isFun(USER_SUM_FOR)) &&
            core->children.size() == 1)
            core = core->children[0];
        if ((core->isOp(ElemProduct) || core->isOp(DotProduct)) && core->children.size() == 2 &&
            core->children[0]->isScalarConstant() && core->children[0]->getDouble() > 0)
            core = core->children[1];
        const FunKindRecord* coreKind = core->isFunction() ? findFunKind(core->funType) : nullptr;
        bool isCore = coreKind && coreKind->convexLeastAtZero && core->children.size() == 1 &&
                      core->children[0]->isLinear();
        if (!isCore || objectiveStores.size() != 1) return;
        const Memory& m = *objectiveStores.begin();
        const VarBounds b = varBounds.at(m);  // a copy: evaluation swaps the map
        if (b.lower.size() != 1 || !(b.lower[0] > -kAbsent) || !(b.upper[0] < kAbsent)) return;
        const ENode* arg = core->children[0];
        double g0 = 0.0, g1 = 0.0;
        Point p0 = pt, p1 = pt;
        p0[m][0] = 0.0;
        p1[m][0] = 1.0;
        if (!scalarValueAt(*this, arg, p0, g0) || !scalarValueAt(*this, arg, p1, g1)) return;
        std::vector<double> candidates{b.lower[0], b.upper[0]};
        if (g1 != g0) candidates.push_back(std::clamp(-g0 / (g1 - g0), b.lower[0], b.upper[0]));
        double best = std::numeric_limits<double>::infinity(), bestX = b.lower[0];
        for (double x : candidates) {
            Point c = pt;
            c[m][0] = x;
            double v = 0.0;
            if (!scalarValueAt(*this, objective, c, v)) return;
            if (v < best) {
                best = v;
                bestX = x;
            }
        }
        pt[m][0] = bestX;
    }

    if (!insideBounds(varBounds, pt) || !feasibleAt(*this, pt)) return;
    double value = 0.0;
    if (!scalarValueAt(*this, objective, pt, value)) return;
    for (auto& [m, b] : varBounds) {
        b.lower = pt.at(m);
        b.upper = pt.at(m);
    }
    presolvedValue = value;
    presolved = true;
}

}  // namespace zq
