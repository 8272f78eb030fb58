// The model store: tables, row reads, the dump, shared constant rows,
// generated names and unresolved stored references.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "SdkTestUtil.h"
#include "sdk/SdkTensor.h"

namespace store_test {

using namespace sdktest;

namespace {

TEST(Store, TenTablesInCreationOrderFoundByName) {
    ModelPtr h = newModel();
    const char* names[] = {"shape", "slice", "entry", "sparse", "data",
                           "dense", "param", "var",   "operand", "expr"};
    for (int t = 0; t < STORE_TABLE_COUNT; ++t) {
        EXPECT_STREQ(h->store->table(t)->name(), names[t]);
        EXPECT_EQ(h->store->tableByName(names[t]), h->store->table(t));
    }
    EXPECT_EQ(h->store->tableByName("vars"), nullptr);
    EXPECT_EQ(h->store->tableByName(nullptr), nullptr);
}

TEST(Store, ShapesTakeConsecutiveRows) {
    ModelPtr h = newModel();
    int a = -1, b = -1, c = -1;
    ASSERT_EQ(h->store->appendShape(SdkShape(), a), ADMM_OKAY);
    ASSERT_EQ(h->store->appendShape(SdkShape({4, 5}), b), ADMM_OKAY);
    ASSERT_EQ(h->store->appendShape(SdkShape({7}), c), ADMM_OKAY);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(c, 4);
    SdkShape s;
    ASSERT_EQ(h->store->shapeAt(b, s), ADMM_OKAY);
    EXPECT_EQ(s, SdkShape({4, 5}));
    // A count whose dimension rows would lie outside the table.
    int bad = -1;
    ASSERT_EQ(h->store->appendShape(SdkShape(), bad), ADMM_OKAY);
    h->store->table(TABLE_SHAPE)->column(0).writeInt32(h->store->table(TABLE_SHAPE)->rowData(bad), 3);
    EXPECT_EQ(h->store->shapeAt(bad, s), ADMM_INTERNAL_ERROR);
    EXPECT_EQ(h->store->shapeAt(-1, s), ADMM_INTERNAL_ERROR);
}

TEST(Store, RowReadOutsideEachTableGivesItsCode) {
    ModelPtr h = newModel();
    const int codes[STORE_TABLE_COUNT] = {1, 4, 1, 9, 1, 10, 11, 13, 1, 14};
    for (int t = 0; t < STORE_TABLE_COUNT; ++t) {
        const unsigned char* row = nullptr;
        EXPECT_EQ(h->store->rowAt(t, 0, &row), codes[t]) << ModelStore::tableName(t);
        EXPECT_EQ(h->store->rowAt(t, -1, &row), codes[t]) << ModelStore::tableName(t);
        EXPECT_EQ(row, nullptr);
    }
    // Through the operands of each kind (R and unknown kinds have no shape).
    const struct {
        int kind, code;
    } kinds[] = {{ADMM_KIND_R, ADMM_BAD_ARG_TYPE}, {ADMM_KIND_A, ADMM_INTERNAL_ERROR},
                 {ADMM_KIND_S, ADMM_SPARSE_NOT_FOUND}, {ADMM_KIND_D, ADMM_DENSE_NOT_FOUND},
                 {ADMM_KIND_P, ADMM_PARAM_NOT_FOUND}, {ADMM_KIND_V, ADMM_VAR_NOT_FOUND},
                 {ADMM_KIND_E, ADMM_EXPR_NOT_FOUND}, {7, ADMM_BAD_ARG_TYPE},
                 {-1, ADMM_BAD_ARG_TYPE}};
    for (const auto& k : kinds) {
        SdkShape s;
        EXPECT_EQ(h->store->operandShape(0, k.kind, s), k.code) << k.kind;
    }
    // And through the exports.
    EXPECT_EQ(admm_get_dense(h.get(), 0, nullptr, nullptr, nullptr), ADMM_DENSE_NOT_FOUND);
    EXPECT_EQ(admm_get_sparse(h.get(), 0, nullptr, nullptr, nullptr, nullptr, nullptr),
              ADMM_SPARSE_NOT_FOUND);
    EXPECT_EQ(admm_get_param(h.get(), 0, nullptr, nullptr, nullptr, nullptr), ADMM_PARAM_NOT_FOUND);
    EXPECT_EQ(admm_get_var(h.get(), 0, nullptr, nullptr, nullptr, nullptr), ADMM_VAR_NOT_FOUND);
    EXPECT_EQ(admm_set_objective(h.get(), 0), ADMM_EXPR_NOT_FOUND);
    SliceRow slice;
    EXPECT_EQ(h->store->sliceAt(0, slice), ADMM_RANGE_NOT_FOUND);
}

TEST(Store, PrintDumpsTheRequestedRowsToStandardError) {
    ModelPtr h = newModel();
    const int m[] = {2, 3}, v[] = {7};
    ASSERT_EQ(admm_add_var(h.get(), 2, m, "a", 0, nullptr), ADMM_OKAY);  // shape rows 0..2
    ASSERT_EQ(admm_add_var(h.get(), 1, v, "b", 0, nullptr), ADMM_OKAY);  // shape rows 3..4
    const std::string dashes(29, '-');
    struct Case {
        const char* table;
        int start, count;
        std::string expected;
    } cases[] = {
        {"shape", 2, 10, "shape\n" + dashes + "\n  2: | 3 |\n  3: | 1 |\n  4: | 7 |\n"},
        {"shape", 0, 1, "shape\n" + dashes + "\n  0: | 2 |\n"},
        {"var", 1, 1, "var\n" + dashes + "\n  1: | 3 | b | 0 | -1 |\n"},
        {"shape", 0, 0, "shape\n" + dashes + "\n"},
        {"shape", 5, 1, ""},     // start at the row count
        {"shape", 9, 1, ""},     // past it
        {"shape", -2, 3, ""},    // a negative start is refused, never read
        {"shape", 0, -1, ""},
        {"vars", 0, 10, ""},     // unknown table
        {nullptr, 0, 10, ""},
        {"expr", 0, 10, ""},     // empty table
    };
    for (const Case& c : cases) {
        CapturedLog log;
        admm_print(h.get(), c.table, c.start, c.count);
        EXPECT_EQ(log.err(), c.expected) << (c.table ? c.table : "null") << " " << c.start;
        EXPECT_EQ(log.out(), "");
    }
    admm_print(nullptr, "shape", 0, 1);
}

TEST(Store, ConstantsShareStoredRows) {
    ModelPtr h = newModel();
    auto dataRows = [&] { return h->store->rowCount(TABLE_DATA); };
    auto entryRows = [&] { return h->store->rowCount(TABLE_ENTRY); };
    const int sq[] = {2, 2}, vec[] = {4};
    const double a[] = {1, 2, 3, 4};
    int d0 = -1, d1 = -1, d2 = -1;
    ASSERT_EQ(admm_add_dense(h.get(), 2, sq, a, &d0), ADMM_OKAY);
    ASSERT_EQ(admm_add_dense(h.get(), 2, sq, a, &d1), ADMM_OKAY);
    ASSERT_EQ(admm_add_dense(h.get(), 1, vec, a, &d2), ADMM_OKAY);
    EXPECT_EQ(d0, 0);
    EXPECT_EQ(d1, 1);
    EXPECT_EQ(d2, 2);
    EXPECT_EQ(dataRows(), 4);
    const double *r0 = nullptr, *r2 = nullptr;
    ASSERT_EQ(admm_get_dense_ref(h.get(), d0, &r0), ADMM_OKAY);
    ASSERT_EQ(admm_get_dense_ref(h.get(), d2, &r2), ADMM_OKAY);
    EXPECT_EQ(r0, r2);

    struct DenseCase {
        const char* what;
        double values[4];
        int newRows;
    } dense[] = {
        {"a permutation is another block", {2, 1, 3, 4}, 4},
        {"the permutation again is shared", {2, 1, 3, 4}, 0},
        {"all-equal blocks", {5, 5, 5, 5}, 4},
        {"another all-equal block", {6, 6, 6, 6}, 4},
        {"zeros", {0, 0, 0, 0}, 4},
        {"a negative zero is another bit pattern", {0, -0.0, 0, 0}, 4},
        {"zeros again", {0, 0, 0, 0}, 0},
    };
    for (const DenseCase& c : dense) {
        const int before = dataRows();
        ASSERT_EQ(admm_add_dense(h.get(), 2, sq, c.values, nullptr), ADMM_OKAY) << c.what;
        EXPECT_EQ(dataRows() - before, c.newRows) << c.what;
    }

    struct SparseCase {
        const char* what;
        int nnz;
        int64_t idx[3];
        double val[3];
        int newRows;
    } sparse[] = {
        {"first run", 3, {3, 0, 2}, {1.5, 2.5, 3.5}, 3},
        {"same pairs in another order", 3, {0, 2, 3}, {2.5, 3.5, 1.5}, 0},
        {"a negative zero equals zero", 2, {1, 2}, {0.0, 7}, 2},
        {"the same with -0.0", 2, {2, 1}, {7, -0.0}, 0},
        {"a value differs", 3, {3, 0, 2}, {1.5, 2.5, 3.25}, 3},
        {"a NaN never matches", 1, {1}, {std::nan("")}, 1},
        {"not even itself", 1, {1}, {std::nan("")}, 1},
        {"repeated index", 2, {1, 1}, {4, 4}, 2},
        {"a subset of a stored run is not that run", 2, {3, 0}, {1.5, 2.5}, 2},
    };
    for (const SparseCase& c : sparse) {
        const int before = entryRows();
        ASSERT_EQ(admm_add_sparse(h.get(), 2, sq, c.nnz, c.idx, c.val, nullptr), ADMM_OKAY) << c.what;
        EXPECT_EQ(entryRows() - before, c.newRows) << c.what;
    }
    // Another shape shares the run of the same pairs.
    const int big[] = {3, 3};
    const int64_t idx[] = {0, 2, 3};
    const double val[] = {2.5, 3.5, 1.5};
    const int before = entryRows();
    int s = -1;
    ASSERT_EQ(admm_add_sparse(h.get(), 2, big, 3, idx, val, &s), ADMM_OKAY);
    EXPECT_EQ(entryRows(), before);
    SparseRow row;
    ASSERT_EQ(h->store->sparseAt(s, row), ADMM_OKAY);
    EXPECT_EQ(row.entry, 0);
}

// A view reads the stored rows in place and keeps them readable while the
// model appends far past the data table's capacity; the model itself reads
// back from its new rows.
TEST(Store, DenseViewsKeepReadingTheirValuesThroughLaterAppends) {
    ModelPtr h = newModel();
    const int sq[] = {2, 3};
    const double a[] = {1, 2, 3, 4, 5, 6};
    int d = -1;
    ASSERT_EQ(admm_add_dense(h.get(), 2, sq, a, &d), ADMM_OKAY);
    auto view = std::make_unique<SdkTensor>();
    ASSERT_EQ(h->viewDense(d, *view), ADMM_OKAY);
    const double* stored = nullptr;
    ASSERT_EQ(admm_get_dense_ref(h.get(), d, &stored), ADMM_OKAY);
    EXPECT_EQ(view->denseEntries()->values, stored);  // no copy
    EXPECT_EQ(view->dims(), (std::vector<int>{2, 3}));

    std::vector<double> more(100000);
    for (std::size_t i = 0; i < more.size(); ++i) more[i] = -1.0 - double(i);
    const int big[] = {static_cast<int>(more.size())};
    int e = -1;
    ASSERT_EQ(admm_add_dense(h.get(), 1, big, more.data(), &e), ADMM_OKAY);
    const double* moved = nullptr;
    ASSERT_EQ(admm_get_dense_ref(h.get(), d, &moved), ADMM_OKAY);
    EXPECT_NE(moved, stored);  // the table grew into a new block
    std::vector<double> viewed(6);
    ASSERT_EQ(admm_tensor_get_dense(view.get(), viewed.data()), ADMM_OKAY);
    EXPECT_EQ(viewed, std::vector<double>(a, a + 6));
    std::vector<double> back(6);
    int ndim = 2, dims[2] = {0, 0};
    ASSERT_EQ(admm_get_dense(h.get(), d, &ndim, dims, back.data()), ADMM_OKAY);
    EXPECT_EQ(back, viewed);

    // A view of the view, reshaped, shares the keeper and outlives the first.
    SdkTensor again;
    const int flat[] = {6};
    SdkShape shape;
    ASSERT_EQ(makeShape(1, flat, shape), ADMM_OKAY);
    ASSERT_TRUE(again.viewAs(*view, shape));
    view.reset();
    const int shorter[] = {static_cast<int>(more.size()) - 1};
    ASSERT_EQ(admm_add_dense(h.get(), 1, shorter, more.data() + 1, &e), ADMM_OKAY);
    ASSERT_EQ(admm_tensor_get_dense(&again, viewed.data()), ADMM_OKAY);
    EXPECT_EQ(viewed, std::vector<double>(a, a + 6));

    SdkTensor missing;
    EXPECT_EQ(h->viewDense(99, missing), ADMM_DENSE_NOT_FOUND);
}

// A view of stored dense values says they hold no NaN exactly when none of
// them is one (a quiet NaN of either sign or a signalling one, first, inside
// or last, in blocks of several lengths), as read when they were added, also
// for a block the store found again and in a copy of the model; the view of
// a model that cannot know says nothing.
TEST(Store, DenseViewsKnowWhetherTheirStoredValuesHoldANaN) {
    const double nans[] = {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::signaling_NaN()};
    ModelPtr h = newModel();
    auto withoutNaN = [&](int index) {
        SdkTensor view;
        EXPECT_EQ(h->viewDense(index, view), ADMM_OKAY);
        return view.denseEntries()->withoutNaN;
    };
    for (int n : {1, 2, 7, 300}) {
        SCOPED_TRACE(n);
        std::vector<double> v(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = i % 2 ? std::numeric_limits<double>::infinity() : 0.5 * i - 3;
        const int dims[] = {n};
        int clean = -1, again = -1;
        ASSERT_EQ(admm_add_dense(h.get(), 1, dims, v.data(), &clean), ADMM_OKAY);
        ASSERT_EQ(admm_add_dense(h.get(), 1, dims, v.data(), &again), ADMM_OKAY);
        EXPECT_TRUE(withoutNaN(clean));
        EXPECT_TRUE(withoutNaN(again));
        for (int at : {0, n / 2, n - 1})
            for (double nan : nans) {
                std::vector<double> w = v;
                w[static_cast<std::size_t>(at)] = nan;
                int d = -1;
                ASSERT_EQ(admm_add_dense(h.get(), 1, dims, w.data(), &d), ADMM_OKAY);
                EXPECT_FALSE(withoutNaN(d)) << "at " << at;
            }
    }
    SdkModel copy;
    copy.copyFrom(*h, true);
    SdkTensor first;
    ASSERT_EQ(copy.viewDense(0, first), ADMM_OKAY);
    EXPECT_TRUE(first.denseEntries()->withoutNaN);
    // Values written into a tensor are not the store's.
    first.fill(1.0);
    EXPECT_FALSE(first.denseEntries()->withoutNaN);
    const double a[] = {1, 2, 3, 4};
    EXPECT_EQ(DataDedupIndex::denseHash(4, a), [&] {
        DataDedupIndex::DenseFacts facts;
        const uint64_t hash = DataDedupIndex::denseHashNoting(4, a, facts);
        EXPECT_TRUE(facts.withoutNaN);
        return hash;
    }());
}

// A view of stored dense values knows their largest magnitude as the store
// saw it: NaNs passed over (0 when every value is one), signed zeros,
// infinities, the largest first, inside or last.
TEST(Store, DenseViewsKnowTheLargestMagnitudeOfTheirStoredValues) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        std::vector<double> values;
        double largest;
    };
    const std::vector<Case> cases = {
        {"largest first", {-7.5, 1, 2, 3, 4, 5}, 7.5},
        {"largest inside", {1, -2, 9.25, -3, 4}, 9.25},
        {"largest last", {1, 2, 3, 4, 5, -6, 8}, 8},
        {"beside NaNs", {nan, -3, nan, 2}, 3},
        {"only NaNs", {nan, -nan}, 0},
        {"signed zeros", {-0.0, 0.0, -0.0}, 0},
        {"an infinity", {1, -inf, 2}, inf},
        // Past the size whose facts the store keeps from the hash's pass.
        {"a long block",
         [] {
             std::vector<double> v(300);
             for (std::size_t i = 0; i < v.size(); ++i)
                 v[i] = i == 211 ? -41.5 : std::sin(0.1 * double(i));
             v[17] = std::numeric_limits<double>::quiet_NaN();
             return v;
         }(),
         41.5},
    };
    ModelPtr h = newModel();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int dims[] = {static_cast<int>(c.values.size())};
        int d = -1;
        ASSERT_EQ(admm_add_dense(h.get(), 1, dims, c.values.data(), &d), ADMM_OKAY);
        SdkTensor view;
        ASSERT_EQ(h->viewDense(d, view), ADMM_OKAY);
        EXPECT_EQ(view.denseEntries()->largestMagnitude, c.largest);
        EXPECT_FALSE(std::signbit(view.denseEntries()->largestMagnitude));
    }
}

