// Problem-level rules: single-variable bounds and fixings move from the
// constraint list into the bound map, constant constraints are dropped (or
// make the problem infeasible), fixed variables become constants, and a
// Huber penalty of a norm gets an epigraph variable.
#include "analysis/ProblemRules.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>

#include "analysis/ASTProblem.h"
#include "analysis/ENodeTransRules.h"
#include "expr/StorageOrder.h"
#include "vars/FunctionNames.h"
#include "expr/TensorShape.h"
#include "rawmodel/RawModel.h"
#include "tree/ENode.h"
#include "tree/TreeRewrite.h"
#include "util/MyException.h"
#include "vars/AbsentBound.h"
#include "vars/IndexRange.h"

namespace zq {

namespace {

constexpr const char* kProblemRulesSource = "ASTProblem";
constexpr double kInf = std::numeric_limits<double>::infinity();

// Values that differ by rounding only (0.9 / 3 against 0.3) are one value.
double roundingTolerance(double x) { return 1e-9 * (std::fabs(x) + 1.0); }

// 0 >= r (0 == r) for a zero coefficient: a constraint without the
// variable still has to hold.
bool zeroSideHolds(double r, bool equality) {
    const double tol = roundingTolerance(0.0);
    return equality ? std::fabs(r) <= tol : r <= tol;
}

const VarBounds* boundsOf(const ASTProblem& p, const Memory& m) {
    auto it = p.varBounds.find(m);
    return it == p.varBounds.end() ? nullptr : &it->second;
}

bool elementFixed(const VarBounds& b, long i) {
    if (i < 0 || static_cast<std::size_t>(i) >= b.lower.size()) return false;
    const double lo = b.lower[i], up = b.upper[i];
    return lo - 1e-30 <= up && up <= lo + 1e-30;
}

// Every listed element of the storage is fixed; no elements are.
bool elementsFixed(const ASTProblem& p, const Var& v, const std::vector<long>& idx) {
    if (idx.empty()) return true;
    const VarBounds* b = boundsOf(p, v.memory());
    if (!b) return false;
    for (long i : idx)
        if (!elementFixed(*b, i)) return false;
    return true;
}

// Every element of the view is fixed; a view without elements is.
bool viewFixed(const ASTProblem& p, const Var& v) { return elementsFixed(p, v, v.flatIndices()); }

// ---- bound rule actions ----

// Lists of one entry per element come with the first axis fastest; the view
// lists a tensor of rank above 2 in storage order, so they are put in that order.
void toStorageOrder(const std::vector<int>& shape, std::vector<double>& list) {
    if (shape.size() <= 2 || list.size() <= 1) return;
    const std::vector<std::size_t> from = storageToFirstAxisFastest(shape);
    if (from.size() != list.size()) return;
    std::vector<double> out(list.size());
    for (std::size_t k = 0; k < from.size(); ++k) out[k] = list[from[k]];
    list = std::move(out);
}

bool recordBounds(ASTProblem& p, const ENode* node) {
    SimpleBound b = node->boundOf();
    if (!b.var.hasView() || b.coefs.empty() || b.values.empty()) return false;
    if (!node->children.empty() && node->children[0]) {
        const std::vector<int>& shape = node->children[0]->shape;
        if (shape.size() > 2 && ((b.coefs.size() > 1 && b.coefs.size() != shapeElementCount(shape)) ||
                                 (b.values.size() > 1 && b.values.size() != shapeElementCount(shape))))
            return false;
        toStorageOrder(shape, b.coefs);
        toStorageOrder(shape, b.values);
    }
    const std::vector<long> idx = b.var.flatIndices();
    const std::size_t m = std::max(b.coefs.size(), b.values.size());
    // Each list holds one value for every element or one per element.
    if ((b.coefs.size() != 1 && b.coefs.size() != m) || (b.values.size() != 1 && b.values.size() != m)) return false;
    if (idx.size() != 1 && m != 1 && m != idx.size()) return false;
    const std::size_t count = idx.size() == 1 ? m : idx.size();
    for (std::size_t k = 0; k < count; ++k) {
        const double d = b.coefs.size() == 1 ? b.coefs[0] : b.coefs[k];
        const double r = b.values.size() == 1 ? b.values[0] : b.values[k];
        const long element = idx.size() == 1 ? idx[0] : idx[k];
        if (d == 0.0) {
            if (!zeroSideHolds(r, false)) p.infeasible = true;
            continue;
        }
        p.tightenBound(b.var, static_cast<int>(element), d > 0, r / d);
    }
    return true;
}

// c * x == r with one coefficient and one value; fixings of several
// elements stay constraints.
bool isSingleFixing(const SimpleBound& b) { return b.coefs.size() == 1 && b.values.size() == 1; }

bool recordFixing(ASTProblem& p, const ENode* node) {
    SimpleBound b = node->fixOf();
    if (!b.var.hasView() || !isSingleFixing(b)) return false;
    const double c = b.coefs[0], r = b.values[0];
    if (c == 0.0) {
        if (!zeroSideHolds(r, true)) p.infeasible = true;
        return true;
    }
    // No real value equals a non-number or an infinity.
    const double v = r / c;
    if (!std::isfinite(v)) {
        p.infeasible = true;
        return true;
    }
    const std::vector<long> idx = b.var.flatIndices();
    if (idx.empty()) return true;
    const Memory& mem = b.var.memory();
    if (!p.varBounds.count(mem)) p.varBounds.emplace(mem, VarBounds(static_cast<int>(mem.size)));
    VarBounds& vb = p.varBounds.at(mem);
    const double tol = roundingTolerance(v);
    for (long i : idx) {
        if (i < 0 || static_cast<std::size_t>(i) >= vb.lower.size()) continue;
        double& lo = vb.lower[i];
        double& up = vb.upper[i];
        if (v >= lo - tol && v <= up + tol) {
            const double x = std::min(std::max(v, lo), up);
            lo = up = x;
        } else {
            p.infeasible = true;
        }
    }
    return true;
}

// ---- problem rewrite transforms ----

// The leaf's fixed values as a constant of its shape. The view lists the
// elements in storage order (the first axis fastest up to rank 2); dense
// constants hold them with the last axis fastest.
ENode* fixedConstant(ASTProblem& p, ENode* leaf) {
    const Var& v = *leaf->var();
    const std::vector<long> idx = v.flatIndices();
    const VarBounds& b = p.varBounds.at(v.memory());
    if (v.rows() == 1 && v.cols() == 1) return p.manager->newConstant(b.lower.at(idx.at(0)));
    const std::vector<int>& shape = leaf->shape;
    std::vector<double> values(idx.size());
    if (shape.size() > 2) {
        const std::vector<std::size_t> rowMajor = storageToRowMajor(shape);
        if (rowMajor.size() != idx.size())
            throw DimConsistentException(kProblemRulesSource, __LINE__,
                                         "fixed view of another size");
        for (std::size_t k = 0; k < idx.size(); ++k) values[rowMajor[k]] = b.lower.at(idx[k]);
        return p.manager->newDenseConstant(values, shape);
    }
    std::vector<int> pos(shape.size(), 0);
    for (std::size_t k = 0; k < idx.size(); ++k) {
        std::size_t rowMajor = 0;
        for (std::size_t a = 0; a < shape.size(); ++a) rowMajor = rowMajor * static_cast<std::size_t>(shape[a]) + pos[a];
        values[rowMajor] = b.lower.at(idx[k]);
        for (std::size_t a = 0; a < shape.size(); ++a) {
            if (++pos[a] < shape[a]) break;
            pos[a] = 0;
        }
    }
    if (shape.empty()) return p.manager->newConstant(values.at(0));
    return p.manager->newDenseConstant(values, shape);
}

bool substitutable(const ASTProblem& p, const ENode* n) {
    if (!n || n->kind != Variable || !n->var() || !n->var()->hasView()) return false;
    const Var& v = *n->var();
    // Nothing to read for a view without elements, or one whose element
    // count differs from the leaf's shape. Asked of the view's ranges: a
    // leaf of a large variable is met at every visit of every sweep, and its
    // first free element answers.
    const RangeList ranges = v.normalizedRanges();
    const std::uint64_t count = totalLength(ranges);
    if (count == 0 || count != n->numElements()) return false;
    const VarBounds* b = boundsOf(p, v.memory());
    if (!b) return false;
    for (const IndexRange& r : ranges)
        for (std::uint64_t i = r.start; i < r.end; ++i)
            if (!elementFixed(*b, static_cast<long>(i))) return false;
    return true;
}

int nextHuberNumber(const ASTProblem& p) {
    try {
        return static_cast<int>(static_cast<std::int32_t>(maxIDValue(p.collectVarSet()) + 1));
    } catch (const std::invalid_argument&) {
        return 1;
    }
}

ENode* huberEpigraph(ASTProblem& p, ENode* node) {
    ENodeManager& mgr = *p.manager;
    const std::string name = "z_huber_norm_" + std::to_string(nextHuberNumber(p));
    ENode* z = mgr.newNamedVariable(name);
    const Memory& mem = z->var()->memory();
    if (!p.varBounds.count(mem)) p.varBounds.emplace(mem, VarBounds(1));
    p.setLowerBound(mem, 0, 1e-6);
    p.setUpperBound(mem, 0, kInf);
    p.constraints.push_back(mgr.newGeZero(mgr.newSub(z, node->children[0])));
    std::vector<ENode*> children{z};
    children.insert(children.end(), node->children.begin() + 1, node->children.end());
    ENode* h = mgr.newFunction(USER_HUBER, children);
    h->intParams = node->intParams;
    h->strParams = node->strParams;
    h->refreshTree();
    return h;
}

// A constant comparison decided entry by entry; a semidefinite constraint
// of a constant matrix is not (its entries say nothing about definiteness).
bool entrywiseConstant(const ENode* n) { return n && n->property <= 2 && n->isConstantConstraint(); }

}  // namespace

// ---- rule factories ----

BoundRule constantTrueRule() {
    return {[](const ENode* n) { return entrywiseConstant(n) && n->isConstantTrue(); },
            [](ASTProblem&, const ENode*) { return true; }};
}

BoundRule constantFalseRule() {
    return {[](const ENode* n) {
                if (!n) return false;
                std::set<const ENode*> all;
                n->collectNodes(all);
                for (const ENode* c : all)
                    if (entrywiseConstant(c) && !c->isConstantTrue()) return true;
                return false;
            },
            [](ASTProblem& p, const ENode*) {
                p.infeasible = true;
                return true;
            }};
}

BoundRule simpleGEConstrRule() {
    return {[](const ENode* n) { return n && n->isSimpleBound(); }, recordBounds};
}

BoundRule simpleEQConstrRule() {
    return {[](const ENode* n) { return n && n->isSimpleEquality() && isSingleFixing(n->fixOf()); }, recordFixing};
}

std::vector<BoundRule> getBoundRules() {
    return {constantTrueRule(), constantFalseRule(), simpleGEConstrRule(), simpleEQConstrRule()};
}

ProblemTransRule varSubstitute() {
    return {substitutable, fixedConstant};
}

ProblemTransRule huberNormPatternRule() {
    return {[](const ASTProblem&, const ENode* n) {
                return n && n->isFun(USER_HUBER) && !n->children.empty() && n->children[0] &&
                       n->children[0]->isFun(USER_NORM);
            },
            huberEpigraph};
}

std::vector<ProblemTransRule> getProblemTransRules() { return {varSubstitute(), huberNormPatternRule()}; }

// ---- drivers ----

ENode* applyProblemTransRules(ASTProblem& problem, ENode* node, const ProblemTransList& rules, bool& fired) {
    fired = false;
    ENode* cur = node;
    for (int pass = 0;; ++pass) {
        if (pass >= kMaxRulePasses)
            throw OpMisMatchException(kProblemRulesSource, __LINE__,
                                      "problem rules keep matching node " +
                                          std::to_string(node->id) + " after " +
                                          std::to_string(kMaxRulePasses) + " passes");
        bool matched = false;
        for (const auto& rule : rules) {
            if (!rule->match(problem, cur)) continue;
            matched = fired = true;
            cur = rule->apply(problem, cur);
            if (!cur) return nullptr;
        }
        if (!matched) break;
    }
    if (cur != node) node->assign(cur);
    return node;
}

void traverseWithProblem(ASTProblem& problem, ENode* root, const std::function<bool(ENode*)>& filter,
                         const std::function<void(ASTProblem&, ENode*)>& enterChildren,
                         const std::function<void(ASTProblem&, ENode*)>& enterNode,
                         const std::function<void(ASTProblem&, ENode*)>& exit) {
    // The tree's walk calls its enter hook before its visit hook.
    ENode::traverseWith(&problem, root, filter,
                        [&](void*, ENode* n) { enterNode(problem, n); },      // visit
                        [&](void*, ENode* n) { enterChildren(problem, n); },  // enter
                        [&](void*, ENode* n) { exit(problem, n); });          // leave
}

ENode* simplifyTree(ASTProblem& problem, ENode* root, const ProblemTransList& rules) {
    bool anyFired = false;
    auto onChildren = [&](ASTProblem& p, ENode* n) {
        for (ENode* c : n->children) {
            if (!c) continue;
            bool fired = false;
            if (!applyProblemTransRules(p, c, rules, fired)) c->setScalar(0.0);
            anyFired = anyFired || fired;
        }
    };
    auto onNode = [&](ASTProblem& p, ENode* n) {
        bool fired = false;
        if (!applyProblemTransRules(p, n, rules, fired)) n->setScalar(0.0);
        anyFired = anyFired || fired;
    };
    for (int sweep = 0;; ++sweep) {
        if (sweep >= kMaxTreeSweeps)
            throw OpMisMatchException(kProblemRulesSource, __LINE__,
                                      "problem rules still change the tree after " +
                                          std::to_string(kMaxTreeSweeps) + " sweeps");
        anyFired = false;
        traverseWithProblem(problem, root, [](ENode* n) { return n != nullptr; }, onChildren, onNode, onChildren);
        if (!anyFired) break;
    }
    bool fired = false;
    if (!applyProblemTransRules(problem, root, rules, fired)) root->setScalar(0.0);
    return root;
}

ENode* simplifyProblemTreeWith(ASTProblem& problem, ENode* root, const std::vector<ProblemTransRule>& rules) {
    ProblemTransList list;
    list.reserve(rules.size());
    for (const ProblemTransRule& r : rules) list.push_back(std::make_shared<ASTProblemTransFun>(r.predicate, r.transform));
    return simplifyTree(problem, root, list);
}

// ---- passes ----

void ASTProblem::applyProblemRules() {
    installENodeTransRules();
    canonicalize();
    applyBoundRules();
    if (objectiveVarsFixed()) return;
    if (objective) {
        objective = simplifyProblemTreeWith(*this, objective, getProblemTransRules());
        objective->simplify();
    }
    // Constraints appended here (epigraphs) are not visited in this step.
    const std::size_t count = constraints.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (!constraints[i]) continue;
        constraints[i] = simplifyProblemTreeWith(*this, constraints[i], getProblemTransRules());
        constraints[i]->simplify();
    }
}

