// Constant data, parameters, variables, constraints, objective and sense.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "SdkTestUtil.h"

namespace entity_test {

using namespace sdktest;

namespace {

TEST(ConstantData, DenseReadsBackWithTheTwoCallProtocol) {
    ModelPtr h = newModel();
    const int dims[] = {2, 3};
    const double v[] = {1, 2, 3, 4, 5, 6};
    int d = -1;
    ASSERT_EQ(admm_add_dense(h.get(), 2, dims, v, &d), ADMM_OKAY);
    int ndim = -1;
    // The first call passes null for the sizes and values and gets just the rank, which the caller
    // needs before it can provide the sizes array.
    ASSERT_EQ(admm_get_dense(h.get(), d, &ndim, nullptr, nullptr), ADMM_OKAY);
    ASSERT_EQ(ndim, 2);
    std::vector<int> gotDims(2);
    // No call returns an element count for dense data; the caller takes it from the sizes, here 2
    // * 3 = 6.
    std::vector<double> got(6);
    ASSERT_EQ(admm_get_dense(h.get(), d, &ndim, gotDims.data(), got.data()), ADMM_OKAY);
    EXPECT_EQ(gotDims, (std::vector<int>{2, 3}));
    EXPECT_EQ(got, (std::vector<double>(v, v + 6)));
    // A scalar: rank 0, one value.
    const double s = 4.5;
    int ds = -1;
    ASSERT_EQ(admm_add_dense(h.get(), 0, nullptr, &s, &ds), ADMM_OKAY);
    double one = 0;
    ASSERT_EQ(admm_get_dense(h.get(), ds, &ndim, nullptr, &one), ADMM_OKAY);
    EXPECT_EQ(ndim, 0);
    EXPECT_EQ(one, 4.5);
}

TEST(ConstantData, SparseRunsAreStoredSortedByIndexThenValue) {
    ModelPtr h = newModel();
    const int dims[] = {3, 3};
    // Indices 5, 1, 5 with values 2, 3, 1 must come back as 1, 5, 5 with 3, 1, 2. A repeated index
    // is kept as two entries, neither summed nor dropped, and the smaller value comes first. The
    // last case stores a constant with no entries at all.
    struct Case {
        std::vector<int64_t> idx;
        std::vector<double> val;
        std::vector<int64_t> wantIdx;
        std::vector<double> wantVal;
    } cases[] = {
        {{5, 1, 5}, {2, 3, 1}, {1, 5, 5}, {3, 1, 2}},
        {{8, 0}, {-1, 4}, {0, 8}, {4, -1}},
        {{}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        int s = -1;
        ASSERT_EQ(admm_add_sparse(h.get(), 2, dims, static_cast<int>(c.idx.size()), c.idx.data(),
                                  c.val.data(), &s),
                  ADMM_OKAY);
        int nnz = -1, ndim = -1;
        // Asks for the entry count first, with both arrays null, since the index and value buffers
        // depend on it.
        ASSERT_EQ(admm_get_sparse(h.get(), s, &ndim, nullptr, &nnz, nullptr, nullptr), ADMM_OKAY);
        ASSERT_EQ(nnz, static_cast<int>(c.idx.size()));
        EXPECT_EQ(ndim, 2);
        std::vector<int64_t> idx(c.idx.size());
        std::vector<double> val(c.idx.size());
        std::vector<int> d(2);
        ASSERT_EQ(admm_get_sparse(h.get(), s, &ndim, d.data(), &nnz, idx.data(), val.data()), ADMM_OKAY);
        EXPECT_EQ(idx, c.wantIdx);
        EXPECT_EQ(val, c.wantVal);
        EXPECT_EQ(d, (std::vector<int>{3, 3}));
    }
    // A longer run given backwards reads back ascending, whole or one array
    // at a time.
    const int wide[] = {8, 8};
    std::vector<int64_t> idx(64), wantIdx(64);
    std::vector<double> val(64), wantVal(64);
    // Each value is computed from its index as 0.5 * index - 7, so the first pair given is (63,
    // 24.5) and the last is (0, -7). If sorting moved indices without their values, the value
    // comparison would fail.
    for (int k = 0; k < 64; ++k) {
        idx[static_cast<size_t>(k)] = 63 - k;
        val[static_cast<size_t>(k)] = 0.5 * (63 - k) - 7.0;
        wantIdx[static_cast<size_t>(k)] = k;
        wantVal[static_cast<size_t>(k)] = 0.5 * k - 7.0;
    }
    int s = -1;
    ASSERT_EQ(admm_add_sparse(h.get(), 2, wide, 64, idx.data(), val.data(), &s), ADMM_OKAY);
    // Filled with -1, which is no valid index, so an entry that was not written cannot pass as a
    // result.
    std::vector<int64_t> gotIdx(64, -1), onlyIdx(64, -1);
    std::vector<double> gotVal(64, 0.0), onlyVal(64, 0.0);
    int nnz = -1;
    ASSERT_EQ(admm_get_sparse(h.get(), s, nullptr, nullptr, &nnz, gotIdx.data(), gotVal.data()), ADMM_OKAY);
    ASSERT_EQ(admm_get_sparse(h.get(), s, nullptr, nullptr, nullptr, onlyIdx.data(), nullptr), ADMM_OKAY);
    ASSERT_EQ(admm_get_sparse(h.get(), s, nullptr, nullptr, nullptr, nullptr, onlyVal.data()), ADMM_OKAY);
    EXPECT_EQ(nnz, 64);
    EXPECT_EQ(gotIdx, wantIdx);
    EXPECT_EQ(gotVal, wantVal);
    EXPECT_EQ(onlyIdx, wantIdx);
    EXPECT_EQ(onlyVal, wantVal);
}

TEST(ParamsAndVars, NamesLookupsAndAttributes) {
    ModelPtr h = newModel();
    const int dims[] = {2, 2};
    int p = -1, x = -1;
    // Attributes are bit flags joined with |, and the same combination must be read back.
    ASSERT_EQ(admm_add_param(h.get(), 2, dims, "p", ADMM_ATTR_NONNEG | ADMM_ATTR_PSD, &p), ADMM_OKAY);
    ASSERT_EQ(admm_add_var(h.get(), 2, dims, "x", ADMM_ATTR_SYMMETRIC, &x), ADMM_OKAY);
    const char* name = nullptr;
    int attrs = -1, ndim = -1;
    std::vector<int> d(2);
    ASSERT_EQ(admm_get_param(h.get(), p, &ndim, d.data(), &name, &attrs), ADMM_OKAY);
    EXPECT_STREQ(name, "p");
    EXPECT_EQ(attrs, ADMM_ATTR_NONNEG | ADMM_ATTR_PSD);
    EXPECT_EQ(d, (std::vector<int>{2, 2}));
    ASSERT_EQ(admm_get_var(h.get(), x, &ndim, nullptr, &name, &attrs), ADMM_OKAY);
    EXPECT_STREQ(name, "x");
    EXPECT_EQ(attrs, ADMM_ATTR_SYMMETRIC);

    // The two lookups report a missing name differently. For parameters an unknown name is an
    // error and a null name is another one. For variables both return ADMM_OKAY with index -1, so
    // a caller has to test the index and not just the code.
    struct Lookup {
        bool param;
        const char* name;
        int code, index;
    } lookups[] = {
        {true, "p", ADMM_OKAY, p},     {true, "q", ADMM_PARAM_NOT_FOUND, -1},
        {true, "x", ADMM_PARAM_NOT_FOUND, -1}, {true, nullptr, ADMM_INVALID_NAME, -1},
        {false, "x", ADMM_OKAY, x},    {false, "y", ADMM_OKAY, -1},
        {false, "p", ADMM_OKAY, -1},   {false, nullptr, ADMM_OKAY, -1},
    };
    for (const Lookup& l : lookups) {
        // Starts at 42 so that the expected -1 proves the index is written even when the lookup
        // fails.
        int index = 42;
        const int code = l.param ? admm_get_param_by_name(h.get(), l.name, &index)
                                 : admm_get_var_by_name(h.get(), l.name, &index);
        EXPECT_EQ(code, l.code) << (l.name ? l.name : "null");
        EXPECT_EQ(index, l.index) << (l.name ? l.name : "null");
    }

    // Parameters and variables have separate name spaces.
    EXPECT_EQ(admm_add_var(h.get(), 0, nullptr, "p", 0, nullptr), ADMM_OKAY);
    EXPECT_EQ(admm_add_param(h.get(), 0, nullptr, "x", 0, nullptr), ADMM_OKAY);

    // Three unnamed variables are $v<row>.
    ModelPtr g = newModel();
    // The model g is new, so its rows start at 0 and the names must be $v0, $v1 and $v2.
    for (int i = 0; i < 3; ++i) {
        int v = -1;
        ASSERT_EQ(admm_add_var(g.get(), 0, nullptr, nullptr, 0, &v), ADMM_OKAY);
        ASSERT_EQ(admm_get_var(g.get(), v, nullptr, nullptr, &name, nullptr), ADMM_OKAY);
        EXPECT_EQ(std::string(name), "$v" + std::to_string(i));
    }
}

TEST(ParamsAndVars, StartValuesLinkDenseConstantsOfTheSameShape) {
    ModelPtr h = newModel();
    // Both shapes hold four elements, so a start value accepted by element count alone would
    // wrongly pass.
    const int m[] = {2, 2}, v4[] = {4};
    const double vals[] = {1, 2, 3, 4};
    int x = -1, dm = -1, dv = -1, start = 7;
    ASSERT_EQ(admm_add_var(h.get(), 2, m, "x", 0, &x), ADMM_OKAY);
    ASSERT_EQ(admm_add_dense(h.get(), 2, m, vals, &dm), ADMM_OKAY);
    ASSERT_EQ(admm_add_dense(h.get(), 1, v4, vals, &dv), ADMM_OKAY);
    // A variable without a start value reports -1 with ADMM_OKAY; the 7 stored before shows that
    // the output is written.
    EXPECT_EQ(admm_get_variable_start(h.get(), x, &start), ADMM_OKAY);
    EXPECT_EQ(start, -1);
    // The steps run in order on one model, and startAfter carries over: a refused call must leave
    // the link to dm in place, and a negative dense index such as -3 removes it.
    struct Step {
        int var, dense, code, startAfter;
    } steps[] = {
        {x, dm, ADMM_OKAY, dm},
        {x, dv, ADMM_SHAPE_MISMATCHED, dm},  // same element count, other shape
        {x, 9, ADMM_DENSE_NOT_FOUND, dm},
        {5, dm, ADMM_VAR_NOT_FOUND, dm},
        {x, -3, ADMM_OKAY, -1},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(admm_set_variable_start(h.get(), s.var, s.dense), s.code) << s.dense;
        ASSERT_EQ(admm_get_variable_start(h.get(), x, &start), ADMM_OKAY);
        EXPECT_EQ(start, s.startAfter);
    }
    EXPECT_EQ(admm_get_variable_start(h.get(), 3, &start), ADMM_VAR_NOT_FOUND);
}

// A model with five constraints c0..c4 (told apart by their lhs index).
ModelPtr fiveConstraints() {
    ModelPtr h = newModel();
    const int v3[] = {3};
    // Variable i is created together with constraint i, so lhsIndex keeps the original position of
    // a constraint even after others have been removed.
    for (int i = 0; i < 5; ++i) {
        int x = -1, c = -1;
        // EXPECT is used because the ASSERT macros return without a value and cannot be used in a
        // function that returns a model.
        EXPECT_EQ(admm_add_var(h.get(), 1, v3, nullptr, 0, &x), ADMM_OKAY);
        EXPECT_EQ(admm_add_constr(h.get(), x, ADMM_KIND_V, ADMM_LE, x, ADMM_KIND_V, &c), ADMM_OKAY);
        EXPECT_EQ(c, i);
    }
    return h;
}

// Lists the original numbers of the constraints still present, in their current order, so it also
// shows whether a removal kept that order.
std::vector<int> remaining(SdkModel* h) {
    std::vector<int> out;
    for (const SdkConstraint& c : h->constraints) out.push_back(c.lhsIndex);
    return out;
}

TEST(Constraints, RemovingByListAndByRange) {
    // List entries refer to the numbering before the call, so {4, 0, 2} leaves 1 and 3, and a
    // repeated entry removes its constraint once. One bad entry, as in {2, -1}, refuses the whole
    // list. For ranges a count of 0 is accepted, while {3, 3} would need index 5 and is refused.
    // In {1, 2147483647} the sum of first and count does not fit in a 32-bit int, so the bound
    // check must not depend on it.
    struct Case {
        bool list;
        std::vector<int> args;  // list: indices; range: first, count
        int code;
        std::vector<int> left;
    } cases[] = {
        {true, {1, 2}, ADMM_OKAY, {0, 3, 4}},
        {true, {3, 3}, ADMM_OKAY, {0, 1, 2, 4}},
        {true, {4, 0, 2}, ADMM_OKAY, {1, 3}},
        {true, {0, 1, 2, 3, 4}, ADMM_OKAY, {}},
        {true, {5}, ADMM_CONSTR_NOT_FOUND, {0, 1, 2, 3, 4}},
        {true, {2, -1}, ADMM_CONSTR_NOT_FOUND, {0, 1, 2, 3, 4}},
        {true, {}, ADMM_OKAY, {0, 1, 2, 3, 4}},
        {false, {0, 0}, ADMM_OKAY, {0, 1, 2, 3, 4}},
        {false, {1, 2}, ADMM_OKAY, {0, 3, 4}},
        {false, {3, 2}, ADMM_OKAY, {0, 1, 2}},
        {false, {3, 3}, ADMM_CONSTR_NOT_FOUND, {0, 1, 2, 3, 4}},
        {false, {-1, 1}, ADMM_CONSTR_NOT_FOUND, {0, 1, 2, 3, 4}},
        {false, {0, -1}, ADMM_CONSTR_NOT_FOUND, {0, 1, 2, 3, 4}},
        {false, {1, 2147483647}, ADMM_CONSTR_NOT_FOUND, {0, 1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        // A new model for each case, since a successful removal would shift the indices of the
        // next one.
        ModelPtr h = fiveConstraints();
        const int code =
            c.list ? admm_remove_constr_list(h.get(), c.args.data(), static_cast<int>(c.args.size()))
                   : admm_remove_constr_range(h.get(), c.args[0], c.args[1]);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(remaining(h.get()), c.left);
    }
    ModelPtr h = fiveConstraints();
    // A negative count has its own code in the list form, ADMM_NEGATIVE_SIZE, while the range form
    // above answers ADMM_CONSTR_NOT_FOUND.
    EXPECT_EQ(admm_remove_constr_list(h.get(), nullptr, -1), ADMM_NEGATIVE_SIZE);
    int lhs, lk, sense, rhs, rk;
    // Five constraints have indices 0 to 4, so 5 is the first one past the end.
    EXPECT_EQ(admm_get_constr(h.get(), 5, &lhs, &lk, &sense, &rhs, &rk), ADMM_CONSTR_NOT_FOUND);
    EXPECT_EQ(admm_get_constr(h.get(), -1, &lhs, &lk, &sense, &rhs, &rk), ADMM_CONSTR_NOT_FOUND);
    ASSERT_EQ(admm_get_constr(h.get(), 2, &lhs, &lk, &sense, &rhs, &rk), ADMM_OKAY);
    EXPECT_EQ(lhs, 2);
    EXPECT_EQ(lk, ADMM_KIND_V);
    EXPECT_EQ(sense, ADMM_LE);
}

TEST(Constraints, SidesMustHaveEqualShapesUnlessOneIsAScalar) {
    ModelPtr h = newModel();
    const double one = 1;
    int scalar = -1, p = -1;
    ASSERT_EQ(admm_add_dense(h.get(), 0, nullptr, &one, &scalar), ADMM_OKAY);
    const int p31[] = {3, 1};
    ASSERT_EQ(admm_add_param(h.get(), 2, p31, "p", 0, &p), ADMM_OKAY);
    const int e31 = appendExprOfShape(h.get(), {3, 1});
    const int e13 = appendExprOfShape(h.get(), {1, 3});
    const int e3 = appendExprOfShape(h.get(), {3});
    const int e11 = appendExprOfShape(h.get(), {1, 1});
    int shape = -1;
    // An entry of the shape table can be a constraint side too, as kind A; its sizes are what the
    // other side is compared with.
    ASSERT_EQ(h->store->appendShape(SdkShape({3, 1}), shape), ADMM_OKAY);
    // A rank 0 side goes with any shape, on the left or on the right. Otherwise the sizes must be
    // identical: (3,1) does not match (1,3) or (3), although all have three elements, and (1,1) is
    // not treated as a scalar.
    struct Case {
        int li, lk, ri, rk, code;
    } cases[] = {
        {e31, ADMM_KIND_E, scalar, ADMM_KIND_D, ADMM_OKAY},
        {scalar, ADMM_KIND_D, e13, ADMM_KIND_E, ADMM_OKAY},
        {e31, ADMM_KIND_E, p, ADMM_KIND_P, ADMM_OKAY},
        {e31, ADMM_KIND_E, shape, ADMM_KIND_A, ADMM_OKAY},
        {e31, ADMM_KIND_E, e13, ADMM_KIND_E, ADMM_SHAPE_MISMATCHED},
        {e3, ADMM_KIND_E, e31, ADMM_KIND_E, ADMM_SHAPE_MISMATCHED},
        {e11, ADMM_KIND_E, e31, ADMM_KIND_E, ADMM_SHAPE_MISMATCHED},  // 1 x 1 is not rank 0
        {e31, ADMM_KIND_E, 0, ADMM_KIND_R, ADMM_BAD_ARG_TYPE},
        {e31, ADMM_KIND_E, 9, ADMM_KIND_E, ADMM_EXPR_NOT_FOUND},
    };
    // Accepted constraints must be numbered 0, 1, 2 and so on without gaps, which fails if a
    // refused call uses up an index.
    int expected = 0;
    for (const Case& c : cases) {
        int index = -1;
        EXPECT_EQ(admm_add_constr(h.get(), c.li, c.lk, ADMM_EQ, c.ri, c.rk, &index), c.code);
        if (c.code == ADMM_OKAY) {
            EXPECT_EQ(index, expected++);
        }
    }
    EXPECT_EQ(static_cast<int>(h->constraints.size()), expected);
}

TEST(Objective, ScalarExpressionsOnlyAndNegativeRemoves) {
    ModelPtr h = newModel();
    const int e11 = appendExprOfShape(h.get(), {1, 1});
    const int e0 = appendExprOfShape(h.get(), {});
    const int e21 = appendExprOfShape(h.get(), {2, 1});
    // The steps share one model, so a refused expression must leave the previous objective in
    // place. Here a 1 x 1 expression counts as a scalar, unlike in a constraint. A negative index
    // removes the objective, after which reading it gives ADMM_NO_OBJECTIVE.
    struct Step {
        int expr, code, objectiveAfter;
    } steps[] = {
        {e11, ADMM_OKAY, e11}, {e21, ADMM_SHAPE_MISMATCHED, e11}, {e0, ADMM_OKAY, e0},
        {7, ADMM_EXPR_NOT_FOUND, e0}, {-5, ADMM_OKAY, -1},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(admm_set_objective(h.get(), s.expr), s.code) << s.expr;
        int got = -9;
        EXPECT_EQ(admm_get_objective(h.get(), &got), s.objectiveAfter < 0 ? ADMM_NO_OBJECTIVE : ADMM_OKAY);
        if (s.objectiveAfter >= 0) {
            EXPECT_EQ(got, s.objectiveAfter);
        }
    }
}

TEST(Objective, SenseAndWhichCallsDiscardTheSolution) {
    ModelPtr h = newModel();
    // Plants a one-slot result by hand instead of running a solver. The old solution is cleared
    // first, because after a case that keeps it the assignment to buffers would lose the previous
    // allocation. The memory comes from calloc, so whatever releases it must use free.
    auto giveSolution = [&] {
        h->clearSolution();
        h->slotOfVar = {0};
        h->result.slotCount = 1;
        h->result.buffers = static_cast<double**>(std::calloc(1, sizeof(double*)));
        h->result.buffers[0] = static_cast<double*>(std::calloc(1, sizeof(double)));
    };
    int x = -1;
    ASSERT_EQ(admm_add_var(h.get(), 0, nullptr, "x", 0, &x), ADMM_OKAY);
    const int e = appendExprOfShape(h.get(), {});
    ASSERT_EQ(admm_add_constr(h.get(), x, ADMM_KIND_V, ADMM_GE, x, ADMM_KIND_V, nullptr), ADMM_OKAY);
    ASSERT_EQ(admm_add_constr(h.get(), x, ADMM_KIND_V, ADMM_GE, x, ADMM_KIND_V, nullptr), ADMM_OKAY);
    // The cases depend on their order. Two constraints exist at the start, the range removal
    // leaves one, adding makes it two, and the list removal takes one again. Removing by range is
    // expected to keep the solution, whereas removing by list discards it. For the sense any
    // nonzero number means minimise, so 5 changes nothing in a new model.
    struct Case {
        const char* what;
        std::function<void()> call;
        bool keeps;
    } cases[] = {
        {"same sense", [&] { EXPECT_EQ(admm_set_minsense(h.get(), 5), 1); }, true},
        {"sense changes", [&] { EXPECT_EQ(admm_set_minsense(h.get(), 0), -1); }, false},
        {"add a variable", [&] { admm_add_var(h.get(), 0, nullptr, nullptr, 0, nullptr); }, true},
        {"add data", [&] { const double v = 1; admm_add_dense(h.get(), 0, nullptr, &v, nullptr); }, true},
        {"set an option", [&] { admm_set_int_opt(h.get(), "admm_max_iteration", 5); }, true},
        {"remove by range", [&] { admm_remove_constr_range(h.get(), 0, 1); }, true},
        {"add a constraint", [&] { admm_add_constr(h.get(), x, ADMM_KIND_V, ADMM_LE, x, ADMM_KIND_V, nullptr); }, false},
        {"remove by list", [&] { const int i = 0; admm_remove_constr_list(h.get(), &i, 1); }, false},
        {"set the objective", [&] { admm_set_objective(h.get(), e); }, false},
    };
    for (const Case& c : cases) {
        // Planted again before each call, so a case does not depend on whether the one before it
        // discarded the solution.
        giveSolution();
        c.call();
        EXPECT_EQ(h->hasSolution(), c.keeps) << c.what;
    }
    // The model still has the sense set by the second case, since no later case touches it.
    EXPECT_EQ(admm_is_minsense(h.get()), 0);
    EXPECT_EQ(admm_model_sense(h.get()), -1);
    EXPECT_EQ(admm_set_minsense(h.get(), 1), 1);
    EXPECT_EQ(admm_is_minsense(h.get()), 1);
}

}  // namespace

namespace {

// One element-count rule where a shape enters: the product of the sizes (0
// when any is 0) counts; what is stored or solved for element by element
// holds at most 2147483647, a sparse constant needs only a countable shape.
// A refusal is SIZE_TOO_LARGE with a message that names the shape.
TEST(ElementCounts, OneRuleWhereTheShapeEnters) {
    const int big = 2147483647;
    // A zero in any place makes the count 0, even if the product of the sizes before it is already
    // too large, as in 65536 * 65536 * 0. The limit is met closely by 46341 * 46341 = 2147488281,
    // which is 4634 above 2147483647. A sparse constant still accepts 2^48, because that count
    // fits in 64 bits, but not about 2^124.
    struct Row {
        std::vector<int> dims;
        int whole, sparse;  // codes of variables, parameters and dense data; of sparse data
        const char* named;  // in the message when refused
    } rows[] = {
        {{65536, 65536, 0}, ADMM_OKAY, ADMM_OKAY, nullptr},
        {{2, big, 0}, ADMM_OKAY, ADMM_OKAY, nullptr},
        {{0, 65536, 65536}, ADMM_OKAY, ADMM_OKAY, nullptr},
        {{big, big, big, big, 0}, ADMM_OKAY, ADMM_OKAY, nullptr},
        {{big}, ADMM_OKAY, ADMM_OKAY, nullptr},
        {{46341, 46341}, ADMM_SIZE_TOO_LARGE, ADMM_OKAY, "(46341, 46341)"},
        {{65536, 65536, 65536}, ADMM_SIZE_TOO_LARGE, ADMM_OKAY, "(65536, 65536, 65536)"},  // 2^48
        {{big, big, big, big}, ADMM_SIZE_TOO_LARGE, ADMM_SIZE_TOO_LARGE,
         "(2147483647, 2147483647, 2147483647, 2147483647)"},  // about 2^124
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.named ? r.named : "empty or within the rule");
        ModelPtr h = newModel();
        const int n = static_cast<int>(r.dims.size());
        // Marks shapes without elements, for which dense data can be added with a null values
        // pointer. Refused shapes get the same null pointer below, so the size must be reported
        // there ahead of the missing values.
        const bool empty = std::find(r.dims.begin(), r.dims.end(), 0) != r.dims.end();
        // The sparse call passes an entry count of 0, so these two only supply non-null pointers.
        const int64_t noIndex = 0;
        const double noValue = 0.0;
        // Created anew in each round, so the message searched below belongs to this shape.
        CapturedLog log;
        int i = -1;
        EXPECT_EQ(admm_add_var(h.get(), n, r.dims.data(), "x", 0, &i), r.whole);
        EXPECT_EQ(admm_add_param(h.get(), n, r.dims.data(), "p", 0, &i), r.whole);
        EXPECT_EQ(admm_add_sparse(h.get(), n, r.dims.data(), 0, &noIndex, &noValue, &i), r.sparse);
        // Dense data of more than a few elements are not built here.
        if (empty || r.whole != ADMM_OKAY)
            EXPECT_EQ(admm_add_dense(h.get(), n, r.dims.data(), nullptr, &i), r.whole);
        if (r.named) {
            EXPECT_NE(log.err().find(r.named), std::string::npos) << log.err();
            // A refused variable or parameter must not leave a row behind in either table.
            EXPECT_EQ(h->store->rowCount(TABLE_VAR) + h->store->rowCount(TABLE_PARAM), 0);
        }
    }
}

// The same rule for what an expression computes and for what a file holds.
TEST(ElementCounts, ExpressionResultsAndModelFilesFollowTheRule) {
    ModelPtr h = newModel();
    const int big = 2147483647;
    // Each shape alone has 2147483647 elements, the most a variable may hold, but broadcasting
    // them together multiplies the counts.
    const int d0[] = {big, 1, 1}, d1[] = {1, big, 1}, d2[] = {1, 1, big};
    int a = -1, b = -1, c = -1, ab = -1, e = -1;
    ASSERT_EQ(admm_add_var(h.get(), 3, d0, "a", 0, &a), ADMM_OKAY);
    ASSERT_EQ(admm_add_var(h.get(), 3, d1, "b", 0, &b), ADMM_OKAY);
    ASSERT_EQ(admm_add_var(h.get(), 3, d2, "c", 0, &c), ADMM_OKAY);
    ASSERT_EQ(admm_add_expr_add(h.get(), a, ADMM_KIND_V, b, ADMM_KIND_V, &ab), ADMM_OKAY);  // 2^62 elements
    const ModelState before = stateOf(h.get());
    // Broadcasting ab with c would give about 2^93 elements, which no 64-bit count can hold. The
    // sum before it is accepted although it is far above the limit for variables, since an
    // expression needs only a countable shape.
    EXPECT_EQ(admm_add_expr_mul(h.get(), ab, ADMM_KIND_E, c, ADMM_KIND_V, &e), ADMM_SIZE_TOO_LARGE);
    EXPECT_EQ(stateOf(h.get()).rows[TABLE_EXPR], before.rows[TABLE_EXPR]);

    // The first four files each hold one shape that is too large for its section. In the last one
    // the three variables are fine by themselves and the refusal comes from expression E1, whose
    // result has about 2^93 elements. Its constraint and expression lines stand before the
    // variables they refer to, so the shapes can be worked out only once the later lines are
    // known.
    const char* const files[] = {
        "MODEL\nVAR\n  (65536, 65536, 65536) 0 x\n",
        "MODEL\nPARAM\n  (65536, 65536) 0 p\n",
        "MODEL\nDENSE\n  (46341, 46341) 0\n",
        "MODEL\nSPARSE\n  (2147483647, 2147483647, 2147483647, 2147483647) 0 0\n",
        "MODEL\nCONSTR\n  LE E1 V0\nEXPR\n  ADD V0 V1\n  ADD E0 V2\nVAR\n  (2147483647, 1, 1) 0 a\n"
        "  (1, 2147483647, 1) 0 b\n  (1, 1, 2147483647) 0 c\n",
    };
    const std::string path = testing::TempDir() + "admm_element_counts.admm";
    for (const char* text : files) {
        SCOPED_TRACE(text);
        {
            // The inner block closes the file before the model is read; until fclose, the text may
            // still sit in the stream's buffer.
            std::FILE* f = std::fopen(path.c_str(), "w");
            ASSERT_NE(f, nullptr);
            std::fputs(text, f);
            std::fclose(f);
        }
        ModelPtr m = newModel();
        EXPECT_EQ(admm_model_read(m.get(), path.c_str()), ADMM_SIZE_TOO_LARGE);
        // Nothing of a refused file may stay in the model, not even the three valid variable lines
        // of the last one.
        EXPECT_EQ(m->store->rowCount(TABLE_VAR), 0);
    }
    std::remove(path.c_str());
}

}  // namespace

}  // namespace entity_test
