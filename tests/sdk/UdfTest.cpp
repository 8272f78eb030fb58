// The user-defined function registry.
#include <gtest/gtest.h>

#include "SdkTestUtil.h"
#include "sdk/UdfRegistry.h"

namespace udf_test {

namespace {

// The tests compare these callbacks only by address, so their bodies do no real work.
int value(void*, int, int*, int*, double*, double* out) {
    *out = 1;
    return 0;
}
int prox(void*, double, int, int*, int*, double*) { return 0; }
int grad(void*, int, int*, int*, double*, double*) { return 0; }

TEST(Udf, CodesCountUpAndLookupsReturnTheCallbacks) {
    // The registry is one shared instance that may already hold entries, so expected codes are
    // counted from its current size instead of from the base.
    const int first = ADMM_UDF_CODE_BASE + UdfRegistry::instance().size();
    int a = -1, b = -1, c = -1;
    ASSERT_EQ(admm_custom_udf("f", value, prox, &a), ADMM_OKAY);
    ASSERT_EQ(admm_custom_udf("f", value, prox, &b), ADMM_OKAY);  // same name, own code
    ASSERT_EQ(admm_custom_udf_with_grad("g", value, grad, &c), ADMM_OKAY);
    EXPECT_EQ(a, first);
    EXPECT_EQ(b, first + 1);
    EXPECT_EQ(c, first + 2);

    const char* name = nullptr;
    admm_udf_value_fn fn = nullptr;
    admm_udf_prox_fn p = nullptr;
    // Starts non-null so that the null check below proves the lookup overwrote it for a function
    // registered without a gradient.
    admm_udf_grad_fn g = grad;
    ASSERT_EQ(admm_get_udf(a, &name, &fn, &p), ADMM_OKAY);
    EXPECT_STREQ(name, "f");
    EXPECT_EQ(fn, &value);
    EXPECT_EQ(p, &prox);
    ASSERT_EQ(admm_get_udf_grad(a, &g), ADMM_OKAY);
    EXPECT_EQ(g, nullptr);
    ASSERT_EQ(admm_get_udf(c, &name, &fn, &p), ADMM_OKAY);
    EXPECT_STREQ(name, "g");
    // p still held prox from the lookup of a, so null here shows that a missing callback is
    // written out too.
    EXPECT_EQ(p, nullptr);
    ASSERT_EQ(admm_get_udf_grad(c, &g), ADMM_OKAY);
    EXPECT_EQ(g, &grad);
    EXPECT_EQ(admm_get_udf(c, nullptr, nullptr, nullptr), ADMM_OKAY);

    // Names handed out stay put while the registry grows.
    const char* kept = nullptr;
    ASSERT_EQ(admm_get_udf(a, &kept, nullptr, nullptr), ADMM_OKAY);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(admm_custom_udf("more", value, prox, nullptr), ADMM_OKAY);
    ASSERT_EQ(admm_get_udf(a, &name, nullptr, nullptr), ADMM_OKAY);
    // Compares the pointers, not the text: the name must not have moved after 100 more
    // registrations.
    EXPECT_EQ(name, kept);

    // Read again after the loop: 3 + 100 registrations put the first unassigned code at first +
    // 103.
    const int end = ADMM_UDF_CODE_BASE + UdfRegistry::instance().size();
    for (int code : {ADMM_UDF_CODE_BASE - 1, end, -1, 2147483647}) {
        EXPECT_EQ(admm_get_udf(code, &name, &fn, &p), ADMM_UDF_NOT_FOUND) << code;
        EXPECT_EQ(admm_get_udf_grad(code, &g), ADMM_UDF_NOT_FOUND) << code;
    }
}

TEST(Udf, CodeRangeTestDoesNotConsultTheRegistry) {
    // 10000 is the lowest code accepted, as 9999 gives 0; 2000000000 passes though nothing here
    // registers it.
    EXPECT_EQ(admm_is_udf_opr(10000), 1);
    EXPECT_EQ(admm_is_udf_opr(2000000000), 1);
    EXPECT_EQ(admm_is_udf_opr(9999), 0);
    EXPECT_EQ(admm_is_udf_opr(101), 0);
}

}  // namespace

}  // namespace udf_test
