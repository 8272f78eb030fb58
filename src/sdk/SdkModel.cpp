/*
 * Holds a model's constants, parameters, variables, constraints and objective, and keeps the
 * solution that belongs to them. Entities live as rows of the ModelStore and refer to each other
 * by row number; constraints are a plain vector beside it. Adding calls validate their input
 * first, then append the shape, then the row that points to it. Constant values are also looked up
 * in the dedup index, so equal data is stored once and shared. Results are kept in slotOfVar and
 * result, which clearSolution drops together when, for instance, a constraint is added or the
 * objective is set.
 */
#include "sdk/SdkModel.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <numeric>

#include "admm.h"
#include "sdk/SdkCommon.h"
#include "sdk/SdkTensor.h"
#include "table/Table.h"

// Releases with std::free, so the array and each buffer must come from malloc or its relatives.
// Resetting the pointer and the count makes a second call harmless, which matters because
// clearSolution runs often and again in the destructor.
void freeSolveBuffers(SolveResult& result) {
    if (result.buffers) {
        for (int32_t i = 0; i < result.slotCount; ++i) std::free(result.buffers[i]);
        std::free(result.buffers);
    }
    result.buffers = nullptr;
    result.slotCount = 0;
}

// Negative sizes are refused, zero sizes are allowed, and dims may be null for rank 0. out is
// assigned only after all checks, so it keeps its value on failure.
int makeShape(int ndim, const int* dims, SdkShape& out, int64_t limit) {
    if (ndim < 0) return ADMM_NEGATIVE_SIZE;
    if (ndim > 0 && !dims) return ADMM_BAD_ARG_TYPE;
    for (int i = 0; i < ndim; ++i)
        if (dims[i] < 0) return ADMM_NEGATIVE_SIZE;
    SdkShape shape(ndim, dims);
    if (int code = sdk::checkElementCount(shape, limit)) return code;
    out = std::move(shape);
    return ADMM_OKAY;
}

// dedup is built over two tables of store, so store has to be constructed first; members are
// constructed in the order of their declaration, not of this list.
SdkModel::SdkModel()
    : store(std::make_unique<ModelStore>()),
      dedup(std::make_unique<DataDedupIndex>(store->table(TABLE_DATA), store->table(TABLE_ENTRY))) {}

SdkModel::~SdkModel() { clearSolution(); }

// Makes every copy in locals before touching this model, so an allocation that throws leaves it as
// it was. The solution is not copied: the target drops its own and starts without one.
void SdkModel::copyFrom(const SdkModel& src, bool shareData) {
    if (this == &src) return;
    auto copiedStore = std::make_unique<ModelStore>();
    copiedStore->copyFrom(*src.store, shareData);
    // The copied index has to be bound to the new store's tables, not to those of src. Moving the
    // unique_ptr below does not move the store, so these table pointers stay valid.
    auto copiedDedup = std::make_unique<DataDedupIndex>(*src.dedup, copiedStore->table(TABLE_DATA),
                                                        copiedStore->table(TABLE_ENTRY));
    std::vector<SdkConstraint> copiedConstraints = src.constraints;
    OptionValues copiedOptions = src.options;
    std::optional<std::string> copiedName = src.name, copiedLog = src.logPath;
    clearSolution();
    store = std::move(copiedStore);
    dedup = std::move(copiedDedup);
    constraints = std::move(copiedConstraints);
    objective = src.objective;
    sense = src.sense;
    options = std::move(copiedOptions);
    name = std::move(copiedName);
    logPath = std::move(copiedLog);
    result = SolveResult{};
}

// The slot map and the buffers go together, since a slot number left behind would point into freed
// memory.
void SdkModel::clearSolution() {
    slotOfVar.clear();
    freeSolveBuffers(result);
}

int SdkModel::setName(const char* text) {
    if (!text) {
        name.reset();
        return ADMM_OKAY;
    }
    // A model's name may be empty (it is then written as no name at all).
    if (*text && !ModelStore::isValidName(text)) return ADMM_INVALID_NAME;
    name = std::string(text);
    return ADMM_OKAY;
}