TEST(Store, DedupeHashesDependOnOrderButNotOnTheSignOfSparseZeros) {
    const double a[] = {1, 2, 3, 4}, b[] = {2, 1, 3, 4}, c[] = {5, 5, 5, 5}, d[] = {6, 6, 6, 6};
    EXPECT_NE(DataDedupIndex::denseHash(4, a), DataDedupIndex::denseHash(4, b));
    EXPECT_NE(DataDedupIndex::denseHash(4, c), DataDedupIndex::denseHash(4, d));
    EXPECT_NE(DataDedupIndex::denseHash(2, c), DataDedupIndex::denseHash(4, c));
    const int64_t i1[] = {1, 2}, i2[] = {2, 1};
    const double v1[] = {0.0, 3}, v2[] = {-0.0, 3}, v3[] = {3, 0.0};
    EXPECT_EQ(DataDedupIndex::sparseHash(2, i1, v1), DataDedupIndex::sparseHash(2, i1, v2));
    EXPECT_NE(DataDedupIndex::sparseHash(2, i1, v1), DataDedupIndex::sparseHash(2, i2, v3));
}

TEST(Store, GeneratedVariableNamesSkipTakenOnes) {
    ModelPtr h = newModel();
    int shape = -1, row = -1;
    ASSERT_EQ(h->store->appendShape(SdkShape(), shape), ADMM_OKAY);
    // A name a model file may bring in at another row.
    ASSERT_EQ(h->store->appendVar(shape, "$v2", 0, row), ADMM_OKAY);
    const char* expected[] = {"$v1", "$v3", "$v4"};
    for (const char* name : expected) {
        int v = -1;
        ASSERT_EQ(admm_add_var(h.get(), 0, nullptr, nullptr, 0, &v), ADMM_OKAY);
        const char* got = nullptr;
        ASSERT_EQ(admm_get_var(h.get(), v, nullptr, nullptr, &got, nullptr), ADMM_OKAY);
        EXPECT_STREQ(got, name);
        int found = -1;
        EXPECT_EQ(admm_get_var_by_name(h.get(), name, &found), ADMM_OKAY);
        EXPECT_EQ(found, v);
    }
    // A caller cannot take a generated name.
    EXPECT_EQ(admm_add_var(h.get(), 0, nullptr, "$v9", 0, nullptr), ADMM_INVALID_NAME);
}

