// Error names, the zero threshold, attribute names and the handle's lifetime.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "SdkTestUtil.h"

namespace frame_test {

using namespace sdktest;

namespace {

// Works in both directions: code to text and text back to code. A name's position in the array is
// its expected code, so the order matters; a name inserted in the middle shifts the expected code
// of each one after it.
TEST(ErrorCodes, EveryCodeRoundTripsThroughItsName) {
    const char* const names[] = {
        "OKAY", "INTERNAL_ERROR", "INVALID_NAME", "NEGATIVE_SIZE", "RANGE_NOT_FOUND",
        "BAD_SLICE", "BAD_ARG_NUM", "BAD_ARG_TYPE", "UDF_NOT_FOUND", "SPARSE_NOT_FOUND",
        "DENSE_NOT_FOUND", "PARAM_NOT_FOUND", "NAME_DUPLICATED", "VAR_NOT_FOUND",
        "EXPR_NOT_FOUND", "FUNC_NOT_FOUND", "CONSTR_NOT_FOUND", "INVALID_IDX",
        "SHAPE_MISMATCHED", "ATTR_NOT_MET", "MAX_DEGREE_EXCEEDED", "OPT_NOT_FOUND",
        "OPT_VAL_OUT_OF_BOUND", "OPT_READONLY", "NO_OBJECTIVE", "NO_SOLUTION", "INVALID_ATTR",
        "BAD_MAT_TYPE", "ALGEBRAIC_ERROR", "UNBOUNDED_PARAM", "INVALID_OP", "UNEXPECTED_EOF",
        "IO_BAD_FIELD", "IO_ERROR", "IO_UDF", "IO_BAD_SHAPE", "OPTIMIZER_ERROR", "SIZE_TOO_LARGE"};
    // Keeps the loop below within the array: a code added without a name here stops the build
    // instead of reading past the end.
    static_assert(sizeof names / sizeof names[0] == ADMM_ERROR_CODE_COUNT);
    for (int code = 0; code < ADMM_ERROR_CODE_COUNT; ++code) {
        EXPECT_STREQ(admm_explain_err(code), names[code]) << code;
        EXPECT_EQ(admm_error_code(names[code]), code) << names[code];
    }
}

// The literal numbers pin codes independently of the enum, so a renumbering fails here. 37 is the
// last valid code of 38. Matching respects case and trailing blanks, and null is looked up like an
// unknown name, giving -1.
TEST(ErrorCodes, LookupIsExactAndOutOfRangeCodesGetAFixedText) {
    struct Case {
        const char* name;
        int code;
    } cases[] = {{"OKAY", 0}, {"OPTIMIZER_ERROR", 36}, {"SIZE_TOO_LARGE", 37}, {"okay", -1}, {"OKAY ", -1}, {"", -1},
                 {nullptr, -1}};
    for (const Case& c : cases) EXPECT_EQ(admm_error_code(c.name), c.code) << (c.name ? c.name : "null");
    EXPECT_STREQ(admm_explain_err(18), "SHAPE_MISMATCHED");
    // ADMM_ERROR_CODE_COUNT is the first value past the valid range, so it catches a bounds check
    // that is off by one; -1 does the same below zero.
    for (int code : {-1, ADMM_ERROR_CODE_COUNT, 99, 1 << 30}) {
        ASSERT_NE(admm_explain_err(code), nullptr) << code;
        EXPECT_STREQ(admm_explain_err(code), "UNKNOWN_ERROR") << code;
    }
}

// The threshold outlives a single call, so the steps form a chain: each set returns what the step
// before left behind. The first check therefore needs that no earlier test in the process left
// another value.
TEST(Globals, EpsilonStartsAtMachineEpsilonAndSetReturnsThePrevious) {
    EXPECT_EQ(admm_get_epsilon(), 2.220446049250313e-16);
    EXPECT_EQ(admm_set_epsilon(1e-9), 2.220446049250313e-16);
    EXPECT_EQ(admm_set_epsilon(-3.0), 1e-9);  // any value is accepted
    EXPECT_EQ(admm_get_epsilon(), -3.0);
    // Restores the starting value, 2^-52, since later tests in the process would otherwise compare
    // against -3. The checks above are non-fatal, so this line is reached even when one fails.
    admm_set_epsilon(2.220446049250313e-16);
}

// The index of a name is its bit in an attribute mask: "PSD" at index 4 goes with 1 << 4, "NSD" at
// 5 with 1 << 5.
TEST(Globals, AttributeNamesInBitOrder) {
    const char** names = nullptr;
    int n = 0;
    admm_load_tensor_attrs(&names, &n);
    // Fatal on purpose: the loop below reads nine entries through names.
    ASSERT_EQ(n, 9);
    const char* expected[] = {"nonneg", "nonpos",   "symmetric", "diag",        "PSD",
                              "NSD",    "identify", "zero",      "scalarmatrix"};
    for (int i = 0; i < 9; ++i) EXPECT_STREQ(names[i], expected[i]);
    // Either output may be null; these two calls only have to return without crashing.
    admm_load_tensor_attrs(nullptr, &n);
    admm_load_tensor_attrs(&names, nullptr);
}

TEST(Handle, FreshModelIsEmptyUnnamedMinimisingWithoutObjective) {
    ModelPtr h = newModel();
    EXPECT_EQ(admm_get_model_name(h.get()), nullptr);
    EXPECT_EQ(admm_is_minsense(h.get()), 1);
    EXPECT_EQ(admm_model_sense(h.get()), 1);
    // An arbitrary marker: the failing call must leave the output untouched, so 123 has to
    // survive.
    int expr = 123;
    EXPECT_EQ(admm_get_objective(h.get(), &expr), ADMM_NO_OBJECTIVE);
    EXPECT_EQ(expr, 123);
    for (int t = 0; t < STORE_TABLE_COUNT; ++t) EXPECT_EQ(h->store->rowCount(t), 0) << t;
    EXPECT_FALSE(h->hasSolution());
}

// Blanks and control characters are refused, while an empty string is a real name, distinct from
// null, which means unnamed.
TEST(Handle, NameRules) {
    struct Case {
        const char* name;
        int code;
        const char* stored;  // null: unnamed
    } cases[] = {
        {"model_1", ADMM_OKAY, "model_1"}, {"a b", ADMM_INVALID_NAME, nullptr},
        {"tab\there", ADMM_INVALID_NAME, nullptr}, {"bell\a", ADMM_INVALID_NAME, nullptr},
        {"nl\n", ADMM_INVALID_NAME, nullptr}, {"", ADMM_OKAY, ""}, {"$m", ADMM_OKAY, "$m"},
    };
    for (const Case& c : cases) {
        // Reset for each case, so that a non-null handle proves this very call wrote it, even when
        // it returned an error.
        SdkModel* h = nullptr;
        EXPECT_EQ(admm_create(&h, c.name, nullptr, nullptr), c.code) << c.name;
        ASSERT_NE(h, nullptr) << "a refused name still hands out a usable handle";
        if (c.stored) EXPECT_STREQ(admm_get_model_name(h), c.stored);
        else EXPECT_EQ(admm_get_model_name(h), nullptr);
        int v = -1;
        EXPECT_EQ(admm_add_var(h, 0, nullptr, "x", 0, &v), ADMM_OKAY);  // usable
        // The handle is raw, so the loop must release it, for refused names too.
        admm_destroy(h);
    }
    // A refused rename keeps the old name; null clears it.
    ModelPtr h = newModel("first");
    EXPECT_EQ(h->setName("bad name"), ADMM_INVALID_NAME);
    EXPECT_STREQ(admm_get_model_name(h.get()), "first");
    EXPECT_EQ(h->setName(nullptr), ADMM_OKAY);
    EXPECT_EQ(admm_get_model_name(h.get()), nullptr);
}

// Both the name and the log path are valid here, yet neither is kept: a failed read leaves a
// handle that is usable but carries none of the other arguments. The caller still has to destroy
// it.
TEST(Handle, ModelFileThatCannotBeReadGivesItsCodeAndAValidHandleWithoutNameOrLog) {
    SdkModel* h = nullptr;
    EXPECT_EQ(admm_create(&h, "named", "/nonexistent/model.txt", "/tmp/solver.log"), ADMM_IO_ERROR);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(admm_get_model_name(h), nullptr);
    EXPECT_FALSE(h->logPath.has_value());
    int v = -1;
    EXPECT_EQ(admm_add_var(h, 0, nullptr, nullptr, 0, &v), ADMM_OKAY);
    admm_destroy(h);
}

TEST(Handle, LogPathIsKept) {
    SdkModel* h = nullptr;
    ASSERT_EQ(admm_create(&h, nullptr, nullptr, "/tmp/x.log"), ADMM_OKAY);
    ASSERT_TRUE(h->logPath.has_value());
    EXPECT_EQ(*h->logPath, "/tmp/x.log");
    admm_destroy(h);
    // Without a place to store the handle, the call can only report an error.
    EXPECT_EQ(admm_create(nullptr, nullptr, nullptr, nullptr), ADMM_BAD_ARG_TYPE);
}

// First copies a model with rows, an option and a hand-made solution, then changes the copy and
// checks that the source does not follow. A second copy tests the sharing of equal dense data.
TEST(Handle, CopyIsIndependentAndHasNoSolution) {
    ModelPtr src = newModel("src");
    const int dims[] = {2};
    int x = -1, p = -1;
    ASSERT_EQ(admm_add_var(src.get(), 1, dims, "x", 1, &x), ADMM_OKAY);
    ASSERT_EQ(admm_add_param(src.get(), 1, dims, "p", 0, &p), ADMM_OKAY);
    ASSERT_EQ(admm_add_constr(src.get(), x, ADMM_KIND_V, ADMM_GE, p, ADMM_KIND_P, nullptr), ADMM_OKAY);
    ASSERT_EQ(admm_set_int_opt(src.get(), "admm_max_iteration", 77), ADMM_OKAY);
    // A solution as the solve run leaves it.
    src->slotOfVar = {0};
    // One slot whose buffer holds two doubles, matching x of shape {2}; slotOfVar sends variable 0
    // to it. The memory comes from calloc, so it must be released with free.
    src->result.slotCount = 1;
    src->result.buffers = static_cast<double**>(std::calloc(1, sizeof(double*)));
    src->result.buffers[0] = static_cast<double*>(std::calloc(2, sizeof(double)));
    src->result.status = 1;

    ModelPtr copy(admm_copy(src.get()));
    ASSERT_NE(copy, nullptr);
    EXPECT_FALSE(copy->hasSolution());
    EXPECT_EQ(copy->result.status, 0);
    EXPECT_TRUE(src->hasSolution());
    EXPECT_STREQ(admm_get_model_name(copy.get()), "src");
    // Equal text at different addresses: with a shared string, destroying one model would leave
    // the other with a dangling name.
    EXPECT_NE(admm_get_model_name(copy.get()), admm_get_model_name(src.get()));
    // Must run before y is added below, after which the two models differ.
    EXPECT_EQ(stateOf(copy.get()), stateOf(src.get()));
    int value = 0;
    EXPECT_EQ(admm_get_int_opt(copy.get(), "admm_max_iteration", &value), ADMM_OKAY);
    EXPECT_EQ(value, 77);

    // Name lookups of the copy find the copy's rows; additions stay apart.
    int y = -1, found = -1;
    ASSERT_EQ(admm_add_var(copy.get(), 0, nullptr, "y", 0, &y), ADMM_OKAY);
    EXPECT_EQ(admm_get_var_by_name(copy.get(), "y", &found), ADMM_OKAY);
    EXPECT_EQ(found, y);
    // A missing name is no error: the call returns ADMM_OKAY and writes -1. found still held y's
    // index, so the -1 shows that the output was written.
    EXPECT_EQ(admm_get_var_by_name(src.get(), "y", &found), ADMM_OKAY);
    EXPECT_EQ(found, -1);
    EXPECT_EQ(admm_get_param_by_name(copy.get(), "p", &found), ADMM_OKAY);
    EXPECT_EQ(found, p);
    const char* nameInCopy = nullptr;
    const char* nameInSrc = nullptr;
    ASSERT_EQ(admm_get_var(copy.get(), x, nullptr, nullptr, &nameInCopy, nullptr), ADMM_OKAY);
    ASSERT_EQ(admm_get_var(src.get(), x, nullptr, nullptr, &nameInSrc, nullptr), ADMM_OKAY);
    EXPECT_STREQ(nameInCopy, "x");
    EXPECT_NE(nameInCopy, nameInSrc);
    // The copy's dedupe index points at the copy's data.
    const double values[] = {1, 2};
    int d1 = -1, d2 = -1;
    ASSERT_EQ(admm_add_dense(src.get(), 1, dims, values, &d1), ADMM_OKAY);
    ModelPtr copy2(admm_copy(src.get()));
    ASSERT_EQ(admm_add_dense(copy2.get(), 1, dims, values, &d2), ADMM_OKAY);
    EXPECT_EQ(copy2->store->rowCount(TABLE_DATA), 2);
    const double *r1 = nullptr, *r2 = nullptr;
    // d1 was issued by src but is used on copy2, so copying has to preserve indices. Equal
    // pointers then show that both indices read the same stored values within the copy.
    ASSERT_EQ(admm_get_dense_ref(copy2.get(), d1, &r1), ADMM_OKAY);
    ASSERT_EQ(admm_get_dense_ref(copy2.get(), d2, &r2), ADMM_OKAY);
    EXPECT_EQ(r1, r2);

    EXPECT_EQ(admm_copy(nullptr), nullptr);
    admm_destroy(nullptr);
}

}  // namespace

}  // namespace frame_test
