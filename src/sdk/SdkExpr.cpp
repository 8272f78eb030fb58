// Expressions of a model: adding them with their inferred shape and feature
// bits, reading them back, and listing the entities the objective and the
// constraints reach.
#include <algorithm>
#include <vector>

#include "admm.h"
#include "sdk/FunctionCatalog.h"
#include "sdk/SdkCommon.h"
#include "sdk/SdkModel.h"
#include "sdk/UdfRegistry.h"
#include "util/Log.h"

namespace {

// These bits sit in the same feature mask as the operand and operator bits. kDegree1 equals the
// bit inferExprFeature gives a variable operand (0x8), so a plain variable already reads as degree
// 1.
constexpr int kDegree1 = 0x8, kDegree2 = 0x2000, kDegree3 = 0x4000;

// Tests the highest bit first because masks are ORed together and keep lower bits: a product of
// two variables carries both 0x8 and 0x2000 and must read as 2, not 1.
int degreeOf(int feature) {
    if (feature & kDegree3) return 3;
    if (feature & kDegree2) return 2;
    if (feature & kDegree1) return 1;
    return 0;
}

// Degrees above 3 share the top bit, so 2 + 2 = 4 is stored as kDegree3 and later reads back as 3.
int degreeBits(int degree) {
    if (degree <= 0) return 0;
    if (degree == 1) return kDegree1;
    if (degree == 2) return kDegree2;
    return kDegree3;
}

// Relies on the unary operators having the codes up to ADMM_OP_TRS. It does not reject a bad code,
// so callers check the operator range themselves.
int operatorArity(int opr) { return opr <= ADMM_OP_TRS ? 1 : 2; }

// The slice rows of the range list at index: that row and the following
// ones up to the first whose hasnext is 0 (or the end of the table).
int readRangeList(const ModelStore& store, int index, std::vector<int>& starts,
                  std::vector<int>& stops, std::vector<int>& steps) {
    // The first row is looked up before the loop so that a bad index is an error, while running
    // past the last row inside the loop only ends the list. With hasnext 1 in row 4 and 0 in row
    // 5, index 4 yields two ranges and index 5 yields one.
    SliceRow row;
    if (int code = store.sliceAt(index, row)) return code;
    for (int i = index;; ++i) {
        if (store.sliceAt(i, row) != ADMM_OKAY) break;
        starts.push_back(row.start);
        stops.push_back(row.stop);
        steps.push_back(row.step);
        if (row.hasnext == 0) break;
    }
    return ADMM_OKAY;
}

}  // namespace