TEST(Store, UnresolvedStoredReferencesAreReportedAndReturned) {
    ModelPtr h = newModel();
    int shape = -1, dense = -1, var = -1, sparse = -1, param = -1;
    ASSERT_EQ(h->store->appendShape(SdkShape({3}), shape), ADMM_OKAY);
    // Rows as an unchecked model file could leave them.
    ASSERT_EQ(h->store->appendDense(shape, 1000, dense), ADMM_OKAY);
    ASSERT_EQ(h->store->appendSparse(shape, 2, 50, sparse), ADMM_OKAY);
    ASSERT_EQ(h->store->appendVar(999, "broken", 0, var), ADMM_OKAY);
    ASSERT_EQ(h->store->appendParam(-4, "p", 0, param), ADMM_OKAY);
    const ModelState before = stateOf(h.get());
    struct Case {
        const char* what;
        int code;
    };
    double values[3];
    int ndim = -1;
    const double* ref = nullptr;
    int out = -1;
    const Case cases[] = {
        {"dense block outside data", admm_get_dense(h.get(), dense, &ndim, nullptr, values)},
        {"dense reference", admm_get_dense_ref(h.get(), dense, &ref)},
        {"sparse run outside entry", admm_get_sparse(h.get(), sparse, nullptr, nullptr, nullptr, nullptr, nullptr)},
        {"variable shape", admm_get_var(h.get(), var, &ndim, nullptr, nullptr, nullptr)},
        {"parameter shape", admm_get_param(h.get(), param, &ndim, nullptr, nullptr, nullptr)},
        {"constraint side", admm_add_constr(h.get(), var, ADMM_KIND_V, ADMM_EQ, 0, ADMM_KIND_A, &out)},
    };
    for (const Case& c : cases) EXPECT_EQ(c.code, ADMM_INTERNAL_ERROR) << c.what;
    EXPECT_EQ(ndim, -1);
    EXPECT_EQ(ref, nullptr);
    EXPECT_EQ(stateOf(h.get()), before);

    CapturedLog log;
    EXPECT_EQ(admm_get_dense(h.get(), dense, nullptr, nullptr, nullptr), ADMM_INTERNAL_ERROR);
    EXPECT_EQ(log.err().rfind("Error 1 at SdkModel.cpp:", 0), 0u) << log.err();
    EXPECT_EQ(log.err().back(), '\n');
}

