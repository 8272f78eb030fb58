// Calls a caller can get wrong: each gives its code and leaves the model as
// it was.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "SdkTestUtil.h"
#include "sdk/OptionInfo.h"
#include "sdk/UdfRegistry.h"
#include "util/MyException.h"

namespace bad_calls_test {

using namespace sdktest;

namespace {

int value(void*, int, int*, int*, double*, double*) { return 0; }

TEST(BadCalls, EachGivesItsCodeAndChangesNothing) {
    ModelPtr h = newModel("m");
    const int v3[] = {3}, m22[] = {2, 2};
    const double vals[] = {1, 2, 3, 4};
    int x = -1, p = -1, d = -1;
    ASSERT_EQ(admm_add_var(h.get(), 1, v3, "x", 0, &x), ADMM_OKAY);
    ASSERT_EQ(admm_add_param(h.get(), 1, v3, "p", 0, &p), ADMM_OKAY);
    // The 2 x 2 constant also serves as the wrong shape: against x, which has shape (3), it gives
    // the mismatch in both the constraint case and the start case.
    ASSERT_EQ(admm_add_dense(h.get(), 2, m22, vals, &d), ADMM_OKAY);
    // This is the model's only constraint, so constraint index 0 exists and index 1 is the first
    // one past the end.
    ASSERT_EQ(admm_add_constr(h.get(), x, ADMM_KIND_V, ADMM_LE, p, ADMM_KIND_P, nullptr), ADMM_OKAY);
    const int neg[] = {2, -1};
    // A 2 x 2 shape has element indices 0 to 3, so 4 is the first one refused. In both arrays the
    // bad index comes after a good one, so checking only the first entry would not be enough.
    const int64_t tooBig[] = {0, 4}, negIdx[] = {1, -1};
    // Index 0 is valid and 1 is not. The removal must be refused as a whole, because dropping
    // constraint 0 before noticing index 1 would change the model state.
    const int list[] = {0, 1};
    // A 2 x 1 result is not a scalar, so it cannot be an objective. It is also the last expression
    // added, which makes e21 + 1 an index without a row.
    const int e21 = appendExprOfShape(h.get(), {2, 1});

    // The calls are stored as lambdas and run later in the loop, after the state has been
    // recorded. They capture by reference, so the handles and arrays above must outlive the table.
    struct Case {
        const char* what;
        std::function<int()> call;
        int code;
    } cases[] = {
        {"sparse index at the element count", [&] { return admm_add_sparse(h.get(), 2, m22, 2, tooBig, vals, nullptr); }, ADMM_INVALID_IDX},
        {"negative sparse index", [&] { return admm_add_sparse(h.get(), 2, m22, 2, negIdx, vals, nullptr); }, ADMM_INVALID_IDX},
        {"negative nnz", [&] { return admm_add_sparse(h.get(), 2, m22, -1, nullptr, nullptr, nullptr); }, ADMM_NEGATIVE_SIZE},
        {"sense 5", [&] { return admm_add_constr(h.get(), x, ADMM_KIND_V, 5, p, ADMM_KIND_P, nullptr); }, ADMM_INVALID_OP},
        {"sense -1", [&] { return admm_add_constr(h.get(), x, ADMM_KIND_V, -1, p, ADMM_KIND_P, nullptr); }, ADMM_INVALID_OP},
        {"constraint side kind 7", [&] { return admm_add_constr(h.get(), x, 7, ADMM_EQ, p, ADMM_KIND_P, nullptr); }, ADMM_BAD_ARG_TYPE},
        {"constraint side kind R", [&] { return admm_add_constr(h.get(), x, ADMM_KIND_V, ADMM_EQ, 0, ADMM_KIND_R, nullptr); }, ADMM_BAD_ARG_TYPE},
        {"constraint of mismatched shapes", [&] { return admm_add_constr(h.get(), x, ADMM_KIND_V, ADMM_EQ, d, ADMM_KIND_D, nullptr); }, ADMM_SHAPE_MISMATCHED},
        {"negative rank", [&] { return admm_add_var(h.get(), -1, v3, "y", 0, nullptr); }, ADMM_NEGATIVE_SIZE},
        {"negative dimension", [&] { return admm_add_dense(h.get(), 2, neg, vals, nullptr); }, ADMM_NEGATIVE_SIZE},
        {"missing dimensions", [&] { return admm_add_param(h.get(), 2, nullptr, "q", 0, nullptr); }, ADMM_BAD_ARG_TYPE},
        {"missing values", [&] { return admm_add_dense(h.get(), 1, v3, nullptr, nullptr); }, ADMM_BAD_ARG_TYPE},
        {"variable name with a blank", [&] { return admm_add_var(h.get(), 1, v3, "a b", 0, nullptr); }, ADMM_INVALID_NAME},
        {"variable name with $", [&] { return admm_add_var(h.get(), 1, v3, "$x", 0, nullptr); }, ADMM_INVALID_NAME},
        {"variable name taken", [&] { return admm_add_var(h.get(), 1, v3, "x", 0, nullptr); }, ADMM_NAME_DUPLICATED},
        {"parameter without name", [&] { return admm_add_param(h.get(), 1, v3, nullptr, 0, nullptr); }, ADMM_INVALID_NAME},
        {"parameter name taken", [&] { return admm_add_param(h.get(), 1, v3, "p", 0, nullptr); }, ADMM_NAME_DUPLICATED},
        {"start of another shape", [&] { return admm_set_variable_start(h.get(), x, d); }, ADMM_SHAPE_MISMATCHED},
        {"remove a constraint past the end", [&] { return admm_remove_constr_list(h.get(), list, 2); }, ADMM_CONSTR_NOT_FOUND},
        {"remove a negative count", [&] { return admm_remove_constr_range(h.get(), 0, -1); }, ADMM_CONSTR_NOT_FOUND},
        {"objective of a non-scalar", [&] { return admm_set_objective(h.get(), e21); }, ADMM_SHAPE_MISMATCHED},
        {"objective that does not exist", [&] { return admm_set_objective(h.get(), e21 + 1); }, ADMM_EXPR_NOT_FOUND},
        {"constraint on a missing variable", [&] { return admm_add_constr(h.get(), 9, ADMM_KIND_V, ADMM_EQ, p, ADMM_KIND_P, nullptr); }, ADMM_VAR_NOT_FOUND},
        {"option out of bounds", [&] { return admm_set_int_opt(h.get(), "admm_max_iteration", -5); }, ADMM_OPT_VAL_OUT_OF_BOUND},
        {"unknown option", [&] { return admm_set_double_opt(h.get(), "no_such_option", 1.0); }, ADMM_OPT_NOT_FOUND},
        {"dense reference without out-pointer", [&] { return admm_get_dense_ref(h.get(), d, nullptr); }, ADMM_BAD_ARG_TYPE},
        {"unknown function code", [&] { const int s[] = {3}; return admm_shape_unary_fun(55, 1, s, nullptr, nullptr); }, ADMM_FUNC_NOT_FOUND},
        {"slice start past its stop", [&] { const int s = 5, e = 3, st = 1; return admm_shape_slice(1, v3, 1, &s, &e, &st, nullptr, nullptr); }, ADMM_BAD_SLICE},
        {"slice index out of range", [&] { const int s = 3, e = -1, st = 1; return admm_shape_slice(1, v3, 1, &s, &e, &st, nullptr, nullptr); }, ADMM_BAD_SLICE},
    };
    // Taken after all setup, including the appended expression, and compared after each case. A
    // case that does change the model therefore also makes the cases after it fail; the first one
    // reported is the one to look at.
    const ModelState before = stateOf(h.get());
    // One case tries to set this option to -5, so its value is read before and after the loop in
    // addition to the model state.
    int32_t optBefore = 0;
    ASSERT_EQ(admm_get_int_opt(h.get(), "admm_max_iteration", &optBefore), ADMM_OKAY);
    for (const Case& c : cases) {
        // EXPECT is used here so that one wrong code does not hide the remaining cases; the text
        // in what tells them apart.
        EXPECT_EQ(c.call(), c.code) << c.what;
        EXPECT_EQ(stateOf(h.get()), before) << c.what;
    }
    int32_t optAfter = 0;
    ASSERT_EQ(admm_get_int_opt(h.get(), "admm_max_iteration", &optAfter), ADMM_OKAY);
    EXPECT_EQ(optAfter, optBefore);

    // A negative start of the dump prints nothing.
    CapturedLog log;
    admm_print(h.get(), "var", -1, 5);
    EXPECT_EQ(log.err(), "");
    EXPECT_EQ(stateOf(h.get()), before);
}

// Covers calls that fail without a usable model: the error text lookup, function registration, the
// option table and null handles.
TEST(BadCalls, OutsideTheModel) {
    // A code outside the table has a fixed name.
    EXPECT_STREQ(admm_explain_err(99), "UNKNOWN_ERROR");
    // A function with neither a proximal nor a gradient callback, or no value
    // callback, or no name, is refused and takes no code.
    const int size = UdfRegistry::instance().size();
    // Starts at -1 and must still be -1 after the four refused registrations, which shows that a
    // refusal does not write the output code.
    int code = -1;
    EXPECT_EQ(admm_custom_udf("f", value, nullptr, &code), ADMM_BAD_ARG_TYPE);
    EXPECT_EQ(admm_custom_udf_with_grad("f", value, nullptr, &code), ADMM_BAD_ARG_TYPE);
    EXPECT_EQ(admm_custom_udf("f", nullptr, nullptr, &code), ADMM_BAD_ARG_TYPE);
    // The callbacks are as incomplete as in the first call, yet the code is about the name, so a
    // missing name takes precedence over a missing callback.
    EXPECT_EQ(admm_custom_udf(nullptr, value, nullptr, &code), ADMM_INVALID_NAME);
    EXPECT_EQ(code, -1);
    EXPECT_EQ(UdfRegistry::instance().size(), size);
    // Describing an entry past the count throws instead of reading.
    int i = 0;
    // Entries count from 0, so the count itself is the first index that does not exist.
    EXPECT_THROW(getOptionInfo(0, 0, getOptionCount(0, 0), &i, &i, &i, nullptr, nullptr, nullptr, nullptr),
                 zq::CPythonGetError);
    // Null handles.
    EXPECT_EQ(admm_add_var(nullptr, 0, nullptr, "x", 0, nullptr), ADMM_INTERNAL_ERROR);
    EXPECT_EQ(admm_get_objective(nullptr, nullptr), ADMM_INTERNAL_ERROR);
    // No result is compared for these two calls; the test only needs them to return when the
    // handle is null.
    admm_reset_opts(nullptr);
    admm_print(nullptr, "var", 0, 1);
}

}  // namespace

}  // namespace bad_calls_test
