// Expression exports: adding operator, function and user-defined function
// applications with their inferred shapes and features, reading them back,
// and listing the entities the objective and the constraints reach. A
// refused call adds nothing to the model.
#include <vector>

#include "admm.h"
#include "sdk/SdkCommon.h"
#include "sdk/SdkModel.h"
#include "util/Log.h"

namespace {

// Both the store and the dedup index must exist, since the calls below use them without testing
// again.
bool usable(const SdkModel* h) { return h && h->store && h->dedup; }

// The test comes before the body runs, so the lambdas passed in may dereference h freely. The
// body's int code is handed back through sdk::guarded.
template <class Body>
int withModel(SdkModel* h, Body&& body) {
    if (!usable(h)) return ADMM_INTERNAL_ERROR;
    return sdk::guarded(body);
}

// Common path of the operator and catalogue function calls. The new index goes through a local, so
// *outIndex keeps its old value when addExpr refuses, and a null outIndex simply drops the index.
int add(SdkModel* h, int opr, int nargs, const int* idx, const int* kinds, int* outIndex) {
    return withModel(h, [&]() -> int {
        int index = -1;
        if (int code = h->addExpr(opr, nargs, idx, kinds, index)) return code;
        if (outIndex) *outIndex = index;
        return ADMM_OKAY;
    });
}

// The operand arrays live on this stack frame, which lasts until addExpr has returned.
int unary(SdkModel* h, int opr, int i, int k, int* out) {
    const int idx[1] = {i}, kinds[1] = {k};
    return add(h, opr, 1, idx, kinds, out);
}

int binary(SdkModel* h, int opr, int i1, int k1, int i2, int k2, int* out) {
    const int idx[2] = {i1, i2}, kinds[2] = {k1, k2};
    return add(h, opr, 2, idx, kinds, out);
}

// The first operand's shape, or its code; checked before a slice list or a
// reshape target is stored, so a refused call leaves no rows behind.
int firstOperandShape(SdkModel* h, int index, int kind, SdkShape& shape) {
    // The kind is tested as a range, which relies on the ADMM_KIND_ constants from R to E being
    // consecutive.
    if (kind < ADMM_KIND_R || kind > ADMM_KIND_E) return ADMM_BAD_ARG_TYPE;
    return h->store->operandShape(index, kind, shape);
}

}  // namespace