TEST(Store, UdfContextIsHandedBackOnlyForUserFunctionApplications) {
    ModelPtr h = newModel();
    int shape = -1, op = -1, udf = -1;
    ASSERT_EQ(h->store->appendShape(SdkShape(), shape), ADMM_OKAY);
    ASSERT_EQ(h->store->appendExpr(shape, 0, ADMM_OP_ADD, 0, 0, op), ADMM_OKAY);
    ASSERT_EQ(h->store->appendExpr(shape, 0x18, ADMM_UDF_CODE_BASE + 3, 0, 0, udf), ADMM_OKAY);
    int token = 0;
    ASSERT_EQ(h->store->setExprUdfCtx(udf, &token), ADMM_OKAY);
    ASSERT_EQ(h->store->setExprUdfCtx(op, &token), ADMM_OKAY);
    void* ctx = &shape;
    EXPECT_EQ(h->store->exprUdfCtx(udf, &ctx), ADMM_OKAY);
    EXPECT_EQ(ctx, &token);
    EXPECT_EQ(h->store->exprUdfCtx(op, &ctx), ADMM_OKAY);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(h->store->exprUdfCtx(5, &ctx), ADMM_EXPR_NOT_FOUND);
    EXPECT_EQ(h->store->setExprUdfCtx(5, &token), ADMM_EXPR_NOT_FOUND);
    // The pointer survives a copy untouched.
    ModelPtr copy(admm_copy(h.get()));
    EXPECT_EQ(copy->store->exprUdfCtx(udf, &ctx), ADMM_OKAY);
    EXPECT_EQ(ctx, &token);
}

