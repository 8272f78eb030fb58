/*
 * Holds a model of shapes, ranges, sparse and dense constants, parameters, variables and
 * expressions as table rows that refer to one another by row number. The constructor builds the
 * tables and two name indexes. The append methods add rows and hand back a row number, which later
 * calls store in other rows, so shapes, entries, data and operands go in before the rows that
 * point at them. The read methods share one bounds check and report problems as ADMM codes rather
 * than exceptions. One database owns the tables, and the raw table and index pointers kept beside
 * it are valid only while it lives.
 */
#include "sdk/ModelStore.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <string>

#include "admm.h"
#include "sdk/SdkCommon.h"
#include "table/HashIndex.h"
#include "table/RowRef.h"
#include "util/Log.h"
#include "util/StringUtil.h"

using Varnel::DB::ColumnSpec;
using Varnel::DB::Table;

namespace {

// The order is that of the TABLE_ ids and also the order in which build() creates the tables. All
// three must change together, because tables are fetched by position.
const char* const kTableNames[STORE_TABLE_COUNT] = {
    "shape", "slice", "entry", "sparse", "data", "dense", "param", "var", "operand", "expr",
};

// What rowAt returns for a row number out of range. The four tables that others point to through
// reference columns (shape, entry, data, operand) give an internal error, while the rest have a
// not-found code of their own.
const int kMissingRowCodes[STORE_TABLE_COUNT] = {
    ADMM_INTERNAL_ERROR,     // shape
    ADMM_RANGE_NOT_FOUND,    // slice
    ADMM_INTERNAL_ERROR,     // entry
    ADMM_SPARSE_NOT_FOUND,   // sparse
    ADMM_INTERNAL_ERROR,     // data
    ADMM_DENSE_NOT_FOUND,    // dense
    ADMM_PARAM_NOT_FOUND,    // param
    ADMM_VAR_NOT_FOUND,      // var
    ADMM_INTERNAL_ERROR,     // operand
    ADMM_EXPR_NOT_FOUND,     // expr
};

// The caller's context pointer is kept as a value: copied as it is, never freed.
void* keepBlob(const Varnel::DB::RowRef&, int32_t, void* blob) { return blob; }
void releaseNothing(const Varnel::DB::RowRef&, int32_t, void*) {}

// Used for rows that may hold references, strings or indexed names. Without the index flag a new
// name would not reach the hash index, and the duplicate checks in appendParam and appendVar would
// miss it.
constexpr int32_t kCommit =
    Table::CommitMapReferences | Table::CommitCopyStrings | Table::CommitIndex;

int32_t readI32(const Table* t, int row, int col) {
    return t->column(col).readInt32(t->rowData(row));
}

// The store's table of an operand kind; -1 for R, A and unknown kinds.
int entityTable(int kind) {
    switch (kind) {
        case ADMM_KIND_S: return TABLE_SPARSE;
        case ADMM_KIND_D: return TABLE_DENSE;
        case ADMM_KIND_P: return TABLE_PARAM;
        case ADMM_KIND_V: return TABLE_VAR;
        case ADMM_KIND_E: return TABLE_EXPR;
        // ADMM_KIND_A also ends here because its number is a shape row, not an entity row;
        // operandShape deals with it before calling this function.
        default: return -1;
    }
}

}  // namespace

ModelStore::ModelStore() { build(); }

ModelStore::~ModelStore() = default;

