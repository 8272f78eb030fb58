// Expressions: inferred shapes and feature bits, refusals that add nothing,
// the getters' two-call protocol, user-function contexts, and the listing of
// the entities the objective and the constraints reach.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "SdkTestUtil.h"

namespace expr_test {

using namespace sdktest;

namespace {

using Dims = std::vector<int>;

// Adds a variable of the given shape and returns its index; an empty d makes a scalar. A failed
// add is reported by EXPECT, which lets the test run on with v still at -1, because ASSERT cannot
// be used in a function that returns a value.
int var(SdkModel* h, const Dims& d, const char* name) {
    int v = -1;
    EXPECT_EQ(admm_add_var(h, (int)d.size(), d.data(), name, 0, &v), ADMM_OKAY);
    return v;
}

// Only the shape is passed with the data pointer, never the number of values, so the caller must
// supply exactly the product of the dimensions. A scalar has an empty shape and still needs one
// value, as in dense(h, {}, {2}).
int dense(SdkModel* h, const Dims& d, const std::vector<double>& values) {
    int i = -1;
    EXPECT_EQ(admm_add_dense(h, (int)d.size(), d.data(), values.data(), &i), ADMM_OKAY);
    return i;
}

// A return of 0 reports success. The tests here look only at how a user function is stored and
// described, so the result is a constant and no operand is read.
int udfValue(void*, int, int*, int*, double*, double* out) {
    *out = 0;
    return 0;
}

int udfProx(void*, double, int, int*, int*, double*) { return 0; }

// The static local runs the lambda on the first call only, so the name is registered once per
// process and the tests share one code, whichever of them runs first or alone.
int registeredUdf() {
    static int code = [] {
        int c = -1;
        EXPECT_EQ(admm_custom_udf("expr_test_udf", udfValue, udfProx, &c), ADMM_OKAY);
        return c;
    }();
    return code;
}

// Holds one expression row as admm_get_expr reports it. dims has ndim entries, while idx and kinds
// run in parallel with nargs entries, one pair for each operand.
struct Shown {
    int opr, ndim;
    Dims dims;
    int nargs;
    std::vector<int> idx, kinds;
    int feature;
};

// Reads an expression in two calls. The first passes null for the arrays and learns ndim and
// nargs; the second fills arrays of just those sizes and passes null for the scalars already
// known.
Shown show(SdkModel* h, int e) {
    Shown s{};
    EXPECT_EQ(admm_get_expr(h, e, &s.opr, &s.ndim, nullptr, &s.nargs, nullptr, nullptr, &s.feature),
              ADMM_OKAY);
    // The getter is given no capacity, so these three sizes must be set before the second call
    // writes through the pointers. A scalar expression has ndim 0 and leaves dims empty.
    s.dims.resize((std::size_t)s.ndim);
    s.idx.resize((std::size_t)s.nargs);
    s.kinds.resize((std::size_t)s.nargs);
    EXPECT_EQ(admm_get_expr(h, e, nullptr, nullptr, s.dims.data(), nullptr, s.idx.data(),
                            s.kinds.data(), nullptr),
              ADMM_OKAY);
    return s;
}

}  // namespace

// Each row builds one expression and compares the shape and feature that the getter reports.
// Shapes line up from the last axis: {2, 3} with {1, 3} gives {2, 3}, and c of {3, 1} with four of
// {4} gives {3, 4}, since the 1 stretches to 4 and the missing axis takes 3. The matrix product of
// {2, 3} and {3} drops the shared axis and leaves {2}.
TEST(Expressions, ShapesAndFeatures) {
    ModelPtr m = newModel();
    SdkModel* h = m.get();
    const int x = var(h, {2, 3}, "x"), s = var(h, {}, "s"), c = var(h, {3, 1}, "c");
    const int v3 = var(h, {3}, "v3"), img = var(h, {5, 5}, "img");
    const int row = dense(h, {1, 3}, {1, 2, 3}), four = dense(h, {4}, {1, 1, 1, 1});
    const int two = dense(h, {}, {2}), vec3 = dense(h, {3}, {1, 2, 3}),
              k33 = dense(h, {3, 3}, std::vector<double>(9, 1));
    int p = -1;
    // The temporary Dims lives until the end of the full expression, which covers the call, so the
    // pointer from data() is valid for that call but must not be kept in a variable.
    ASSERT_EQ(admm_add_param(h, 2, Dims{2, 3}.data(), "p", 0, &p), ADMM_OKAY);
    int sp = -1;
    const int64_t at[] = {1};
    const double one[] = {1};
    ASSERT_EQ(admm_add_sparse(h, 1, Dims{3}.data(), 1, at, one, &sp), ADMM_OKAY);

    // Built ahead of the table so that the row "(s * s) * s" can take an expression as its
    // operand. Its expected 0x6028 has all the bits of 0x2028, the feature of s * s, plus 0x4000.
    int ss = -1;
    ASSERT_EQ(admm_add_expr_mul(h, s, ADMM_KIND_V, s, ADMM_KIND_V, &ss), ADMM_OKAY);
    // The range 0:1 covers the first axis of x only, so the slice gives {1, 3} with the second
    // axis whole. The target {3, 2} keeps the six elements of x.
    const int starts[] = {0}, stops[] = {1}, steps[] = {1}, target[] = {3, 2};
    const int udf = registeredUdf();
    const int udfArgs[] = {x}, udfKinds[] = {ADMM_KIND_V};
    struct Row {
        const char* what;
        // The call is stored rather than made while the table is built, so it runs inside the
        // loop, where a failure is reported with the name of its row. The lambdas capture by
        // reference, so the arrays above must outlive the table.
        std::function<int(int*)> add;
        Dims dims;
        int feature;
    } rows[] = {
        {"x + row",
         [&](int* e) { return admm_add_expr_add(h, x, ADMM_KIND_V, row, ADMM_KIND_D, e); },
         {2, 3},
         0x109},
        {"s * s",
         [&](int* e) { return admm_add_expr_mul(h, s, ADMM_KIND_V, s, ADMM_KIND_V, e); },
         {},
         0x2028},
        {"(s * s) * s",
         [&](int* e) { return admm_add_expr_mul(h, ss, ADMM_KIND_E, s, ADMM_KIND_V, e); },
         {},
         0x6028},
        {"udf(x)",
         [&](int* e) { return admm_add_expr_udf(h, udf, 1, udfArgs, udfKinds, nullptr, e); },
         {},
         0x18},
        {"abs(x)",
         [&](int* e) { return admm_add_unary_fun(h, 101, x, ADMM_KIND_V, e); },
         {2, 3},
         0x2008},
        {"sum(x)", [&](int* e) { return admm_add_unary_fun(h, 111, x, ADMM_KIND_V, e); }, {}, 0x8},
        {"huber(c, four)",
         [&](int* e) { return admm_add_binary_fun(h, 205, c, ADMM_KIND_V, four, ADMM_KIND_D, e); },
         {3, 4},
         0x2009},
        {"inrange(v3, two, vec3)",
         [&](int* e) {
             return admm_add_ternary_fun(h, 301, v3, ADMM_KIND_V, two, ADMM_KIND_D, vec3,
                                         ADMM_KIND_D, e);
         },
         {3},
         0x2009},
        {"v3 ^ two",
         [&](int* e) { return admm_add_expr_pow(h, v3, ADMM_KIND_V, two, ADMM_KIND_D, e); },
         {3},
         0x8009},
        {"x'", [&](int* e) { return admm_add_expr_trans(h, x, ADMM_KIND_V, e); }, {3, 2}, 0x408},
        {"reshape(x)",
         [&](int* e) { return admm_add_expr_reshape(h, x, ADMM_KIND_V, 2, target, e); },
         {3, 2},
         0x1008},
        {"x[0:1]",
         [&](int* e) { return admm_add_expr_slice(h, x, ADMM_KIND_V, 1, starts, stops, steps, e); },
         {1, 3},
         0x808},
        {"x @ vec3",
         [&](int* e) { return admm_add_expr_matmul(h, x, ADMM_KIND_V, vec3, ADMM_KIND_D, e); },
         {2},
         0x89},
        {"p - x",
         [&](int* e) { return admm_add_expr_sub(h, p, ADMM_KIND_P, x, ADMM_KIND_V, e); },
         {2, 3},
         0x20C},
        {"-sp", [&](int* e) { return admm_add_expr_neg(h, sp, ADMM_KIND_S, e); }, {3}, 0x2},
        {"conv2d(img, k)",
         [&](int* e) { return admm_add_binary_fun(h, 210, img, ADMM_KIND_V, k33, ADMM_KIND_D, e); },
         {5, 5},
         0x9},
        {"x / two",
         [&](int* e) { return admm_add_expr_div(h, x, ADMM_KIND_V, two, ADMM_KIND_D, e); },
         {2, 3},
         0x49},
        {"nop(x)", [&](int* e) { return admm_add_expr_nop(h, x, ADMM_KIND_V, e); }, {2, 3}, 0x8},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        int e = -1;
        // ASSERT ends the test here when an add fails, because e would still be -1 and show would
        // then read a row that does not exist.
        ASSERT_EQ(r.add(&e), ADMM_OKAY);
        const Shown got = show(h, e);
        EXPECT_EQ(got.dims, r.dims);
        // The failure text prints integers in decimal, so the value is added in hexadecimal to
        // compare it with the table.
        EXPECT_EQ(got.feature, r.feature) << std::hex << got.feature;
    }
}

// All rows share one model. Each takes a snapshot, makes a call that must fail with the listed
// code, and compares the model with the snapshot, so a refusal that left something behind is
// blamed on its own row.
TEST(Expressions, RefusedCallsAddNothing) {
    ModelPtr m = newModel();
    SdkModel* h = m.get();
    const int x = var(h, {2, 3}, "x");
    const int vec = dense(h, {2}, {1, 2});
    const int udf = registeredUdf();
    // The first operand exists and the second does not, so the refusal comes from a list that is
    // partly valid. Checking operands one by one while storing them would leave the first one in
    // the model.
    const int bad[] = {x, 7}, badKinds[] = {ADMM_KIND_V, ADMM_KIND_V};
    const int three[] = {x, x, x}, threeKinds[] = {ADMM_KIND_V, ADMM_KIND_V, ADMM_KIND_V};
    // vec is a dense index but is labelled with the variable kind, so a slice built from this list
    // has a variable where its range list belongs.
    const int two[] = {x, vec}, twoKinds[] = {ADMM_KIND_V, ADMM_KIND_V};
    // x has two rows, so a range that starts at 5 lies outside its first axis. The target holds 4
    // * 2 = 8 elements against the 6 of x.
    const int starts[] = {5}, stops[] = {6}, steps[] = {1}, target[] = {4, 2};
    struct Row {
        const char* what;
        int rc;
        std::function<int()> call;
    } rows[] = {
        {"unused catalogue code", ADMM_FUNC_NOT_FOUND,
         [&] { return admm_add_unary_fun(h, 108, x, ADMM_KIND_V, nullptr); }},
        {"code beyond the catalogue", ADMM_FUNC_NOT_FOUND,
         [&] { return admm_add_variadic_fun(h, 950, 1, &x, threeKinds, nullptr); }},
        {"operator as a function", ADMM_FUNC_NOT_FOUND,
         [&] { return admm_add_unary_fun(h, 1, x, ADMM_KIND_V, nullptr); }},
        {"binary code, one operand", ADMM_BAD_ARG_NUM,
         [&] { return admm_add_unary_fun(h, 205, x, ADMM_KIND_V, nullptr); }},
        {"unary code, three operands", ADMM_BAD_ARG_NUM,
         [&] { return admm_add_variadic_fun(h, 101, 3, three, threeKinds, nullptr); }},
        {"hstack of one", ADMM_BAD_ARG_NUM,
         [&] { return admm_add_variadic_fun(h, 901, 1, three, threeKinds, nullptr); }},
        {"no operands", ADMM_BAD_ARG_NUM,
         [&] { return admm_add_variadic_fun(h, 902, 0, nullptr, nullptr, nullptr); }},
        {"operator 42", ADMM_INVALID_OP,
         [&] {
             // Calls the model directly because the C functions fix the operator themselves and
             // cannot pass an arbitrary code. e is only an output slot and is not read after the
             // refusal.
             int e;
             return h->addExpr(42, 1, three, threeKinds, e);
         }},
        {"negation of two", ADMM_BAD_ARG_NUM,
         [&] {
             int e;
             return h->addExpr(ADMM_OP_NEG, 2, three, threeKinds, e);
         }},
        {"missing variable", ADMM_VAR_NOT_FOUND,
         [&] { return admm_add_expr_add(h, x, ADMM_KIND_V, 7, ADMM_KIND_V, nullptr); }},
        {"missing expression", ADMM_EXPR_NOT_FOUND,
         [&] { return admm_add_expr_neg(h, 50, ADMM_KIND_E, nullptr); }},
        {"missing dense", ADMM_DENSE_NOT_FOUND,
         [&] { return admm_add_binary_fun(h, 205, x, ADMM_KIND_V, 9, ADMM_KIND_D, nullptr); }},
        {"kind 9", ADMM_BAD_ARG_TYPE, [&] { return admm_add_expr_neg(h, x, 9, nullptr); }},
        {"unregistered udf", ADMM_UDF_NOT_FOUND,
         [&] {
             return admm_add_expr_udf(h, ADMM_UDF_CODE_BASE + 100000, 1, &x, threeKinds, nullptr,
                                      nullptr);
         }},
        {"udf over a missing variable", ADMM_VAR_NOT_FOUND,
         [&] { return admm_add_expr_udf(h, udf, 2, bad, badKinds, nullptr, nullptr); }},
        {"reshape to 4 x 2", ADMM_SHAPE_MISMATCHED,
         [&] { return admm_add_expr_reshape(h, x, ADMM_KIND_V, 2, target, nullptr); }},
        {"slice of no ranges", ADMM_RANGE_NOT_FOUND,
         [&] { return admm_add_expr_slice(h, x, ADMM_KIND_V, 0, starts, stops, steps, nullptr); }},
        {"slice past the axis", ADMM_BAD_SLICE,
         [&] { return admm_add_expr_slice(h, x, ADMM_KIND_V, 1, starts, stops, steps, nullptr); }},
        {"matmul shapes", ADMM_SHAPE_MISMATCHED,
         [&] { return admm_add_expr_matmul(h, x, ADMM_KIND_V, vec, ADMM_KIND_D, nullptr); }},
        {"add shapes", ADMM_SHAPE_MISMATCHED,
         [&] { return admm_add_expr_add(h, x, ADMM_KIND_V, vec, ADMM_KIND_D, nullptr); }},
        {"pow shapes", ADMM_SHAPE_MISMATCHED,
         [&] { return admm_add_expr_pow(h, x, ADMM_KIND_V, vec, ADMM_KIND_D, nullptr); }},
        {"slice operand not a range list", ADMM_BAD_ARG_TYPE,
         [&] {
             int e;
             return h->addExpr(ADMM_OP_SLC, 2, two, twoKinds, e);
         }},
        {"huber shapes", ADMM_SHAPE_MISMATCHED,
         [&] { return admm_add_binary_fun(h, 205, x, ADMM_KIND_V, vec, ADMM_KIND_D, nullptr); }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const ModelState before = stateOf(h);
        // Created anew for each row, so the text compared below belongs to this row's call.
        CapturedLog log;
        EXPECT_EQ(r.call(), r.rc);
        EXPECT_EQ(stateOf(h), before);
        // The row is picked out by its text, so renaming "operator 42" in the table means renaming
        // it here too, or the message is no longer compared.
        if (std::string(r.what) == "operator 42") {
            EXPECT_EQ(log.err(), "Unknown operator 42\n");
        }
    }
}

TEST(Expressions, GettersAndContexts) {
    ModelPtr m = newModel();
    SdkModel* h = m.get();
    const int x = var(h, {2, 3}, "x");
    // The slice below uses the first two ranges: 0:2 keeps both rows and 1:3 keeps the last two
    // columns, giving {2, 2}. The third range serves only the list stored directly further down.
    const int starts[] = {0, 1, 0}, stops[] = {2, 3, 1}, steps[] = {1, 1, 1};
    int e = -1;
    ASSERT_EQ(admm_add_expr_slice(h, x, ADMM_KIND_V, 2, starts, stops, steps, &e), ADMM_OKAY);
    const Shown got = show(h, e);
    EXPECT_EQ(got.opr, ADMM_OP_SLC);
    EXPECT_EQ(got.dims, (Dims{2, 2}));
    EXPECT_EQ(got.nargs, 2);
    // A slice has two operands, the sliced entity and a range list. The list is the first one in
    // this new model, so its index is 0.
    EXPECT_EQ(got.idx, (std::vector<int>{x, 0}));
    EXPECT_EQ(got.kinds, (std::vector<int>{ADMM_KIND_V, ADMM_KIND_R}));
    // A three-row list read from its second row gives that row and the last.
    int list = -1;
    // Returns the index of the list's first row. Reading from list + 1 therefore starts at 1:3 and
    // ends with 0:1, which is why s[0] is 1 and t[1] is 1.
    ASSERT_EQ(h->store->appendSliceList(3, starts, stops, steps, list), ADMM_OKAY);
    int n = 0, s[3] = {}, t[3] = {}, st[3] = {};
    ASSERT_EQ(admm_get_slice(h, list + 1, &n, s, t, st), ADMM_OKAY);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(s[0], 1);
    EXPECT_EQ(t[1], 1);
    EXPECT_EQ(admm_get_slice(h, 99, &n, nullptr, nullptr, nullptr), ADMM_RANGE_NOT_FOUND);
    // The reshape target is a stored shape.
    const int target[] = {3, 2};
    int r = -1;
    ASSERT_EQ(admm_add_expr_reshape(h, x, ADMM_KIND_V, 2, target, &r), ADMM_OKAY);
    const Shown rs = show(h, r);
    int ndim = 0, dims[2] = {};
    // The second operand of a reshape is the index of its target in the shape table. dims has room
    // for two axes, as many as the target has.
    ASSERT_EQ(admm_get_shape(h, rs.idx[1], &ndim, dims), ADMM_OKAY);
    EXPECT_EQ(Dims(dims, dims + ndim), (Dims{3, 2}));
    EXPECT_EQ(admm_get_shape(h, 100000, &ndim, dims), ADMM_INTERNAL_ERROR);
    // The index is checked even when every output is null, so the call can be used just to ask
    // whether an expression exists.
    EXPECT_EQ(admm_get_expr(h, 99, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              ADMM_EXPR_NOT_FOUND);
    // Contexts.
    int ctxTarget = 0;
    int u = -1;
    const int kinds[] = {ADMM_KIND_V};
    ASSERT_EQ(admm_add_expr_udf(h, registeredUdf(), 1, &x, kinds, &ctxTarget, &u), ADMM_OKAY);
    void* ctx = nullptr;
    ASSERT_EQ(admm_get_expr_udfctx(h, u, &ctx), ADMM_OKAY);
    EXPECT_EQ(ctx, &ctxTarget);
    // Set to a non-null value first, so that the null read back shows the getter wrote it for an
    // expression that is not a user function, rather than leaving ctx alone.
    ctx = &ctxTarget;
    ASSERT_EQ(admm_get_expr_udfctx(h, e, &ctx), ADMM_OKAY);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(admm_get_expr_udfctx(h, 99, &ctx), ADMM_EXPR_NOT_FOUND);
    // Recomputing shape and feature from the operands restores them.
    const Shown before = show(h, r);
    // Overwrites both derived fields, so the equality below can hold only if refreshExpr worked
    // them out again from the operands.
    ASSERT_EQ(h->store->setExprShapeFeature(r, 0, 0), ADMM_OKAY);
    ASSERT_EQ(h->refreshExpr(r), ADMM_OKAY);
    const Shown after = show(h, r);
    EXPECT_EQ(after.dims, before.dims);
    EXPECT_EQ(after.feature, before.feature);
    // A stored row whose operand count does not suit its operator is refused.
    int firstOperand = -1, broken = -1;
    // Rows are appended through the store because it takes them without checking the operator or
    // the operand count. The same single operand serves both rows, so ADD fails on its count and
    // 42 on its code.
    ASSERT_EQ(h->store->appendOperand(x, ADMM_KIND_V, firstOperand), ADMM_OKAY);
    ASSERT_EQ(h->store->appendExpr(0, 0, ADMM_OP_ADD, 1, firstOperand, broken), ADMM_OKAY);
    EXPECT_EQ(h->refreshExpr(broken), ADMM_BAD_ARG_NUM);
    ASSERT_EQ(h->store->appendExpr(0, 0, 42, 1, firstOperand, broken), ADMM_OKAY);
    EXPECT_EQ(h->refreshExpr(broken), ADMM_INVALID_OP);
}

// The model holds entities that nothing reaches: z, the dense constant of four nines and the
// negation of y. They count in total but not in count. x is reached through both the objective and
// a constraint and is still listed once, while y is reached only as a direct constraint operand.
TEST(Expressions, ListingCountsWhatTheModelReaches) {
    ModelPtr m = newModel();
    SdkModel* h = m.get();
    const int x = var(h, {3}, "x"), y = var(h, {2}, "y");
    var(h, {2}, "z");
    const int zero = dense(h, {}, {0}), pair = dense(h, {2}, {1, 2});
    dense(h, {4}, {9, 9, 9, 9});
    const int target[] = {3, 1};
    int shaped = -1, objective = -1, sliced = -1;
    ASSERT_EQ(admm_add_expr_reshape(h, x, ADMM_KIND_V, 2, target, &shaped), ADMM_OKAY);
    ASSERT_EQ(admm_add_unary_fun(h, 111, shaped, ADMM_KIND_E, &objective), ADMM_OKAY);
    ASSERT_EQ(admm_set_objective(h, objective), ADMM_OKAY);
    const int starts[] = {0}, stops[] = {2}, steps[] = {1};
    ASSERT_EQ(admm_add_expr_slice(h, x, ADMM_KIND_V, 1, starts, stops, steps, &sliced), ADMM_OKAY);
    int unused = -1, c = -1;
    ASSERT_EQ(admm_add_expr_neg(h, y, ADMM_KIND_V, &unused), ADMM_OKAY);
    ASSERT_EQ(admm_add_constr(h, y, ADMM_KIND_V, ADMM_GE, zero, ADMM_KIND_D, &c), ADMM_OKAY);
    ASSERT_EQ(admm_add_constr(h, sliced, ADMM_KIND_E, ADMM_LE, pair, ADMM_KIND_D, &c), ADMM_OKAY);
    const Shown rs = show(h, shaped);
    struct Row {
        int kind, total, count;
        std::vector<int> indices;
    } rows[] = {
        {ADMM_KIND_V, 3, 2, {x, y}},
        {ADMM_KIND_D, 3, 2, {zero, pair}},
        {ADMM_KIND_E, 4, 3, {shaped, objective, sliced}},
        {ADMM_KIND_R, 1, 1, {0}},
        {ADMM_KIND_A, h->store->rowCount(TABLE_SHAPE), 1, {rs.idx[1]}},
        {ADMM_KIND_S, 0, 0, {}},
        {ADMM_KIND_P, 0, 0, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.kind);
        int total = -1, count = -1;
        admm_list_entities(h, r.kind, &total, &count, nullptr);
        EXPECT_EQ(total, r.total);
        // Must stop the test on a mismatch: a count left at -1 would turn into an enormous size in
        // the cast below.
        ASSERT_EQ(count, r.count);
        std::vector<int> got((std::size_t)count);
        admm_list_entities(h, r.kind, nullptr, nullptr, got.data());
        EXPECT_EQ(got, r.indices);
    }
    CapturedLog log;
    // A starting value that no count can have, so finding it unchanged shows that an unknown kind
    // writes no output.
    int total = -7;
    admm_list_entities(h, 9, &total, nullptr, nullptr);
    EXPECT_EQ(total, -7);
    EXPECT_EQ(log.err(), "Unknown arg type 9\n");
}

// Every expression uses the previous one twice, so a walk that did not remember visited
// expressions would double its work at each level and never finish in practice.
TEST(Expressions, SharedSubexpressionsAreListedOnce) {
    // e[i] = e[i-1] + e[i-1]: 2^60 paths, 60 expressions.
    ModelPtr m = newModel();
    SdkModel* h = m.get();
    const int s = var(h, {}, "s");
    int e = -1;
    ASSERT_EQ(admm_add_expr_nop(h, s, ADMM_KIND_V, &e), ADMM_OKAY);
    // e is passed by value as both operands and by address as the output, so each call reads the
    // old index before storing the new one. The nop supplies the first expression and the loop 59
    // more, 60 in all.
    for (int i = 1; i < 60; ++i)
        ASSERT_EQ(admm_add_expr_add(h, e, ADMM_KIND_E, e, ADMM_KIND_E, &e), ADMM_OKAY);
    ASSERT_EQ(admm_set_objective(h, e), ADMM_OKAY);
    int count = -1;
    admm_list_entities(h, ADMM_KIND_E, nullptr, &count, nullptr);
    EXPECT_EQ(count, 60);
    admm_list_entities(h, ADMM_KIND_V, nullptr, &count, nullptr);
    EXPECT_EQ(count, 1);
}

}  // namespace expr_test
