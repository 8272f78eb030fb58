// A stack of many scalar variables through the C interface: the tie of the
// stack to its parts must stay linear in size, and the optimum is reached.
#include <gtest/gtest.h>

#include <vector>

#include "admm.h"

namespace stack_of_scalars_test {

namespace {

// min sum(square(vstack(x_1 .. x_n))) s.t. sum(vstack(x)) == 1: x_i = 1 / n.
TEST(StackOfScalars, EqualShareOfTheSumIsReached) {
    const int n = 50;
    SdkModel* h = nullptr;
    ASSERT_EQ(admm_create(&h, "stack", nullptr, nullptr), ADMM_OKAY);
    std::vector<int> idx(n), kinds(n, ADMM_KIND_V);
    int one[] = {1};
    for (int i = 0; i < n; ++i) ASSERT_EQ(admm_add_var(h, 1, one, nullptr, 0, &idx[i]), ADMM_OKAY);
    int st = -1, s = -1, sq = -1, obj = -1, rhs = -1, c = -1;
    ASSERT_EQ(admm_add_variadic_fun(h, 901, n, idx.data(), kinds.data(), &st), ADMM_OKAY);
    ASSERT_EQ(admm_add_unary_fun(h, 111, st, ADMM_KIND_E, &s), ADMM_OKAY);
    const double v = 1.0;
    ASSERT_EQ(admm_add_dense(h, 0, one, &v, &rhs), ADMM_OKAY);
    ASSERT_EQ(admm_add_constr(h, s, ADMM_KIND_E, 1, rhs, ADMM_KIND_D, &c), ADMM_OKAY);
    ASSERT_EQ(admm_add_unary_fun(h, 109, st, ADMM_KIND_E, &sq), ADMM_OKAY);
    ASSERT_EQ(admm_add_unary_fun(h, 111, sq, ADMM_KIND_E, &obj), ADMM_OKAY);
    ASSERT_EQ(admm_set_objective(h, obj), ADMM_OKAY);
    const char* msg = nullptr;
    ASSERT_EQ(admm_optimize(h, nullptr, nullptr, nullptr, &msg), ADMM_OKAY) << msg;
    int status = -1;
    ASSERT_EQ(admm_get_int_attr(h, "status", &status), ADMM_OKAY);
    EXPECT_EQ(status, 1);
    for (int i = 0; i < n; ++i) {
        double x = 0;
        ASSERT_EQ(admm_get_var_solution(h, idx[i], &x), ADMM_OKAY);
        EXPECT_NEAR(x, 1.0 / n, 1e-4) << i;
    }
    double value = 0;
    ASSERT_EQ(admm_get_double_attr(h, "objval", &value), ADMM_OKAY);
    EXPECT_NEAR(value, 1.0 / n, 1e-4);
    admm_destroy(h);
}

}  // namespace

}  // namespace stack_of_scalars_test