// Creates the tables in id order, with each referenced table made before the tables that refer to
// it, since ColumnSpec::reference needs the Table pointer. The first ColumnSpec argument is the
// cell type, as the accessors show: 0 is read as int32, 1 as int64, 2 as double and 3 as a string.
void ModelStore::build() {
    auto db = std::make_unique<Varnel::DB::Database>();
    Table* shape;
    {
        const ColumnSpec cols[] = {ColumnSpec(0, "dim")};
        shape = db->createTable(cols, 1, kTableNames[TABLE_SHAPE]);
    }
    {
        // There is no reference column pointing at this table; a range list is found by its first
        // row number and ends at the row whose hasnext is 0.
        const ColumnSpec cols[] = {ColumnSpec(0, "start"), ColumnSpec(0, "stop"),
                                   ColumnSpec(0, "step"), ColumnSpec(0, "hasnext")};
        db->createTable(cols, 4, kTableNames[TABLE_SLICE]);
    }
    Table* entry;
    {
        const ColumnSpec cols[] = {ColumnSpec(1, "ind"), ColumnSpec(2, "val")};
        entry = db->createTable(cols, 2, kTableNames[TABLE_ENTRY]);
    }
    {
        const ColumnSpec cols[] = {ColumnSpec::reference(shape), ColumnSpec(0, "nzs"),
                                   ColumnSpec::reference(entry)};
        db->createTable(cols, 3, kTableNames[TABLE_SPARSE]);
    }
    Table* data;
    {
        const ColumnSpec cols[] = {ColumnSpec(2, "element")};
        data = db->createTable(cols, 1, kTableNames[TABLE_DATA]);
    }
    {
        const ColumnSpec cols[] = {ColumnSpec::reference(shape), ColumnSpec::reference(data)};
        db->createTable(cols, 2, kTableNames[TABLE_DENSE]);
    }
    {
        const ColumnSpec cols[] = {ColumnSpec::reference(shape), ColumnSpec(3, "name"),
                                   ColumnSpec::withDefault(int32_t{0})};
        db->createTable(cols, 3, kTableNames[TABLE_PARAM]);
    }
    {
        const ColumnSpec cols[] = {ColumnSpec::reference(shape), ColumnSpec(3, "name"),
                                   ColumnSpec::withDefault(int32_t{0}),
                                   ColumnSpec::withDefault(int32_t{-1})};
        db->createTable(cols, 4, kTableNames[TABLE_VAR]);
    }
    Table* operand;
    {
        // The ref column is a plain integer and not a reference, because the table it points into
        // depends on the type stored beside it.
        const ColumnSpec cols[] = {ColumnSpec(0, "type"), ColumnSpec(0, "ref")};
        operand = db->createTable(cols, 2, kTableNames[TABLE_OPERAND]);
    }
    {
        const ColumnSpec cols[] = {ColumnSpec::reference(shape), ColumnSpec(0, "feature"),
                                   ColumnSpec(0, "opr"), ColumnSpec(0, "nargs"),
                                   ColumnSpec::reference(operand),
                                   ColumnSpec::blob(keepBlob, releaseNothing, "udfctx")};
        db->createTable(cols, 6, kTableNames[TABLE_EXPR]);
    }
    // Position i in the database has to be the table with id i. A table created out of order would
    // be read with another table's columns.
    for (int i = 0; i < STORE_TABLE_COUNT; ++i) tables_[i] = db->table(i);
    paramNames_ = tables_[TABLE_PARAM]->addStringHashIndex(COL_PARAM_NAME);
    varNames_ = tables_[TABLE_VAR]->addStringHashIndex(COL_VAR_NAME);
    // Moving the unique_ptr leaves the database at the same address, so the pointers stored just
    // above stay valid.
    db_ = std::move(db);
}

// Replaces the whole contents with a copy of the other store. With shareData the data and entry
// tables, which hold the numeric values, are named to the database copy for sharing. Table
// pointers obtained from this store earlier must not be used afterwards, as they belong to the
// database being replaced.
void ModelStore::copyFrom(const ModelStore& other, bool shareData) {
    // Copying a store onto itself has nothing to do, and returning here avoids replacing the
    // database that is also the source.
    if (this == &other) return;
    auto db = std::make_unique<Varnel::DB::Database>();
    if (shareData) db->copyFrom(*other.db_, {TABLE_DATA, TABLE_ENTRY});
    else db->copyFrom(*other.db_);
    Table* tables[STORE_TABLE_COUNT];
    for (int i = 0; i < STORE_TABLE_COUNT; ++i) tables[i] = db->table(i);
    // Each of these tables gets its name index first in build(), so it is index 0 in the copy too.
    // A further index on either table would have to be added after it.
    auto* paramNames = dynamic_cast<Varnel::DB::HashSD*>(tables[TABLE_PARAM]->indexAt(0));
    auto* varNames = dynamic_cast<Varnel::DB::HashSD*>(tables[TABLE_VAR]->indexAt(0));
    if (!paramNames || !varNames) throw std::logic_error("model store copy without name indexes");
    // Everything that can throw has been done on local variables, so a failure leaves the store as
    // it was. From here the old database is gone, and the three cached sets of pointers must all
    // be switched to the new one.
    db_ = std::move(db);
    std::memcpy(tables_, tables, sizeof tables_);
    paramNames_ = paramNames;
    varNames_ = varNames;
}