extern "C" {

int admm_add_expr_nop(SdkModel* h, int i, int k, int* out) {
    return unary(h, ADMM_OP_NOP, i, k, out);
}
int admm_add_expr_neg(SdkModel* h, int i, int k, int* out) {
    return unary(h, ADMM_OP_NEG, i, k, out);
}
int admm_add_expr_trans(SdkModel* h, int i, int k, int* out) {
    return unary(h, ADMM_OP_TRS, i, k, out);
}

// Stores the slice list first and then adds a two-operand expression whose second operand is the
// index of that list, with kind ADMM_KIND_R.
int admm_add_expr_slice(SdkModel* h, int argIndex, int argKind, int n, const int* start,
                        const int* stop, const int* step, int* outIndex) {
    return withModel(h, [&]() -> int {
        SdkShape shape;
        if (int code = firstOperandShape(h, argIndex, argKind, shape)) return code;
        // No list to refer to.
        if (n == 0) return ADMM_RANGE_NOT_FOUND;
        // shape.slice works on the local copy of the operand's shape. Here it serves only as a
        // test that the list suits the operand; the sliced shape is not used further.
        if (n < 0 || !start || !stop || !step || !shape.slice(n, start, stop, step))
            return ADMM_BAD_SLICE;
        int list;
        if (int code = h->store->appendSliceList(n, start, stop, step, list)) return code;
        // binary enters withModel a second time, inside the outer call; its code becomes the
        // result of both.
        return binary(h, ADMM_OP_SLC, argIndex, argKind, list, ADMM_KIND_R, outIndex);
    });
}

// The target shape is stored as a row of its own and passed as the second operand, with kind
// ADMM_KIND_A.
int admm_add_expr_reshape(SdkModel* h, int argIndex, int argKind, int ndim, const int* dims,
                          int* outIndex) {
    return withModel(h, [&]() -> int {
        SdkShape shape, target;
        if (int code = firstOperandShape(h, argIndex, argKind, shape)) return code;
        if (int code = makeShape(ndim, dims, target, sdk::kMaxTensorElements)) return code;
        // A reshape must keep the number of elements: 2 x 6 to 3 x 4 passes with 12 on both sides,
        // 2 x 6 to 3 x 5 is refused with 12 against 15.
        if (target.elementCount() != shape.elementCount()) return ADMM_SHAPE_MISMATCHED;
        int stored;
        if (int code = h->store->appendShape(target, stored)) return code;
        return binary(h, ADMM_OP_RSP, argIndex, argKind, stored, ADMM_KIND_A, outIndex);
    });
}

int admm_add_expr_add(SdkModel* h, int i1, int k1, int i2, int k2, int* out) {
    return binary(h, ADMM_OP_ADD, i1, k1, i2, k2, out);
}
int admm_add_expr_sub(SdkModel* h, int i1, int k1, int i2, int k2, int* out) {
    return binary(h, ADMM_OP_SUB, i1, k1, i2, k2, out);
}
int admm_add_expr_mul(SdkModel* h, int i1, int k1, int i2, int k2, int* out) {
    return binary(h, ADMM_OP_MUL, i1, k1, i2, k2, out);
}
int admm_add_expr_div(SdkModel* h, int i1, int k1, int i2, int k2, int* out) {
    return binary(h, ADMM_OP_DIV, i1, k1, i2, k2, out);
}
int admm_add_expr_matmul(SdkModel* h, int i1, int k1, int i2, int k2, int* out) {
    return binary(h, ADMM_OP_MML, i1, k1, i2, k2, out);
}
int admm_add_expr_pow(SdkModel* h, int i1, int k1, int i2, int k2, int* out) {
    return binary(h, ADMM_OP_POW, i1, k1, i2, k2, out);
}

int admm_add_expr_udf(SdkModel* h, int udfCode, int nargs, const int* argIndices,
                      const int* argKinds, void* udfCtx, int* outIndex) {
    // This test precedes the model test, so a code below the base gives ADMM_UDF_NOT_FOUND even
    // when h is null.
    if (udfCode < ADMM_UDF_CODE_BASE) return ADMM_UDF_NOT_FOUND;
    return withModel(h, [&]() -> int {
        int index = -1;
        if (int code = h->addExpr(udfCode, nargs, argIndices, argKinds, index)) return code;
        // The context can be attached only after addExpr has returned the index of the expression.
        // The caller gets that index once both steps have succeeded.
        if (int code = h->store->setExprUdfCtx(index, udfCtx)) return code;
        if (outIndex) *outIndex = index;
        return ADMM_OKAY;
    });
}

int admm_get_expr_udfctx(SdkModel* h, int expr, void** udfCtx) {
    return withModel(h, [&] { return h->getExprUdfCtx(expr, udfCtx); });
}

int admm_add_unary_fun(SdkModel* h, int funCode, int i, int k, int* out) {
    // Catalogue functions lie from 100 up to, but not including, ADMM_UDF_CODE_BASE; codes from
    // the base on go through admm_add_expr_udf, which also takes a context. The range alone does
    // not prove that a code exists: 100 passes here although the built-in codes start at 101.
    if (funCode < 100 || funCode >= ADMM_UDF_CODE_BASE) return ADMM_FUNC_NOT_FOUND;
    return unary(h, funCode, i, k, out);
}

int admm_add_binary_fun(SdkModel* h, int funCode, int i1, int k1, int i2, int k2, int* out) {
    if (funCode < 100 || funCode >= ADMM_UDF_CODE_BASE) return ADMM_FUNC_NOT_FOUND;
    return binary(h, funCode, i1, k1, i2, k2, out);
}

int admm_add_ternary_fun(SdkModel* h, int funCode, int i1, int k1, int i2, int k2, int i3, int k3,
                         int* out) {
    if (funCode < 100 || funCode >= ADMM_UDF_CODE_BASE) return ADMM_FUNC_NOT_FOUND;
    const int idx[3] = {i1, i2, i3}, kinds[3] = {k1, k2, k3};
    return add(h, funCode, 3, idx, kinds, out);
}

int admm_add_variadic_fun(SdkModel* h, int funCode, int nargs, const int* argIndices,
                          const int* argKinds, int* outIndex) {
    if (funCode < 100 || funCode >= ADMM_UDF_CODE_BASE) return ADMM_FUNC_NOT_FOUND;
    // Only an empty list is refused here. Whether nargs suits the particular code is not tested at
    // this point, so a one-argument code with nargs = 2 goes on to addExpr.
    if (nargs < 1) return ADMM_BAD_ARG_NUM;
    return add(h, funCode, nargs, argIndices, argKinds, outIndex);
}

int admm_get_expr(SdkModel* h, int expr, int* opr, int* ndim, int* dims, int* nargs,
                  int* argIndices, int* argKinds, int* feature) {
    return withModel(
        h, [&] { return h->getExpr(expr, opr, ndim, dims, nargs, argIndices, argKinds, feature); });
}

int admm_get_slice(SdkModel* h, int range, int* n, int* start, int* stop, int* step) {
    return withModel(h, [&] { return h->getSlice(range, n, start, stop, step); });
}

int admm_get_shape(SdkModel* h, int shapeIndex, int* ndim, int* dims) {
    return withModel(h, [&]() -> int {
        SdkShape shape;
        // On a bad index the call returns before exportTo, so ndim and dims keep their old values.
        if (int code = h->store->shapeAt(shapeIndex, shape)) return code;
        shape.exportTo(ndim, dims);
        return ADMM_OKAY;
    });
}

// There is no return code: an unusable model, an unknown kind or a failed listing leaves the
// outputs as they were, so callers can preset them to detect this.
void admm_list_entities(SdkModel* h, int kind, int* total, int* count, int* indices) {
    if (!usable(h)) return;
    if (kind < ADMM_KIND_R || kind > ADMM_KIND_E) {
        util::logErr("Unknown arg type %d\n", kind);
        return;
    }
    sdk::guarded([&]() -> int {
        int rows = 0;
        std::vector<int> used;
        if (int code = h->listUsedEntities(kind, rows, used)) return code;
        if (total) *total = rows;
        if (count) *count = static_cast<int>(used.size());
        // indices must have room for count entries. A caller can pass null first to learn count,
        // then call again with a buffer, provided the model has not changed in between.
        if (indices)
            for (std::size_t i = 0; i < used.size(); ++i) indices[i] = used[i];
        return ADMM_OKAY;
    });
}

}  // extern "C"