// Works out the result shape from the operands' stored shapes without changing the model. addExpr
// calls it before writing any row and refreshExpr calls it with operands read back from the store,
// so it repeats the operator and count checks instead of relying on its caller. out is assigned on
// success; the operators below 100 build the result in the local copy `first`.
int SdkModel::inferExprShape(int opr, int nargs, const int* idx, const int* kinds,
                             SdkShape& out) const {
    // A UDF gets the default shape without a look at its operands. This comes before the count
    // check, so a UDF without arguments is accepted.
    if (opr >= ADMM_UDF_CODE_BASE) {
        out = SdkShape();
        return ADMM_OKAY;
    }
    if (nargs < 1) return ADMM_BAD_ARG_NUM;
    // Codes between ADMM_OP_POW and 100 belong to no operator; from 100 up to ADMM_UDF_CODE_BASE
    // they are catalogue functions, whose shape comes from applyShapeRule.
    if (opr < 0 || (opr > ADMM_OP_POW && opr < 100)) return ADMM_INVALID_OP;
    if (opr < 100 && nargs != operatorArity(opr)) return ADMM_BAD_ARG_NUM;
    SdkShape first;
    if (int code = store->operandShape(idx[0], kinds[0], first)) return code;
    if (opr >= 100) {
        // Sized once up front because args keeps pointers into this vector; growing it in the loop
        // could move the shapes and leave those pointers dangling.
        std::vector<SdkShape> shapes(static_cast<std::size_t>(nargs));
        std::vector<const SdkShape*> args;
        shapes[0] = first;
        args.push_back(&shapes[0]);
        for (int i = 1; i < nargs; ++i) {
            if (int code =
                    store->operandShape(idx[i], kinds[i], shapes[static_cast<std::size_t>(i)]))
                return code;
            args.push_back(&shapes[static_cast<std::size_t>(i)]);
        }
        return applyShapeRule(opr, args, out);
    }
    switch (opr) {
        case ADMM_OP_NOP:
        case ADMM_OP_NEG:
            out = first;
            return ADMM_OKAY;
        case ADMM_OP_TRS:
            first.transpose();
            out = first;
            return ADMM_OKAY;
        case ADMM_OP_SLC: {
            // An operand index is a row number in the table its kind selects, so the kind has to
            // be settled before idx[1] is read as a slice row.
            if (kinds[1] != ADMM_KIND_R) return ADMM_BAD_ARG_TYPE;
            std::vector<int> starts, stops, steps;
            if (int code = readRangeList(*store, idx[1], starts, stops, steps)) return code;
            if (!first.slice(static_cast<int>(starts.size()), starts.data(), stops.data(),
                             steps.data()))
                return ADMM_BAD_SLICE;
            out = first;
            return ADMM_OKAY;
        }
        case ADMM_OP_RSP: {
            if (kinds[1] != ADMM_KIND_A) return ADMM_BAD_ARG_TYPE;
            SdkShape target;
            if (int code = store->shapeAt(idx[1], target)) return code;
            // A reshape keeps the number of elements: (2, 6) may become (3, 4), since both have
            // 12, but not (3, 5).
            if (target.elementCount() != first.elementCount()) return ADMM_SHAPE_MISMATCHED;
            out = target;
            return ADMM_OKAY;
        }
        default:
            break;
    }
    // Only binary operators get here, and the arity check above guarantees that idx[1] and
    // kinds[1] exist. matmulWith and broadcastWith turn `first` into the result shape when they
    // succeed.
    SdkShape second;
    if (int code = store->operandShape(idx[1], kinds[1], second)) return code;
    if (opr == ADMM_OP_MML) {
        if (!first.matmulWith(second)) return ADMM_SHAPE_MISMATCHED;
    } else if (!first.broadcastWith(second)) {
        // ADD, SUB, MUL, DIV and POW are elementwise.
        return ADMM_SHAPE_MISMATCHED;
    }
    out = first;
    return ADMM_OKAY;
}

// Builds a bit mask telling which operand kinds and operators occur anywhere below the expression,
// together with its degree. Operand masks are ORed in, so bits are inherited upwards; NOP and NEG
// pass the operand's mask on unchanged.
int SdkModel::inferExprFeature(int opr, int nargs, const int* idx, const int* kinds,
                               int& feature) const {
    if (opr >= ADMM_UDF_CODE_BASE) {
        // Contains kDegree1, so a UDF result counts as degree 1 whatever its arguments are.
        feature = 0x18;
        return ADMM_OKAY;
    }
    std::vector<int> masks(static_cast<std::size_t>(nargs));
    for (int i = 0; i < nargs; ++i) {
        int m = 0;
        // Of the leaf kinds only the variable's bit is a degree bit; constants and parameters
        // therefore count as degree 0. Ranges and shapes use the same bits that SLC and RSP set
        // below.
        switch (kinds[i]) {
            case ADMM_KIND_R:
                m = 0x800;
                break;
            case ADMM_KIND_A:
                m = 0x1000;
                break;
            case ADMM_KIND_S:
                m = 0x2;
                break;
            case ADMM_KIND_D:
                m = 0x1;
                break;
            case ADMM_KIND_P:
                m = 0x4;
                break;
            case ADMM_KIND_V:
                m = 0x8;
                break;
            case ADMM_KIND_E: {
                ExprRow row;
                // Takes the mask stored with the operand instead of descending into it, so the
                // result is only as current as the operand's row.
                if (int code = store->exprAt(idx[i], row)) return code;
                m = row.feature;
                break;
            }
            default:
                return ADMM_BAD_ARG_TYPE;
        }
        masks[static_cast<std::size_t>(i)] = m;
    }
    if (opr >= 100) {
        const FunInfo* info = FunctionCatalog::instance().find(opr);
        if (!info) return ADMM_FUNC_NOT_FOUND;
        int f = 0, d = 0;
        for (int m : masks) {
            f |= m;
            d = std::max(d, degreeOf(m));
        }
        // A function takes the highest degree among its arguments, not their sum, and adds its own
        // nonlinear value. Arguments without variables stay at 0 whatever the function: a degree 1
        // argument with nonlinear 1 gives 2, a constant one gives 0.
        if (d > 0) d += info->nonlinear;
        if (d == 2) f |= kDegree2;
        if (d >= 3) f |= kDegree3;
        feature = f;
        return ADMM_OKAY;
    }
    const int f0 = masks.empty() ? 0 : masks[0];
    const int f1 = masks.size() > 1 ? masks[1] : 0;
    // Degrees add up under multiplication. For x * (y * z) the operands have degrees 1 and 2, so
    // the product is 3 and sets kDegree3; a parameter times a variable is 0 + 1 and stays at
    // degree 1.
    const int product = degreeBits(degreeOf(f0) + degreeOf(f1));
    switch (opr) {
        case ADMM_OP_NOP:
        case ADMM_OP_NEG:
            feature = f0;
            break;
        case ADMM_OP_TRS:
            feature = f0 | 0x400;
            break;
        case ADMM_OP_SLC:
            feature = f0 | 0x800;
            break;
        case ADMM_OP_RSP:
            feature = f0 | 0x1000;
            break;
        // A sum needs no degree arithmetic: ORing the masks keeps the higher degree bit, so x * y
        // + z remains degree 2.
        case ADMM_OP_ADD:
            feature = f0 | f1 | 0x100;
            break;
        case ADMM_OP_SUB:
            feature = f0 | f1 | 0x200;
            break;
        case ADMM_OP_MUL:
            feature = f0 | f1 | 0x20 | product;
            break;
        case ADMM_OP_DIV:
            feature = f0 | f1 | 0x40 | product;
            break;
        case ADMM_OP_MML:
            feature = f0 | f1 | 0x80 | product;
            break;
        case ADMM_OP_POW:
            feature = f0 | f1 | 0x8000 | product;
            break;
        default:
            return ADMM_INVALID_OP;
    }
    return ADMM_OKAY;
}

