// Worked examples of the entrywise, order-statistic and Euclidean-type
// matrix functions, each in double and float.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "MatrixTestUtil.h"
#include "prox/matrix/MatrixNorms.h"

namespace matrix_norms_test {

using namespace zq;
using mattest::matrixVar;

namespace {

using Maker = std::function<std::shared_ptr<ProximalFunction>(const Var&)>;

// One worked example: the function value at x, and the point y that minimises step * F(y) + |y -
// x|^2 / 2.
struct ProxCase {
    std::string label;
    int rows, cols;
    // Receives only the variable; weight and axis are already bound by the helpers below.
    Maker make;
    // {1, 3, 5, 4} as 2 x 2 has the columns (1, 3) and (5, 4) and the rows (1, 5) and (3, 4). Axis
    // 0 works per column, so the max is 3 + 5 = 8; axis 1 works per row and gives 5 + 4 = 9.
    std::vector<double> x;  // column-major
    double step;
    // A concave case can have tied minimisers, and the table pins the one returned: l1 with weight
    // -1 sends the two leading zeros of {0, 0, 2, -2} to 1 and -1.
    std::vector<double> expectProx;
    double expectValue;  // at x
    // Applies to the double prox, where 0 demands equality. The float prox uses at least 1e-5, and
    // the values have tolerances of their own.
    double tol;
};

// Binds the leading constructor arguments by copy and passes the variable last, so it fits
// constructors of the form F(w, v). Max and Min take the axis after the variable and need their
// own makers.
template <class F, class... A>
Maker mk(A... args) {
    return [=](const Var& v) { return std::make_shared<F>(args..., v); };
}

Maker maxAxis(double w, int axis) {
    return [=](const Var& v) { return std::make_shared<Max>(w, v, axis); };
}
Maker minAxis(double w, int axis) {
    return [=](const Var& v) { return std::make_shared<Min>(w, v, axis); };
}
// For classes whose axis is set through the field: it is assigned before the function is returned,
// hence before any function object is built from it.
template <class F>
Maker withAxis(double w, int axis) {
    return [=](const Var& v) {
        auto f = std::make_shared<F>(w, v);
        f->axis = axis;
        return f;
    };
}

// The max rows show how a step is spent. From {3, 1, 2}, step 1 lowers only the top entry to 2.
// Step 3 takes 2 from the 3 and 1 from the 2, so all meet at 1. Step 10 lowers all three together
// to (6 - 10) / 3 = -4/3.
std::vector<ProxCase> cases() {
    // Needed by "linf matrix rows". Its rows (3, 1) and (1, 0) have the sums 4 and 1; a threshold
    // of 1 turns the first into (2, 0), and the second stays because its sum is below 2.
    const double b = 1e-6;  // bisection width of the matrix 1-norm prox
    return {
        // Entrywise l1.
        {"l1 soft threshold", 2, 2, mk<L1Norm>(2.0), {3, -0.5, 0, 1}, 0.5, {2, 0, 0, 0}, 9, 0},
        {"l1 concave parity", 2, 2, mk<L1Norm>(-1.0), {0, 0, 2, -2}, 1, {1, -1, 3, -3}, -4, 0},
        {"l1 concave tiny", 1, 2, mk<L1Norm>(-1.0), {1e-16, 2e-15}, 1, {1, 1 + 2e-15}, -2.1e-15, 1e-15},
        {"l1 zero weight", 1, 3, mk<L1Norm>(0.0), {1, -2, 3}, 1, {1, -2, 3}, 0, 0},
        // Max and min.
        {"max step 1", 3, 1, maxAxis(1, -1), {3, 1, 2}, 1, {2, 1, 2}, 3, 1e-15},
        {"max step 3", 3, 1, maxAxis(1, -1), {3, 1, 2}, 3, {1, 1, 1}, 3, 1e-15},
        {"max step 10", 3, 1, maxAxis(1, -1), {3, 1, 2}, 10, {-4.0 / 3, -4.0 / 3, -4.0 / 3}, 3, 1e-15},
        {"max step 0", 2, 1, maxAxis(1, -1), {2, 2}, 0, {2, 2}, 2, 0},
        {"max single", 1, 1, maxAxis(1, -1), {5}, 1.5, {3.5}, 5, 0},
        {"max axis 0", 2, 2, maxAxis(1, 0), {1, 3, 5, 4}, 1, {1, 2, 4, 4}, 8, 1e-15},
        {"max axis 1", 2, 2, maxAxis(1, 1), {1, 3, 5, 4}, 1, {1, 3, 4, 3}, 9, 1e-15},
        // Concave max (negative weight): the largest entry moves up.
        {"max concave", 3, 1, maxAxis(-1, -1), {3, 1, 2}, 1, {4, 1, 2}, -3, 0},
        // Min of weight -1 (convex) lifts the smallest entries.
        {"min convex", 3, 1, minAxis(-1, -1), {-3, -1, -2}, 1, {-2, -1, -2}, 3, 1e-15},
        // Min of weight 1 (concave): the exact step lowers the smallest entry.
        {"min concave", 3, 1, minAxis(1, -1), {-3, -1, -2}, 1, {-4, -1, -2}, -3, 0},
        {"min axis 0", 2, 2, minAxis(1, 0), {1, 3, 5, 4}, 1, {0, 3, 5, 3}, 5, 0},
        {"min axis 1", 2, 2, minAxis(1, 1), {1, 3, 5, 4}, 1, {0, 2, 5, 4}, 4, 0},
        // l-infinity.
        {"linf column", 3, 1, mk<Linf>(1.0), {3, -1, -2}, 1, {2, -1, -2}, 3, 1e-15},
        {"linf column to zero", 3, 1, mk<Linf>(1.0), {3, -1, -2}, 10, {0, 0, 0}, 3, 0},
        {"linf axis 0", 2, 2, withAxis<Linf>(1, 0), {-1, 3, 5, -4}, 1, {-1, 2, 4, -4}, 8, 1e-15},
        {"linf axis 1", 2, 2, withAxis<Linf>(1, 1), {-1, 3, 5, -4}, 1, {-1, 3, 4, -3}, 9, 1e-15},
        {"linf matrix", 2, 2, mk<Linf>(1.0), {-1, 3, 5, -4}, 0, {-1, 3, 5, -4}, 7, 0},
        {"linf matrix rows", 2, 2, mk<Linf>(1.0), {3, 1, 1, 0}, 1, {2, 1, 0, 0}, 4, b},
        {"linf matrix to zero", 2, 2, mk<Linf>(1.0), {0.5, 0.5, 0.5, 0.5}, 1.5, {0, 0, 0, 0}, 1, 0},
        // A single row: its infinity norm is the sum of magnitudes.
        {"linf single row", 1, 3, mk<Linf>(1.0), {2, -3, 1}, 1, {1, -2, 0}, 6, 0},
        {"linf zero stays", 3, 1, mk<Linf>(1.0), {0, 5, 1}, 1, {0, 4, 1}, 5, 0},
        // Euclidean, Frobenius, spectral.
        {"l2 spectral", 2, 2, mk<L2Norm>(1.0), {3, 0, 0, 4}, 1, {3, 0, 0, 3}, 4, 1e-12},
        {"l2 spectral to zero", 2, 2, mk<L2Norm>(1.0), {3, 0, 0, 4}, 10, {0, 0, 0, 0}, 4, 1e-12},
        {"l2 column vector", 2, 1, mk<L2Norm>(2.0), {3, 4}, 1, {1.8, 2.4}, 10, 1e-12},
        {"l2 axis 0", 2, 2, withAxis<L2Norm>(1, 0), {3, 4, 0, 1}, 1, {2.4, 3.2, 0, 0}, 6, 1e-12},
        {"l2 axis 1 row", 1, 2, withAxis<L2Norm>(1, 1), {3, 4}, 1, {2.4, 3.2}, 5, 1e-12},
        {"fro", 2, 2, mk<FroNorm>(1.0), {3, 0, 0, 4}, 1, {2.4, 0, 0, 3.2}, 5, 1e-12},
        {"fro to zero", 2, 2, mk<FroNorm>(1.0), {3, 0, 0, 4}, 5, {0, 0, 0, 0}, 5, 1e-12},
        {"fro zero column stays", 2, 2, withAxis<FroNorm>(1, 0), {0, 0, 3, 4}, 1, {0, 0, 2.4, 3.2}, 5, 1e-12},
        {"spectral", 2, 2, mk<Spectral>(1.0), {3, 0, 0, 4}, 1, {3, 0, 0, 3}, 4, 1e-12},
    };
}

}  // namespace

// Runs four checks per case: value and prox, in double and in float.
TEST(MatrixNormExamples, DoubleAndFloat) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.label);
        auto f = c.make(matrixVar("X", c.rows, c.cols));
        EXPECT_NEAR(mattest::value(*f, c.x), c.expectValue, 1e-12);
        EXPECT_NEAR(mattest::svalue(*f, c.x), c.expectValue, 1e-5 * (1 + std::abs(c.expectValue)));
        // The helper takes x by value, so c.x is still the original input when the float prox
        // runs.
        mattest::expectNear(mattest::prox(*f, c.step, c.x), c.expectProx, c.tol, "double");
        mattest::expectNear(mattest::sprox(*f, static_cast<float>(c.step), mattest::toFloat(c.x)), c.expectProx,
                            std::max(c.tol, 1e-5), "float");
    }
}