void SdkModel::setLogPath(const char* path) {
    if (path) logPath = std::string(path);
    else logPath.reset();
}

// Works for any table that keeps its shape index in column 0. A missing row is the caller's error
// and returns the lookup's code, while a row whose shape does not resolve is reported as an
// inconsistency.
int SdkModel::entityShape(int table, int index, SdkShape& out) const {
    const unsigned char* row = nullptr;
    if (int code = store->rowAt(table, index, &row)) return code;
    const int shapeIndex = store->table(table)->column(0).readInt32(row);
    if (int code = store->shapeAt(shapeIndex, out)) return sdk::reportInconsistency(code, __FILE__, __LINE__);
    return ADMM_OKAY;
}

// ---- constant data ---------------------------------------------------------

int SdkModel::addDense(int ndim, const int* dims, const double* values, int& index) {
    SdkShape shape;
    if (int code = makeShape(ndim, dims, shape)) return code;
    return addDense(shape, values, index);
}

// Each call appends a dense row, but the values are stored only if no equal block exists. The
// index compares count and values without the shape, so a (2, 3) and a (3, 2) array holding the
// same six numbers share one block.
int SdkModel::addDense(const SdkShape& shape, const double* values, int& index) {
    if (int code = sdk::checkElementCount(shape)) return code;
    const int64_t count = shape.elementCount();
    if (count > 0 && !values) return ADMM_BAD_ARG_TYPE;
    int start;
    if (int code = dedup->findDense(count, values, start)) return code;
    // A negative start means no equal block was found. The new one is registered right after it is
    // written so that later calls can find it.
    if (start < 0) {
        if (int code = store->appendData(values, count, start)) return code;
        if (int code = dedup->addDense(start, count)) return code;
    }
    int shapeIndex;
    if (int code = store->appendShape(shape, shapeIndex)) return code;
    return store->appendDense(shapeIndex, start, index);
}

int SdkModel::addSparse(int ndim, const int* dims, int nnz, const int64_t* flatIndices,
                        const double* values, int& index) {
    SdkShape shape;
    if (int code = makeShape(ndim, dims, shape, sdk::kMaxTensorElements)) return code;
    return addSparse(shape, nnz, flatIndices, values, index);
}

// Entries may come in any order; they are stored sorted, so reading them back can give an order
// different from the input.
int SdkModel::addSparse(const SdkShape& shape, int nnz, const int64_t* flatIndices,
                        const double* values, int& index) {
    if (nnz < 0) return ADMM_NEGATIVE_SIZE;
    if (int code = sdk::checkElementCount(shape, sdk::kMaxTensorElements)) return code;
    if (nnz > 0 && (!flatIndices || !values)) return ADMM_BAD_ARG_TYPE;
    const int64_t count = shape.elementCount();
    // Every index must name an element of the shape; checked before anything
    // is written, so a refused call leaves no rows behind.
    for (int i = 0; i < nnz; ++i)
        if (flatIndices[i] < 0 || flatIndices[i] >= count) return ADMM_INVALID_IDX;
    // Entry rows are numbered with int, so the table may not grow beyond INT32_MAX rows.
    // Subtracting nnz in 64 bits keeps the test itself from overflowing.
    if (store->rowCount(TABLE_ENTRY) > INT32_MAX - static_cast<int64_t>(nnz)) return ADMM_INTERNAL_ERROR;
    int start;
    if (int code = dedup->findSparse(nnz, flatIndices, values, start)) return code;
    if (start < 0) {
        // Sorts positions and leaves the caller's arrays untouched: flat indices 5, 2, 9 give the
        // order 1, 0, 2. The comparison also takes the values, so entries with the same index are
        // told apart by them.
        std::vector<int> order(static_cast<std::size_t>(nnz));
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(), [&](int a, int b) {
            return sparsePairLess(flatIndices[a], values[a], flatIndices[b], values[b]);
        });
        // Taken before the first append, so the run covers rows start to start + nnz - 1, the
        // range getSparse later reads.
        start = store->rowCount(TABLE_ENTRY);
        for (int k : order) {
            int row;
            if (int code = store->appendEntry(flatIndices[k], values[k], row)) return code;
        }
        if (int code = dedup->addSparse(start, nnz)) return code;
    }
    int shapeIndex;
    if (int code = store->appendShape(shape, shapeIndex)) return code;
    return store->appendSparse(shapeIndex, nnz, start, index);
}

