// The entities of one model in ten tables of the table engine, with typed
// appends, bounds-checked row reads and the two unique name indexes. An
// entity's index is its first row in its table; rows are never deleted, so
// every index stays valid for the life of the model.
//
// Every operation returns an error code of admm.h (ADMM_OKAY on success) and
// writes its outputs only on success.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sdk/SdkShape.h"
#include "table/Database.h"

namespace Varnel::DB {
class HashSD;
}

// Positions of the tables in creation order.
enum StoreTable : int {
    TABLE_SHAPE = 0,
    TABLE_SLICE = 1,
    TABLE_ENTRY = 2,
    TABLE_SPARSE = 3,
    TABLE_DATA = 4,
    TABLE_DENSE = 5,
    TABLE_PARAM = 6,
    TABLE_VAR = 7,
    TABLE_OPERAND = 8,
    TABLE_EXPR = 9,
    STORE_TABLE_COUNT = 10,
};

// Column positions.
enum StoreColumn : int {
    COL_SHAPE_DIM = 0,
    COL_SLICE_START = 0, COL_SLICE_STOP = 1, COL_SLICE_STEP = 2, COL_SLICE_HASNEXT = 3,
    COL_ENTRY_IND = 0, COL_ENTRY_VAL = 1,
    COL_SPARSE_SHAPE = 0, COL_SPARSE_NZS = 1, COL_SPARSE_ENTRY = 2,
    COL_DATA_ELEMENT = 0,
    COL_DENSE_SHAPE = 0, COL_DENSE_DATA = 1,
    COL_PARAM_SHAPE = 0, COL_PARAM_NAME = 1, COL_PARAM_ATTRS = 2,
    COL_VAR_SHAPE = 0, COL_VAR_NAME = 1, COL_VAR_ATTRS = 2, COL_VAR_START = 3,
    COL_OPERAND_TYPE = 0, COL_OPERAND_REF = 1,
    COL_EXPR_SHAPE = 0, COL_EXPR_FEATURE = 1, COL_EXPR_OPR = 2, COL_EXPR_NARGS = 3,
    COL_EXPR_OPERAND = 4, COL_EXPR_UDFCTX = 5,
};

struct SliceRow {
    int32_t start, stop, step, hasnext;
};
struct EntryRow {
    int64_t ind;
    double val;
};
struct SparseRow {
    int32_t shape, nzs, entry;
};
struct DenseRow {
    int32_t shape, data;
};
struct ParamRow {
    int32_t shape;
    const char* name;  // owned by the table
    int32_t attrs;
};
struct VarRow {
    int32_t shape;
    const char* name;  // owned by the table
    int32_t attrs;
    int32_t start;
};
struct OperandRow {
    int32_t type, ref;
};
struct ExprRow {
    int32_t shape, feature, opr, nargs, operand;
    void* udfctx;  // the stored value, whatever opr is
};

struct SdkTensor;

// A reference to an entity: its kind (ADMM_KIND_*) and index.
struct OperandRef {
    int32_t kind;
    int32_t index;
};

class ModelStore {
public:
    ModelStore();
    ModelStore(const ModelStore&) = delete;
    ModelStore& operator=(const ModelStore&) = delete;
    ~ModelStore();

    // Replaces every table by a copy of other's (rows, strings, indexes).
    // With shareData the copy reads other's data and sparse-entry rows where
    // they are (they are written once), under pins that keep them while the
    // copy lives, and appends its own rows apart.
    void copyFrom(const ModelStore& other, bool shareData = false);

    Varnel::DB::Table* table(int id) const { return tables_[id]; }
    // The table with that name, or null.
    Varnel::DB::Table* tableByName(const char* name) const;
    int32_t rowCount(int id) const;
    static const char* tableName(int id);
    // The code of a row read outside the table.
    static int missingRowCode(int id);

    // Row reads; outside the table they give the table's missing-row code.
    int rowAt(int id, int index, const unsigned char** row) const;
    int sliceAt(int index, SliceRow& out) const;
    int entryAt(int index, EntryRow& out) const;
    int sparseAt(int index, SparseRow& out) const;
    int dataAt(int index, const double** value) const;
    // Keeps the data rows where they are while the pin lives: addresses from
    // dataAt stay readable through later appends.
    Varnel::DB::Table::StoragePin pinData() { return tables_[TABLE_DATA]->pinStorage(); }
    int denseAt(int index, DenseRow& out) const;
    int paramAt(int index, ParamRow& out) const;
    int varAt(int index, VarRow& out) const;
    int operandAt(int index, OperandRow& out) const;
    int exprAt(int index, ExprRow& out) const;

