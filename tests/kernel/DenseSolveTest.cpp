#include <gtest/gtest.h>

#include <vector>

#include "kernel/DenseSolve.h"

namespace dense_solve_test {

// b := A^-1 b against a solution chosen first (b = A x), with a row swap
// needed at the first pivot; a singular matrix reports its zero pivot.
TEST(LuSolve, SolvesAndReportsTheZeroPivot) {
    // Column-major 3 x 3 with A(0,0) = 0.
    std::vector<double> A = {0, 2, 1, 1, 1, 3, 2, 0, 1};
    const std::vector<double> x = {1, -2, 3};
    std::vector<double> b(3, 0.0);
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) b[r] += A[c * 3 + r] * x[c];
    std::vector<int> pivots(3);
    ASSERT_EQ(zq::luSolve(3, A.data(), pivots.data(), b.data()), 0);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(b[i], x[i], 1e-14) << i;

    std::vector<double> S = {1, 2, 2, 4};  // rank one
    std::vector<double> s = {1, 1};
    EXPECT_EQ(zq::luSolve(2, S.data(), pivots.data(), s.data()), 2);
}

}  // namespace dense_solve_test