// getDenseRef has already checked that the block lies inside the data table, so copying
// elementCount values from `first` stays within it. For an empty shape `first` may be null and
// nothing is copied.
int SdkModel::getDense(int index, int* ndim, int* dims, double* values) const {
    const double* first = nullptr;
    if (int code = getDenseRef(index, &first)) return code;
    SdkShape shape;
    if (int code = entityShape(TABLE_DENSE, index, shape)) return code;
    shape.exportTo(ndim, dims);
    if (values) std::copy(first, first + shape.elementCount(), values);
    return ADMM_OKAY;
}

// Hands out a pointer into the store instead of a copy. The caller must not free it or write
// through it, as other constants may share the same block.
int SdkModel::getDenseRef(int index, const double** out) const {
    if (!out) return ADMM_BAD_ARG_TYPE;
    DenseRow row;
    if (int code = store->denseAt(index, row)) return code;
    SdkShape shape;
    if (int code = entityShape(TABLE_DENSE, index, shape)) return code;
    const int64_t count = shape.elementCount();
    // Held in 64 bits and compared by subtraction, so a large count cannot overflow. With 10 data
    // rows, a block starting at 7 may hold 3 values but not 4.
    const int64_t dataRows = store->rowCount(TABLE_DATA);
    // The whole block must lie inside the data table.
    if (row.data < 0 || count > dataRows - row.data)
        return sdk::reportInconsistency(ADMM_INTERNAL_ERROR, __FILE__, __LINE__);
    const double* first = nullptr;
    // An empty block may start exactly at the end of the table, where there is no row to point to;
    // the pointer then stays null.
    if (row.data < dataRows) store->dataAt(row.data, &first);
    *out = first;
    return ADMM_OKAY;
}

// Gives a tensor over the stored values without copying them. The const_cast only satisfies the
// parameter type of view: writing through the tensor would change every constant that shares the
// block.
int SdkModel::viewDense(int index, SdkTensor& out) {
    const double* first = nullptr;
    if (int code = getDenseRef(index, &first)) return code;
    SdkShape shape;
    if (int code = entityShape(TABLE_DENSE, index, shape)) return code;
    DenseRow row;
    if (int code = store->denseAt(index, row)) return code;
    SdkDenseData view = SdkDenseData::view(shape, const_cast<double*>(first), store->pinData());
    // The facts come from the dedup index, so the values are not scanned here each time a view is
    // made.
    const DataDedupIndex::DenseFacts facts = dedup->denseFacts(row.data, shape.elementCount());
    view.withoutNaN = facts.withoutNaN;
    view.largestMagnitude = facts.largestMagnitude;
    out.setDense(std::move(view));
    return ADMM_OKAY;
}