void ASTProblem::applyBoundRules() {
    if (varBounds.empty()) collectVariables();
    VarBoundGenList rules;
    for (const BoundRule& r : getBoundRules()) rules.push_back(std::make_shared<ENodeVarBoundGenFun>(r.predicate, r.action));
    applyVarBoundGens(rules);
}

void ASTProblem::applyVarBoundGens(const std::vector<std::shared_ptr<ENodeVarBoundGen>>& rules) {
    auto consumes = [&](ENode* n) {
        for (const auto& rule : rules)
            if (rule->match(n) && rule->apply(*this, n)) return true;
        return false;
    };
    // Kept in order; a consumed constraint's place goes to the next one.
    std::vector<ENode*> kept;
    kept.reserve(constraints.size());
    for (ENode* c : constraints)
        if (!c || !consumes(c)) kept.push_back(c);
    constraints = std::move(kept);
    if (objective) consumes(objective);
}

void ASTProblem::tightenBound(const Var& x, int i, bool isLower, double v) {
    if (std::isnan(v)) {
        infeasible = true;
        return;
    }
    if (isLower ? lowerBoundAbsent(v) : upperBoundAbsent(v)) return;
    // No real value lies at or beyond the opposite infinity.
    if (isLower ? v == kInf : v == -kInf) {
        infeasible = true;
        return;
    }
    VarBounds& b = recordFor(x.memory());
    if (i < 0 || static_cast<std::size_t>(i) >= b.lower.size()) return;
    double& lo = b.lower[i];
    double& up = b.upper[i];
    const double tol = roundingTolerance(v);
    if (isLower) {
        if (!(v > lo)) return;
        if (v <= up)
            lo = v;
        else if (v <= up + tol)
            lo = up;
        else
            infeasible = true;
    } else {
        if (!(v < up)) return;
        if (v >= lo)
            up = v;
        else if (v >= lo - tol)
            up = lo;
        else
            infeasible = true;
    }
}

bool ASTProblem::objectiveVarsFixed() const {
    for (const Var& v : objectiveVars())
        if (!viewFixed(*this, v)) return false;
    return true;
}

}  // namespace zq
