// The TV1D and TV2D objective terms: texts, values and proximal steps on the
// small worked examples, every proximal road against a slow dual reference,
// refused constructions and steps, failing solvers, and the self-contained
// function objects.
#include "support/TvReference.h"

#include "kernel/tv/Tv2D.h"
#include "kernel/tv/TvAlloc.h"
#include "prox/tv/TvFunctions.h"
#include "kernel/tv/TvIso2.h"
#include "kernel/tv/TvL2.h"
#include "kernel/tv/TvLp.h"
#include "util/MyException.h"
#include "vars/Memory.h"
#include "vars/Var.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <vector>

namespace tv_functions_test {

namespace {

using zq::ProximalFunction;
using zq::TV1D;
using zq::TV2D;
using zq::Var;

Var column(int n) { return Var(zq::Memory("x", n)); }
Var matrix(int R, int C) {
    return Var(zq::Memory("X", R * C), zq::RangeList{{0, static_cast<std::uint64_t>(R) * C}}, R, C);
}

// Re-arms the allocation hook off when a test ends, however it ends.
struct AllocationHookOff {
    ~AllocationHookOff() { tv_debug_fail_allocation_after(-1); }
};

// ---- the two precisions behind one interface -----------------------------------

template <class T>
double valueAt(const ProximalFunction& f, const std::vector<double>& x) {
    std::vector<T> xt(x.begin(), x.end());
    if constexpr (std::is_same_v<T, double>) {
        return f.getDVecFun()(xt.data());
    } else {
        return f.getSVecFun()(xt.data());
    }
}

template <class T>
std::function<void(double, std::vector<double>&)> proxOf(const ProximalFunction& f) {
    if constexpr (std::is_same_v<T, double>) {
        auto prox = f.getDVecProxFun();
        return [prox](double lambda, std::vector<double>& v) { prox(lambda, v.data()); };
    } else {
        auto prox = f.getSVecProxFun();
        return [prox](double lambda, std::vector<double>& v) {
            std::vector<float> vf(v.begin(), v.end());
            prox(static_cast<float>(lambda), vf.data());
            v.assign(vf.begin(), vf.end());
        };
    }
}

template <class T>
std::vector<double> proxAt(const ProximalFunction& f, double lambda, std::vector<double> v) {
    proxOf<T>(f)(lambda, v);
    return v;
}

// Rounding allowance of the precision, relative to the scale of the data.
template <class T>
constexpr double kRound = std::is_same_v<T, double> ? 1e-12 : 2e-6;

template <class T>
class TvFunctions : public ::testing::Test {};
using Precisions = ::testing::Types<double, float>;
TYPED_TEST_SUITE(TvFunctions, Precisions);

using Maker = std::function<std::shared_ptr<ProximalFunction>()>;

// ---- texts ----------------------------------------------------------------------

TEST(TvFunctionTexts, NamesAndPrintForms) {
    const Var x = column(4), X = matrix(3, 2);
    const std::string xs = zq::toString(x), Xs = zq::toString(X);
    struct Case {
        Maker make;
        std::string name, text;
    };
    const std::vector<Case> cases = {
        {[&] { return std::make_shared<TV1D>(1.0, x, 2); }, "TV1D", "TV1D(" + xs + ", 2)"},
        {[&] { return std::make_shared<TV1D>(1.0, x); }, "TV1D", "TV1D(" + xs + ", 1)"},
        {[&] { return std::make_shared<TV1D>(1.0, std::vector<double>{1, 2, 3}, x, 1); }, "TV1D",
         "TV1D_w(" + xs + ", 1)"},
        {[&] { return std::make_shared<TV1D>(2.5, x, 3); }, "TV1D", "2.5*TV1D(" + xs + ", 3)"},
        {[&] { return std::make_shared<TV2D>(1.0, X); }, "TV2D", "TV2D(" + Xs + ", 1)"},
        {[&] { return std::make_shared<TV2D>(1.0, X, 2); }, "TV2D", "TV2D(" + Xs + ", 2)"},
    };
    for (const auto& c : cases) {
        const auto f = c.make();
        EXPECT_EQ(f->name(), c.name);
        EXPECT_EQ(zq::toString(*f), c.text);
        EXPECT_EQ(zq::toString(*f->clone()), c.text) << "a clone prints the same";
    }
}

// ---- values -----------------------------------------------------------------------

TYPED_TEST(TvFunctions, ValueExamples) {
    using T = TypeParam;
    struct Case {
        std::string label;
        Maker make;
        std::vector<double> x;
        double expected;
    };
    const double cbrt9 = std::cbrt(9.0), cbrt35 = std::cbrt(35.0);
    const std::vector<double> img{1, 2, 4, 4, 6, 9};  // columns (1, 2, 4) and (4, 6, 9)
    const std::vector<Case> cases = {
        {"TV1D over one element, p = 1", [] { return std::make_shared<TV1D>(1.0, column(1)); }, {5}, 0},
        {"TV1D over one element, p = 2", [] { return std::make_shared<TV1D>(1.0, column(1), 2); }, {5}, 0},
        {"TV1D over one element, p = 3", [] { return std::make_shared<TV1D>(1.0, column(1), 3); }, {5}, 0},
        {"TV1D p = 1, w = 2", [] { return std::make_shared<TV1D>(2.0, column(4)); }, {0, 1, 3, 2}, 8},
        {"TV1D p = 2", [] { return std::make_shared<TV1D>(1.0, column(3), 2); }, {0, 1, 3}, std::sqrt(5.0)},
        {"TV1D p = 3", [] { return std::make_shared<TV1D>(1.0, column(3), 3); }, {0, 1, 3}, cbrt9},
        {"TV1D weighted, w = 2",
         [] { return std::make_shared<TV1D>(2.0, std::vector<double>{1, 0.5, 1}, column(4), 1); },
         {0, 0, 3, 3},
         3},
        {"TV2D 3x2 p = 1", [] { return std::make_shared<TV2D>(1.0, matrix(3, 2)); }, img, 20},
        {"TV2D 3x2 p = 1, w = 0.5", [] { return std::make_shared<TV2D>(0.5, matrix(3, 2)); }, img, 10},
        {"TV2D 3x2 p = 2", [] { return std::make_shared<TV2D>(1.0, matrix(3, 2), 2); }, img,
         std::sqrt(10.0) + std::sqrt(20.0)},
        {"TV2D 3x2 p = 3", [] { return std::make_shared<TV2D>(1.0, matrix(3, 2), 3); }, img,
         3 + 4 + 5 + cbrt9 + cbrt35},
        {"TV2D 1x4 p = 2", [] { return std::make_shared<TV2D>(1.0, matrix(1, 4), 2); }, {1, 3, 2, 5}, 0},
        {"TV2D 4x1 p = 2", [] { return std::make_shared<TV2D>(1.0, matrix(4, 1), 2); }, {1, 3, 2, 5}, 0},
        {"TV2D 1x4 p = 1", [] { return std::make_shared<TV2D>(1.0, matrix(1, 4)); }, {1, 3, 2, 5}, 6},
    };
    for (const auto& c : cases) {
        const double v = valueAt<T>(*c.make(), c.x);
        EXPECT_NEAR(v, c.expected, 1e-12 + 4 * kRound<T> * std::fabs(c.expected)) << c.label;
    }
    EXPECT_NEAR(valueAt<T>(TV2D(1.0, matrix(3, 2), 2), img), 7.634, 5e-4);
}

// ---- proximal steps on worked examples, one per solver road -------------------------

TYPED_TEST(TvFunctions, ProxExamples) {
    using T = TypeParam;
    struct Case {
        std::string label;
        Maker make;
        double lambda;
        std::vector<double> v, expected;
        double tol;
    };
    const double r2 = std::sqrt(2.0);
    const std::vector<double> step{0, 0, 3, 3};
    const std::vector<Case> cases = {
        {"TV1D one element", [] { return std::make_shared<TV1D>(1.0, column(1)); }, 1, {5}, {5}, 0},
        {"TV1D one element, p = 2", [] { return std::make_shared<TV1D>(1.0, column(1), 2); }, 1, {5}, {5}, 0},
        {"TV1D p = 1, lambda = 0", [] { return std::make_shared<TV1D>(1.0, column(4)); }, 0, step, step, 0},
        {"TV1D p = 1, weight 0", [] { return std::make_shared<TV1D>(0.0, column(4)); }, 1, step, step, 0},
        {"TV1D p = 1", [] { return std::make_shared<TV1D>(1.0, column(4)); }, 1, step, {0.5, 0.5, 2.5, 2.5}, 1e-12},
        {"TV1D p = 1, w = 0.5, lambda = 2", [] { return std::make_shared<TV1D>(0.5, column(4)); }, 2, step,
         {0.5, 0.5, 2.5, 2.5}, 1e-12},
        {"TV1D p = 2", [] { return std::make_shared<TV1D>(1.0, column(2), 2); }, 1, {0, 3}, {1, 2}, 1e-6},
        {"TV1D p = 3", [] { return std::make_shared<TV1D>(1.0, column(2), 3); }, 1, {0, 3}, {1, 2}, 1e-6},
        {"TV1D weighted",
         [] { return std::make_shared<TV1D>(1.0, std::vector<double>{1, 0.5, 1}, column(4), 1); },
         1,
         step,
         {0.25, 0.25, 2.75, 2.75},
         1e-12},
        {"TV2D p = 1, lambda = 0", [] { return std::make_shared<TV2D>(1.0, matrix(2, 2)); }, 0, {0, 0, 0, 4},
         {0, 0, 0, 4}, 0},
        {"TV2D p = 1", [] { return std::make_shared<TV2D>(1.0, matrix(2, 2)); }, 1, {0, 0, 0, 4},
         {2.0 / 3, 2.0 / 3, 2.0 / 3, 2}, 1e-4},  // what its relative-change stop reaches
        {"TV2D p = 2", [] { return std::make_shared<TV2D>(1.0, matrix(2, 2), 2); }, 1, {4, 0, 0, 0},
         {4 - r2, r2 / 2, r2 / 2, 0}, 1e-6},
        {"TV2D p = 3", [] { return std::make_shared<TV2D>(1.0, matrix(2, 2), 3); }, 1, {0, 0, 0, 4},
         {2.0 / 3, 2.0 / 3, 2.0 / 3, 2}, 1e-3},
        {"TV2D 1x4 p = 2 (no interior point)", [] { return std::make_shared<TV2D>(1.0, matrix(1, 4), 2); }, 1,
         {1, 3, 2, 5}, {1, 3, 2, 5}, 0},
    };
    for (const auto& c : cases) {
        const auto u = proxAt<T>(*c.make(), c.lambda, c.v);
        ASSERT_EQ(u.size(), c.expected.size()) << c.label;
        for (size_t i = 0; i < u.size(); ++i)
            EXPECT_NEAR(u[i], c.expected[i], c.tol + 4 * kRound<T> * (1 + std::fabs(c.expected[i])))
                << c.label << ", element " << i;
    }
}

// min 0.5 ||x - v||^2 + F(x) is one proximal step with lambda = 1: the
// minimiser and the optimal value of three small models.
TYPED_TEST(TvFunctions, SmallModelsSolvedByOneStep) {
    using T = TypeParam;
    struct Case {
        std::string label;
        Maker make;
        std::vector<double> v, minimiser;
        double optimum;
    };
    const double r2 = std::sqrt(2.0);
    const std::vector<Case> cases = {
        {"tv1d weighted", [] { return std::make_shared<TV1D>(1.0, std::vector<double>{1, 0.5, 1}, column(4), 1); },
         {0, 0, 3, 3}, {0.25, 0.25, 2.75, 2.75}, 1.375},
        {"tv2d p = 1", [] { return std::make_shared<TV2D>(1.0, matrix(2, 2), 1); }, {0, 0, 0, 4},
         {2.0 / 3, 2.0 / 3, 2.0 / 3, 2}, 16.0 / 3},
        {"tv2d p = 2", [] { return std::make_shared<TV2D>(1.0, matrix(2, 2), 2); }, {4, 0, 0, 0},
         {4 - r2, r2 / 2, r2 / 2, 0}, 4 * r2 - 1.5},
    };
    for (const auto& c : cases) {
        const auto f = c.make();
        const auto u = proxAt<T>(*f, 1.0, c.v);
        double value = valueAt<T>(*f, u);
        for (size_t i = 0; i < u.size(); ++i) {
            value += 0.5 * (u[i] - c.v[i]) * (u[i] - c.v[i]);
            EXPECT_NEAR(u[i], c.minimiser[i], 5e-4 * std::max(1.0, std::fabs(c.minimiser[i]))) << c.label;
        }
        EXPECT_NEAR(value, c.optimum, 1e-4 * c.optimum) << c.label;
    }
}

// ---- every road against a slow reference on random data -----------------------------

// argmin 0.5 ||x - y||^2 + lambda * sum over interior points of the Euclidean
// norm of (vertical, horizontal) forward differences: plain projected gradient
// on the dual, run until its own duality gap is negligible.
std::vector<double> isoReference(const std::vector<double>& y, int M, int N, double lambda) {
    if (M < 2 || N < 2) return y;
    const int m = M - 1, n = N - 1;
    std::vector<double> a(m * n, 0.0), b(m * n, 0.0), x = y;
    auto primal = [&] {
        x = y;
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < m; ++i) {
                const double A = a[i + j * m], B = b[i + j * m];
                x[i + j * M] += A + B;
                x[i + 1 + j * M] -= A;
                x[i + (j + 1) * M] -= B;
            }
    };
    auto gap = [&] {
        double g = 0;
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < m; ++i) {
                const double d1 = x[i + 1 + j * M] - x[i + j * M], d2 = x[i + (j + 1) * M] - x[i + j * M];
                g += lambda * std::hypot(d1, d2) - a[i + j * m] * d1 - b[i + j * m] * d2;
            }
        return g;
    };
    for (int it = 0; it < 2000000; ++it) {
        primal();
        if (it % 100 == 0 && gap() < 1e-14) break;
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < m; ++i) {
                double& A = a[i + j * m];
                double& B = b[i + j * m];
                A += 0.125 * (x[i + 1 + j * M] - x[i + j * M]);
                B += 0.125 * (x[i + (j + 1) * M] - x[i + j * M]);
                const double s = std::hypot(A, B);
                if (s > lambda) {
                    A *= lambda / s;
                    B *= lambda / s;
                }
            }
    }
    primal();
    EXPECT_LT(gap(), 1e-11) << "the reference did not converge";
    return x;
}