// Every output may be null. nonDecreasing tells whether the flat indices ascend, with repeats
// allowed; it is worked out from the indices when they are requested. With neither array requested
// nothing is read, and the flag is true only for at most one entry, where no order can be broken.
int SdkModel::getSparse(int index, int* ndim, int* dims, int* nnz, int64_t* flatIndices,
                        double* values, bool* nonDecreasing) const {
    SparseRow row;
    if (int code = store->sparseAt(index, row)) return code;
    SdkShape shape;
    if (int code = entityShape(TABLE_SPARSE, index, shape)) return code;
    const int64_t entries = store->rowCount(TABLE_ENTRY);
    // A run without entries may carry any start, since no row of it will be read. Otherwise the
    // whole run must fit in the table, again tested by subtraction.
    if (row.nzs < 0 || (row.nzs > 0 && (row.entry < 0 || row.entry > entries - row.nzs)))
        return sdk::reportInconsistency(ADMM_INTERNAL_ERROR, __FILE__, __LINE__);
    // The run was checked whole: its rows are read without a check each.
    if (flatIndices || values) {
        const Varnel::DB::Table* t = store->table(TABLE_ENTRY);
        const Varnel::DB::ColumnSpec &ind = t->column(COL_ENTRY_IND), &val = t->column(COL_ENTRY_VAL);
        // Rows before this number and rows from it on lie in separate blocks of memory, so a
        // pointer may not be stepped across the boundary. With 100 shared rows, a run over rows 90
        // to 99 or from 100 on has a fixed stride, but one over 95 to 104 does not.
        const int64_t shared = t->sharedRowCount();
        // A run that lies in one block has its rows at a fixed stride.
        const bool oneBlock = row.nzs > 0 && (row.entry >= shared || row.entry + row.nzs <= shared);
        if (oneBlock && flatIndices && values) {
            // Both arrays from one walk, with the cells' places in locals: a
            // store through either array could otherwise be taken to change
            // the column descriptions, which would be read again per entry.
            const unsigned char* r = t->rowData(row.entry);
            const unsigned char* const end = r + static_cast<int64_t>(row.nzs) * t->rowWidth();
            const int64_t width = t->rowWidth(), indAt = ind.offset(), valAt = val.offset();
            // The smallest possible value, so the first entry always passes the comparison.
            int64_t previous = INT64_MIN;
            bool ascending = true;
            for (int64_t* out = flatIndices; r != end; r += width, ++out, ++values) {
                const int64_t at = Varnel::DB::loadCell<int64_t>(r + indAt);
                // Accumulated without leaving the loop early, because the remaining entries have
                // to be copied in any case.
                ascending &= at >= previous;
                previous = at;
                *out = at;
                *values = Varnel::DB::loadCell<double>(r + valAt);
            }
            if (nonDecreasing) *nonDecreasing = ascending;
        } else {
            // Serves runs that cross the boundary and calls that want only one of the arrays; a
            // crossing run looks up each row separately.
            const unsigned char* first = oneBlock ? t->rowData(row.entry) : nullptr;
            const int64_t width = t->rowWidth();
            for (int k = 0; k < row.nzs; ++k) {
                const unsigned char* r = oneBlock ? first + k * width : t->rowData(row.entry + k);
                if (flatIndices) flatIndices[k] = ind.readInt64(r);
                if (values) values[k] = val.readDouble(r);
            }
            if (nonDecreasing && flatIndices) {
                bool ascending = true;
                for (int k = 1; k < row.nzs; ++k) ascending &= flatIndices[k] >= flatIndices[k - 1];
                *nonDecreasing = ascending;
            }
        }
    } else if (nonDecreasing) {
        *nonDecreasing = row.nzs <= 1;
    }
    if (nnz) *nnz = row.nzs;
    shape.exportTo(ndim, dims);
    return ADMM_OKAY;
}

// ---- parameters and variables ----------------------------------------------

int SdkModel::addParam(int ndim, const int* dims, const char* paramName, int attrs, int& index) {
    SdkShape shape;
    if (int code = makeShape(ndim, dims, shape)) return code;
    // Name checks come first so that a refused name leaves no shape rows behind.
    if (!ModelStore::isValidName(paramName)) return ADMM_INVALID_NAME;
    int existing;
    // findParam reports success through its return code, so OKAY here means the name is taken.
    if (store->findParam(paramName, existing) == ADMM_OKAY) return ADMM_NAME_DUPLICATED;
    int shapeIndex;
    if (int code = store->appendShape(shape, shapeIndex)) return code;
    return store->appendParam(shapeIndex, paramName, attrs, index);
}

