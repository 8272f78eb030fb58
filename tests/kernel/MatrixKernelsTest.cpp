// The axis norms of the dense kernels.
#include <gtest/gtest.h>

#include "kernel/MatrixKernels.h"

namespace matrix_kernels_test {

using namespace zq;

TEST(MatrixNormHelpers, AxisSums) {
    Eigen::MatrixXd A(2, 2);
    A << 1, -2, 3, 4;
    // Axis 0 sums absolute values down the columns: |1| + |3| = 4 and |-2| + |4| = 6.
    EXPECT_EQ(axisL1Norms(A, 0), Eigen::Vector2d(4, 6));
    EXPECT_EQ(axisL1Norms(A, 1), Eigen::Vector2d(3, 7));
    // Axes -1 and 5 both give a single value, the larger column sum max(4, 6) = 6, not the sum 10
    // of all entries.
    EXPECT_EQ(axisL1Norms(A, -1), Eigen::VectorXd::Constant(1, 6));
    EXPECT_EQ(axisL1Norms(A, 5), Eigen::VectorXd::Constant(1, 6));
    Eigen::MatrixXd D(2, 2);
    D << 3, 0, 0, 4;
    // Axis 2 gives sqrt(9 + 16) = 5, axis -1 the largest singular value, 4.
    EXPECT_NEAR(axisNorms(D, 2)(0), 5, 1e-15);
    EXPECT_NEAR(axisNorms(D, -1)(0), 4, 1e-14);
    EXPECT_NEAR(axisNorms(D, 0)(1), 4, 0);
    EXPECT_NEAR(frobeniusAxisNorms(D, -1)(0), 5, 1e-15);
    EXPECT_NEAR(frobeniusAxisNorms(D, 1)(0), 3, 0);
    Eigen::MatrixXd row(1, 2);
    row << 3, 4;
    EXPECT_EQ(axisNorms(row, 1).size(), 1);
    EXPECT_NEAR(axisNorms(row, 1)(0), 5, 1e-15);
}

}  // namespace matrix_kernels_test