TEST(Store, SliceListsAndEntries) {
    ModelPtr h = newModel();
    const int start[] = {0, 1, 2}, stop[] = {4, 5, -1}, step[] = {1, 2, 1};
    int first = -1, empty = -1;
    ASSERT_EQ(h->store->appendSliceList(3, start, stop, step, first), ADMM_OKAY);
    ASSERT_EQ(h->store->appendSliceList(0, nullptr, nullptr, nullptr, empty), ADMM_OKAY);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(empty, 3);
    for (int i = 0; i < 3; ++i) {
        SliceRow r;
        ASSERT_EQ(h->store->sliceAt(i, r), ADMM_OKAY);
        EXPECT_EQ(r.start, start[i]);
        EXPECT_EQ(r.stop, stop[i]);
        EXPECT_EQ(r.step, step[i]);
        EXPECT_EQ(r.hasnext, i < 2 ? 1 : 0);
    }
    int e = -1;
    EXPECT_EQ(h->store->appendEntry(-1, 1.0, e), ADMM_INVALID_IDX);
    EXPECT_EQ(h->store->rowCount(TABLE_ENTRY), 0);
}

}  // namespace

// A copy that shares the data rows reads the caller's dense and sparse rows
// in place and keeps its own constants apart: the caller reads what it
// stored, the copy what it added, and a view taken from the copy outlives
// both models.
TEST(Store, SharingCopyReadsTheCallersDataInPlaceAndKeepsItsOwnApart) {
    ModelPtr h = newModel();
    const int sq[] = {2, 3};
    const double a[] = {1, 2, 3, 4, 5, 6};
    const int64_t at[] = {1, 4};
    const double sv[] = {-1, -2};
    int d = -1, s = -1;
    ASSERT_EQ(admm_add_dense(h.get(), 2, sq, a, &d), ADMM_OKAY);
    ASSERT_EQ(admm_add_sparse(h.get(), 2, sq, 2, at, sv, &s), ADMM_OKAY);
    const ModelState before = stateOf(h.get());

    auto copy = std::make_unique<SdkModel>();
    copy->copyFrom(*h, true);
    for (int table : {TABLE_DATA, TABLE_ENTRY})
        EXPECT_EQ(copy->store->table(table)->sharedRowCount(), h->store->rowCount(table));
    const double* mine = nullptr;
    const double* theirs = nullptr;
    ASSERT_EQ(copy->getDenseRef(d, &mine), ADMM_OKAY);
    ASSERT_EQ(h->getDenseRef(d, &theirs), ADMM_OKAY);
    EXPECT_EQ(mine, theirs);  // no copy of the values

    // The copy's constants: a new block, a repeat of the caller's (found, not
    // stored again) and a sparse run.
    const double b[] = {7, 8, 9};
    const int three[] = {3};
    int e = -1, again = -1, t = -1;
    ASSERT_EQ(copy->addDense(1, three, b, e), ADMM_OKAY);
    ASSERT_EQ(copy->addDense(2, sq, a, again), ADMM_OKAY);
    const int64_t at2[] = {0, 2};
    ASSERT_EQ(copy->addSparse(1, three, 2, at2, b, t), ADMM_OKAY);
    DenseRow first, repeat;
    ASSERT_EQ(copy->store->denseAt(d, first), ADMM_OKAY);
    ASSERT_EQ(copy->store->denseAt(again, repeat), ADMM_OKAY);
    EXPECT_EQ(repeat.data, first.data);
    EXPECT_EQ(stateOf(h.get()), before);
    std::vector<double> back(3);
    ASSERT_EQ(copy->getDense(e, nullptr, nullptr, back.data()), ADMM_OKAY);
    EXPECT_EQ(back, std::vector<double>(b, b + 3));
    int nnz = 0;
    int64_t idx[2];
    double val[2];
    ASSERT_EQ(copy->getSparse(s, nullptr, nullptr, &nnz, idx, val), ADMM_OKAY);
    EXPECT_EQ(std::vector<double>(val, val + 2), std::vector<double>(sv, sv + 2));
    ASSERT_EQ(copy->getSparse(t, nullptr, nullptr, &nnz, idx, val), ADMM_OKAY);
    EXPECT_EQ(std::vector<int64_t>(idx, idx + 2), std::vector<int64_t>(at2, at2 + 2));
    for (int table : {TABLE_DATA, TABLE_ENTRY})
        EXPECT_EQ(copy->store->table(table)->sharedRowCount(), h->store->rowCount(table)) << "still shared";

    SdkTensor view;
    ASSERT_EQ(copy->viewDense(d, view), ADMM_OKAY);
    h.reset();
    copy.reset();
    std::vector<double> viewed(6);
    ASSERT_EQ(admm_tensor_get_dense(&view, viewed.data()), ADMM_OKAY);
    EXPECT_EQ(viewed, std::vector<double>(a, a + 6));
}

}  // namespace store_test
