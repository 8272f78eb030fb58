// Constant folding of expression references: which references fold, what
// they fold to, and the codes of the ones that cannot.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <vector>

#include "SdkTestUtil.h"
#include "sdk/ConstantFolder.h"

namespace fold_test {

using namespace sdktest;

namespace {

using Dims = std::vector<int>;
using Vals = std::vector<double>;

int var(SdkModel* h, const Dims& d, const char* name) {
    int v = -1;
    EXPECT_EQ(admm_add_var(h, (int)d.size(), d.data(), name, 0, &v), ADMM_OKAY);
    return v;
}

int dense(SdkModel* h, const Dims& d, const Vals& values) {
    int i = -1;
    EXPECT_EQ(admm_add_dense(h, (int)d.size(), d.data(), values.data(), &i), ADMM_OKAY);
    return i;
}

// Gives every variable of h a solution slot holding `values` (each variable
// gets the leading element-count values).
void giveSolution(SdkModel* h, const Vals& values) {
    // One slot is made for each variable, so all variables must be added before this runs.
    const int n = h->store->rowCount(TABLE_VAR);
    // The loop appends to slotOfVar, so the list has to start empty for slot v to belong to
    // variable v.
    h->clearSolution();
    h->result.buffers = static_cast<double**>(std::calloc((std::size_t)n, sizeof(double*)));
    h->result.slotCount = n;
    for (int v = 0; v < n; ++v) {
        // Every buffer has the length of values whatever the variable's shape, so values must be
        // at least as long as the largest variable. With {10, 20}, a variable of shape {2} reads
        // both numbers and a scalar reads 10.
        h->result.buffers[v] = static_cast<double*>(std::calloc(values.size(), sizeof(double)));
        std::copy(values.begin(), values.end(), h->result.buffers[v]);
        h->slotOfVar.push_back(v);
    }
}

// The return code of a fold together with the reference as the folder left it, which is the
// original one when nothing folded.
struct Folded {
    int rc;
    OperandRef ref;
};

// The folder rewrites the reference through a pointer. ref is a copy, so the caller's reference
// stays as it was and the same one can be folded again. source is the model whose solution
// supplies variable values; with null, variables stay variables.
Folded fold(SdkModel* h, OperandRef ref, const SdkModel* source = nullptr) {
    ConstantFolder f(*h, &ref, source);
    const int rc = f.fold();
    return {rc, ref};
}

// Expects a dense or sparse reference, since any other kind would go to the sparse getter. The
// fixed array limits it to eight axes.
Dims dimsOf(SdkModel* h, OperandRef r) {
    int ndim = 0, dims[8] = {};
    if (r.kind == ADMM_KIND_D)
        EXPECT_EQ(admm_get_dense(h, r.index, &ndim, dims, nullptr), ADMM_OKAY);
    else
        EXPECT_EQ(admm_get_sparse(h, r.index, &ndim, dims, nullptr, nullptr, nullptr), ADMM_OKAY);
    return Dims(dims, dims + ndim);
}

// Asks for the shape first and multiplies it out to size the buffer for the second call. For a
// scalar the product over no axes stays 1, so one value is read.
Vals denseValues(SdkModel* h, int index) {
    int ndim = 0, dims[8] = {};
    EXPECT_EQ(admm_get_dense(h, index, &ndim, dims, nullptr), ADMM_OKAY);
    int64_t n = 1;
    for (int i = 0; i < ndim; ++i) n *= dims[i];
    Vals v((std::size_t)n);
    EXPECT_EQ(admm_get_dense(h, index, nullptr, nullptr, v.data()), ADMM_OKAY);
    return v;
}

std::vector<double> gSeen;
// The weights 1 to 6 make the sum depend on element order: 1..6 in row-major order gives 91, while
// the column-major order 1, 4, 2, 5, 3, 6 would give 86. It always reads six elements, so it may
// only be given operands that large, and it succeeds only for one operand of rank 2.
int sumWeighted(void*, int nargs, int* ranks, int*, double* x, double* out) {
    gSeen.assign(x, x + 6);
    *out = 0;
    for (int i = 0; i < 6; ++i) *out += (i + 1) * x[i];
    return nargs == 1 && ranks[0] == 2 ? 0 : 1;
}
int failing(void*, int, int*, int*, double*, double*) { return 1; }
int proxNone(void*, double, int, int*, int*, double*) { return 0; }

}  // namespace

// Folds one reference for each row, with or without a solved source model, and checks the code,
// the resulting kind and, for a constant, its contents. Rows run in order on one model, so
// constants stored by earlier folds are still there for later ones.
TEST(ConstantFolding, Examples) {
    ModelPtr m = newModel();
    SdkModel* h = m.get();
    const int x = var(h, {2}, "x"), s = var(h, {}, "s");
    int p = -1;
    ASSERT_EQ(admm_add_param(h, 0, nullptr, "p", 0, &p), ADMM_OKAY);
    const int d = dense(h, {2}, {-1, 2}), one = dense(h, {}, {1}), two = dense(h, {}, {2});
    const int three = dense(h, {}, {3}), withZero = dense(h, {2}, {1, 0});
    const int m23 = dense(h, {2, 3}, {1, 2, 3, 4, 5, 6}), ones9 = dense(h, {3, 3}, Vals(9, 1.0));
    int sp = -1;
    const int64_t at[] = {1};
    const double val[] = {4};
    ASSERT_EQ(admm_add_sparse(h, 1, Dims{3}.data(), 1, at, val, &sp), ADMM_OKAY);

    auto E = [](int i) { return OperandRef{ADMM_KIND_E, i}; };
    int absD, xPlus1, six, sixPlusX, nop, divZero, rsp, logZero, negS, conv, pInside, sPlus1;
    ASSERT_EQ(admm_add_unary_fun(h, 101, d, ADMM_KIND_D, &absD), ADMM_OKAY);
    ASSERT_EQ(admm_add_expr_add(h, x, ADMM_KIND_V, one, ADMM_KIND_D, &xPlus1), ADMM_OKAY);
    ASSERT_EQ(admm_add_expr_mul(h, two, ADMM_KIND_D, three, ADMM_KIND_D, &six), ADMM_OKAY);
    ASSERT_EQ(admm_add_expr_add(h, six, ADMM_KIND_E, x, ADMM_KIND_V, &sixPlusX), ADMM_OKAY);
    ASSERT_EQ(admm_add_expr_nop(h, d, ADMM_KIND_D, &nop), ADMM_OKAY);
    // Only the second element divides by zero (2 / 0); the first is -1 / 1. One bad element is
    // enough to refuse the whole fold.
    ASSERT_EQ(admm_add_expr_div(h, d, ADMM_KIND_D, withZero, ADMM_KIND_D, &divZero), ADMM_OKAY);
    const int target[] = {3, 2};
    ASSERT_EQ(admm_add_expr_reshape(h, m23, ADMM_KIND_D, 2, target, &rsp), ADMM_OKAY);
    ASSERT_EQ(admm_add_unary_fun(h, 107, withZero, ADMM_KIND_D, &logZero), ADMM_OKAY);
    ASSERT_EQ(admm_add_expr_neg(h, sp, ADMM_KIND_S, &negS), ADMM_OKAY);
    // The full convolution of two 3 x 3 blocks has 3 + 3 - 1 = 5 entries along each axis. With all
    // ones, each entry counts the overlapping cells: 1 at a corner and 9 in the centre.
    ASSERT_EQ(admm_add_binary_fun(h, 212, ones9, ADMM_KIND_D, ones9, ADMM_KIND_D, &conv),
              ADMM_OKAY);
    // The absolute value could fold by itself, but the parameter beside it has no value, so the
    // whole sum must report the unbounded parameter.
    ASSERT_EQ(admm_add_expr_add(h, p, ADMM_KIND_P, absD, ADMM_KIND_E, &pInside), ADMM_OKAY);
    ASSERT_EQ(admm_add_expr_add(h, s, ADMM_KIND_V, one, ADMM_KIND_D, &sPlus1), ADMM_OKAY);

    // The source repeats the variables of h with the same names, shapes and order. After the
    // solution is set, x is {10, 20} and s is 10, so x + 1 folds to {11, 21} and s + 1 to 11.
    ModelPtr src = newModel();
    var(src.get(), {2}, "x");
    var(src.get(), {}, "s");
    giveSolution(src.get(), {10, 20});

    struct Row {
        const char* what;
        OperandRef in;
        bool withSource;
        int rc;
        int kind;     // of the folded reference
        Dims dims;    // of a folded constant
        Vals values;  // dense values of a folded constant
    } rows[] = {
        {"parameter", {ADMM_KIND_P, p}, false, ADMM_UNBOUNDED_PARAM, ADMM_KIND_P, {}, {}},
        {"variable, no source", {ADMM_KIND_V, x}, false, 0, ADMM_KIND_V, {}, {}},
        {"dense constant", {ADMM_KIND_D, d}, false, 0, ADMM_KIND_D, {2}, {-1, 2}},
        {"abs of a constant", E(absD), false, 0, ADMM_KIND_D, {2}, {1, 2}},
        {"x + 1, no source", E(xPlus1), false, 0, ADMM_KIND_E, {}, {}},
        {"x + 1, with source", E(xPlus1), true, 0, ADMM_KIND_D, {2}, {11, 21}},
        {"variable with source", {ADMM_KIND_V, x}, true, 0, ADMM_KIND_D, {2}, {10, 20}},
        {"scalar variable with source", {ADMM_KIND_V, s}, true, 0, ADMM_KIND_D, {}, {10}},
        {"s + 1 with source", E(sPlus1), true, 0, ADMM_KIND_D, {}, {11}},
        {"(2 * 3) + x, no source", E(sixPlusX), false, 0, ADMM_KIND_E, {}, {}},
        {"nop of a constant", E(nop), false, 0, ADMM_KIND_E, {}, {}},
        {"division by a zero element",
         E(divZero),
         false,
         ADMM_ALGEBRAIC_ERROR,
         ADMM_KIND_E,
         {},
         {}},
        {"reshape", E(rsp), false, 0, ADMM_KIND_D, {3, 2}, {1, 2, 3, 4, 5, 6}},
        {"log of 0", E(logZero), false, ADMM_ALGEBRAIC_ERROR, ADMM_KIND_E, {}, {}},
        {"negated sparse", E(negS), false, 0, ADMM_KIND_S, {3}, {}},
        {"conv2d full", E(conv), false, 0, ADMM_KIND_D, {5, 5}, {1, 2, 3, 2, 1, 2, 4, 6, 4,
                                                                 2, 3, 6, 9, 6, 3, 2, 4, 6,
                                                                 4, 2, 1, 2, 3, 2, 1}},
        {"parameter below", E(pInside), false, ADMM_UNBOUNDED_PARAM, ADMM_KIND_E, {}, {}},
        {"missing expression", E(999), false, ADMM_EXPR_NOT_FOUND, ADMM_KIND_E, {}, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const int exprs = h->store->rowCount(TABLE_EXPR);
        const Folded f = fold(h, r.in, r.withSource ? src.get() : nullptr);
        EXPECT_EQ(f.rc, r.rc);
        EXPECT_EQ(h->store->rowCount(TABLE_EXPR), exprs) << "folding added an expression";
        EXPECT_EQ(f.ref.kind, r.kind);
        // A failed fold, or one that ends in something other than a constant, must leave the index
        // alone. dims and values mean nothing in such rows, so the rest of the loop is skipped.
        if (f.rc != 0 || (r.kind != ADMM_KIND_D && r.kind != ADMM_KIND_S)) {
            EXPECT_EQ(f.ref.index, r.in.index) << "the reference moved";
            continue;
        }
        EXPECT_EQ(dimsOf(h, f.ref), r.dims);
        // The sparse result has no dense values to compare here; its single entry is read after
        // the loop.
        if (r.kind == ADMM_KIND_D) {
            EXPECT_EQ(denseValues(h, f.ref.index), r.values);
        }
    }
    // The constant 6 was stored although x + 6 did not fold.
    bool found = false;
    // The index of the stored product is not known, so every dense constant is searched. The other
    // scalars in this model are 1, 2, 3, 10 and 11, so a 6 can only come from 2 * 3.
    for (int i = 0; i < h->store->rowCount(TABLE_DENSE); ++i) {
        const Vals v = denseValues(h, i);
        found = found || (v.size() == 1 && v[0] == 6.0);
    }
    EXPECT_TRUE(found);
    // The negated sparse constant keeps its entries.
    const Folded ns = fold(h, E(negS));
    int nnz = 0;
    int64_t idx = -1;
    double v = 0;
    // idx and v have room for one entry each, which suffices because the operand has a single
    // entry, 4 at position 1, and negation changes only its value.
    ASSERT_EQ(admm_get_sparse(h, ns.ref.index, nullptr, nullptr, &nnz, &idx, &v), ADMM_OKAY);
    EXPECT_EQ(nnz, 1);
    EXPECT_EQ(idx, 1);
    EXPECT_EQ(v, -4);
}

TEST(ConstantFolding, UserFunctionsGetRowMajorDenseOperands) {
    ModelPtr m = newModel();
    SdkModel* h = m.get();
    const int m23 = dense(h, {2, 3}, {1, 2, 3, 4, 5, 6});
    int sp = -1;
    const int64_t at[] = {0};
    const double val[] = {1};
    ASSERT_EQ(admm_add_sparse(h, 1, Dims{3}.data(), 1, at, val, &sp), ADMM_OKAY);
    int good = -1, bad = -1;
    ASSERT_EQ(admm_custom_udf("fold_weighted", sumWeighted, proxNone, &good), ADMM_OKAY);
    ASSERT_EQ(admm_custom_udf("fold_failing", failing, proxNone, &bad), ADMM_OKAY);
    const int dk[] = {ADMM_KIND_D}, sk[] = {ADMM_KIND_S};
    int eGood, eSparse, eBad;
    ASSERT_EQ(admm_add_expr_udf(h, good, 1, &m23, dk, nullptr, &eGood), ADMM_OKAY);
    ASSERT_EQ(admm_add_expr_udf(h, good, 1, &sp, sk, nullptr, &eSparse), ADMM_OKAY);
    ASSERT_EQ(admm_add_expr_udf(h, bad, 1, &m23, dk, nullptr, &eBad), ADMM_OKAY);

    const Folded f = fold(h, {ADMM_KIND_E, eGood});
    ASSERT_EQ(f.rc, ADMM_OKAY);
    ASSERT_EQ(f.ref.kind, ADMM_KIND_D);
    // Read before the later folds, because any further call of sumWeighted would overwrite gSeen.
    EXPECT_EQ(gSeen, (Vals{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(dimsOf(h, f.ref), Dims{});
    EXPECT_EQ(denseValues(h, f.ref.index), (Vals{1 + 4 + 9 + 16 + 25 + 36}));
    // The same function is used as for the dense operand, so the refusal is due to the sparse kind
    // alone.
    EXPECT_EQ(fold(h, {ADMM_KIND_E, eSparse}).rc, ADMM_BAD_ARG_TYPE);
    // The callback returns 1, and the folder turns that into its own error code instead of passing
    // the 1 on.
    EXPECT_EQ(fold(h, {ADMM_KIND_E, eBad}).rc, ADMM_INTERNAL_ERROR);
}

TEST(ConstantFolding, BrokenStoreRowsGiveInternalError) {
    ModelPtr m = newModel();
    SdkModel* h = m.get();
    const int d = dense(h, {2}, {1, 2});
    int e = -1;
    // An operator code the store never accepts, written directly.
    int shape = -1, first = -1;
    ASSERT_EQ(h->store->appendShape(SdkShape({2}), shape), ADMM_OKAY);
    ASSERT_EQ(h->store->appendOperand(d, ADMM_KIND_D, first), ADMM_OKAY);
    // The shape and the operand were stored first because the row refers to them by index. Both
    // are valid, so the operator code is the only thing wrong with this row.
    ASSERT_EQ(h->store->appendExpr(shape, 1, 42, 1, first, e), ADMM_OKAY);
    CapturedLog log;
    EXPECT_EQ(fold(h, {ADMM_KIND_E, e}).rc, ADMM_INTERNAL_ERROR);
    // An operand run past the operand table.
    ASSERT_EQ(h->store->appendExpr(shape, 1, ADMM_OP_NEG, 1, 500, e), ADMM_OKAY);
    // Only one operand has been stored, so a run starting at 500 lies far outside the table and
    // must end in an error code rather than a read.
    EXPECT_EQ(fold(h, {ADMM_KIND_E, e}).rc, ADMM_INTERNAL_ERROR);
    // The log covers both folds above, so the message is searched for rather than compared with
    // the whole text. It is matched letter for letter and has to change together with the folder's
    // message.
    EXPECT_NE(log.err().find("bad oprator type 42\n"), std::string::npos);
}

}  // namespace fold_test