// The l1 prox works entry by entry, so a NaN stays in its own place while 2 and -0.5 still shrink
// to 1 and 0. For Linf only the NaN entry itself is pinned.
TEST(MatrixNormExamples, NaNEntries) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto x = matrixVar("X", 3, 1);
    auto p = mattest::prox(L1Norm(1.0, x), 1.0, {nan, 2, -0.5});
    EXPECT_TRUE(std::isnan(p[0]));
    EXPECT_EQ(p[1], 1);
    EXPECT_EQ(p[2], 0);
    p = mattest::prox(Linf(1.0, x), 1.0, {nan, 2, -0.5});
    EXPECT_TRUE(std::isnan(p[0]));
}

// The matrix 1-norm prox (largest column sum of magnitudes).
TEST(MatrixNormHelpers, MatrixOneNormProx) {
    // The threshold is split over the columns that share the largest sum. For {1, 0, 1, 0} both
    // columns have sum 1, so l = 1.5 takes 0.75 from each and leaves 0.25, and l = 0.9 takes 0.45
    // and leaves 0.55. For {3, 1, 1, 0} only the first column is cut, by 1 per entry, to (2, 0).
    struct Row {
        std::vector<double> b;  // 2 x 2, column-major
        double l;
        std::vector<double> expect;
        double tol;
    } rows[] = {
        // Not zero: the dual norm (sum of column maxima) is 2 > 1.5.
        {{1, 0, 1, 0}, 1.5, {0.25, 0, 0.25, 0}, 1e-12},
        {{1, 0, 1, 0}, 2.0, {0, 0, 0, 0}, 0},
        {{3, 1, 1, 0}, 1.0, {2, 0, 1, 0}, 1e-12},
        {{1, 0, 1, 0}, 0.9, {0.55, 0, 0.55, 0}, 1e-12},
        {{-3, 1, 1, 0}, 1.0, {-2, 0, 1, 0}, 1e-12},
        {{3, 1, 1, 0}, 0.0, {3, 1, 1, 0}, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.l);
        std::vector<double> b = r.b;
        // The weight, 1, and the shape are fixed when the prox is built; with that weight the step
        // l is the whole threshold.
        getL1NormMatProx<double>(1.0, 2, 2)(r.l, b.data());
        mattest::expectNear(b, r.expect, r.tol);
        // Starts again from r.b, because b now holds the double result.
        std::vector<float> bf = mattest::toFloat(r.b);
        getL1NormMatProx<float>(1.0, 2, 2)(static_cast<float>(r.l), bf.data());
        mattest::expectNear(bf, r.expect, 1e-5);
    }
    // One column: the entrywise soft threshold.
    std::vector<double> c = {3, -1};
    // The arguments after the weight are rows, then columns: 2 x 1 here, so 3 and -1 each move by
    // 1 towards zero.
    getL1NormMatProx<double>(1.0, 2, 1)(1.0, c.data());
    EXPECT_EQ(c, (std::vector<double>{2, 0}));
}

}  // namespace matrix_norms_test