struct Road {
    std::string label;
    Maker make;
    std::vector<double> v;
    // Minimiser of 0.5 ||u - v||^2 + t * TV(u).
    std::function<std::vector<double>(const std::vector<double>&, double t)> reference;
    // Reported duality gap of the solver behind the road on (v, t); negative
    // for the roads that report no gap (their measured tolerance is used).
    std::function<double(const std::vector<double>&, double t)> gap;
    double tolerance;
};

std::vector<Road> roads() {
    std::mt19937 rng(41);
    const int n = 60, M = 7, N = 6;
    std::uniform_real_distribution<double> unit(0, 2);
    std::vector<double> weights(n - 1);
    for (double& c : weights) c = unit(rng);
    weights[5] = 0;  // a free jump
    auto signal = tvtest::noisySteps(n, rng);
    auto image = tvtest::noisySteps(M * N, rng);
    auto image2 = tvtest::gaussian(5 * 9, rng, 2.0);
    auto ref1 = [](double p) {
        return [p](const std::vector<double>& v, double t) { return tvtest::referenceTv1D(v, t, p); };
    };
    auto ref2 = [](int R, int C, double p) {
        return [=](const std::vector<double>& v, double t) { return tvtest::referenceTv2D(v, R, C, t, p); };
    };
    auto noGap = [](const std::vector<double>&, double) { return -1.0; };
    return {
        {"TV1D p = 1", [] { return std::make_shared<TV1D>(1.5, column(60)); }, signal, ref1(1), noGap, 1e-8},
        {"TV1D p = 2", [] { return std::make_shared<TV1D>(1.5, column(60), 2); }, signal, ref1(2),
         [](const std::vector<double>& v, double t) {
             std::vector<double> x(v.size());
             tv_info info{0, 0, 0};
             more_TV2(v.data(), x.data(), &info, static_cast<int>(v.size()), t);
             return info.gap;
         },
         0},
        {"TV1D p = 3", [] { return std::make_shared<TV1D>(1.5, column(60), 3); }, signal, ref1(3),
         [](const std::vector<double>& v, double t) {
             std::vector<double> x(v.size());
             tv_info info{0, 0, 0};
             GP_TVp(v.data(), x.data(), &info, static_cast<int>(v.size()), nullptr, t, 3);
             return info.gap;
         },
         0},
        {"TV1D weighted", [weights] { return std::make_shared<TV1D>(1.5, weights, column(60), 1); }, signal,
         [weights](const std::vector<double>& v, double t) {
             std::vector<double> s(weights);
             for (double& c : s) c *= t;
             return tvtest::referenceWeightedTv1D(v, s);
         },
         noGap, 1e-8},
        // Stopped by the relative change of its iterate: measured against the
        // reference instead of a certificate.
        {"TV2D p = 1", [] { return std::make_shared<TV2D>(1.5, matrix(7, 6)); }, image, ref2(M, N, 1), noGap, 1e-3},
        {"TV2D p = 2", [] { return std::make_shared<TV2D>(1.5, matrix(7, 6), 2); }, image,
         [](const std::vector<double>& v, double t) { return isoReference(v, 7, 6, t); },
         [](const std::vector<double>& v, double t) {
             std::vector<double> x(v.size());
             tv_info info{0, 0, 0};
             Iso2_TV(7, 6, v.data(), x.data(), TV2D::kIsoMaxIters, &info, t, TV2D::kIsoGapTol);
             return info.gap;
         },
         0},
        {"TV2D p = 2, 5x9", [] { return std::make_shared<TV2D>(1.5, matrix(5, 9), 2); }, image2,
         [](const std::vector<double>& v, double t) { return isoReference(v, 5, 9, t); },
         [](const std::vector<double>& v, double t) {
             std::vector<double> x(v.size());
             tv_info info{0, 0, 0};
             Iso2_TV(5, 9, v.data(), x.data(), TV2D::kIsoMaxIters, &info, t, TV2D::kIsoGapTol);
             return info.gap;
         },
         0},
        // Stopped by the mean change of its iterate.
        {"TV2D p = 3", [] { return std::make_shared<TV2D>(1.5, matrix(7, 6), 3); }, image, ref2(M, N, 3), noGap, 2e-3},
    };
}

