// The ridge, Schatten and compound log-determinant proxes against a brute
// force: for random small matrices, every singular value (or eigenvalue) of
// the reference is the global minimiser of t * g(x) + (x - s)^2 / 2 found by
// a fine grid and a golden-section refinement, the matrix is rebuilt from an
// independent decomposition, and the prox must match it in double and float
// and do at least as well on t * F(Y) + |Y - X|^2 / 2.
#include <gtest/gtest.h>

#include <Eigen/Eigenvalues>
#include <Eigen/SVD>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "MatrixTestUtil.h"
// compute() of the reference decompositions links to the library's one compiled copy.
#include "kernel/EigenDecompositions.h"
#include "prox/matrix/SpectralPenalties.h"

namespace spectral_penalty_property_test {

using namespace zq;
using mattest::matrixVar;

namespace {

// g(x) per singular value or eigenvalue, without the weight.
using Scalar = std::function<double(double)>;

struct PenaltyCase {
    std::string label;
    std::function<std::shared_ptr<ProximalFunction>(const Var&)> make;
    Scalar g;
    bool eigen;  // eigenvalue class: x > 0, symmetric input
};

std::vector<PenaltyCase> penaltyCases(double w) {
    std::vector<PenaltyCase> out;
    const std::string ws = " w=" + std::to_string(w);
    for (double c : {0.4, 2.0}) {
        const std::string cs = ws + " c=" + std::to_string(c);
        auto ridge = [c](double (*h)(double)) { return [c, h](double x) { return 0.5 * x * x + c * h(x); }; };
        out.push_back({"NuclearNormRidge" + cs,
                       [w, c](const Var& v) { return std::make_shared<NuclearNormRidge>(w, v, c); },
                       ridge([](double x) { return std::fabs(x); }), false});
        out.push_back({"RankRidge" + cs, [w, c](const Var& v) { return std::make_shared<RankRidge>(w, v, c); },
                       ridge([](double x) { return std::fabs(x) >= 1e-10 ? 1.0 : 0.0; }), false});
        out.push_back({"Schatten3Penalty" + cs,
                       [w, c](const Var& v) { return std::make_shared<Schatten3Penalty>(w, v, c); },
                       ridge([](double x) { return std::pow(std::fabs(x), 3); }), false});
        out.push_back({"Schatten4Penalty" + cs,
                       [w, c](const Var& v) { return std::make_shared<Schatten4Penalty>(w, v, c); },
                       ridge([](double x) { return std::pow(x, 4); }), false});
        out.push_back({"Schatten4_3Penalty" + cs,
                       [w, c](const Var& v) { return std::make_shared<Schatten4_3Penalty>(w, v, c); },
                       ridge([](double x) { return std::pow(std::fabs(x), 4.0 / 3.0); }), false});
        out.push_back({"Schatten3_2Penalty" + cs,
                       [w, c](const Var& v) { return std::make_shared<Schatten3_2Penalty>(w, v, c); },
                       ridge([](double x) { return std::pow(std::fabs(x), 1.5); }), false});
        out.push_back({"NuclearLogDet" + cs, [w, c](const Var& v) { return std::make_shared<NuclearLogDet>(w, v, c); },
                       [c](double x) { return c * x - std::log(x); }, true});
        out.push_back({"SquaredFrobeniusNormLogDet" + cs,
                       [w, c](const Var& v) { return std::make_shared<SquaredFrobeniusNormLogDet>(w, v, c); },
                       [c](double x) { return c * x * x - std::log(x); }, true});
    }
    // c = 10 with 0 < d < 1 makes the scalar problem non-convex, with two
    // local minima for part of the eigenvalues.
    for (double c : {0.4, 10.0}) {
        for (double d : {0.3, 0.5, 1.0, 1.5}) {
            const std::string cs = ws + " c=" + std::to_string(c) + " d=" + std::to_string(d);
            out.push_back({"SchattenPenaltyLogDet" + cs,
                           [w, c, d](const Var& v) { return std::make_shared<SchattenPenaltyLogDet>(w, v, c, d); },
                           [c, d](double x) { return c * std::pow(x, d) - std::log(x); }, true});
        }
        for (double d : {-0.5, 0.5, 1.0, 2.0}) {
            const std::string cs = ws + " c=" + std::to_string(c) + " d=" + std::to_string(d);
            out.push_back({"InvPenaltyLogDet" + cs,
                           [w, c, d](const Var& v) { return std::make_shared<InvPenaltyLogDet>(w, v, c, d); },
                           [c, d](double x) { return c * std::pow(1.0 / x, d) - std::log(x); }, true});
        }
    }
    out.push_back({"NeumannEntropy" + ws, [w](const Var& v) { return std::make_shared<NeumannEntropy>(w, v); },
                   [](double x) { return x * std::log(x); }, true});
    return out;
}

// Global minimiser of t * g(x) + (x - s)^2 / 2 on [lo, hi]: the best of a grid
// (linear, or geometric for the eigenvalue classes), refined by golden
// section next to it; lo itself stays a candidate.
double bruteMinimum(const Scalar& g, double t, double s, double lo, double hi, bool geometric) {
    auto psi = [&](double x) { return t * g(x) + 0.5 * (x - s) * (x - s); };
    const int N = 6000;
    std::vector<double> grid(N + 1);
    for (int i = 0; i <= N; ++i) {
        const double f = static_cast<double>(i) / N;
        grid[i] = geometric ? lo * std::pow(hi / lo, f) : lo + (hi - lo) * f;
    }
    int best = 0;
    for (int i = 1; i <= N; ++i)
        if (psi(grid[i]) < psi(grid[best])) best = i;
    double a = grid[std::max(best - 1, 0)], b = grid[std::min(best + 1, N)];
    const double r = (std::sqrt(5.0) - 1) / 2;
    double x1 = b - r * (b - a), x2 = a + r * (b - a);
    for (int it = 0; it < 200; ++it) {
        if (psi(x1) < psi(x2)) {
            b = x2;
            x2 = x1;
            x1 = b - r * (b - a);
        } else {
            a = x1;
            x1 = x2;
            x2 = a + r * (b - a);
        }
    }
    double x = 0.5 * (a + b);
    for (double cand : {grid[best], lo})
        if (psi(cand) < psi(x)) x = cand;
    return x;
}

double objective(const DVecFun& f, double step, const std::vector<double>& y, const std::vector<double>& x) {
    double q = 0;
    for (std::size_t i = 0; i < y.size(); ++i) q += 0.5 * (y[i] - x[i]) * (y[i] - x[i]);
    return step * f(y.data()) + q;
}

// Reference prox: decompose, map every singular value / eigenvalue by brute
// force, rebuild.
std::vector<double> referenceProx(const PenaltyCase& c, double t, const std::vector<double>& x, int rows, int cols) {
    const Eigen::Map<const Eigen::MatrixXd> X(x.data(), rows, cols);
    Eigen::MatrixXd R;
    if (c.eigen) {
        Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(X);
        Eigen::VectorXd mu = es.eigenvalues();
        for (Eigen::Index i = 0; i < mu.size(); ++i) {
            const double hi = std::abs(mu(i)) + 10.0 * (1.0 + t) + 10.0;
            mu(i) = bruteMinimum(c.g, t, mu(i), 1e-10, hi, true);
        }
        R = es.eigenvectors() * mu.asDiagonal() * es.eigenvectors().transpose();
    } else {
        Eigen::JacobiSVD<Eigen::MatrixXd> svd(X, Eigen::ComputeThinU | Eigen::ComputeThinV);
        Eigen::VectorXd s = svd.singularValues();
        for (Eigen::Index i = 0; i < s.size(); ++i) s(i) = bruteMinimum(c.g, t, s(i), 0.0, s(i), false);
        R = svd.matrixU() * s.asDiagonal() * svd.matrixV().transpose();
    }
    return {R.data(), R.data() + R.size()};
}

}  // namespace

TEST(SpectralPenaltyProperty, ProxIsTheGlobalMinimiserPerSpectralValue) {
    std::mt19937 rng(77);
    struct Shape {
        int rows, cols;
    };
    const Shape plain[] = {{3, 4}, {4, 3}, {1, 5}, {4, 4}};
    const Shape square[] = {{1, 1}, {3, 3}, {4, 4}};
    for (double w : {0.5, 1.7}) {
        for (const auto& c : penaltyCases(w)) {
            const auto shapes = c.eigen ? std::vector<Shape>(std::begin(square), std::end(square))
                                        : std::vector<Shape>(std::begin(plain), std::end(plain));
            for (const auto& sh : shapes) {
                auto f = c.make(matrixVar("X", sh.rows, sh.cols));
                const DVecFun value = f->getDVecFun();
                const DVecProxFun prox = f->getDVecProxFun();
                const SVecProxFun sprox = f->getSVecProxFun();
                for (double step : {0.3, 1.0, 3.0}) {
                    SCOPED_TRACE(c.label + " " + std::to_string(sh.rows) + "x" + std::to_string(sh.cols) +
                                 " step " + std::to_string(step));
                    const int n = sh.rows * sh.cols;
                    std::vector<double> x = mattest::randomVector(rng, n, 2.0);
                    if (c.eigen) {
                        for (int j = 0; j < sh.cols; ++j)
                            for (int i = j + 1; i < sh.rows; ++i) x[j + i * sh.rows] = x[i + j * sh.rows];
                    }
                    const double t = step * w;
                    const std::vector<double> ref = referenceProx(c, t, x, sh.rows, sh.cols);
                    std::vector<double> y = x;
                    prox(step, y.data());
                    double scale = 1;
                    for (double v : x) scale = std::max(scale, std::abs(v));
                    mattest::expectNear(y, ref, 2e-6 * scale, "double");
                    const double got = objective(value, step, y, x), want = objective(value, step, ref, x);
                    // The entropy's minimiser can have an eigenvalue below the
                    // domain's 1e-10 (for very negative eigenvalues), where the
                    // value is +inf; the entries were compared above.
                    if (std::isfinite(got) || !c.eigen) EXPECT_LE(got, want + 1e-9 * (1 + std::abs(want)));
                    std::vector<float> yf = mattest::toFloat(x);
                    sprox(static_cast<float>(step), yf.data());
                    mattest::expectNear(yf, ref, 5e-5 * scale, "float");
                }
            }
        }
    }
}

}  // namespace spectral_penalty_property_test