// Matches the exact, case-sensitive table name; null or an unknown name gives nullptr.
Table* ModelStore::tableByName(const char* name) const {
    if (!name) return nullptr;
    for (Table* t : tables_)
        if (std::strcmp(t->name(), name) == 0) return t;
    return nullptr;
}

int32_t ModelStore::rowCount(int id) const { return static_cast<int32_t>(tables_[id]->rowCount()); }

const char* ModelStore::tableName(int id) { return kTableNames[id]; }

// The id indexes the array directly, so callers must pass one below STORE_TABLE_COUNT and not
// negative.
int ModelStore::missingRowCode(int id) { return kMissingRowCodes[id]; }

// The shared bounds check behind the typed readers and the setters. On failure the code depends on
// the table and *row is left untouched; the valid range is 0 to rowCount - 1.
int ModelStore::rowAt(int id, int index, const unsigned char** row) const {
    if (index < 0 || index >= rowCount(id)) return kMissingRowCodes[id];
    // A read: the const row access, which never moves shared rows.
    *row = static_cast<const Table*>(tables_[id])->rowData(index);
    return ADMM_OKAY;
}

int ModelStore::sliceAt(int index, SliceRow& out) const {
    const unsigned char* r = nullptr;
    if (int code = rowAt(TABLE_SLICE, index, &r)) return code;
    const Table* t = tables_[TABLE_SLICE];
    out = {t->column(0).readInt32(r), t->column(1).readInt32(r), t->column(2).readInt32(r),
           t->column(3).readInt32(r)};
    return ADMM_OKAY;
}

int ModelStore::entryAt(int index, EntryRow& out) const {
    const unsigned char* r = nullptr;
    if (int code = rowAt(TABLE_ENTRY, index, &r)) return code;
    const Table* t = tables_[TABLE_ENTRY];
    out = {t->column(COL_ENTRY_IND).readInt64(r), t->column(COL_ENTRY_VAL).readDouble(r)};
    return ADMM_OKAY;
}

int ModelStore::sparseAt(int index, SparseRow& out) const {
    const unsigned char* r = nullptr;
    if (int code = rowAt(TABLE_SPARSE, index, &r)) return code;
    const Table* t = tables_[TABLE_SPARSE];
    out = {t->column(0).readInt32(r), t->column(1).readInt32(r), t->column(2).readInt32(r)};
    return ADMM_OKAY;
}

// The pointer leads into the table's own storage and is not a copy of the number.
int ModelStore::dataAt(int index, const double** value) const {
    const unsigned char* r = nullptr;
    if (int code = rowAt(TABLE_DATA, index, &r)) return code;
    // A data row is one packed double, so a block of rows is a double array.
    *value = reinterpret_cast<const double*>(r);
    return ADMM_OKAY;
}

int ModelStore::denseAt(int index, DenseRow& out) const {
    const unsigned char* r = nullptr;
    if (int code = rowAt(TABLE_DENSE, index, &r)) return code;
    const Table* t = tables_[TABLE_DENSE];
    out = {t->column(0).readInt32(r), t->column(1).readInt32(r)};
    return ADMM_OKAY;
}

int ModelStore::paramAt(int index, ParamRow& out) const {
    const unsigned char* r = nullptr;
    if (int code = rowAt(TABLE_PARAM, index, &r)) return code;
    const Table* t = tables_[TABLE_PARAM];
    out = {t->column(0).readInt32(r), t->column(1).readString(r), t->column(2).readInt32(r)};
    return ADMM_OKAY;
}