int SdkModel::getParam(int index, int* ndim, int* dims, const char** paramName, int* attrs) const {
    ParamRow row;
    if (int code = store->paramAt(index, row)) return code;
    SdkShape shape;
    if (int code = entityShape(TABLE_PARAM, index, shape)) return code;
    shape.exportTo(ndim, dims);
    if (paramName) *paramName = row.name;
    if (attrs) *attrs = row.attrs;
    return ADMM_OKAY;
}

int SdkModel::addVar(int ndim, const int* dims, const char* varName, int attrs, int& index) {
    SdkShape shape;
    if (int code = makeShape(ndim, dims, shape)) return code;
    if (int code = ModelStore::checkVarName(varName)) return code;
    // A variable may have no name. The duplicate test is skipped then, so any number of unnamed
    // variables can exist side by side.
    if (varName && store->findVar(varName) >= 0) return ADMM_NAME_DUPLICATED;
    int shapeIndex;
    if (int code = store->appendShape(shape, shapeIndex)) return code;
    return store->appendVar(shapeIndex, varName, attrs, index);
}

int SdkModel::getVar(int index, int* ndim, int* dims, const char** varName, int* attrs) const {
    VarRow row;
    if (int code = store->varAt(index, row)) return code;
    SdkShape shape;
    if (int code = entityShape(TABLE_VAR, index, shape)) return code;
    shape.exportTo(ndim, dims);
    if (varName) *varName = row.name;
    if (attrs) *attrs = row.attrs;
    return ADMM_OKAY;
}

// A negative denseIndex removes the start value, stored as -1. Otherwise the constant must have
// exactly the variable's shape; a scalar is not spread over a larger variable.
int SdkModel::setVariableStart(int var, int denseIndex) {
    VarRow row;
    if (int code = store->varAt(var, row)) return code;
    if (denseIndex < 0) return store->setVarStart(var, -1);
    DenseRow dense;
    if (int code = store->denseAt(denseIndex, dense)) return code;
    SdkShape varShape, denseShape;
    if (int code = entityShape(TABLE_VAR, var, varShape)) return code;
    if (int code = entityShape(TABLE_DENSE, denseIndex, denseShape)) return code;
    if (varShape != denseShape) return ADMM_SHAPE_MISMATCHED;
    return store->setVarStart(var, denseIndex);
}

int SdkModel::getVariableStart(int var, int* denseIndex) const {
    VarRow row;
    if (int code = store->varAt(var, row)) return code;
    if (denseIndex) *denseIndex = row.start;
    return ADMM_OKAY;
}

// ---- constraints and objective ----------------------------------------------

int SdkModel::addConstr(int lhsIndex, int lhsKind, int constrSense, int rhsIndex, int rhsKind,
                        int& index) {
    // The senses are tested as one range, so their codes must stay consecutive from ADMM_LE to
    // ADMM_PSD.
    if (constrSense < ADMM_LE || constrSense > ADMM_PSD) return ADMM_INVALID_OP;
    SdkShape lhs, rhs;
    if (int code = store->operandShape(lhsIndex, lhsKind, lhs)) return code;
    if (int code = store->operandShape(rhsIndex, rhsKind, rhs)) return code;
    // A side of rank 0 fits any shape; two sides with dimensions must agree exactly. A scalar
    // against (2, 3) is accepted, (1) against (3) is not.
    if (lhs.rank() > 0 && rhs.rank() > 0 && lhs != rhs) return ADMM_SHAPE_MISMATCHED;
    if (constraints.size() >= static_cast<std::size_t>(INT32_MAX)) return ADMM_INTERNAL_ERROR;
    index = static_cast<int>(constraints.size());
    constraints.push_back({lhsIndex, lhsKind, rhsIndex, rhsKind, constrSense});
    // The stored solution belongs to the model without this constraint.
    clearSolution();
    return ADMM_OKAY;
}

