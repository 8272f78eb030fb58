// The problem under analysis: objective and constraint trees of one solve
// run, the per-element bounds of its variables and the decisions presolve
// reaches. The front end builds one per run and runs analysisPasses() over it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "analysis/VarBounds.h"
#include "analysis/VarDirectory.h"
#include "tree/ENode.h"
#include "vars/Memory.h"
#include "vars/Var.h"

struct SolveResult;

namespace zq {

class ValueRange;
class ENodeVarBoundGen;

class ASTProblem {
public:
    ENodeManager* manager = nullptr;
    ENode* objective = nullptr;
    std::vector<ENode*> constraints;
    std::map<Memory, VarBounds> varBounds;
    bool infeasible = false;
    bool unbounded = false;
    bool presolved = false;
    std::uint64_t baseConstraintCount = 0;
    double presolvedValue = 0.0;
    int objectiveIndex = -1;
    // The run's variable directory (declarations and storages); not owned.
    VarDirectory* directory = nullptr;

    // Every pass of analysisPasses(), once each, in order.
    void analyze();

    // ---- small passes ----
    void collectVariables();
    void addVariablePropertyConstraints();
    void canonicalize();
    void simplifyAll();
    void rebuildVarMap();
    void sumObjectiveElements();
    bool isWellFormed() const;

    // ---- deciding passes (their own file) ----
    void addDomainConstraints();
    void mergeOpposedInequalities();
    void applyProblemRules();
    void checkPairwiseInfeasible();
    void removeRedundantConstraints();
    void addIndicatorFun();
    void checkInfeas();
    void checkUnbounded();
    void checkPresolved();

    // ---- problem-level rules ----
    // Consumes the constraints a bound rule matches; the objective is matched
    // too but never removed (what the rule records stays).
    void applyBoundRules();
    void applyVarBoundGens(const std::vector<std::shared_ptr<ENodeVarBoundGen>>& rules);
    // Narrows element i of x's storage to v (a lower bound when isLower); a
    // bound beyond the opposite one sets `infeasible`. Absent bounds (at or
    // beyond 1e30) record nothing.
    void tightenBound(const Var& x, int i, bool isLower, double v);
    // Every element of every objective view is fixed (true without objective
    // or without variables in it).
    bool objectiveVarsFixed() const;

    // ---- interval evaluation over the bound map (enclosures) ----
    // With ignoreVarBounds every variable leaf counts as free. Constraint
    // nodes give predicate ranges: [1, 1] true, [0, 1] undecided, [1, 0] false.
    ValueRange rangeOf(const ENode* node, bool ignoreVarBounds = false) const;
    ValueRange varRange(const ENode* leaf, bool ignoreVarBounds) const;
    ValueRange elementwiseProductRange(const ENode* node, bool ignoreVarBounds) const;
    ValueRange sumOfElementsRange(const ENode* node, bool ignoreVarBounds) const;
    ValueRange matrixProductRange(const ENode* node, bool ignoreVarBounds) const;
    // The product of the operands' ranges as they are read (a one-axis
    // operand is a row on the left, a column on the right).
    ValueRange operandProductRange(const ENode* node, bool ignoreVarBounds) const;
    ValueRange functionRange(const ENode* node, bool ignoreVarBounds) const;
    // A linear constraint the bounds alone prove always satisfied.
    bool isRedundantConstraint(ENode* c) const;

    // ---- queries ----
    std::set<Var> collectVarSet() const;
    std::set<Var> objectiveVars() const;
    std::set<Var> constraintVars() const;
    bool allVarsScalar() const;
    void addObjectiveTerm(ENode* term);

    // std::out_of_range "map::at" for a storage without bound record.
    double lowerBound(const Memory& m, int i) const;
    double upperBound(const Memory& m, int i) const;
    // A storage without record gets one sized to it (free, used) first;
    // an index outside the record is ignored.
    void setLowerBound(const Memory& m, int i, double x);
    void setUpperBound(const Memory& m, int i, double x);
    bool isFixed(const Memory& m, int i) const;
    bool hasBound(const Memory& m, int i) const;
    bool isFree(const Memory& m, int i) const;

private:
    VarBounds& recordFor(const Memory& m);
};

// One slot of the pass pipeline.
struct AnalysisPass {
    const char* name;
    void (ASTProblem::*run)();
};

// The sixteen passes in their fixed order.
const std::vector<AnalysisPass>& analysisPasses();

// Copies values for the elements no variable refers to any more into the
// solution buffers: the midpoint of two finite bounds, the one finite bound,
// or 0. Storages that are not model variables are skipped.
void writeBackSolution(const ASTProblem& problem, SolveResult& result);

}  // namespace zq