int ModelStore::varAt(int index, VarRow& out) const {
    const unsigned char* r = nullptr;
    if (int code = rowAt(TABLE_VAR, index, &r)) return code;
    const Table* t = tables_[TABLE_VAR];
    out = {t->column(0).readInt32(r), t->column(1).readString(r), t->column(2).readInt32(r),
           t->column(3).readInt32(r)};
    return ADMM_OKAY;
}

int ModelStore::operandAt(int index, OperandRow& out) const {
    const unsigned char* r = nullptr;
    if (int code = rowAt(TABLE_OPERAND, index, &r)) return code;
    const Table* t = tables_[TABLE_OPERAND];
    out = {t->column(0).readInt32(r), t->column(1).readInt32(r)};
    return ADMM_OKAY;
}

// Returns the context cell as stored, whatever the operator is; exprUdfCtx is the filtered way to
// read it.
int ModelStore::exprAt(int index, ExprRow& out) const {
    const unsigned char* r = nullptr;
    if (int code = rowAt(TABLE_EXPR, index, &r)) return code;
    const Table* t = tables_[TABLE_EXPR];
    out = {t->column(0).readInt32(r), t->column(1).readInt32(r), t->column(2).readInt32(r),
           t->column(3).readInt32(r), t->column(4).readInt32(r), t->column(5).readBlob(r)};
    return ADMM_OKAY;
}

// A shape takes 1 + n consecutive rows: the rank n, then its n sizes. A 3 by 4 shape is stored as
// 2, 3, 4, and its index is the row holding the 2. The output is assigned only after all checks
// pass.
int ModelStore::shapeAt(int index, SdkShape& out) const {
    const Table* t = tables_[TABLE_SHAPE];
    const int64_t rows = t->rowCount();
    if (index < 0 || index >= rows) return ADMM_INTERNAL_ERROR;
    const int32_t n = readI32(t, index, COL_SHAPE_DIM);
    // The sizes must fit in the rows after the rank. With 5 rows and index 2 there are 5 - 1 - 2 =
    // 2 rows left, so a rank of 2 passes and 3 is rejected. This also stops a damaged rank from
    // causing a huge allocation.
    if (n < 0 || n > rows - 1 - index) return ADMM_INTERNAL_ERROR;
    std::vector<int> sizes(static_cast<std::size_t>(n));
    for (int32_t i = 0; i < n; ++i) sizes[static_cast<std::size_t>(i)] = readI32(t, index + 1 + i, COL_SHAPE_DIM);
    out = SdkShape(std::move(sizes));
    return ADMM_OKAY;
}

// Resolves an operand to its shape in two steps, entity row and then shape row. A bad entity
// number returns that table's own code, such as ADMM_VAR_NOT_FOUND, while a bad shape number
// inside an existing entity is reported as an inconsistency.
int ModelStore::operandShape(int index, int kind, SdkShape& out) const {
    if (kind == ADMM_KIND_A) return shapeAt(index, out);
    const int id = entityTable(kind);
    if (id < 0) return ADMM_BAD_ARG_TYPE;  // a range list, or no entity kind at all
    const unsigned char* r = nullptr;
    if (int code = rowAt(id, index, &r)) return code;
    // The first column of every entity table is its shape; an existing entity
    // whose shape does not resolve is an inconsistency of the store.
    if (int code = shapeAt(tables_[id]->column(0).readInt32(r), out))
        return sdk::reportInconsistency(code, __FILE__, __LINE__);
    return ADMM_OKAY;
}

// The index is written even when the name is not found, and is then negative, so callers should go
// by the returned code.
int ModelStore::findParam(const char* name, int& index) const {
    const int row = paramNames_->find(name);
    index = row;
    return row < 0 ? ADMM_PARAM_NOT_FOUND : ADMM_OKAY;
}

// Gives the row number, or a negative number when no variable has the name; unlike findParam it
// returns no ADMM code.
int ModelStore::findVar(const char* name) const { return varNames_->find(name); }

