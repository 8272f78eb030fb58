// The solver-side model: the sum of proximal objective terms plus a constant,
// minimised subject to linear constraints lower <= body <= upper over variable
// views, with a Memory-to-index map (each variable's side once the
// transformation passes have run) and the record of fixed variable elements.
//
// Terms are shared between copies of a model: an operation that changes a
// term replaces it by a changed clone (only `mark` is written in place).
// Derived bookkeeping (index-map entries, the constraints' objective-coverage
// tags) is refreshed by syncVarIndexMap alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <iosfwd>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include "linear/Linear.h"
#include "prox/FixedMaps.h"
#include "prox/ProximalFunction.h"
#include "rawmodel/Model.h"
#include "linear/Constraint.h"
#include "vars/Memory.h"
#include "vars/Var.h"
#include "vars/VarIndexMap.h"

namespace zq {

struct AuxLayout;
class BasicPFun;
class Param;
class ZQSolution;
struct ObjLAModelData;

// Fixed variable elements (one-element Vars) with their values.
using FixedVarMap = std::unordered_map<Var, double>;

class RawModel : public Model {
public:
    int objSense = 0;  // 0 minimise, 1 maximise, 2 unset
    double objConstant = 0.0;
    std::vector<std::shared_ptr<ProximalFunction>> objTerms;
    double objScale = 1.0;
    std::vector<Constraint> constraints;
    std::unordered_map<Memory, int> varIndexMap;
    FixedVarMap fixedVarValues;

    RawModel() = default;
    // Terms shared, constraints and maps copied.
    RawModel(const RawModel&) = default;
    RawModel& operator=(const RawModel&) = default;
    // The source is left with empty vectors and maps.
    RawModel(RawModel&& other) noexcept;
    RawModel& operator=(RawModel&& other) noexcept;
    ~RawModel() override = default;

    // ---- Model --------------------------------------------------------------
    // "MIN:" or "MAX:" and the sum of the terms and the constant, then "S.T.:"
    // and the constraints; the context is handed on unchanged.
    std::ostream& dump(std::ostream& os, DumpContext ctx = 0) const override;
    // "\n", then "identity = contents" per matrix value the model uses.
    std::ostream& printMatrixData(std::ostream& os) const;
    int sense() const override { return objSense; }
    double objectiveScale() const override { return objScale; }
    double objectiveConstant() const override { return objConstant; }
    std::size_t numVars() const override { return varIndexMap.size(); }
    std::size_t numConstraints() const override { return constraints.size(); }
    bool needsSummaryCopy() const override { return true; }
    bool isValid() const override;
    // Some objective term restricts its variables' domain (log-det family,
    // semidefinite projections, a bound indicator with a bound).
    bool hasMatrixFunction() const;
    // The same, bound indicators not counted.
    bool hasMatrixFunctionExceptBounds() const;

    // ---- tests and queries ----------------------------------------------------
    bool hasUniqueNames() const;
    bool senseCompatible(const Model& other) const;
    // The storage ids are exactly 0 .. n-1.
    bool hasContinuousVarIds() const;
    bool objectiveVarsDisjoint() const;
    bool allConstraintVarsInObjective() const;
    bool constraintVarsInsideObjective() const;
    bool allVarsInObjective() const;
    bool allTermsCoverWholeMemory() const;
    bool isLinearObjective() const;
    bool hasSimpleCoefficients() const;
    bool allConstraintsEqualities() const;
    bool allConstraintsColumnLeftProduct() const;
    bool allConstraintsDistinctMemories() const;
    std::set<Var> constraintVarsNotInObjective() const;
    int totalVarSize() const;
    // The common index of the term's variables, -1 when they differ or one is
    // not a valid variable view.
    int blockIndexOfTerm(const ProxFunPtr& f) const;
    bool indexMapConsistent() const;
    std::vector<Constraint> constraintsWithVar(const Var& x) const;
    std::vector<Constraint> constraintsWithWholeMemory(const Memory& m) const;
    std::vector<Constraint> constraintsTouchingRanges(const Memory& m, const RangeList& ranges) const;
    // (sum of the violations, root mean square of the violations) at s.
    std::pair<double, double> residualNorms(const ZQSolution& s) const;
    void simplifyConstraints();
    void toAvaForm();
    void toAxForm();
    // 2 at the first constraint the table makes infeasible, else 0.
    int checkConstraintsAgainst(const VarBoundTable& table);
    int replaceVar(const Var& from, const Var& to);

    // ---- fixed elements -------------------------------------------------------
    // Terms settled by the fixed elements become constants, separable terms
    // shrink to their free elements, other terms touching one are wrapped.
    int eliminateFixedElements(const FixedIndexMap& indices, const FixedValueMap& values);
    double wrapFixedParts(const FixedValueMap& values);
    // Records the fixings, removes them from the objective and substitutes
    // them into the constraints; 2 when they contradict.
    int propagateBounds(const FixedVarMap& fixed);
    int substituteFixedInConstraints(const FixedIndexMap& indices, const FixedValueMap& values);

    // ---- rebinding rewrites -----------------------------------------------------
    using MemoryMap = ProximalFunction::MemoryMap;
    using VarMap = ProximalFunction::VarMap;
    void renumberVarIds(const MemoryMap& map);
    void replaceVars(const VarMap& map);
    // Sizes must agree (DimConsistentException otherwise, nothing changed).
    void replaceMemory(const Memory& from, const Memory& to);
    void unitVarObjectiveRewrite(const std::vector<Var>& oldVars, const Memory& newMemory);
    // The results below are the normalisation's (0, or 2 when infeasible).
    int removeUnusedVars(const Var& usedPart, const Memory& newMemory);
    int mergeLinearObjectiveTerms(const AuxLayout& layout);