// Runs every check and both inferences before the first append, so a refused expression leaves no
// rows behind. The rows then go in as operands, shape and finally the expression that refers to
// them.
int SdkModel::addExpr(int opr, int nargs, const int* idx, const int* kinds, int& index) {
    if (opr < 0) return ADMM_INVALID_OP;
    if (opr > ADMM_OP_POW && opr < 100) {
        util::logErr("Unknown operator %d\n", opr);
        return ADMM_INVALID_OP;
    }
    if (nargs < 0) return ADMM_BAD_ARG_NUM;
    if (opr >= ADMM_UDF_CODE_BASE) {
        if (!UdfRegistry::instance().find(opr)) return ADMM_UDF_NOT_FOUND;
    } else if (opr >= 100) {
        if (!FunctionCatalog::instance().find(opr)) return ADMM_FUNC_NOT_FOUND;
        if (!FunctionCatalog::argCountFits(opr, nargs)) return ADMM_BAD_ARG_NUM;
    } else if (nargs != operatorArity(opr)) {
        return ADMM_BAD_ARG_NUM;
    }
    // The arrays may be null only when there are no operands to read.
    if (nargs > 0 && (!idx || !kinds)) return ADMM_BAD_ARG_TYPE;
    // Every operand must name an existing entity.
    for (int i = 0; i < nargs; ++i) {
        // Checked before the store is asked, since the kind decides which table the index is
        // looked up in. Because operands must already exist, a new expression can refer only to
        // rows added before it.
        if (kinds[i] < ADMM_KIND_R || kinds[i] > ADMM_KIND_E) {
            util::logErr("Unknown argtype %d\n", kinds[i]);
            return ADMM_BAD_ARG_TYPE;
        }
        if (kinds[i] == ADMM_KIND_R) {
            SliceRow row;
            if (int code = store->sliceAt(idx[i], row)) return code;
        } else {
            SdkShape ignored;
            if (int code = store->operandShape(idx[i], kinds[i], ignored)) return code;
        }
    }
    SdkShape shape;
    if (int code = inferExprShape(opr, nargs, idx, kinds, shape)) return code;
    // The result is not stored element by element, so it only has to be countable; the tighter
    // limit for dense data and variables does not apply here.
    if (int code = sdk::checkElementCount(shape, sdk::kMaxTensorElements)) return code;
    int feature = 0;
    if (int code = inferExprFeature(opr, nargs, idx, kinds, feature)) return code;
    // The operands are appended one after another from the current end of the table, and the
    // expression stores just this first row and the count. exprOperands depends on that unbroken
    // run.
    int first = store->rowCount(TABLE_OPERAND);
    for (int i = 0; i < nargs; ++i) {
        int row;
        if (int code = store->appendOperand(idx[i], kinds[i], row)) return code;
    }
    int shapeIndex;
    if (int code = store->appendShape(shape, shapeIndex)) return code;
    return store->appendExpr(shapeIndex, feature, opr, nargs, first, index);
}