int ModelStore::appendShape(const SdkShape& shape, int& index) {
    Table* t = tables_[TABLE_SHAPE];
    // Checked for all 1 + rank rows at once, before the first append, so that a full table does
    // not end up with half a shape.
    if (t->rowCount() + shape.rank() + 1 > INT32_MAX) return ADMM_INTERNAL_ERROR;
    // Taken before appending, because the row count moves with each row and the shape is known by
    // its first one.
    const int first = rowCount(TABLE_SHAPE);
    unsigned char* cells;
    t->appendRow(&cells);
    t->column(0).writeInt32(cells, shape.rank());
    t->commitRow(kCommit);
    for (int i = 0; i < shape.rank(); ++i) {
        t->appendRow(&cells);
        t->column(0).writeInt32(cells, shape.dim(i));
        t->commitRow(kCommit);
    }
    index = first;
    return ADMM_OKAY;
}

// Writes the ranges as consecutive rows and returns the first. Three ranges get hasnext 1, 1, 0,
// so a reader walks on from the index until it meets 0. The arrays may be null when n is 0.
int ModelStore::appendSliceList(int n, const int* starts, const int* stops, const int* steps,
                                int& index) {
    const int first = rowCount(TABLE_SLICE);
    if (n > 0 && (!starts || !stops || !steps)) return ADMM_BAD_ARG_TYPE;
    for (int i = 0; i < n; ++i) {
        int ignored;
        if (int code = appendSliceRow({starts[i], stops[i], steps[i], i + 1 < n ? 1 : 0}, ignored))
            return code;
    }
    index = first;
    return ADMM_OKAY;
}

int ModelStore::appendSliceRow(const SliceRow& row, int& index) {
    Table* t = tables_[TABLE_SLICE];
    unsigned char* cells;
    const int r = t->appendRow(&cells);
    t->column(0).writeInt32(cells, row.start);
    t->column(1).writeInt32(cells, row.stop);
    t->column(2).writeInt32(cells, row.step);
    t->column(3).writeInt32(cells, row.hasnext);
    t->commitRow(kCommit);
    index = r;
    return ADMM_OKAY;
}

int ModelStore::appendEntry(int64_t flatIndex, double value, int& index) {
    // Refused before a row is added, so a bad index leaves no trace in the table.
    if (flatIndex < 0) return ADMM_INVALID_IDX;
    Table* t = tables_[TABLE_ENTRY];
    unsigned char* cells;
    const int r = t->appendRow(&cells);
    t->column(COL_ENTRY_IND).writeInt64(cells, flatIndex);
    t->column(COL_ENTRY_VAL).writeDouble(cells, value);
    t->commitRow(kCommit);
    index = r;
    return ADMM_OKAY;
}

// Stores the row numbers as given. The caller appends the shape and the entries first and passes
// the first entry's row with the number of entries.
int ModelStore::appendSparse(int shape, int nzs, int firstEntry, int& index) {
    Table* t = tables_[TABLE_SPARSE];
    unsigned char* cells;
    const int r = t->appendRow(&cells);
    t->column(0).writeInt32(cells, shape);
    t->column(1).writeInt32(cells, nzs);
    t->column(2).writeInt32(cells, firstEntry);
    t->commitRow(kCommit);
    index = r;
    return ADMM_OKAY;
}

int ModelStore::appendDense(int shape, int firstData, int& index) {
    Table* t = tables_[TABLE_DENSE];
    unsigned char* cells;
    const int r = t->appendRow(&cells);
    t->column(0).writeInt32(cells, shape);
    t->column(1).writeInt32(cells, firstData);
    t->commitRow(kCommit);
    index = r;
    return ADMM_OKAY;
}

// Adds the values as consecutive rows, one double each, and returns the first row. With 10 rows
// present, three values land in rows 10 to 12 and first is 10. A count of 0 succeeds even with
// null values, adds nothing and sets first to the current row count. All checks come before the
// first append.
int ModelStore::appendData(const double* values, int64_t count, int& first) {
    Table* t = tables_[TABLE_DATA];
    if (count < 0) return ADMM_NEGATIVE_SIZE;
    if (count > 0 && !values) return ADMM_BAD_ARG_TYPE;
    if (t->rowCount() + count > INT32_MAX) return ADMM_INTERNAL_ERROR;
    const int start = rowCount(TABLE_DATA);
    const ColumnSpec& col = t->column(0);
    for (int64_t i = 0; i < count; ++i) {
        unsigned char* cells;
        t->appendRow(&cells);
        col.writeDouble(cells, values[i]);
        t->commitRow(0);  // no strings, references or indexes in this table
    }
    first = start;
    return ADMM_OKAY;
}

