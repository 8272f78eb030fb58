// The model behind a C-interface handle: its store of entities, the dedupe
// index over the store's constants, constraints, objective and sense, option
// values, name, log path and the solution of the last solve.
//
// Methods return an error code of admm.h and write outputs only on success;
// a failed call leaves every entity a caller can address as it was.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sdk/DataDedupIndex.h"
#include "sdk/ModelStore.h"
#include "sdk/OptionCatalog.h"
#include "sdk/SdkCommon.h"
#include "sdk/SdkShape.h"

struct ProblemContext;

struct SdkConstraint {
    int32_t lhsIndex;
    int32_t lhsKind;
    int32_t rhsIndex;
    int32_t rhsKind;
    int32_t sense;
};

// Written by the solve run. `buffers` holds `slotCount` arrays, one per used
// variable; the array of pointers and every array are allocated with
// std::malloc or std::calloc and released with std::free (freeSolveBuffers).
struct SolveResult {
    int32_t status = 0;
    int32_t iterations = 0;
    double solveTime = 0;
    int32_t slotCount = 0;
    double** buffers = nullptr;
    double objective = 0;
    double dualObjective = 0;
    double primalGap = 0;
    double dualGap = 0;
};

// Frees every buffer and the pointer array; slotCount becomes 0.
void freeSolveBuffers(SolveResult& result);

// A shape from the caller's (rank, sizes): NEGATIVE_SIZE for a negative rank
// or size, BAD_ARG_TYPE for null sizes with a rank above 0, SIZE_TOO_LARGE for
// more elements than the limit (sdk::checkElementCount): by default that of
// what is stored element by element, sdk::kMaxTensorElements (countable) for
// sparse data, reshape targets, tensors and the shape calculus.
int makeShape(int ndim, const int* dims, SdkShape& out, int64_t limit = sdk::kMaxModelElements);

struct SdkModel {
    std::unique_ptr<ModelStore> store;
    std::unique_ptr<DataDedupIndex> dedup;
    std::vector<SdkConstraint> constraints;
    int32_t objective = -1;  // expression index, -1 for none
    int32_t sense = 1;       // +1 minimise, -1 maximise
    OptionValues options;
    std::optional<std::string> name;
    std::optional<std::string> logPath;
    std::vector<int32_t> slotOfVar;  // per variable row at the last solve; empty without solution
    SolveResult result;
    // Why the last admm_optimize failed before its run, for its message.
    std::string solveMessage;

    SdkModel();
    ~SdkModel();
    SdkModel(const SdkModel&) = delete;
    SdkModel& operator=(const SdkModel&) = delete;

    // A deep copy of src without its solution. With shareData the copy reads
    // src's data rows where they are (ModelStore::copyFrom): for a copy that
    // lives while src does not change, as a solve run's does.
    void copyFrom(const SdkModel& src, bool shareData = false);

    bool hasSolution() const { return result.buffers != nullptr; }
    void clearSolution();

    // Null clears the name; a name with a control or white-space byte gives
    // INVALID_NAME and keeps the old one.
    int setName(const char* text);
    void setLogPath(const char* path);

    // Constant data. Sparse flat indices must lie in [0, element count).
    int addDense(int ndim, const int* dims, const double* values, int& index);
    int addDense(const SdkShape& shape, const double* values, int& index);
    int addSparse(int ndim, const int* dims, int nnz, const int64_t* flatIndices,
                  const double* values, int& index);
    int addSparse(const SdkShape& shape, int nnz, const int64_t* flatIndices,
                  const double* values, int& index);
    int getDense(int index, int* ndim, int* dims, double* values) const;
    // With nonDecreasing given (and both arrays), also whether the positions
    // read never decrease, found in the walk that reads them.
    int getSparse(int index, int* ndim, int* dims, int* nnz, int64_t* flatIndices,
                  double* values, bool* nonDecreasing = nullptr) const;
    int getDenseRef(int index, const double** out) const;
    // out becomes a tensor over the stored values of a dense entity, without
    // a copy; it keeps the model's data rows where they are while it lives,
    // later appends included. Read only, and the model must outlive it.
    int viewDense(int index, SdkTensor& out);

    // Parameters and variables.
    int addParam(int ndim, const int* dims, const char* name, int attrs, int& index);
    int getParam(int index, int* ndim, int* dims, const char** name, int* attrs) const;
    int addVar(int ndim, const int* dims, const char* name, int attrs, int& index);
    int getVar(int index, int* ndim, int* dims, const char** name, int* attrs) const;
    int setVariableStart(int var, int denseIndex);
    int getVariableStart(int var, int* denseIndex) const;