// Reads an expression together with its operand run. An unknown expression returns the store's
// code for the caller to pass on, whereas an operand row that cannot be read means the tables
// contradict each other and is reported.
int SdkModel::exprOperands(int expr, ExprRow& row, std::vector<int>& indices,
                           std::vector<int>& kinds) const {
    if (int code = store->exprAt(expr, row)) return code;
    // A negative count would turn into a huge size in the resize calls below.
    if (row.nargs < 0) return sdk::reportInconsistency(ADMM_INTERNAL_ERROR, __FILE__, __LINE__);
    indices.resize(static_cast<std::size_t>(row.nargs));
    kinds.resize(static_cast<std::size_t>(row.nargs));
    for (int i = 0; i < row.nargs; ++i) {
        OperandRow op;
        if (store->operandAt(row.operand + i, op) != ADMM_OKAY)
            return sdk::reportInconsistency(ADMM_INTERNAL_ERROR, __FILE__, __LINE__);
        indices[static_cast<std::size_t>(i)] = op.ref;
        kinds[static_cast<std::size_t>(i)] = op.type;
    }
    return ADMM_OKAY;
}

// Recomputes the stored shape and feature of one expression from its operands' present rows.
// Expressions that use it are not touched, so after a change deep in a tree the operands have to
// be refreshed before their users.
int SdkModel::refreshExpr(int expr) {
    ExprRow row;
    std::vector<int> idx, kinds;
    if (int code = exprOperands(expr, row, idx, kinds)) return code;
    SdkShape shape;
    if (int code = inferExprShape(row.opr, row.nargs, idx.data(), kinds.data(), shape)) return code;
    if (int code = sdk::checkElementCount(shape, sdk::kMaxTensorElements)) return code;
    int feature = 0;
    if (int code = inferExprFeature(row.opr, row.nargs, idx.data(), kinds.data(), feature))
        return code;
    int shapeIndex;
    // The expression is pointed at the index appendShape returns; its previous shape row is not
    // edited.
    if (int code = store->appendShape(shape, shapeIndex)) return code;
    return store->setExprShapeFeature(expr, shapeIndex, feature);
}

// Every output may be null, so a caller can ask for ndim and nargs first and call again with
// arrays of that size. Nothing is written until the row, its operands and its shape have all been
// resolved.
int SdkModel::getExpr(int expr, int* opr, int* ndim, int* dims, int* nargs, int* argIndices,
                      int* argKinds, int* feature) const {
    ExprRow row;
    std::vector<int> idx, kinds;
    if (int code = exprOperands(expr, row, idx, kinds)) return code;
    SdkShape shape;
    if (int code = store->shapeAt(row.shape, shape))
        return sdk::reportInconsistency(code, __FILE__, __LINE__);
    for (int i = 0; i < row.nargs; ++i) {
        if (argIndices) argIndices[i] = idx[static_cast<std::size_t>(i)];
        if (argKinds) argKinds[i] = kinds[static_cast<std::size_t>(i)];
    }
    shape.exportTo(ndim, dims);
    if (opr) *opr = row.opr;
    if (nargs) *nargs = row.nargs;
    if (feature) *feature = row.feature;
    return ADMM_OKAY;
}

// As with getExpr, n can be fetched first with null arrays; each array then needs room for n
// entries.
int SdkModel::getSlice(int range, int* n, int* start, int* stop, int* step) const {
    std::vector<int> starts, stops, steps;
    if (int code = readRangeList(*store, range, starts, stops, steps)) return code;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        if (start) start[i] = starts[i];
        if (stop) stop[i] = stops[i];
        if (step) step[i] = steps[i];
    }
    if (n) *n = static_cast<int>(starts.size());
    return ADMM_OKAY;
}

int SdkModel::getExprUdfCtx(int expr, void** ctx) const {
    void* value = nullptr;
    if (int code = store->exprUdfCtx(expr, &value)) return code;
    if (ctx) *ctx = value;
    return ADMM_OKAY;
}