    // The shape stored at index (INTERNAL_ERROR when it, or one of its
    // dimension rows, lies outside the table).
    int shapeAt(int index, SdkShape& out) const;
    // The shape of an operand: kind R gives BAD_ARG_TYPE (a range list has no
    // shape), a kind outside 0..6 BAD_ARG_TYPE; A reads the shape at index;
    // S, D, P, V and E read the entity's row, then its shape.
    int operandShape(int index, int kind, SdkShape& out) const;
    // The parameter row with that name, or -1 with PARAM_NOT_FOUND.
    int findParam(const char* name, int& index) const;
    // The variable row with that name, or -1 (also for a null name).
    int findVar(const char* name) const;

    // Appends; `index` receives the first row written.
    int appendShape(const SdkShape& shape, int& index);
    // n rows, hasnext 1 on all but the last; n = 0 writes nothing and gives
    // the current row count.
    int appendSliceList(int n, const int* starts, const int* stops, const int* steps, int& index);
    // One row exactly as given.
    int appendSliceRow(const SliceRow& row, int& index);
    // A negative flat index gives INVALID_IDX and writes nothing.
    int appendEntry(int64_t flatIndex, double value, int& index);
    int appendSparse(int shape, int nzs, int firstEntry, int& index);
    int appendDense(int shape, int firstData, int& index);
    // count rows of data; count 0 writes nothing and gives the row count.
    int appendData(const double* values, int64_t count, int& first);
    // A null name or one that breaks util::isValidName (the empty name
    // included): INVALID_NAME; a name in use: NAME_DUPLICATED.
    int appendParam(int shape, const char* name, int attrs, int& index);
    // A null name becomes the first free "$v<n>", n counting up from the
    // variable count; a name in use: NAME_DUPLICATED. The characters are
    // not checked here (checkVarName does that for callers).
    int appendVar(int shape, const char* name, int attrs, int& index);
    // A name beginning with "$" (kept for generated names) or breaking
    // util::isValidName: INVALID_NAME. Null passes.
    static int checkVarName(const char* name);
    // util::isValidName for a non-null name.
    static bool isValidName(const char* name);
    int appendOperand(int index, int kind, int& row);
    int appendExpr(int shape, int feature, int opr, int nargs, int firstOperand, int& index);

    // Cell writers of rows that already exist.
    int setVarStart(int var, int start);
    int setExprUdfCtx(int expr, void* ctx);
    int setExprShapeFeature(int expr, int shape, int feature);
    // Rewrites an operand row's kind and reference.
    int setOperand(int row, int kind, int ref);
    // The stored context of a user-defined function application, null for
    // any other expression.
    int exprUdfCtx(int expr, void** ctx) const;

    // ---- constant evaluation (ConstantFolder.cpp) ----
    // Operand p of the list as an owning tensor: a dense (D) or sparse (S)
    // constant; INTERNAL_ERROR for other kinds or p outside the list.
    int operandTensor(int n, const OperandRef* list, int p, SdkTensor& result) const;
    // The start, stop and step lists of the range list operand p (kind R).
    int sliceOperand(int n, const OperandRef* list, int p, std::vector<int>& starts,
                     std::vector<int>& stops, std::vector<int>& steps) const;
    // Evaluators by code class on constant operands.
    int evalOperator(int code, int n, const OperandRef* list, SdkTensor& result) const;
    int evalFunction(int code, int n, const OperandRef* list, SdkTensor& result) const;

    // Prints rows start .. start + count - 1 (clipped to the table) of the
    // named table to standard error; nothing for an unknown name, a negative
    // start or count, or a start at or past the end (count 0 prints the
    // heading only).
    void print(const char* name, int start, int count) const;

private:
    void build();

    std::unique_ptr<Varnel::DB::Database> db_;
    Varnel::DB::HashSD* paramNames_ = nullptr;
    Varnel::DB::HashSD* varNames_ = nullptr;
    Varnel::DB::Table* tables_[STORE_TABLE_COUNT] = {};
};
