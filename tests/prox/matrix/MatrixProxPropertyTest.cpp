// Each prox is the proximal point of its own value: for every convex case,
// y = prox(x) satisfies s * F(y) + |y - x|^2 / 2 <= the same at points around
// y, and the float prox agrees with the double one.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "MatrixTestUtil.h"
#include "prox/matrix/MatrixNorms.h"
#include "prox/matrix/MixedNorms.h"
#include "prox/matrix/SpectralFunctions.h"

namespace matrix_prox_property_test {

using namespace zq;
using mattest::matrixVar;

namespace {

// A labelled maker; weight, axis and any other parameter are bound inside make.
struct PropertyCase {
    std::string label;
    std::function<std::shared_ptr<ProximalFunction>(const Var&)> make;
    // Also makes the test skip shapes that are not square. Only the LogDet cases set it.
    bool symmetric;  // inputs and perturbations symmetric (eigenvalue functions)
};

// Sets the axis field before returning, so the function objects the test builds afterwards see it.
template <class F>
std::function<std::shared_ptr<ProximalFunction>(const Var&)> axisFun(double w, int axis) {
    return [=](const Var& v) {
        auto f = std::make_shared<F>(w, v);
        f->axis = axis;
        return f;
    };
}

// Yields 31 cases per weight, 62 in all: seven without an axis, and eight for each of the three
// axes. They are all convex, which is what makes sampling near y meaningful: for a convex
// objective, a point with nothing lower around it is the global minimum.
std::vector<PropertyCase> propertyCases() {
    std::vector<PropertyCase> out;
    for (double w : {0.4, 1.5}) {
        const std::string ws = " w=" + std::to_string(w);
        out.push_back({"L1Norm" + ws, [w](const Var& v) { return std::make_shared<L1Norm>(w, v); }, false});
        out.push_back({"NuclearNorm" + ws, [w](const Var& v) { return std::make_shared<NuclearNorm>(w, v); }, false});
        out.push_back({"Spectral" + ws, [w](const Var& v) { return std::make_shared<Spectral>(w, v); }, false});
        out.push_back({"LogDet" + ws, [w](const Var& v) { return std::make_shared<LogDet>(w, v); }, true});
        out.push_back({"L21rows" + ws, [w](const Var& v) { return std::make_shared<L21rows>(w, v); }, false});
        out.push_back({"L21columns" + ws, [w](const Var& v) { return std::make_shared<L21columns>(w, v); }, false});
        out.push_back({"Linf1" + ws, [w](const Var& v) { return std::make_shared<Linf1>(w, v); }, false});
        for (int axis : {-1, 0, 1}) {
            const std::string as = ws + " axis " + std::to_string(axis);
            out.push_back({"Max" + as, [w, axis](const Var& v) { return std::make_shared<Max>(w, v, axis); }, false});
            // Min is convex for a negative weight.
            out.push_back(
                {"Min" + as, [w, axis](const Var& v) { return std::make_shared<Min>(-w, v, axis); }, false});
            out.push_back({"Linf" + as, axisFun<Linf>(w, axis), false});
            out.push_back({"L2Norm" + as, axisFun<L2Norm>(w, axis), false});
            out.push_back({"FroNorm" + as, axisFun<FroNorm>(w, axis), false});
            for (double eps : {0.0, 0.5, 2.0}) {
                out.push_back({"Vapnik eps " + std::to_string(eps) + as,
                               [w, axis, eps](const Var& v) { return std::make_shared<Vapnik>(w, v, eps, axis); },
                               false});
            }
        }
    }
    return out;
}

struct ShapeCase {
    int rows, cols;
};

// The function that the prox minimises, with y the candidate and x the original input. f already
// contains the weight. For l1 with weight and step 1 and x = 3, y = 2 gives 2 + 0.5 = 2.5, while y
// = 3 and y = 1 both give 3.
double objective(const DVecFun& f, double step, const std::vector<double>& y, const std::vector<double>& x) {
    double q = 0;
    for (std::size_t i = 0; i < y.size(); ++i) q += 0.5 * (y[i] - x[i]) * (y[i] - x[i]);
    return step * f(y.data()) + q;
}

// Replaces a by the mean of itself and its transpose. Needs n * n entries; the diagonal does not
// change.
void symmetrize(std::vector<double>& a, int n) {
    for (int j = 0; j < n; ++j)
        for (int i = j + 1; i < n; ++i) {
            // Computed before either entry is overwritten. A pair 1 and 3 becomes 2 and 2.
            const double m = 0.5 * (a[i + j * n] + a[j + i * n]);
            a[i + j * n] = a[j + i * n] = m;
        }
}

}  // namespace

TEST(MatrixProxProperty, ProxMinimisesItsOwnValue) {
    // The fixed seed repeats the same draws on each run. One generator serves all cases in turn,
    // so adding a case or shape changes the data of those after it.
    std::mt19937 rng(2024);
    const ShapeCase shapes[] = {{3, 4}, {4, 3}, {1, 5}, {5, 1}, {4, 4}, {1, 1}};
    for (const auto& c : propertyCases()) {
        for (const auto& sh : shapes) {
            // LogDet throws at construction on a view that is not square, so this has to come
            // before make.
            if (c.symmetric && sh.rows != sh.cols) continue;
            const int n = sh.rows * sh.cols;
            auto f = c.make(matrixVar("X", sh.rows, sh.cols));
            // Built once per function and reused for the three steps; the step is an argument of
            // the prox, not part of it.
            const DVecFun value = f->getDVecFun();
            const DVecProxFun prox = f->getDVecProxFun();
            const SVecProxFun sprox = f->getSVecProxFun();
            for (double step : {0.3, 1.0, 3.0}) {
                SCOPED_TRACE(c.label + " " + std::to_string(sh.rows) + "x" + std::to_string(sh.cols) + " step " +
                             std::to_string(step));
                std::vector<double> x = mattest::randomVector(rng, n, 2.0);
                if (c.symmetric) {
                    symmetrize(x, sh.rows);
                    // Raises every eigenvalue by 2, which makes a positive definite input likelier
                    // but does not guarantee it.
                    for (int i = 0; i < sh.rows; ++i) x[i + i * sh.rows] += 2.0;
                }
                // The prox works in place, and x is still needed for the distance term.
                std::vector<double> y = x;
                prox(step, y.data());
                const double best = objective(value, step, y, x);
                // Guards the comparisons below: with an infinite best, tol would be infinite as
                // well and inf <= inf would pass.
                ASSERT_TRUE(std::isfinite(best));
                const double tol = 1e-9 * (1 + std::abs(best));
                // Small moves test the immediate neighbourhood of y, large ones reach past nearby
                // kinks.
                for (double eps : {1e-4, 1e-2, 0.3}) {
                    for (int trial = 0; trial < 12; ++trial) {
                        std::vector<double> d = mattest::randomVector(rng, n);
                        if (c.symmetric) symmetrize(d, sh.rows);
                        // Also single-coordinate moves, which probe kinks.
                        if (trial < 4) {
                            std::fill(d.begin(), d.end(), 0.0);
                            // Trials 0 to 3 move the coordinates 0 to 3 with alternating sign. The
                            // modulo keeps the index in range for small shapes: for 1 x 1 all four
                            // hit the single entry, from both sides.
                            d[static_cast<std::size_t>(trial) % d.size()] = (trial % 2 ? -1.0 : 1.0);
                            // The unit move must be symmetric too: -1 at index 1 of a 4 x 4 matrix
                            // becomes -0.5 there and at its mirror entry.
                            if (c.symmetric) symmetrize(d, sh.rows);
                        }
                        std::vector<double> z = y;
                        for (int i = 0; i < n; ++i) z[i] += eps * d[i];
                        EXPECT_LE(best, objective(value, step, z, x) + tol) << "eps " << eps;
                    }
                }
                // Staying at x costs no distance, so the prox must do at least as well as step *
                // F(x).
                EXPECT_LE(best, objective(value, step, x, x) + tol);
                // Float prox: computed from the same data, rounded.
                std::vector<float> yf = mattest::toFloat(x);
                sprox(static_cast<float>(step), yf.data());
                // The allowed float error grows with the largest input magnitude but never drops
                // below 2e-5.
                double scale = 1;
                for (double v : x) scale = std::max(scale, std::abs(v));
                mattest::expectNear(yf, y, 2e-5 * scale, "float");
            }
        }
    }
}

}  // namespace matrix_prox_property_test