double objective(const ProximalFunction& f, double lambda, const std::vector<double>& v, const std::vector<double>& u) {
    double s = 0;
    for (size_t i = 0; i < v.size(); ++i) s += 0.5 * (u[i] - v[i]) * (u[i] - v[i]);
    return s + lambda * f.getDVecFun()(u.data());
}

double distance(const std::vector<double>& a, const std::vector<double>& b) {
    double s = 0;
    for (size_t i = 0; i < a.size(); ++i) s += (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt(s);
}

// The objective is 1-strongly convex: a gap g bounds the excess objective by g
// and the distance to the minimiser by sqrt(2 g). The objective is formed with
// the term's own value operator, so value and prox must describe one penalty.
TYPED_TEST(TvFunctions, EveryRoadMinimisesItsOwnObjective) {
    using T = TypeParam;
    const double lambda = 0.8;
    for (const Road& r : roads()) {
        const auto f = r.make();
        const double t = lambda * f->weight;
        const auto u = proxAt<T>(*f, lambda, r.v);
        const auto ref = r.reference(r.v, t);
        const double excess = objective(*f, lambda, r.v, u) - objective(*f, lambda, r.v, ref);
        // Rounding of a float input and result: per element, in the 2-norm,
        // and its effect on the objective (whose slope is at most
        // ||u - v|| + 4 t sqrt(n)).
        double scale = 1;
        for (double e : r.v) scale = std::max(scale, std::fabs(e));
        const double root = std::sqrt(static_cast<double>(r.v.size()));
        const double elementSlack = 8 * kRound<T> * scale, distanceSlack = elementSlack * root;
        const double objectiveSlack = distanceSlack * (scale + 4 * t) * root;
        const double g = r.gap(r.v, t);
        if (g >= 0) {
            EXPECT_LE(excess, g + 1e-10 + objectiveSlack) << r.label << ": gap " << g;
            EXPECT_LE(distance(u, ref), std::sqrt(2 * g) + 1e-7 + distanceSlack) << r.label << ": gap " << g;
        } else {
            EXPECT_LE(tvtest::maxAbsDiff(u, ref), r.tolerance + elementSlack) << r.label;
            EXPECT_LE(excess, r.tolerance * scale * root + objectiveSlack) << r.label;
        }
        EXPECT_GE(excess, -1e-9 - objectiveSlack) << r.label << ": the reference is not the minimiser";
    }
}

// The isotropic prox is the proximal point of the isotropic value: it beats
// the anisotropic l2 point (what the penalty would be with a sum of row and
// column norms), which minimises a different objective.
TEST(TvFunctionsIsotropic, ProxAndValueAreOnePenalty) {
    std::mt19937 rng(7);
    const auto v = tvtest::noisySteps(7 * 6, rng);
    const TV2D f(1.0, matrix(7, 6), 2);
    const double lambda = 1.2;
    const auto u = proxAt<double>(f, lambda, v);
    const auto ref = isoReference(v, 7, 6, lambda);
    EXPECT_LE(tvtest::maxAbsDiff(u, ref), 1e-3);
    std::vector<double> aniso(v.size());
    const double lambdas[2] = {lambda, lambda}, norms[2] = {2, 2}, dims[2] = {1, 2};
    const int ns[2] = {7, 6};
    ASSERT_EQ(PD2_TV(v.data(), lambdas, norms, dims, aniso.data(), nullptr, ns, 2, 2, 1, 0), 1);
    EXPECT_GT(tvtest::maxAbsDiff(aniso, ref), 1e-2) << "the example does not tell the two penalties apart";
    EXPECT_LT(objective(f, lambda, v, u), objective(f, lambda, v, aniso));
}

// TV is positively homogeneous, so prox_{s t TV}(s v) = s prox_{t TV}(v): the
// iterative 2-D roads stop on relative tests and keep their accuracy on data
// of any scale.
TEST(TvFunctionsIsotropic, IterativeRoadsKeepTheirAccuracyAtAnyScale) {
    std::mt19937 rng(11);
    const auto v = tvtest::noisySteps(6 * 7, rng);
    for (int p : {1, 2}) {
        const TV2D f(1.0, matrix(6, 7), p);
        const auto ref = p == 2 ? isoReference(v, 6, 7, 0.9) : tvtest::referenceTv2D(v, 6, 7, 0.9, 1);
        for (double s : {1e-4, 1.0, 1e4}) {
            std::vector<double> scaled(v);
            for (double& e : scaled) e *= s;
            const auto u = proxAt<double>(f, 0.9 * s, scaled);
            double worst = 0;
            for (size_t i = 0; i < u.size(); ++i) worst = std::max(worst, std::fabs(u[i] / s - ref[i]));
            EXPECT_LE(worst, 1e-3) << "p = " << p << ", scale " << s;
        }
    }
}

// ---- refused constructions -----------------------------------------------------------

TEST(TvFunctionsConstruction, RefusesFormsWithoutASolverOrWithMismatchedWeights) {
    const Var x = column(5);
    // Weighted with p other than 1: there is no solver for it.
    try {
        TV1D f(1.0, std::vector<double>{1, 1, 1, 1}, x, 3);
        FAIL() << "a weighted TV1D with p = 3 was built";
    } catch (const zq::ObjNotProximable& e) {
        EXPECT_NE(std::string(e.what()).find("p = 3"), std::string::npos) << e.what();
    }
    EXPECT_THROW(TV1D(1.0, std::vector<double>{1, 1, 1, 1}, x, 2), zq::ObjNotProximable);
    // One weight per difference.
    for (size_t count : {0u, 3u, 5u}) {
        try {
            TV1D f(1.0, std::vector<double>(count, 1.0), x, 1);
            FAIL() << count << " weights accepted for 5 elements";
        } catch (const zq::DimConsistentException& e) {
            EXPECT_NE(std::string(e.what()).find("(4)"), std::string::npos) << e.what();
        }
    }
    EXPECT_NO_THROW(TV1D(1.0, std::vector<double>{1, 0, 2, 1}, x, 1));
    EXPECT_NO_THROW(TV1D(1.0, std::vector<double>{}, column(1), 1));
    EXPECT_THROW(TV1D(1.0, std::vector<double>{1, -1, 1, 1}, x, 1), zq::OpMisMatchException);
    EXPECT_THROW(TV1D(1.0, std::vector<double>{1, NAN, 1, 1}, x, 1), zq::OpMisMatchException);
    EXPECT_THROW(TV1D(1.0, x, 0), zq::OpMisMatchException);
    EXPECT_THROW(TV2D(1.0, matrix(2, 2), 0), zq::OpMisMatchException);
}

TEST(TvFunctionsConstruction, ValidityTests) {
    EXPECT_TRUE(TV1D(1.0, column(4), 2).isValid());
    EXPECT_TRUE(TV1D(1.0, std::vector<double>{1, 2, 3}, column(4), 1).isValid());
    EXPECT_FALSE(TV1D(1.0, std::vector<double>{1, 0, 3}, column(4), 1).isValid());
    EXPECT_FALSE(TV1D(0.0, column(4)).isValid());
    EXPECT_TRUE(TV2D(2.0, matrix(2, 3), 2).isValid());
    EXPECT_FALSE(TV2D(-1.0, matrix(2, 3)).isValid());
    TV1D none(1.0, column(4));
    none.vars.clear();
    EXPECT_FALSE(none.isValid());
}

// ---- failing and refusing solvers -------------------------------------------------------

struct FailCase {
    std::string label;
    Maker make;
    std::vector<double> v;
    bool allocates;  // its solver takes heap memory, so an injected failure reaches it
};

std::vector<FailCase> failCases() {
    const std::vector<double> signal{0, 1, 5, 4, 4, 9, 2, 2}, image{0, 1, 5, 4, 4, 9, 2, 2, 7};
    return {
        {"TV1D p = 1", [] { return std::make_shared<TV1D>(1.0, column(8)); }, signal, false},
        {"TV1D p = 2", [] { return std::make_shared<TV1D>(1.0, column(8), 2); }, signal, true},
        {"TV1D p = 3", [] { return std::make_shared<TV1D>(1.0, column(8), 3); }, signal, true},
        {"TV1D weighted",
         [] { return std::make_shared<TV1D>(1.0, std::vector<double>(7, 0.5), column(8), 1); }, signal, false},
        {"TV2D p = 1", [] { return std::make_shared<TV2D>(1.0, matrix(3, 3)); }, image, true},
        {"TV2D p = 2", [] { return std::make_shared<TV2D>(1.0, matrix(3, 3), 2); }, image, true},
        {"TV2D p = 3", [] { return std::make_shared<TV2D>(1.0, matrix(3, 3), 3); }, image, true},
    };
}

TYPED_TEST(TvFunctions, FailingSolverLeavesThePointAndThrows) {
    using T = TypeParam;
    AllocationHookOff off;
    for (const auto& c : failCases()) {
        const auto f = c.make();
        const auto prox = proxOf<T>(*f);
        const auto good = proxAt<T>(*f, 1.0, c.v);
        if (c.allocates) {
            std::vector<double> v = c.v;
            tv_debug_fail_allocation_after(0);
            EXPECT_THROW(prox(1.0, v), util::MyException) << c.label;
            tv_debug_fail_allocation_after(-1);
            EXPECT_EQ(v, c.v) << c.label << ": the point changed on a failure";
        }
        // A negative step (or weight) has no proximal point.
        std::vector<double> v = c.v;
        EXPECT_THROW(prox(-1.0, v), zq::OpMisMatchException) << c.label;
        EXPECT_EQ(v, c.v) << c.label;
        auto negative = f->clone();
        negative->weight = -1;
        EXPECT_THROW(proxOf<T>(*negative)(1.0, v), zq::OpMisMatchException) << c.label;
        EXPECT_THROW(proxOf<T>(*f)(NAN, v), zq::OpMisMatchException) << c.label;
        EXPECT_EQ(v, c.v) << c.label;
        // The object is still usable afterwards.
        prox(1.0, v);
        EXPECT_EQ(v, good) << c.label;
    }
}

// ---- self-contained function objects -----------------------------------------------------

TYPED_TEST(TvFunctions, ObjectsOutliveTheirFunction) {
    using T = TypeParam;
    for (const auto& c : failCases()) {
        const auto expectedValue = valueAt<T>(*c.make(), c.v);
        const auto expected = proxAt<T>(*c.make(), 0.7, c.v);
        std::function<void(double, std::vector<double>&)> prox;
        double value = 0;
        {
            auto f = c.make();
            prox = proxOf<T>(*f);
            std::vector<T> vt(c.v.begin(), c.v.end());
            if constexpr (std::is_same_v<T, double>) {
                auto fun = f->getDVecFun();
                f.reset();
                value = fun(vt.data());
            } else {
                auto fun = f->getSVecFun();
                f.reset();
                value = fun(vt.data());
            }
        }
        EXPECT_EQ(value, expectedValue) << c.label;
        std::vector<double> v = c.v;
        prox(0.7, v);
        EXPECT_EQ(v, expected) << c.label;
    }
}

// Threads calling the objects of one function, of its clone and one shared
// object at once, each on its own array, get the sequential results.
TYPED_TEST(TvFunctions, ConcurrentCallsOnDistinctArrays) {
    using T = TypeParam;
    std::mt19937 rng(3);
    const auto signal = tvtest::noisySteps(3000, rng);
    const auto image = tvtest::noisySteps(30 * 20, rng);
    const std::vector<std::pair<Maker, std::vector<double>>> cases = {
        {[] { return std::make_shared<TV1D>(1.0, column(3000)); }, signal},
        {[] { return std::make_shared<TV1D>(1.0, column(3000), 2); }, signal},
        {[] { return std::make_shared<TV1D>(1.0, std::vector<double>(2999, 0.7), column(3000), 1); }, signal},
        {[] { return std::make_shared<TV2D>(1.0, matrix(30, 20)); }, image},
        {[] { return std::make_shared<TV2D>(1.0, matrix(30, 20), 2); }, image},
    };
    for (const auto& row : cases) {
        // A plain reference: lambdas may not capture structured bindings (clang 14).
        const auto& input = row.second;
        const auto f = row.first();
        const auto clone = f->clone();
        const auto expected = proxAt<T>(*f, 0.9, input);
        const auto shared = proxOf<T>(*f);
        constexpr int kThreads = 4;
        std::vector<std::vector<double>> results(kThreads);
        std::vector<std::thread> threads;
        for (int k = 0; k < kThreads; ++k) {
            threads.emplace_back([&, k] {
                // Two threads share one object; the others take their own
                // from the function or from its clone.
                const auto prox = k < 2 ? shared : proxOf<T>(k == 2 ? *f : *clone);
                for (int rep = 0; rep < 3; ++rep) {
                    std::vector<double> v = input;
                    prox(0.9, v);
                    results[k] = v;
                }
            });
        }
        for (auto& t : threads) t.join();
        for (int k = 0; k < kThreads; ++k) EXPECT_EQ(results[k], expected) << f->name() << " thread " << k;
    }
}

// ---- solvers behind the 2-D roads ---------------------------------------------------------

TEST(TvFunctionsSolvers, KolmogorovStopsOnTheRelativeChange) {
    std::mt19937 rng(5);
    const int M = 24, N = 20;
    const auto y = tvtest::noisySteps(M * N, rng);
    std::vector<double> full(y.size()), stopped(y.size());
    tv_info a{0, 0, 0}, b{0, 0, 0};
    ASSERT_EQ(Kolmogorov2_TV(M, N, y.data(), full.data(), 1000, &a, 1.0), 1);
    ASSERT_EQ(Kolmogorov2_TV(M, N, y.data(), stopped.data(), 1000, &b, 1.0, 1e-6), 1);
    EXPECT_EQ(b.status, 0);
    EXPECT_LE(b.gap, 1e-6);
    EXPECT_LT(b.iterations, a.iterations);
    EXPECT_LE(tvtest::maxAbsDiff(full, stopped), 1e-3);
    // Without a tolerance the routine runs as before: to its cap while
    // anything moves.
    std::vector<double> again(y.size());
    tv_info c{0, 0, 0};
    ASSERT_EQ(Kolmogorov2_TV(M, N, y.data(), again.data(), 1000, &c, 1.0, 0.0), 1);
    EXPECT_EQ(again, full);
    EXPECT_EQ(c.iterations, a.iterations);
}

TEST(TvFunctionsSolvers, IsotropicSolverCertifiesItsPoint) {
    std::mt19937 rng(9);
    for (const auto& row : {std::tuple{6, 5, 0.3}, std::tuple{8, 8, 2.0}, std::tuple{2, 2, 1.0}}) {
        // Plain variables: the objective's lambda captures them.
        const int M = std::get<0>(row), N = std::get<1>(row);
        const double lambda = std::get<2>(row);
        const auto y = tvtest::gaussian(M * N, rng, 1.5);
        std::vector<double> x(y.size());
        tv_info info{0, 0, 0};
        ASSERT_EQ(Iso2_TV(M, N, y.data(), x.data(), 200000, &info, lambda, 1e-10), 1);
        const auto ref = isoReference(y, M, N, lambda);
        auto obj = [&](const std::vector<double>& u) {
            double s = 0;
            for (size_t i = 0; i < u.size(); ++i) s += 0.5 * (u[i] - y[i]) * (u[i] - y[i]);
            return s + lambda * iso2_tv_value(M, N, u.data());
        };
        EXPECT_EQ(info.status, 0);
        EXPECT_LE(obj(x) - obj(ref), info.gap + 1e-12);
        EXPECT_LE(distance(x, ref), std::sqrt(2 * std::max(info.gap, 0.0)) + 1e-7);
    }
}

TEST(TvFunctionsSolvers, IsotropicSolverRefusals) {
    AllocationHookOff off;
    const std::vector<double> y{1, 2, 3, 4, 5, 6};
    std::vector<double> x(6, -7);
    tv_info info{0, 0, 0};
    EXPECT_EQ(Iso2_TV(2, 3, y.data(), x.data(), 0, &info, -1.0), 0);
    EXPECT_EQ(info.status, 3);
    EXPECT_EQ(x, std::vector<double>(6, -7));
    std::vector<double> bad = y;
    bad[3] = NAN;
    EXPECT_EQ(Iso2_TV(2, 3, bad.data(), x.data(), 0, &info, 1.0), 0);
    EXPECT_EQ(x, std::vector<double>(6, -7));
    tv_debug_fail_allocation_after(0);
    EXPECT_EQ(Iso2_TV(2, 3, y.data(), x.data(), 0, &info, 1.0), 0);
    tv_debug_fail_allocation_after(-1);
    EXPECT_EQ(x, std::vector<double>(6, -7));
    // A single row or column has no interior point.
    ASSERT_EQ(Iso2_TV(1, 6, y.data(), x.data(), 0, &info, 1.0), 1);
    EXPECT_EQ(x, y);
}

}  // namespace

}  // namespace tv_functions_test