namespace {

// Indexed directly by the kind, so the order of the tables must follow the numbering of the kinds.
// There is no range check here; listUsedEntities makes it beforehand.
int tableOfKind(int kind) {
    static const int kTables[] = {TABLE_SLICE, TABLE_SHAPE, TABLE_SPARSE, TABLE_DENSE,
                                  TABLE_PARAM, TABLE_VAR,   TABLE_EXPR};
    return kTables[kind];
}

}  // namespace

// Marks what can be reached from the objective and both sides of every constraint, then collects
// the marked indices of the requested kind. The result is in ascending order without repeats: for
// x * x + x, asking for variables lists x once. total receives the number of rows of that kind,
// used or not.
int SdkModel::listUsedEntities(int kind, int& total, std::vector<int>& used) const {
    if (kind < ADMM_KIND_R || kind > ADMM_KIND_E) return ADMM_BAD_ARG_TYPE;
    const int table = tableOfKind(kind);
    total = store->rowCount(table);
    const int exprCount = store->rowCount(TABLE_EXPR);
    std::vector<char> marked(static_cast<std::size_t>(total), 0);
    std::vector<char> visited(static_cast<std::size_t>(exprCount), 0);
    // Called for every entity met, whatever its kind; it filters on the requested one and ignores
    // indices outside the table.
    auto mark = [&](int k, int i) {
        if (k == kind && i >= 0 && i < total) marked[static_cast<std::size_t>(i)] = 1;
    };
    // Each expression is walked once, however many paths lead to it.
    std::vector<int> stack;
    // Uses its own stack instead of recursion, so a very deep expression does not exhaust the call
    // stack. The visited flags are shared by all walks, so a subexpression common to two
    // constraints is expanded only once.
    auto walkFrom = [&](int root) {
        stack.push_back(root);
        while (!stack.empty()) {
            const int e = stack.back();
            stack.pop_back();
            if (e < 0 || e >= exprCount || visited[static_cast<std::size_t>(e)]) continue;
            visited[static_cast<std::size_t>(e)] = 1;
            mark(ADMM_KIND_E, e);
            ExprRow row;
            std::vector<int> idx, kinds;
            // An expression whose operands cannot be read stays marked but is not followed
            // further.
            if (exprOperands(e, row, idx, kinds) != ADMM_OKAY) continue;
            for (std::size_t i = 0; i < idx.size(); ++i) {
                mark(kinds[i], idx[i]);
                if (kinds[i] == ADMM_KIND_E) stack.push_back(idx[i]);
            }
        }
    };
    if (objective >= 0) walkFrom(objective);
    for (const SdkConstraint& c : constraints) {
        // A side that is not an expression is marked right here, because walkFrom only accepts
        // expression indices.
        mark(c.lhsKind, c.lhsIndex);
        if (c.lhsKind == ADMM_KIND_E) walkFrom(c.lhsIndex);
        mark(c.rhsKind, c.rhsIndex);
        if (c.rhsKind == ADMM_KIND_E) walkFrom(c.rhsIndex);
    }
    used.clear();
    for (int i = 0; i < total; ++i)
        if (marked[static_cast<std::size_t>(i)]) used.push_back(i);
    return ADMM_OKAY;
}

// The shape lookup comes first, so an unknown variable returns the lookup's error and not
// NO_SOLUTION. dst must have room for all elements of the variable's shape.
int SdkModel::getVarSolution(int var, double* dst) const {
    SdkShape shape;
    if (int code = entityShape(TABLE_VAR, var, shape)) return code;
    // addVar keeps an existing solution, so a variable added afterwards can lie beyond the end of
    // slotOfVar; it has no solution yet.
    if (!hasSolution() || var < 0 || static_cast<std::size_t>(var) >= slotOfVar.size())
        return ADMM_NO_SOLUTION;
    const int slot = slotOfVar[static_cast<std::size_t>(var)];
    if (slot < 0 || slot >= result.slotCount || !result.buffers[slot]) return ADMM_NO_SOLUTION;
    if (!dst) return ADMM_BAD_ARG_TYPE;
    const int64_t n = shape.elementCount();
    std::copy(result.buffers[slot], result.buffers[slot] + n, dst);
    return ADMM_OKAY;
}
