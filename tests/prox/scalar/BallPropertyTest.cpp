// Random checks of the ball and cone projections: each result passes the
// value test of its own set, projects onto itself, is no farther from the
// input than random points of the set, and agrees with an independent
// reference (sort-based l1 projection, singular-value clipping).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <Eigen/SVD>

#include "prox/scalar/BallTestUtil.h"
// compute() of the reference decompositions links to the library's one compiled copy.
#include "kernel/EigenDecompositions.h"
#include "prox/scalar/NormBalls.h"
#include "prox/scalar/SecondOrderCone.h"

namespace ball_property_test {

namespace {

using namespace balltest;

// The order matters: describe() uses the enumerator's value as an index into its name table.
enum class Kind { L1, L2, Linf, Nuclear };

// Axis 1 makes each row a ball and axis 0 each column. With -1 the meaning depends on the kind: a
// matrix L2 ball bounds the largest singular value, a matrix L1 ball goes column by column, and
// Linf takes all entries together.
struct Config {
    Kind kind;
    int rows, cols, axis;
};

std::string describe(const Config& c) {
    static const char* names[] = {"L1", "L2", "Linf", "Nuclear"};
    return std::string(names[static_cast<int>(c.kind)]) + " " + std::to_string(c.rows) + "x" +
           std::to_string(c.cols) + " axis " + std::to_string(c.axis);
}

std::shared_ptr<zq::ProximalFunction> make(const Config& c, double r) {
    const zq::Var x = matrixVar("x", c.rows, c.cols);
    switch (c.kind) {
    case Kind::L1: return std::make_shared<zq::L1Ball>(x, r, c.axis);
    case Kind::L2: return std::make_shared<zq::L2Ball>(x, r, c.axis);
    case Kind::Linf: return std::make_shared<zq::LinfBall>(x, r, c.axis);
    default: return std::make_shared<zq::NuclearNormBall>(x, r);
    }
}

using Mat = Eigen::MatrixXd;

// Eigen matrices are column-major by default, which matches the flat layout used by groups(), so
// neither conversion reorders entries.
Mat toMat(const std::vector<double>& x, int rows, int cols) { return Eigen::Map<const Mat>(x.data(), rows, cols); }
std::vector<double> toVec(const Mat& m) { return std::vector<double>(m.data(), m.data() + m.size()); }

// Groups of entries that form one ball each (flat column-major indices).
std::vector<std::vector<int>> groups(const Config& c) {
    // Each index lands in exactly one group, so projecting the groups separately covers the whole
    // point. In a 3x4 matrix with axis 1, row 1 is the indices 1, 4, 7, 10.
    std::vector<std::vector<int>> g;
    const bool vec = c.rows == 1 || c.cols == 1;
    if (c.axis == 1) {
        for (int i = 0; i < c.rows; ++i) {
            g.emplace_back();
            for (int j = 0; j < c.cols; ++j) g.back().push_back(i + j * c.rows);
        }
    } else if (c.axis == 0 || (c.kind == Kind::L1 && !vec)) {
        for (int j = 0; j < c.cols; ++j) {
            g.emplace_back();
            for (int i = 0; i < c.rows; ++i) g.back().push_back(i + j * c.rows);
        }
    } else {
        g.emplace_back(c.rows * c.cols);
        std::iota(g.back().begin(), g.back().end(), 0);
    }
    return g;
}

// L2 with axis 2 is excluded, so it falls through to a single group holding all entries, the
// Frobenius norm. Vectors are excluded too, since their one singular value is the Euclidean norm
// already.
bool spectral(const Config& c) {
    return c.kind == Kind::Nuclear || (c.kind == Kind::L2 && c.axis != 0 && c.axis != 1 && c.axis != 2 &&
                                       c.rows > 1 && c.cols > 1);
}

// Sort-based Euclidean projection of u onto {sum |u_i| <= r}.
std::vector<double> l1Project(const std::vector<double>& u, double r) {
    // Finds the threshold theta that brings the sum of the shrunken magnitudes to r. For u = (3,
    // -1) and r = 2 the sorted magnitudes are 3, 1; the first gives t = 1 and is kept, the second
    // gives t = 1 and fails 1 > 1, so theta = 1 and the result is (2, 0) up to the sign of zero.
    double total = 0.0;
    for (double v : u) total += std::fabs(v);
    if (total <= r) return u;
    std::vector<double> a(u.size());
    for (std::size_t i = 0; i < u.size(); ++i) a[i] = std::fabs(u[i]);
    std::sort(a.begin(), a.end(), std::greater<>());
    double cum = 0.0, theta = 0.0;
    for (std::size_t k = 0; k < a.size(); ++k) {
        cum += a[k];
        const double t = (cum - r) / static_cast<double>(k + 1);
        if (a[k] > t) theta = t;
    }
    std::vector<double> out(u.size());
    for (std::size_t i = 0; i < u.size(); ++i) out[i] = std::copysign(std::max(0.0, std::fabs(u[i]) - theta), u[i]);
    return out;
}

// Singular values s onto {sum s_i <= r, s_i >= 0} by bisection on the shift.
Eigen::VectorXd simplexShift(Eigen::VectorXd s, double r) {
    if (s.sum() <= r) return s;
    // Throughout the loop the shifted sum exceeds r at lo and is at most r at hi: shifting by the
    // largest value leaves a sum of zero.
    double lo = 0.0, hi = s.maxCoeff();
    for (int k = 0; k < 200; ++k) {
        const double mid = 0.5 * (lo + hi);
        ((s.array() - mid).max(0.0).sum() > r ? lo : hi) = mid;
    }
    // Uses hi rather than lo because its sum is the one kept at or below r.
    return (s.array() - hi).max(0.0).matrix();
}

std::vector<double> reference(const Config& c, const std::vector<double>& x, double r) {
    if (spectral(c)) {
        // The singular vectors stay as they are and the projection acts on the singular values
        // alone. The thin factors have min(rows, cols) columns, as the product below needs.
        Eigen::JacobiSVD<Mat> svd(toMat(x, c.rows, c.cols), Eigen::ComputeThinU | Eigen::ComputeThinV);
        Eigen::VectorXd s = svd.singularValues();
        s = c.kind == Kind::Nuclear ? simplexShift(s, r) : s.cwiseMin(r);
        return toVec(svd.matrixU() * s.asDiagonal() * svd.matrixV().transpose());
    }
    std::vector<double> out = x;
    for (const auto& g : groups(c)) {
        std::vector<double> u;
        for (int i : g) u.push_back(x[i]);
        std::vector<double> p;
        if (c.kind == Kind::L1) {
            p = l1Project(u, r);
        } else if (c.kind == Kind::Linf) {
            for (double v : u) p.push_back(std::clamp(v, -r, r));
        } else {
            double n = 0.0;
            for (double v : u) n += v * v;
            // Scaling happens when n exceeds r, which is positive here, so a zero group is never
            // divided by zero.
            n = std::sqrt(n);
            for (double v : u) p.push_back(n > r ? v * r / n : v);
        }
        for (std::size_t k = 0; k < g.size(); ++k) out[g[k]] = p[k];
    }
    return out;
}

// The norm whose unit ball is the set (largest over the groups).
double setNorm(const Config& c, const std::vector<double>& x) {
    // Uses the same split into spectral and grouped cases as reference(), so a change to one has
    // to be made in the other. The test divides by this norm to bring random points into the set.
    if (spectral(c)) {
        const Eigen::VectorXd s = toMat(x, c.rows, c.cols).jacobiSvd().singularValues();
        return c.kind == Kind::Nuclear ? s.sum() : s.maxCoeff();
    }
    double best = 0.0;
    for (const auto& g : groups(c)) {
        double n = 0.0;
        for (int i : g) {
            const double v = std::fabs(x[i]);
            if (c.kind == Kind::L1) n += v;
            if (c.kind == Kind::L2) n += v * v;
            if (c.kind == Kind::Linf) n = std::max(n, v);
        }
        best = std::max(best, c.kind == Kind::L2 ? std::sqrt(n) : n);
    }
    return best;
}

std::vector<double> randomPoint(std::mt19937& rng, std::size_t n, double scale) {
    std::normal_distribution<double> g(0.0, scale);
    std::vector<double> v(n);
    for (auto& e : v) e = g(rng);
    return v;
}

// Builds 55 configurations: 15 for L1, 20 for L2 with its extra axis 2, 15 for Linf and 5 for
// Nuclear. With 25 trials in two precisions that makes 2750 runs.
TEST(BallProperties, ProjectionsLieInTheirSetAndAreNearest) {
    std::vector<Config> configs;
    for (Kind k : {Kind::L1, Kind::L2, Kind::Linf, Kind::Nuclear}) {
        for (auto [r, c] : {std::pair{5, 1}, {1, 4}, {3, 4}, {4, 3}, {1, 1}}) {
            // make() ignores the axis for the nuclear norm, so further axes would repeat the same
            // case.
            if (k == Kind::Nuclear) {
                configs.push_back({k, r, c, -1});
                continue;
            }
            for (int axis : {-1, 0, 1}) configs.push_back({k, r, c, axis});
            if (k == Kind::L2) configs.push_back({k, r, c, 2});
        }
    }
    std::mt19937 rng(20261216);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    int moved = 0, runs = 0;
    for (const Config& c : configs) {
        const std::size_t n = static_cast<std::size_t>(c.rows * c.cols);
        for (int trial = 0; trial < 25; ++trial) {
            // The radius is at least 0.2, so the set is never a single point and the scaling below
            // has room to work.
            const double r = 0.2 + 3.0 * unit(rng);
            const auto f = make(c, r);
            for (Prec p : kBothPrecisions) {
                // Rounding the input to the tested precision first means that the distances and
                // the reference use the very point the projection receives.
                const auto x = stored(p, randomPoint(rng, n, 0.2 + 2.0 * unit(rng)));
                const std::string what = describe(c) + " " + precName(p) + " trial " + std::to_string(trial);
                const double scale = 1.0 + std::sqrt(distance2(x, std::vector<double>(n, 0.0)));
                const double tol = (p == Prec::Double ? 1e-9 : 2e-5) * scale;

                const auto P = project(*f, p, x);
                // The comparison with zero is exact: the rounded projection must still be accepted
                // by the value function in the same precision, with no tolerance of the test's
                // own.
                ASSERT_EQ(value(*f, p, P), 0.0) << what;
                ++runs;
                // distance2 is a squared distance, so the threshold means a move of more than
                // about 1e-3.
                if (distance2(x, P) > 1e-6) ++moved;
                const auto again = project(*f, p, P);
                for (std::size_t i = 0; i < n; ++i) ASSERT_NEAR(again[i], P[i], tol) << what;
                const auto ref = reference(c, x, r);
                for (std::size_t i = 0; i < n; ++i) ASSERT_NEAR(P[i], ref[i], tol) << what << " entry " << i;
                const double best = distance2(x, P);
                for (int k = 0; k < 10; ++k) {
                    auto y = randomPoint(rng, n, 1.0);
                    const double s = setNorm(c, y);
                    // Dividing by the norm and multiplying by r and a number in [0, 1) puts y
                    // inside the set. For r = 2, s = 4 and a draw of 0.5 the factor is 0.25 and
                    // the new norm is 1.
                    const double factor = s > 0.0 ? r / s * unit(rng) : 0.0;
                    for (auto& v : y) v *= factor;
                    // The tolerance is multiplied by scale once more because these are squared
                    // distances: a position error of tol shifts them by roughly the distance times
                    // tol.
                    ASSERT_LE(best, distance2(x, y) + tol * scale) << what;
                }
            }
        }
    }
    // Both sides of the boundary are exercised.
    EXPECT_GT(moved, runs / 4);
    // With 2750 runs the count of moved points must lie strictly between 687 and 2475, so neither
    // inputs outside the set nor inputs already in it can take over the test unnoticed.
    EXPECT_LT(moved, runs - runs / 10);
}

// There is no reference solution here; the result is checked by membership, by projecting again
// and by comparison with sampled points of the set.
TEST(ConeProperties, ProjectionsLieInTheirSetAndAreNearest) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> gauss(0.0, 1.0);
    for (int trial = 0; trial < 200; ++trial) {
        // Size and form both follow from trial modulo 6, so they are tied: form 0 runs with n = 1
        // and 4, form 1 with 2 and 5, form 2 with 3 and 6.
        const int n = 1 + trial % 6;
        const int form = trial % 3;  // two-variable cone, ball, shifted general cone
        std::shared_ptr<zq::SOC> f;
        double c0 = 0.0, rho = 0.0;
        if (form == 0) {
            f = std::make_shared<zq::SOC>(matrixVar("x", n, 1), matrixVar("t", 1, 1), 1.0);
        } else {
            std::vector<zq::Var> vars = {matrixVar("x", n, 1)};
            if (form == 2) vars.push_back(matrixVar("t", 1, 1));
            f = std::make_shared<zq::SOC>(vars);
            f->twoVarForm = false;
            f->isCone = form == 2;
            // c1 is drawn at or above c0, which keeps the root below real. The ball is |x|^2 +
            // c0^2 <= c1^2, so c0 = 0.6 and c1 = 1 give rho = 0.8.
            c0 = 2.0 * unit(rng);
            f->c0 = c0;
            f->c1 = c0 + 2.0 * unit(rng);
            rho = std::sqrt(f->c1 * f->c1 - c0 * c0);
        }
        // The ball has no t entry; in the two cone forms t is the last entry, at index n.
        const std::size_t m = static_cast<std::size_t>(n) + (form == 1 ? 0 : 1);
        for (Prec p : kBothPrecisions) {
            auto x = randomPoint(rng, m, 0.5 + 3.0 * unit(rng));
            x = stored(p, x);
            const std::string what = "form " + std::to_string(form) + " n " + std::to_string(n) + " " + precName(p);
            const double scale = 1.0 + std::sqrt(distance2(x, std::vector<double>(m, 0.0)));
            const double tol = (p == Prec::Double ? 1e-9 : 2e-5) * scale;
            const auto P = project(*f, p, x);
            ASSERT_EQ(value(*f, p, P), 0.0) << what;
            const auto again = project(*f, p, P);
            for (std::size_t i = 0; i < m; ++i) ASSERT_NEAR(again[i], P[i], tol) << what;
            const double best = distance2(x, P);
            for (int k = 0; k < 20; ++k) {
                auto y = randomPoint(rng, m, 2.0);
                double q = 0.0;
                for (int i = 0; i < n; ++i) q += y[i] * y[i];
                if (form == 1) {
                    const double factor = q > 0.0 ? rho / std::sqrt(q) * unit(rng) : 0.0;
                    for (auto& v : y) v *= factor;
                } else {
                    // The smallest t allowed for this x is sqrt(|x|^2 + c0^2). Even k puts the
                    // point right on that boundary, odd k lifts it above by a random factor. In
                    // form 0, c0 is zero and the bound is |x|.
                    y[n] = std::sqrt(q + c0 * c0) * (1.0 + std::fabs(gauss(rng)) * (k % 2));
                }
                ASSERT_LE(best, distance2(x, y) + tol * scale) << what;
            }
        }
    }
}

}  // namespace

}  // namespace ball_property_test