    // Constraints and objective. Senses outside 0..4 give INVALID_OP.
    int addConstr(int lhsIndex, int lhsKind, int sense, int rhsIndex, int rhsKind, int& index);
    int getConstr(int i, int* lhsIndex, int* lhsKind, int* sense, int* rhsIndex, int* rhsKind) const;
    int removeConstrRange(int first, int count);
    int removeConstrList(const int* indices, int n);
    int setObjective(int expr);
    int getObjective(int* expr) const;
    // Returns the new sense.
    int setSense(bool minimise);

    // ---- expressions ----
    // Validates the operator or function code, the operand count and every
    // operand reference, infers shape and features, then appends the operand
    // run, the shape and the expression row. A refused call appends nothing.
    int addExpr(int opr, int nargs, const int* argIndices, const int* argKinds, int& index);
    int inferExprShape(int opr, int nargs, const int* argIndices, const int* argKinds,
                       SdkShape& out) const;
    int inferExprFeature(int opr, int nargs, const int* argIndices, const int* argKinds,
                         int& feature) const;
    // Recomputes the shape and feature of a stored expression from its
    // operands (after a model file is read).
    int refreshExpr(int expr);
    int getExpr(int expr, int* opr, int* ndim, int* dims, int* nargs, int* argIndices,
                int* argKinds, int* feature) const;
    int getSlice(int range, int* n, int* start, int* stop, int* step) const;
    int getExprUdfCtx(int expr, void** ctx) const;
    // The entities of a kind reachable from the objective and the
    // constraints, ascending; total is the kind's row count. Each expression
    // is walked once. BAD_ARG_TYPE for a kind outside 0..6.
    int listUsedEntities(int kind, int& total, std::vector<int>& used) const;
    // The operands of a stored expression (INTERNAL_ERROR for a missing
    // operand row).
    int exprOperands(int expr, ExprRow& row, std::vector<int>& indices, std::vector<int>& kinds) const;

    // The last solution of a variable: element-count doubles into dst.
    // NO_SOLUTION without one (or for a variable that was not solved).
    int getVarSolution(int var, double* dst) const;

    // ---- constant evaluation (ConstantFolder.cpp) ----
    // Evaluates code on constant operands and stores the result as a new (or
    // shared) dense or sparse constant; ref then names it.
    int evalToData(OperandRef& ref, int code, int n, const OperandRef* list);
    // A user-defined function's value on dense constant operands, given to
    // the callback row-major, as a rank-0 tensor.
    int evalUdf(const OperandRef& ref, int code, int n, const OperandRef* list, SdkTensor& result) const;

    // The shape of a data, parameter or variable entity, with the stored
    // reference checked (an unresolved one is reported).
    int entityShape(int table, int index, SdkShape& out) const;

    // ---- solving and results (SdkSolve.cpp) ----
    // Checks every binding against its parameter's shape and attributes
    // (PARAM_NOT_FOUND, SHAPE_MISMATCHED, ATTR_NOT_MET); changes nothing.
    // `why`, when given, receives what was wrong.
    int checkBindings(const ProblemContext& ctx, std::string* why = nullptr) const;
    // Discards the solution and sets up zero-filled buffers, one per used
    // variable in ascending order (none, and no solution, without any).
    // SIZE_TOO_LARGE, with solveMessage naming the variable, for a solution
    // beyond the work limit (checked for every variable before anything is
    // allocated) or one that cannot be allocated.
    int allocSolution();
    // On a copy: bound parameters become constants (the first binding of a
    // parameter wins), then the objective and the constraint sides are folded,
    // every constant sub-expression replaced by the constant it folds to.
    // `why`, when given, receives what could not be bound or evaluated, and where.
    int applyBindings(const ProblemContext& ctx, std::string* why = nullptr);
    // The objective value reported for "objval": re-evaluated at the solution
    // and checked against the solver's value. Works on a scratch copy, so the
    // model is never changed by reading it.
    int objectiveValue(double& out) const;
    // A rank-0 or one-element constant's value.
    int readScalar(int index, int kind, double& out) const;
    // Whether the expression graph under expr applies one of the codes.
    bool usesFunctionIn(int expr, const std::vector<int>& codes) const;
};