    // ---- whole-model operations ---------------------------------------------------
    // False (nothing changed) when the senses conflict. `infeasible`, when
    // given, receives whether the closing normalisation found the merged
    // model infeasible.
    bool merge(const RawModel& other, bool* infeasible = nullptr);
    void rewriteConstraintsForVar(const Var& x);
    void substituteVars(const std::vector<Var>& parts, const Var& whole);
    void removeIsolatedVarConstraints();
    bool isTwoBlockReady() const;
    bool objectiveVarsDistinct() const;

    // ---- auxiliary operations ------------------------------------------------------
    bool addProximalFunction(const BasicPFun& f);
    bool solutionCoversVars(const ZQSolution& s) const;
    ObjLAModelData toObjLAModelData() const;

    // ---- building -------------------------------------------------------------
    // False, model unchanged, for an empty pointer.
    bool addProximalFunction(const std::shared_ptr<ProximalFunction>& f);
    bool addProximalFunction(const std::shared_ptr<BasicPFun>& f);
    // The form as separable linear terms, added in order; stops at the first
    // refused one.
    bool addLinearObjective(const Linear& form);
    // terms sense rhs (0 "==", 1 "<=", 2 ">="), and lower <= terms <= upper.
    bool addConstraint(const std::vector<LinTerm>& terms, int sense, double rhs);
    bool addConstraint(const std::vector<LinTerm>& terms, double lower, double upper);
    // Appends the constraint; a term left op x op right becomes y op right
    // over a new auxiliary variable y, tied to left op x by an equality that
    // is appended first. Always true.
    bool addConstraint(const Constraint& c);
    bool addConstraints(const std::vector<Constraint>& list);
    // Empties terms, constraints and both maps; sense 2, constant 0. The
    // scale is kept.
    void clear();

    // ---- auxiliary variables and bookkeeping ----------------------------------
    // A new auxiliary variable y of the form's shape named "new_var" + number;
    // -y is appended to the form and the tie constraint form == 0 is added.
    // The storage key index comes from the process-wide id counter, so two
    // auxiliary variables never share a key whatever numbers callers pass.
    Var newVarForLinear(Linear& form, std::int64_t number);
    // The same, numbered by the id the new storage draws.
    Var newVarForLinear(Linear&& form);
    // The objective-coverage tag of every constraint, then the index map:
    // every variable in use gets an entry (-1 when new), no other keeps one.
    void syncVarIndexMap();
    // The elements the objective terms use (identically zero separable terms
    // left out).
    VarIndexMap objectiveVarIndexMap() const;
    void tagConstraintsByObjective();

    // ---- Memory-to-index map ----------------------------------------------------
    bool hasVarIndex(const Memory& m) const { return varIndexMap.count(m) > 0; }
    // -1 when there is no entry.
    int varIndex(const Memory& m) const;
    int varIndex(const Var& v) const { return varIndex(v.memory()); }
    void setVarIndex(const Memory& m, int index) { varIndexMap[m] = index; }

    // ---- comparison and counts ----------------------------------------------------
    // Same number of terms and constraints, terms pairwise sameAs and
    // constraints pairwise equal; sense, constant, scale and maps ignored.
    bool operator==(const RawModel& other) const;
    bool operator!=(const RawModel& other) const { return !(*this == other); }
    int numScalarConstraints() const;

    // ---- collectors ---------------------------------------------------------------
    std::set<Var> collectVars() const;
    std::set<Memory> collectVarMemories() const;
    std::set<Var> collectConstraintVars() const;
    std::set<Var> collectObjectiveVars() const;
    std::set<Var> collectObjectiveElementVars() const;
    std::set<std::shared_ptr<Param>> collectConstraintParams() const;

    // ---- variable parts -------------------------------------------------------------
    // One column per Memory in use, over the elements in use, Memory order.
    std::vector<Var> usedVarParts() const;
    // Per used Memory, the elements not in use (when any).
    std::vector<Var> unusedVarParts() const;
    // The parts of objective Vars that no constraint touches.
    std::vector<Var> unconstrainedVarParts() const;
    bool hasUnconstrainedVar() const;

    // ---- normalisation ----------------------------------------------------------------
    // Constraint phase, then (when it found nothing infeasible) objective
    // phase. 0, or 2 (infeasible) when a constraint cannot hold.
    int normalize();
    int normalizeConstraints();
    int normalizeObjective();
    void dedupVarEqualities();
    int normalizeScalarVarTerms();
    int normalizeSeparableTerms();
    void removeRedundantZeroTerms();
    void normalizePSDTerms();
};

// The largest (smallest) storage id (key >> 10) of a set; std::invalid_argument
// "maxIDValue: empty set" ("minIDValue: empty set") for an empty set. The Var
// form skips Vars without a view and throws the same when none is left.
std::uint64_t maxIDValue(const std::set<Memory>& memories);
std::uint64_t minIDValue(const std::set<Memory>& memories);
std::uint64_t maxIDValue(const std::set<Var>& vars);

// Every term of the form is x or left * x (true without terms).
bool allTermsLeftProduct(const Linear& form);

}  // namespace zq
