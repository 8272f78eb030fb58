/*
 * Runs the presolve passes over the objective and constraint trees of one problem and, after the
 * solve, fills in the elements the trees no longer mention. collectVariables opens a bound record
 * for each storage found in the trees, and the passes after it share those records. rebuildVarMap
 * later switches off the used flag of elements that no remaining view covers. writeBackSolution
 * depends on those flags and bounds, so it belongs after analyze.
 */
#include "analysis/ASTProblem.h"

#include <algorithm>
#include <limits>

#include "analysis/ENodeTransRules.h"
#include "sdk/SdkModel.h"
#include "util/RunDeadline.h"
#include "vars/IndexRange.h"

namespace zq {

namespace {

// The largest finite double. isFree compares strictly beyond it, so only infinite bounds on both
// sides count as free; an upper bound of 1e300 does not.
constexpr double kMaxFinite = 1.7976931348623157e308;

void collectMemoriesOf(const ENode* n, std::set<Memory>& out) {
    if (n) n->collectMemories(out);
}

}  // namespace

// Order matters here. The second round of simplifyAll and applyProblemRules works on what the
// first one left behind, and rebuildVarMap follows the passes that can drop constraints, so that
// elements mentioned only in dropped ones count as unused.
const std::vector<AnalysisPass>& analysisPasses() {
    static const std::vector<AnalysisPass> passes = {
        {"collectVariables", &ASTProblem::collectVariables},
        {"addDomainConstraints", &ASTProblem::addDomainConstraints},
        {"addVariablePropertyConstraints", &ASTProblem::addVariablePropertyConstraints},
        {"mergeOpposedInequalities", &ASTProblem::mergeOpposedInequalities},
        {"simplifyAll", &ASTProblem::simplifyAll},
        {"applyProblemRules", &ASTProblem::applyProblemRules},
        {"simplifyAll", &ASTProblem::simplifyAll},
        {"applyProblemRules", &ASTProblem::applyProblemRules},
        {"checkPairwiseInfeasible", &ASTProblem::checkPairwiseInfeasible},
        {"removeRedundantConstraints", &ASTProblem::removeRedundantConstraints},
        {"rebuildVarMap", &ASTProblem::rebuildVarMap},
        {"addIndicatorFun", &ASTProblem::addIndicatorFun},
        {"sumObjectiveElements", &ASTProblem::sumObjectiveElements},
        {"checkInfeas", &ASTProblem::checkInfeas},
        {"checkUnbounded", &ASTProblem::checkUnbounded},
        {"checkPresolved", &ASTProblem::checkPresolved},
    };
    return passes;
}

void ASTProblem::analyze() {
    installENodeTransRules();
    for (const AnalysisPass& p : analysisPasses()) {
        util::checkRunDeadlineNow();
        (this->*p.run)();
    }
}

// Starts from an empty map, so bounds recorded before this call are lost; it has to run ahead of
// every pass that narrows them.
void ASTProblem::collectVariables() {
    std::set<Memory> storages;
    collectMemoriesOf(objective, storages);
    for (const ENode* c : constraints) collectMemoriesOf(c, storages);
    varBounds.clear();
    for (const Memory& m : storages) varBounds.emplace(m, VarBounds(static_cast<int>(m.size)));
}

// States each declared sign or definiteness property as a constraint of the form "expression >=
// 0". NONPOS and NSD negate the variable first, and both matrix cases mark the constraint itself
// PSD, so X being NSD becomes -X being PSD. Calling this twice would add the constraints twice.
void ASTProblem::addVariablePropertyConstraints() {
    if (!directory || !manager) return;
    for (const auto& [index, decl] : directory->declarations) {
        if (decl.property == NONE) continue;
        auto it = directory->memories.find(index);
        // A declared variable without a storage gets a default one, entered into the shared
        // directory as well.
        if (it == directory->memories.end()) it = directory->memories.emplace(index, Memory()).first;
        ENodeHeader h = decl;
        ENode* leaf = manager->newVarNode(std::move(h), Var(it->second));
        ENode* c = nullptr;
        switch (decl.property) {
        case NONNEG:
            c = manager->newGeZero(leaf);
            break;
        case NONPOS:
            c = manager->newGeZero(manager->newNeg(leaf));
            break;
        case PSD:
            c = manager->newGeZero(leaf);
            c->property = PSD;
            break;
        case NSD:
            c = manager->newGeZero(manager->newNeg(leaf));
            c->property = PSD;
            break;
        default:
            break;
        }
        if (c) constraints.push_back(c);
    }
}

void ASTProblem::canonicalize() {
    if (objective) objective->canonicalize();
    for (ENode* c : constraints)
        if (c) c->canonicalize();
}

void ASTProblem::simplifyAll() {
    // Installed here too, so that this pass also works when called outside analyze.
    installENodeTransRules();
    canonicalize();
    if (objective) objective->simplify();
    for (ENode* c : constraints)
        if (c) c->simplify();
}

// Merges the ranges of all views per storage and clears the flags of what is left over. In a
// storage of 6 elements, views over [0, 2) and [1, 4) merge to [0, 4), so elements 4 and 5 lose
// their flag. Flags are only switched off here, never back on.
void ASTProblem::rebuildVarMap() {
    std::map<Memory, RangeList> usedRanges;
    for (const Var& v : collectVarSet()) {
        RangeList r = v.normalizedRanges();
        compactRanges(r);
        RangeList& dst = usedRanges[v.memory()];
        dst.insert(dst.end(), r.begin(), r.end());
    }
    for (auto& [m, list] : usedRanges) {
        sortRanges(list);
        mergeSortedRanges(list);
    }
    for (auto& [m, bounds] : varBounds) {
        RangeList whole{IndexRange(0, bounds.used.size())};
        RangeList uncovered;
        auto it = usedRanges.find(m);
        if (it == usedRanges.end()) {
            // No view touches this storage any more, so all its elements become unused.
            uncovered = whole;
        } else {
            RangeList usedCopy = it->second;
            uncovered = subtractRanges(whole, usedCopy);
        }
        for (const IndexRange& r : uncovered)
            for (std::uint64_t i = r.start; i < r.end && i < bounds.used.size(); ++i) bounds.used[i] = false;
    }
}

// Makes the objective a single number. Under a top-level sum each term that is not scalar is
// wrapped separately, which keeps the terms apart for later rules; any other objective is wrapped
// as a whole.
void ASTProblem::sumObjectiveElements() {
    if (!objective || !manager) return;
    // A wrapped term is simplified once more: rules that need the summed
    // value (c .* abs(x) as an l1 norm) can fire only now.
    installENodeTransRules();
    bool isSum = objective->isOp(Add) || objective->isOp(Sum);
    if (isSum) {
        for (ENode*& c : objective->children)
            if (c && !c->isScalarShape()) {
                c = manager->newSumOfElements(c);
                c->simplify();
            }
        // The sum's own shape was worked out before its terms were wrapped, so it is refreshed.
        if (!objective->isScalarShape()) objective->refreshTree();
        return;
    }
    if (!objective->isScalarShape()) {
        objective = manager->newSumOfElements(objective);
        objective->simplify();
    }
}

// A missing objective is accepted, but a null constraint is not, although other passes skip it.
// Each constraint must have >= 0 or equality at its root and no further inequality below it.
bool ASTProblem::isWellFormed() const {
    if (objective && !objective->checkScalarObjective()) return false;
    for (const ENode* c : constraints) {
        if (!c || !c->checkScalarObjective()) return false;
        if (!c->isOp(GeZero) && !c->isOp(Equal)) return false;
        if (c->childContainsInequality()) return false;
    }
    return true;
}

std::set<Var> ASTProblem::objectiveVars() const {
    std::set<Var> out;
    if (objective) objective->collectVars(out);
    return out;
}

std::set<Var> ASTProblem::constraintVars() const {
    std::set<Var> out;
    for (const ENode* c : constraints)
        if (c) c->collectVars(out);
    return out;
}

std::set<Var> ASTProblem::collectVarSet() const {
    std::set<Var> out = objectiveVars();
    std::set<Var> more = constraintVars();
    out.insert(more.begin(), more.end());
    return out;
}

bool ASTProblem::allVarsScalar() const {
    for (const Var& v : collectVarSet())
        if (v.rows() != 1 || v.cols() != 1) return false;
    return true;
}

// Adding f, g and h in turn gives f, then Sum(f, g), then Sum(f, g, h). Only a Sum root is
// extended in place; an Add root becomes the first child of a new Sum. The tree is refreshed after
// each change to its children.
void ASTProblem::addObjectiveTerm(ENode* term) {
    if (!objective) {
        objective = term;
        return;
    }
    if (objective->isOp(Sum)) {
        objective->children.push_back(term);
        objective->refreshTree();
        return;
    }
    ENode* sum = manager->newSumNode();
    sum->children.push_back(objective);
    sum->refreshTree();
    objective = sum;
    sum->children.push_back(term);
    sum->refreshTree();
}

double ASTProblem::lowerBound(const Memory& m, int i) const { return varBounds.at(m).lower.at(i); }
double ASTProblem::upperBound(const Memory& m, int i) const { return varBounds.at(m).upper.at(i); }

VarBounds& ASTProblem::recordFor(const Memory& m) {
    auto it = varBounds.find(m);
    if (it == varBounds.end()) it = varBounds.emplace(m, VarBounds(static_cast<int>(m.size))).first;
    return it->second;
}

void ASTProblem::setLowerBound(const Memory& m, int i, double x) {
    VarBounds& b = recordFor(m);
    if (i >= 0 && static_cast<std::size_t>(i) < b.lower.size()) b.lower[i] = x;
}

void ASTProblem::setUpperBound(const Memory& m, int i, double x) {
    VarBounds& b = recordFor(m);
    if (i >= 0 && static_cast<std::size_t>(i) < b.upper.size()) b.upper[i] = x;
}

// For bounds of ordinary size the 1e-30 vanishes in rounding, so this amounts to equality: 1 and 1
// + 1e-15 are not fixed. An unknown storage or an index outside the record throws.
bool ASTProblem::isFixed(const Memory& m, int i) const {
    const VarBounds& b = varBounds.at(m);
    double lo = b.lower.at(i), up = b.upper.at(i);
    return lo - 1e-30 <= up && up <= lo + 1e-30;
}

bool ASTProblem::hasBound(const Memory& m, int i) const {
    const VarBounds& b = varBounds.at(m);
    return b.lower.at(i) >= -kBoundInfinity || b.upper.at(i) <= kBoundInfinity;
}

bool ASTProblem::isFree(const Memory& m, int i) const {
    const VarBounds& b = varBounds.at(m);
    return b.upper.at(i) > kMaxFinite && b.lower.at(i) < -kMaxFinite;
}

void writeBackSolution(const ASTProblem& problem, SolveResult& result) {
    if (!problem.directory || !result.buffers) return;
    std::map<std::uint64_t, int> indexOfKey;
    std::vector<int> sorted;
    for (const auto& [index, mem] : problem.directory->memories) {
        indexOfKey[mem.keyWord()] = index;
        sorted.push_back(index);
    }
    std::sort(sorted.begin(), sorted.end());
    for (const auto& [m, b] : problem.varBounds) {
        auto it = indexOfKey.find(m.keyWord());
        if (it == indexOfKey.end()) continue;
        // Buffers are numbered by the rank of the variable index, not by the index itself: with
        // indices 2, 5 and 9, variable 5 uses slot 1.
        auto pos = std::lower_bound(sorted.begin(), sorted.end(), it->second) - sorted.begin();
        if (pos >= result.slotCount) continue;
        double* buf = result.buffers[pos];
        if (!buf) continue;
        std::size_t n = std::min<std::size_t>(b.used.size(), static_cast<std::size_t>(std::max<std::int64_t>(m.size, 0)));
        for (std::size_t i = 0; i < n; ++i) {
            // Elements still in use keep the value already in the buffer.
            if (b.used[i]) continue;
            // Bounds at or beyond kBoundInfinity count as absent. With bounds 2 and 6 the element
            // gets 4, with only the lower bound 2 it gets 2, and a fixed element gets its fixed
            // value.
            bool noUpper = b.upper[i] >= kBoundInfinity, noLower = b.lower[i] <= -kBoundInfinity;
            double v;
            if (noUpper && noLower)
                v = 0.0;
            else if (noUpper)
                v = b.lower[i];
            else if (noLower)
                v = b.upper[i];
            else
                v = (b.lower[i] + b.upper[i]) * 0.5;
            buf[i] = v;
        }
    }
}

}  // namespace zq
