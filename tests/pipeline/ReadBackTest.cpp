#include <gtest/gtest.h>
#include <cstdlib>
#include <vector>
#include "admm.h"
TEST(Exp, DeepChain) {
    int n = std::atoi(std::getenv("DEPTH") ? std::getenv("DEPTH") : "10");
    SdkModel* h = nullptr;
    ASSERT_EQ(admm_create(&h, "t", nullptr, nullptr), ADMM_OKAY);
    int dims[] = {1}, x = -1, one = -1;
    ASSERT_EQ(admm_add_var(h, 0, dims, "x", 0, &x), ADMM_OKAY);
    double v = 1.0;
    ASSERT_EQ(admm_add_dense(h, 0, dims, &v, &one), ADMM_OKAY);
    int cur = x, kind = ADMM_KIND_V;
    for (int i = 0; i < n; ++i) {
        int e = -1;
        ASSERT_EQ(admm_add_expr_add(h, cur, kind, x, ADMM_KIND_V, &e), ADMM_OKAY);
        cur = e; kind = ADMM_KIND_E;
    }
    int sq = -1;
    ASSERT_EQ(admm_add_unary_fun(h, 109, cur, kind, &sq), ADMM_OKAY);
    ASSERT_EQ(admm_set_objective(h, sq), ADMM_OKAY);
    const char* msg = nullptr;
    int rc = admm_optimize(h, nullptr, nullptr, nullptr, &msg);
    printf("rc %d msg %s\n", rc, msg);
    admm_destroy(h);
}