int SdkModel::getConstr(int i, int* lhsIndex, int* lhsKind, int* constrSense, int* rhsIndex,
                        int* rhsKind) const {
    if (i < 0 || static_cast<std::size_t>(i) >= constraints.size()) return ADMM_CONSTR_NOT_FOUND;
    const SdkConstraint& c = constraints[static_cast<std::size_t>(i)];
    if (lhsIndex) *lhsIndex = c.lhsIndex;
    if (lhsKind) *lhsKind = c.lhsKind;
    if (constrSense) *constrSense = c.sense;
    if (rhsIndex) *rhsIndex = c.rhsIndex;
    if (rhsKind) *rhsKind = c.rhsKind;
    return ADMM_OKAY;
}

int SdkModel::removeConstrRange(int first, int count) {
    // Added in 64 bits because first + count could overflow an int. An empty range is accepted,
    // even one that starts right behind the last constraint.
    if (first < 0 || count < 0 ||
        static_cast<int64_t>(first) + count > static_cast<int64_t>(constraints.size()))
        return ADMM_CONSTR_NOT_FOUND;
    constraints.erase(constraints.begin() + first, constraints.begin() + first + count);
    return ADMM_OKAY;
}

// Removes the listed constraints in one pass and closes the gaps, so later constraints move to
// lower indices. The list may be unsorted and contain repeats; if any index is out of range
// nothing is removed.
int SdkModel::removeConstrList(const int* indices, int n) {
    if (n < 0) return ADMM_NEGATIVE_SIZE;
    if (n == 0) return ADMM_OKAY;
    if (!indices) return ADMM_BAD_ARG_TYPE;
    // Works on a sorted copy, so the range check needs only the first and last element and the
    // caller's list stays as it is.
    std::vector<int> sorted(indices, indices + n);
    std::sort(sorted.begin(), sorted.end());
    if (sorted.front() < 0 || static_cast<std::size_t>(sorted.back()) >= constraints.size())
        return ADMM_CONSTR_NOT_FOUND;
    std::size_t next = static_cast<std::size_t>(sorted.front());  // next free slot
    std::size_t listed = 0;
    // With constraints A to E and the list 3, 1, 1, sorting gives 1, 1, 3. Position 1 is skipped,
    // C moves to slot 1, position 3 is skipped and E moves to slot 2, leaving A, C, E. The inner
    // loop steps over repeated indices.
    for (std::size_t pos = next; pos < constraints.size(); ++pos) {
        while (listed < sorted.size() && static_cast<std::size_t>(sorted[listed]) < pos) ++listed;
        if (listed < sorted.size() && static_cast<std::size_t>(sorted[listed]) == pos) continue;
        constraints[next++] = constraints[pos];
    }
    constraints.resize(next);
    clearSolution();
    return ADMM_OKAY;
}

int SdkModel::setObjective(int expr) {
    if (expr >= 0) {
        SdkShape shape;
        if (int code = store->operandShape(expr, ADMM_KIND_E, shape)) return code;
        // The objective must hold a single element: rank 0, (1) and (1, 1) all pass, (2, 1) does
        // not. The check comes before any change, so a refused expression keeps the old objective
        // and solution.
        for (int s : shape.sizes())
            if (s != 1) return ADMM_SHAPE_MISMATCHED;
    }
    // Any negative index means no objective and is stored as -1.
    objective = expr >= 0 ? expr : -1;
    clearSolution();
    return ADMM_OKAY;
}

int SdkModel::getObjective(int* expr) const {
    if (objective < 0) return ADMM_NO_OBJECTIVE;
    if (expr) *expr = objective;
    return ADMM_OKAY;
}

// Stores 1 for minimising and -1 for maximising and returns the stored value. Setting the sense
// that is already in force keeps the solution.
int SdkModel::setSense(bool minimise) {
    const int requested = minimise ? 1 : -1;
    if (requested != sense) clearSolution();
    sense = requested;
    return sense;
}