bool ModelStore::isValidName(const char* name) { return name && util::isValidName(name); }

// Null passes because appendVar then makes up a name. A leading '$' is refused to keep given names
// apart from the generated "$v" ones. appendVar checks only for duplicates, so this check has to
// be made by its caller where it is wanted.
int ModelStore::checkVarName(const char* name) {
    if (!name) return ADMM_OKAY;
    if (name[0] == '$' || !isValidName(name)) return ADMM_INVALID_NAME;
    return ADMM_OKAY;
}

int ModelStore::appendParam(int shape, const char* name, int attrs, int& index) {
    // Must come before the lookup: it also turns away null, which would otherwise be passed to the
    // index.
    if (!isValidName(name)) return ADMM_INVALID_NAME;
    if (paramNames_->find(name) >= 0) return ADMM_NAME_DUPLICATED;
    Table* t = tables_[TABLE_PARAM];
    unsigned char* cells;
    const int r = t->appendRow(&cells);
    t->column(COL_PARAM_SHAPE).writeInt32(cells, shape);
    t->column(COL_PARAM_NAME).writeString(cells, const_cast<char*>(name));
    t->column(COL_PARAM_ATTRS).writeInt32(cells, attrs);
    t->commitRow(kCommit);
    index = r;
    return ADMM_OKAY;
}

int ModelStore::appendVar(int shape, const char* name, int attrs, int& index) {
    std::string generated;
    if (!name) {
        // "$v<n>" from the variable count up; a model file may have brought in
        // such names at other rows, so the first free one is taken.
        for (int64_t n = rowCount(TABLE_VAR);; ++n) {
            generated = "$v" + std::to_string(n);
            if (varNames_->find(generated.c_str()) < 0) break;
        }
        name = generated.c_str();
    } else if (varNames_->find(name) >= 0) {
        return ADMM_NAME_DUPLICATED;
    }
    Table* t = tables_[TABLE_VAR];
    unsigned char* cells;
    const int r = t->appendRow(&cells);
    t->column(COL_VAR_SHAPE).writeInt32(cells, shape);
    // The name may point into the local string above, which dies on return. The commit therefore
    // has to copy strings, as kCommit asks.
    t->column(COL_VAR_NAME).writeString(cells, const_cast<char*>(name));
    t->column(COL_VAR_ATTRS).writeInt32(cells, attrs);
    // A new variable has -1 here until setVarStart gives it a start.
    t->column(COL_VAR_START).writeInt32(cells, -1);
    t->commitRow(kCommit);
    index = r;
    return ADMM_OKAY;
}

// Here index is the row being pointed at and row is the output, unlike the other append methods,
// where index is the output.
int ModelStore::appendOperand(int index, int kind, int& row) {
    Table* t = tables_[TABLE_OPERAND];
    unsigned char* cells;
    const int r = t->appendRow(&cells);
    t->column(COL_OPERAND_TYPE).writeInt32(cells, kind);
    t->column(COL_OPERAND_REF).writeInt32(cells, index);
    t->commitRow(kCommit);
    row = r;
    return ADMM_OKAY;
}

// Expects the operand rows to exist already, with firstOperand the first of them and nargs their
// number.
int ModelStore::appendExpr(int shape, int feature, int opr, int nargs, int firstOperand,
                           int& index) {
    Table* t = tables_[TABLE_EXPR];
    unsigned char* cells;
    const int r = t->appendRow(&cells);
    t->column(COL_EXPR_SHAPE).writeInt32(cells, shape);
    t->column(COL_EXPR_FEATURE).writeInt32(cells, feature);
    t->column(COL_EXPR_OPR).writeInt32(cells, opr);
    t->column(COL_EXPR_NARGS).writeInt32(cells, nargs);
    t->column(COL_EXPR_OPERAND).writeInt32(cells, firstOperand);
    // The context starts as null and is filled in later by setExprUdfCtx.
    t->column(COL_EXPR_UDFCTX).writeBlob(cells, nullptr);
    t->commitRow(kCommit);
    index = r;
    return ADMM_OKAY;
}

