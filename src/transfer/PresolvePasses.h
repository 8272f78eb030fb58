// The presolve passes that simplify, renumber and tighten the raw model:
// constraint scaling, the objective constant, bounds for free variables,
// consecutive variable ids, inequality elimination, bound propagation,
// merging of constraints and of bound indicators, removal of unused
// variable elements and the equality satisfiability check.
#pragma once

#include <unordered_map>
#include <utility>
#include <vector>

#include "transfer/ModelTransfer.h"
#include "vars/Memory.h"
#include "vars/Var.h"

namespace zq {

// Scales every constraint to a largest coefficient of 1, then normalises.
class SimplifyTrans : public ModelTransfer {
public:
    const char* name() const override { return "SimplifyTrans"; }
    bool isApplicable(Model&, const AdmmSettings&) override { return true; }
    int apply(Model& model, const AdmmSettings& settings) override;
    ZQSolution& recover(ZQSolution& solution) override { return solution; }
};

// Takes the objective constant out before the iterations and adds it back to
// the objective values afterwards.
class RemoveObjShiftTrans : public ModelTransfer {
public:
    double shift = 0.0;

    const char* name() const override { return "RemoveObjShiftTrans"; }
    bool isApplicable(Model& model, const AdmmSettings& settings) override;
    int apply(Model& model, const AdmmSettings& settings) override;
    ZQSolution& recover(ZQSolution& solution) override;
};

// Ties every objective variable that no constraint uses into the constraint
// system with a free constraint over the whole variable.
class AddBoundForFreeVarTrans : public ModelTransfer {
public:
    std::vector<Var> freeParts;

    const char* name() const override { return "AddBoundForFreeVarTrans"; }
    bool isApplicable(Model& model, const AdmmSettings& settings) override;
    int apply(Model& model, const AdmmSettings& settings) override;
    ZQSolution& recover(ZQSolution& solution) override { return solution; }
};

// Renumbers the variables 0 .. n-1 in key order (kinds kept) and puts the
// solution back under the old keys.
class ContinuousVarIdTrans : public ModelTransfer {
public:
    std::unordered_map<Memory, Memory> oldToNew;
    std::unordered_map<Memory, Memory> newToOld;

    const char* name() const override { return "ContinuousVarIdTrans"; }
    bool isApplicable(Model& model, const AdmmSettings& settings) override;
    int apply(Model& model, const AdmmSettings& settings) override;
    ZQSolution& recover(ZQSolution& solution) override;
};

// Turns every inequality into bound indicators: directly for an elementwise
// one-variable inequality, otherwise through an auxiliary "aux_x" variable
// s with body - s = 0.
class EliminateIeqTrans : public ModelTransfer {
public:
    // Largest variable index when the last apply began; every variable above
    // it is one of the pass's auxiliaries.
    int maxIndex = 0;
    // The auxiliaries themselves: the id counter can lag behind an index
    // given outside it (a copy numbered maxId + 1, an explicit index), and
    // such an auxiliary would escape the index rule.
    std::vector<Memory> auxVars;

    const char* name() const override { return "EliminateIeqTrans"; }
    bool isApplicable(Model& model, const AdmmSettings& settings) override;
    int apply(Model& model, const AdmmSettings& settings) override;
    ZQSolution& recover(ZQSolution& solution) override;
};

// Propagates single-variable bounds and fixings through the model, proves
// simple infeasibility early and substitutes fixed elements.
class PropagateTrans : public ModelTransfer {
public:
    // Every single-element view fixed by the last apply.
    std::unordered_map<Var, double> fixedValues;

    const char* name() const override { return "PropagateTrans"; }
    bool isApplicable(Model& model, const AdmmSettings& settings) override;
    int apply(Model& model, const AdmmSettings& settings) override;
    ZQSolution& recover(ZQSolution& solution) override;
};

// Stacks the constraints of one kind over the same set of views.
class MergeMultiConstrTrans : public ModelTransfer {
public:
    const char* name() const override { return "MergeMultiConstrTrans"; }
    bool isApplicable(Model& model, const AdmmSettings& settings) override;
    int apply(Model& model, const AdmmSettings& settings) override;
    ZQSolution& recover(ZQSolution& solution) override { return solution; }
};

// Intersects the bound indicators on one variable into one indicator.
class MergeVarBoundTrans : public ModelTransfer {
public:
    const char* name() const override { return "MergeVarBoundTrans"; }
    bool isApplicable(Model& model, const AdmmSettings& settings) override;
    int apply(Model& model, const AdmmSettings& settings) override;
    ZQSolution& recover(ZQSolution& solution) override { return solution; }
};

// Moves the used elements of each partly used variable into a new
// "sub_var" variable.
class RemoveUnUsedVarTrans : public ModelTransfer {
public:
    // (new variable, view of the used elements of the old one), in creation
    // order.
    std::vector<std::pair<Memory, Var>> subVars;

    const char* name() const override { return "RemoveUnUsedVarTrans"; }
    bool isApplicable(Model& model, const AdmmSettings& settings) override;
    int apply(Model& model, const AdmmSettings& settings) override;
    ZQSolution& recover(ZQSolution& solution) override;
};

// Ends the presolve as infeasible at an equality whose coefficient rows are
// proportional while its right-hand side is not.
class ConstrUnSatCheck : public ModelTransfer {
public:
    const char* name() const override { return "ConstrUnSatCheck"; }
    bool isApplicable(Model&, const AdmmSettings&) override { return true; }
    int apply(Model& model, const AdmmSettings& settings) override;
    ZQSolution& recover(ZQSolution& solution) override { return solution; }
};

}  // namespace zq
