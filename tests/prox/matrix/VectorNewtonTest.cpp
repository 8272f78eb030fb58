// The box-clamped vector Newton iteration.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "prox/matrix/VectorNewton.h"

namespace vector_newton_test {

using namespace zq;

TEST(VectorNewton, SolvesIndependentEquationsInsideTheBox) {
    // x_i^2 = c_i, from 1, inside [0, 10].
    const Eigen::Vector3d c(2.0, 9.0, 0.25);
    int calls = 0;
    VectorMap f = [&](const Eigen::VectorXd& x) {
        ++calls;
        return Eigen::VectorXd(x.array().square() - c.array());
    };
    VectorMap df = [](const Eigen::VectorXd& x) { return Eigen::VectorXd(2.0 * x); };
    NewtonReport rep;
    Eigen::VectorXd x = vectorNewtonSolveConstBounds(f, df, Eigen::VectorXd::Ones(3), 50, 0.0, 10.0, &rep);
    EXPECT_NEAR(x(0), std::sqrt(2.0), 1e-12);
    EXPECT_NEAR(x(1), 3.0, 1e-12);
    EXPECT_NEAR(x(2), 0.5, 1e-12);
    EXPECT_TRUE(rep.converged);
    EXPECT_EQ(rep.iterations, calls);
    // An upper bound below the root clamps; lo > hi ends at lo.
    Eigen::VectorXd lo = Eigen::Vector3d(0, 0, 1), hi = Eigen::Vector3d(10, 2, 0.5);
    x = vectorNewtonSolve(f, df, Eigen::VectorXd::Ones(3), lo, hi, 50);
    EXPECT_NEAR(x(0), std::sqrt(2.0), 1e-12);
    EXPECT_EQ(x(1), 2.0);
    EXPECT_EQ(x(2), 1.0);
}

TEST(VectorNewton, EdgeCases) {
    int calls = 0;
    VectorMap f = [&](const Eigen::VectorXd& x) {
        ++calls;
        return Eigen::VectorXd(x);
    };
    VectorMap df = [&](const Eigen::VectorXd& x) { return Eigen::VectorXd(Eigen::VectorXd::Ones(x.size())); };
    const Eigen::VectorXd x0 = Eigen::Vector2d(3, -4);
    for (int cap : {0, -3}) {
        EXPECT_EQ(vectorNewtonSolveConstBounds(f, df, x0, cap, -10, 10), x0);
    }
    EXPECT_EQ(calls, 0);
    // Empty start: one iteration.
    NewtonReport rep;
    EXPECT_EQ(vectorNewtonSolveConstBounds(f, df, Eigen::VectorXd(0), 5, 0, 1, &rep).size(), 0);
    EXPECT_EQ(rep.iterations, 1);
    // A derivative of -1e-10 gives an infinite step, clamped to a bound.
    VectorMap flat = [](const Eigen::VectorXd& x) { return Eigen::VectorXd(Eigen::VectorXd::Constant(x.size(), -1e-10)); };
    VectorMap one = [](const Eigen::VectorXd& x) { return Eigen::VectorXd(Eigen::VectorXd::Ones(x.size())); };
    Eigen::VectorXd x = vectorNewtonSolveConstBounds(one, flat, Eigen::VectorXd::Zero(1), 3, -2, 5);
    EXPECT_EQ(x(0), -2.0);  // x - 1 / 0 = -inf, clamped to lo
    // A NaN iterate never meets the tolerance: every iteration runs.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    x = vectorNewtonSolveConstBounds(f, df, Eigen::VectorXd::Constant(1, nan), 7, -1, 1, &rep);
    EXPECT_TRUE(std::isnan(x(0)));
    EXPECT_EQ(rep.iterations, 7);
    EXPECT_FALSE(rep.converged);
    // A start that already solves everything ends after one iteration.
    x = vectorNewtonSolveConstBounds(f, df, Eigen::VectorXd::Zero(2), 9, -1, 1, &rep);
    EXPECT_EQ(rep.iterations, 1);
    EXPECT_TRUE(rep.converged);
}

}  // namespace vector_newton_test