int ModelStore::setVarStart(int var, int start) {
    const unsigned char* r = nullptr;
    if (int code = rowAt(TABLE_VAR, var, &r)) return code;
    Table* t = tables_[TABLE_VAR];
    // The row is fetched again through the non-const access, since the pointer from rowAt is for
    // reading only and serves just as the bounds check. The other setters do the same. No commit
    // follows, and the name index stays right because the name is not changed.
    t->column(COL_VAR_START).writeInt32(t->rowData(var), start);
    return ADMM_OKAY;
}

// Redirects an existing operand in place, so the expression's operand row number and argument
// count remain valid. Kind and ref must be changed as a pair, because the kind decides which table
// ref points into.
int ModelStore::setOperand(int row, int kind, int ref) {
    const unsigned char* r = nullptr;
    if (int code = rowAt(TABLE_OPERAND, row, &r)) return code;
    Table* t = tables_[TABLE_OPERAND];
    t->column(COL_OPERAND_TYPE).writeInt32(t->rowData(row), kind);
    t->column(COL_OPERAND_REF).writeInt32(t->rowData(row), ref);
    return ADMM_OKAY;
}

int ModelStore::setExprUdfCtx(int expr, void* ctx) {
    const unsigned char* r = nullptr;
    if (int code = rowAt(TABLE_EXPR, expr, &r)) return code;
    Table* t = tables_[TABLE_EXPR];
    t->column(COL_EXPR_UDFCTX).writeBlob(t->rowData(expr), ctx);
    return ADMM_OKAY;
}

// Leaves the operator, operands and context alone. The shape is a row number that must already
// exist in the shape table, or operandShape will report an inconsistency for this expression.
int ModelStore::setExprShapeFeature(int expr, int shape, int feature) {
    const unsigned char* r = nullptr;
    if (int code = rowAt(TABLE_EXPR, expr, &r)) return code;
    Table* t = tables_[TABLE_EXPR];
    t->column(COL_EXPR_SHAPE).writeInt32(t->rowData(expr), shape);
    t->column(COL_EXPR_FEATURE).writeInt32(t->rowData(expr), feature);
    return ADMM_OKAY;
}

// Succeeds with a null context for an operator code below ADMM_UDF_CODE_BASE, even if something is
// stored in the cell. On a bad expression number *ctx is not written.
int ModelStore::exprUdfCtx(int expr, void** ctx) const {
    ExprRow row;
    if (int code = exprAt(expr, row)) return code;
    *ctx = row.opr >= ADMM_UDF_CODE_BASE ? row.udfctx : nullptr;
    return ADMM_OKAY;
}

// Logs up to count rows of the named table from row start on. A null or unknown name, a negative
// argument or a start past the last row prints nothing.
void ModelStore::print(const char* name, int start, int count) const {
    if (start < 0 || count < 0) return;
    for (Table* t : tables_) {
        if (!name || std::strcmp(t->name(), name) != 0) continue;
        int64_t n = t->rowCount() - start;
        if (n <= 0) return;
        // Clips to what is there: with 10 rows, start 8 and count 5, n stays 2 and rows 8 and 9
        // are printed. A count of 0 prints only the heading.
        if (count < n) n = count;
        util::logErr("%s\n", t->name());
        util::logErr("-----------------------------\n");
        for (int64_t r = start; r < start + n; ++r) {
            const Varnel::DB::RowRef row(t, static_cast<int32_t>(r));
            // printRow hands over a char array that the caller must free, which the unique_ptr
            // does with delete[] after each row.
            std::unique_ptr<char[]> text(row.printRow());
            util::logErr("  %lld: %s\n", static_cast<long long>(r), text.get());
        }
    }
}
