// Every wrapper instance against its bare function at the mapped point: value,
// proximal step and per-element step in double and float, for each form of
// scale and offset; the pass-through form bit for bit. Then the proximal point
// of each instance minimises g(y) + |y - v|^2 / (2 s) against a direct search,
// and the float steps land on the same point and minimise as well.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <tuple>
#include <typeinfo>
#include <vector>

#include "prox/matrix/MatrixTestUtil.h"
#include "prox/precomp/PreCompInstances.h"
#include "util/MyException.h"

namespace pre_comp_instances_test {

using namespace zq;

namespace {

// (t, offset, variable, wrap) -> the wrapper, or the bare function when !wrap.
using Factory = std::function<ProxFunPtr(double, std::span<const double>, const Var&, bool)>;

// One row of the table that the tests loop over. make builds the wrapper and the bare function
// from the same arguments, so the two can differ only by the map t x + b. Points hold rows * cols
// entries in column-major order.
struct Case {
    std::string label;
    int rows, cols;
    Factory make;
    // When set, both functions must cast to BatchScalarProxFun, and the tests also run the steps
    // that take one lambda per element.
    bool batch = false;
    bool symmetric = false;  // points symmetric (eigenvalue functions)
    // Used only by the direct search, where it is scaled by 1 + |best|: with the default, a best
    // value of 9 allows a gap of 1e-6.
    double tol = 1e-7;       // relative; the iterative TV2D solvers stop at a duality gap
};

// argsOf runs again on each call, so every function gets a fresh argument tuple. std::apply
// unpacks that tuple behind t and b for the wrapper W and alone for the bare Fun, which ignores
// both. argsOf is captured by value because the returned factory outlives this call.
template <class W, class Fun, class ArgsOf>
Factory factory(ArgsOf argsOf) {
    return [argsOf](double t, std::span<const double> b, const Var& x, bool wrap) -> ProxFunPtr {
        auto args = argsOf(x);
        if (wrap)
            return std::apply([&](auto&&... a) { return std::make_shared<W>(t, b, a...); }, args);
        return std::apply([&](auto&&... a) { return std::make_shared<Fun>(a...); }, args);
    };
}

// Args cannot be deduced and must be spelled out by the caller, since they pick the instance
// PreComp<Fun, Args...>. The weighted TV1D row, for example, names const std::vector<double>&
// although its tuple holds a plain vector. Only ArgsOf is deduced.
template <class Fun, class... Args, class ArgsOf>
Case matrixCase(std::string label, int rows, int cols, ArgsOf argsOf, bool symmetric = false,
                double tol = 1e-7) {
    return {std::move(label), rows, cols, factory<PreComp<Fun, Args...>, Fun>(argsOf), false,
            symmetric,        tol};
}

// The counterpart of matrixCase for the separable functions: it wraps with PreBathScalarComp and
// sets batch. symmetric and tol keep their defaults.
template <class Fun, class... Args, class ArgsOf>
Case batchCase(std::string label, int rows, int cols, ArgsOf argsOf) {
    return {std::move(label), rows, cols, factory<PreBathScalarComp<Fun, Args...>, Fun>(argsOf),
            true};
}

// The arguments after the variable's position, as each constructor takes them.
auto weighted(double w) {
    return [w](const Var& x) { return std::make_tuple(w, x); };
}
// The type of p is deduced and has to agree with the Args of the row: 0 gives an int, 0.3 a
// double. weightedWith(0.8, 2) yields the tuple (0.8, x, 2).
template <class P>
auto weightedWith(double w, P p) {
    return [w, p](const Var& x) { return std::make_tuple(w, x, p); };
}

// The user-defined function of the tests: sum_i |u_i - c_i| with c_i = 0.1 i,
// its proximal operator the soft threshold around c.
int udfValue(void*, int nargs, int* ranks, int* dims, double* x, double* out) {
    // A nonzero return reports failure, so a call with anything but a single argument of rank 1 is
    // refused. dims[0] is then the length of x.
    if (nargs != 1 || ranks[0] != 1) return 1;
    double s = 0;
    for (int i = 0; i < dims[0]; ++i) s += std::abs(x[i] - 0.1 * i);
    *out = s;
    return 0;
}
int udfProx(void*, double lambda, int nargs, int* ranks, int* dims, double* x) {
    if (nargs != 1 || ranks[0] != 1) return 1;
    for (int i = 0; i < dims[0]; ++i) {
        const double d = x[i] - 0.1 * i;
        x[i] = 0.1 * i + (d > lambda ? d - lambda : d < -lambda ? d + lambda : 0.0);
    }
    return 0;
}
// Describes one variable of rank 1 and length n, with null user data and no gradient. The casts
// give the tuple elements the pointer types of the constructor; a bare nullptr would be stored as
// std::nullptr_t.
auto udfArgs(int n) {
    return [n](const Var& x) {
        return std::make_tuple(std::string("soft"), static_cast<void*>(nullptr), std::vector<Var>{x},
                               std::vector<int>{1}, std::vector<int>{n}, admm_udf_value_fn(udfValue),
                               admm_udf_prox_fn(udfProx), admm_udf_grad_fn(nullptr));
    };
}

// Row order matters for reproducibility: the tests draw all their points from one generator while
// walking the table, so a row inserted in the middle changes the random points of each later row.
std::vector<Case> cases() {
    // Five weights for the vector of six entries in the weighted TV1D row, one for each pair of
    // neighbours.
    const std::vector<double> tvWeights = {0.5, 1.0, 2.0, 0.25, 1.5};
    return {
        matrixCase<L1Norm, double, Var>("L1Norm", 3, 2, weighted(1.3)),
        matrixCase<L2Norm, double, Var>("L2Norm", 3, 2, weighted(0.7)),
        matrixCase<Linf, double, Var>("Linf", 3, 2, weighted(0.9)),
        matrixCase<FroNorm, double, Var>("FroNorm", 3, 2, weighted(1.1)),
        matrixCase<NuclearNorm, double, Var>("NuclearNorm", 3, 2, weighted(0.8)),
        matrixCase<VecVarL2Norm, double, Var>("VecVarL2Norm", 5, 1, weighted(1.2)),
        matrixCase<Max, double, Var>("Max", 3, 2, weighted(0.6)),
        matrixCase<Max, double, Var, int>("Max axis 0", 3, 2, weightedWith(0.6, 0)),
        matrixCase<Min, double, Var>("Min", 3, 2, weighted(-0.6)),  // convex for w < 0
        matrixCase<Min, double, Var, int>("Min axis 1", 3, 2, weightedWith(-0.6, 1)),
        matrixCase<Rank, double, Var>("Rank", 3, 2, weighted(0.5)),
        matrixCase<Vapnik, double, Var>("Vapnik", 3, 2, weighted(0.8)),
        matrixCase<Vapnik, double, Var, double>("Vapnik eps", 3, 2, weightedWith(0.8, 0.3)),
        matrixCase<Vapnik, double, Var, double, int>(
            "Vapnik eps axis 0", 3, 2, [](const Var& x) { return std::make_tuple(0.8, x, 0.3, 0); }),
        matrixCase<ProjectionToSM, bool, Var>(
            "ProjectionToSM", 3, 3, [](const Var& x) { return std::make_tuple(true, x); }, true),
        matrixCase<LogDet, double, Var>("LogDet", 3, 3, weighted(0.7), true),
        matrixCase<TV1D, double, Var>("TV1D", 6, 1, weighted(0.9)),
        matrixCase<TV1D, double, Var, int>("TV1D p=2", 6, 1, weightedWith(0.9, 2)),
        matrixCase<TV1D, double, const std::vector<double>&, Var, int>(
            "TV1D weighted", 6, 1,
            [tvWeights](const Var& x) { return std::make_tuple(0.9, tvWeights, x, 1); }),
        matrixCase<TV2D, double, Var>("TV2D", 3, 3, weighted(0.8), false, 1e-5),
        matrixCase<TV2D, double, Var, int>("TV2D p=2", 3, 3, weightedWith(0.8, 2), false, 1e-5),
        {"UDF", 5, 1,
         factory<PreComp<UDFProxFun, const std::string&, void*, std::vector<Var>, std::vector<int>, std::vector<int>,
                         admm_udf_value_fn, admm_udf_prox_fn, admm_udf_grad_fn>,
                 UDFProxFun>(udfArgs(5))},
        batchCase<Power, double, Var, double>("Power", 4, 1, weightedWith(1.1, 1.5)),
        batchCase<NegativeRoot, double, Var, double>("NegativeRoot", 4, 1, weightedWith(0.9, 2.0)),
        batchCase<Huber, double, Var>("Huber", 4, 1, weighted(1.0)),
        batchCase<Huber, double, Var, double>("Huber delta", 4, 1, weightedWith(1.0, 0.5)),
        batchCase<SquaredHinge, Var>("SquaredHinge", 4, 1,
                                     [](const Var& x) { return std::make_tuple(x); }),
        batchCase<SquaredHinge, double, Var>("SquaredHinge w", 4, 1, weighted(0.7)),
        batchCase<Bathtub, double, Var, double>("Bathtub", 4, 1, weightedWith(1.0, 0.3)),
        batchCase<SquaredBathtub, double, Var, double>("SquaredBathtub", 4, 1,
                                                       weightedWith(1.0, 0.3)),
        batchCase<Thresholder, double, Var, double, double>(
            "Thresholder", 4, 1, [](const Var& x) { return std::make_tuple(1.0, x, -0.5, 1.5); }),
    };
}

// Column-major, so entry (i, j) is a[i + j * n]. Each pair across the diagonal is replaced by its
// mean, 1 and 3 both becoming 2, and the diagonal stays as it is.
void symmetrize(std::vector<double>& a, int n) {
    for (int j = 0; j < n; ++j)
        for (int i = j + 1; i < n; ++i)
            a[i + j * n] = a[j + i * n] = 0.5 * (a[i + j * n] + a[j + i * n]);
}

// A point (or offset) for the case; eigenvalue functions get symmetric ones,
// with a diagonal lift so that shifted points are positive definite.
std::vector<double> pointFor(const Case& c, std::mt19937& rng, double lift) {
    const int n = c.rows * c.cols;
    std::vector<double> v = mattest::randomVector(rng, static_cast<std::size_t>(n), 1.0);
    if (c.symmetric) {
        symmetrize(v, c.rows);
        // Steps of rows + 1 walk the diagonal: entries 0, 4 and 8 of a 3 x 3 matrix. lift may be
        // negative, which a caller needs when t is negative.
        for (int i = 0; i < c.rows; ++i) v[static_cast<std::size_t>(i * (c.rows + 1))] += lift;
    }
    return v;
}

// Computes t x + b in double and rounds to T once at the end. The results are compared exactly, so
// this order of operations has to be the wrapper's own; rounding t to float first, for instance,
// could change the last bit.
template <class T>
std::vector<T> mapPoint(const std::vector<T>& x, double t, const std::vector<double>& b) {
    std::vector<T> y(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        double r = static_cast<double>(x[i]);
        if (t != 1.0) r = t * r;
        if (!b.empty()) r = r + b[i];
        y[i] = static_cast<T>(r);
    }
    return y;
}

// Inverse of mapPoint: subtract the offset first, then divide. With t = -2 and b = 1, x = 3 maps
// to -5 and back to (-5 - 1) / -2 = 3. Multiplying by 1 / t instead of dividing could round
// differently and break the exact comparison.
template <class T>
std::vector<T> mapBack(const std::vector<T>& y, double t, const std::vector<double>& b) {
    std::vector<T> x(y.size());
    for (std::size_t i = 0; i < y.size(); ++i) {
        double r = static_cast<double>(y[i]);
        if (!b.empty()) r = r - b[i];
        if (t != 1.0) r = r / t;
        x[i] = static_cast<T>(r);
    }
    return x;
}

// Exact comparison in which two NaNs count as equal, because a mapped point may lie outside a
// function's domain. A size mismatch leaves only this helper, not the calling test.
template <class T>
void expectSame(const std::vector<T>& got, const std::vector<T>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_TRUE(got[i] == want[i] || (std::isnan(got[i]) && std::isnan(want[i])))
            << "entry " << i << ": " << got[i] << " vs " << want[i];
}

template <class T>
void expectSame(T got, T want) {
    EXPECT_TRUE(got == want || (std::isnan(got) && std::isnan(want))) << got << " vs " << want;
}

// Checks the identity behind the wrapper: for g(x) = f(t x + b), the proximal point of g at v with
// step lambda is (p - b) / t, where p is the proximal point of f at t v + b with step t^2 lambda.
// With t = -2 and lambda = 0.45 the inner step is 1.8.
template <class T>
void checkAgainstBare(const Case& c, double t, const std::vector<double>& b,
                      const std::vector<double>& x0, const std::vector<double>& lam0) {
    const Var x = mattest::matrixVar("X", c.rows, c.cols);
    const ProxFunPtr w = c.make(t, b, x, true);
    const ProxFunPtr f = c.make(t, b, x, false);
    const std::vector<T> v(x0.begin(), x0.end());
    const T lambda = T(0.45);
    // t * t is formed in double and the product is rounded to T once; for t = 1 lambda passes
    // through untouched.
    const T innerStep = t == 1.0 ? lambda : static_cast<T>((t * t) * static_cast<double>(lambda));
    const std::vector<T> mapped = mapPoint(v, t, b);
    // The branch must be if constexpr: the D getters take double arrays and the S getters float
    // arrays, so the branch for the other type would not compile.
    if constexpr (std::is_same_v<T, double>) {
        expectSame(w->getDVecFun()(v.data()), f->getDVecFun()(mapped.data()));
        // The proximal functions overwrite their argument, so got starts at the unmapped point and
        // want at the mapped one.
        std::vector<T> got = v, want = mapped;
        w->getDVecProxFun()(lambda, got.data());
        f->getDVecProxFun()(innerStep, want.data());
        expectSame(got, mapBack(want, t, b));
    } else {
        expectSame(w->getSVecFun()(v.data()), f->getSVecFun()(mapped.data()));
        std::vector<T> got = v, want = mapped;
        w->getSVecProxFun()(lambda, got.data());
        f->getSVecProxFun()(innerStep, want.data());
        expectSame(got, mapBack(want, t, b));
    }
    if (!c.batch) return;
    auto* wb = dynamic_cast<BatchScalarProxFun*>(w.get());
    auto* fb = dynamic_cast<BatchScalarProxFun*>(f.get());
    ASSERT_TRUE(wb && fb);
    const std::vector<T> lam(lam0.begin(), lam0.end());
    // Each element has its own lambda, scaled by t^2 on its own. Since the lambdas differ between
    // neighbours, a wrapper that applied one step to the whole vector would be caught.
    std::vector<T> innerLam(lam.size());
    for (std::size_t i = 0; i < lam.size(); ++i)
        innerLam[i] = t == 1.0 ? lam[i] : static_cast<T>((t * t) * static_cast<double>(lam[i]));
    std::vector<T> got = v, want = mapped;
    if constexpr (std::is_same_v<T, double>) {
        wb->getDMLamVecProxFun()(lam.data(), got.data());
        fb->getDMLamVecProxFun()(innerLam.data(), want.data());
    } else {
        wb->getSMLamVecProxFun()(lam.data(), got.data());
        fb->getSMLamVecProxFun()(innerLam.data(), want.data());
    }
    expectSame(got, mapBack(want, t, b));
}

}  // namespace

TEST(PreCompInstances, MatchTheBareFunctionAtTheMappedPoint) {
    std::mt19937 rng(36);
    for (const Case& c : cases()) {
        const std::vector<double> x0 = pointFor(c, rng, 3.0);
        const std::vector<double> shift = pointFor(c, rng, 6.0);
        std::vector<double> lam(x0.size());
        for (std::size_t i = 0; i < lam.size(); ++i)
            lam[i] = 0.2 + 0.3 * static_cast<double>(i % 3);
        // t = 1 without an offset is the pass-through form, -2 reverses the sign, 0.5 is exact in
        // binary, and 1/3 is not, so a different rounding order can show up there.
        for (double t : {1.0, -2.0, 0.5, 1.0 / 3.0}) {
            for (bool shifted : {false, true}) {
                SCOPED_TRACE(c.label + " t=" + std::to_string(t) + (shifted ? " shifted" : ""));
                const std::vector<double> b = shifted ? shift : std::vector<double>{};
                checkAgainstBare<double>(c, t, b, x0, lam);
                checkAgainstBare<float>(c, t, b, x0, lam);
            }
        }
    }
}

TEST(PreCompInstances, KeepTheWrappedClassesFace) {
    // Nine entries cover the largest shape in the table, 3 x 3; smaller cases use the leading rows
    // * cols of them, both as offset and as point.
    const std::vector<double> b = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.label);
        const Var x = mattest::matrixVar("X", c.rows, c.cols);
        const ProxFunPtr w =
            c.make(-2.0, std::span<const double>(b.data(), x.rows() * x.cols()), x, true);
        const ProxFunPtr f = c.make(-2.0, {}, x, false);
        std::ostringstream ws, fs;
        w->dump(ws);
        f->dump(fs);
        EXPECT_EQ(ws.str(), fs.str());
        EXPECT_EQ(w->name(), f->name());
        EXPECT_EQ(w->isConvex(), f->isConvex());
        EXPECT_EQ(w->proxClass(), f->proxClass());
        EXPECT_EQ(isBatchScalar(w), c.batch);
        EXPECT_EQ(w->numElements(), c.rows * c.cols);
        // The clone is the same instance, and works after its source is gone.
        ProxFunPtr copy = w->clone();
        EXPECT_EQ(typeid(*copy), typeid(*w));
        const std::vector<double> v(b.begin(), b.begin() + c.rows * c.cols);
        const double want = w->getDVecFun()(v.data());
        const DVecFun value = copy->getDVecFun();
        const ProxFunPtr keep = copy;
        copy.reset();
        expectSame(value(v.data()), want);
    }
}

// g(y) + |y - v|^2 / (2 s) at the wrapper's proximal point is no larger than
// at the best point a compass search from v finds, nor at points around it.
TEST(PreCompInstances, ProxMinimisesAgainstDirectSearch) {
    std::mt19937 rng(7);
    for (const Case& c : cases()) {
        const int n = c.rows * c.cols;
        for (double t : {-2.0, 0.5}) {
            SCOPED_TRACE(c.label + " t=" + std::to_string(t));
            const std::vector<double> b = pointFor(c, rng, 6.0);
            // The sign of the lift follows t so that the mapped diagonal stays well above zero: -2
            // * -3 + 6 = 12 for t = -2, and 0.5 * 3 + 6 = 7.5 for t = 0.5. A lift of 3 with t = -2
            // would cancel the offset's 6.
            const std::vector<double> v = pointFor(c, rng, t > 0 ? 3.0 : -3.0);
            const Var x = mattest::matrixVar("X", c.rows, c.cols);
            const ProxFunPtr w = c.make(t, b, x, true);
            const DVecFun g = w->getDVecFun();
            const double s = 0.7;
            std::vector<double> y = v;
            w->getDVecProxFun()(s, y.data());
            // The distance runs over all n entries, so an off-diagonal pair of a symmetric matrix
            // counts twice, as in the squared Frobenius norm.
            const auto phi = [&](const std::vector<double>& z) {
                double q = 0;
                for (int i = 0; i < n; ++i) q += (z[i] - v[i]) * (z[i] - v[i]);
                return g(z.data()) + q / (2 * s);
            };
            const double best = phi(y);
            ASSERT_TRUE(std::isfinite(best));
            const double tol = c.tol * (1 + std::abs(best));

            // Compass search from v along coordinates (pairs for symmetric points).
            std::vector<double> z = v;
            double fz = phi(z);
            // Sweeps repeat at one h until no move helps, then h halves, from 1 down to 2^-23,
            // about 1.2e-7. A coordinate search can stall at a kink of a nonsmooth function, so fz
            // is only an upper bound on the minimum, and the check below is one-sided.
            for (double h = 1.0; h > 1e-7; h *= 0.5) {
                for (bool moved = true; moved;) {
                    moved = false;
                    for (int i = 0; i < n; ++i) {
                        // Splits the column-major index: i = 5 with three rows is row 2, column 1.
                        const int r = i % c.rows, col = i / c.rows;
                        // Only the lower triangle and the diagonal are searched; the mirror entry
                        // moves together with its partner, so each trial stays symmetric. For i =
                        // 5 the mirror is 1 + 2 * 3 = 7.
                        if (c.symmetric && r < col) continue;
                        for (double dir : {h, -h}) {
                            std::vector<double> trial = z;
                            trial[static_cast<std::size_t>(i)] += dir;
                            if (c.symmetric && r != col)
                                trial[static_cast<std::size_t>(col + r * c.rows)] += dir;
                            const double ft = phi(trial);
                            // The strict comparison also rejects a NaN or infinite trial, so the
                            // search cannot step out of the domain once fz is finite.
                            if (ft < fz) {
                                z = std::move(trial);
                                fz = ft;
                                moved = true;
                            }
                        }
                    }
                }
            }
            EXPECT_LE(best, fz + tol);
            // Random directions complement the coordinate moves. Around a smooth minimum phi rises
            // by roughly eps^2, which is below tol at 1e-5, so the smallest scale mainly reveals a
            // leftover slope and the larger ones a better point farther away.
            for (double eps : {1e-5, 1e-3, 0.1}) {
                for (int trial = 0; trial < 10; ++trial) {
                    std::vector<double> d = mattest::randomVector(rng, static_cast<std::size_t>(n));
                    if (c.symmetric) symmetrize(d, c.rows);
                    std::vector<double> p = y;
                    for (int i = 0; i < n; ++i) p[i] += eps * d[i];
                    EXPECT_LE(best, phi(p) + tol) << "eps " << eps;
                }
            }

            // The float step lands on the same point, up to float rounding.
            std::vector<float> yf(v.begin(), v.end());
            w->getSVecProxFun()(static_cast<float>(s), yf.data());
            // Makes the float tolerance relative to the largest entry of y, but never tighter than
            // 1e-4.
            double mag = 1;
            for (double e : y) mag = std::max(mag, std::abs(e));
            mattest::expectNear(yf, y, 1e-4 * mag, "float");
            // ... and, for the separable penalties, is itself a minimiser up to
            // float rounding of the point (a rank can jump under that rounding).
            const double floatTol = std::max(tol, 1e-5 * (1 + std::abs(best)));
            if (c.batch) {
                // phi is evaluated in double at the float point, so only the rounding of the point
                // itself enters, not that of a float evaluation.
                EXPECT_LE(phi(std::vector<double>(yf.begin(), yf.end())), fz + floatTol) << "float";
            }

            // One step per element: the same with steps s_i.
            if (!c.batch) continue;
            std::vector<double> steps(static_cast<std::size_t>(n));
            // Gives 0.3, 0.7, 1.1 and 1.5 for the four elements of a batch case.
            for (int i = 0; i < n; ++i) steps[i] = 0.3 + 0.4 * i;
            std::vector<double> ym = v;
            auto& wb = dynamic_cast<BatchScalarProxFun&>(*w);
            wb.getDMLamVecProxFun()(steps.data(), ym.data());
            std::vector<float> ymf(v.begin(), v.end());
            const std::vector<float> fsteps(steps.begin(), steps.end());
            wb.getSMLamVecProxFun()(fsteps.data(), ymf.data());
            mattest::expectNear(ymf, ym, 1e-4 * mag, "float per element");
            for (int i = 0; i < n; ++i) {
                // g is separable: element i alone, on a fine grid around the answer.
                const auto phiI = [&](double u) {
                    std::vector<double> p = ym;
                    p[i] = u;
                    return g(p.data()) + (u - v[i]) * (u - v[i]) / (2 * steps[i]);
                };
                const double at = phiI(ym[i]);
                const double atF = phiI(static_cast<double>(ymf[i]));
                // The grid is centred on the starting value v[i] and covers v[i] - 4 to v[i] + 4
                // in steps of 0.01.
                for (int k = -400; k <= 400; ++k) {
                    const double u = v[i] + 0.01 * k;
                    const double there = phiI(u);
                    EXPECT_LE(at, there + 1e-7 * (1 + std::abs(at)))
                        << "element " << i << " u " << u;
                    EXPECT_LE(atF, there + 1e-5 * (1 + std::abs(atF)))
                        << "float element " << i << " u " << u;
                }
            }
        }
    }
}

// Every matrix instance the converters create is in the table.
TEST(PreCompInstances, TheTableHoldsTheTwentyTwoMatrixInstances) {
    int matrix = 0;
    // The user-defined function is not a batch case and counts towards the 22, so adding or
    // dropping a matrixCase row means changing the number below.
    for (const Case& c : cases()) matrix += c.batch ? 0 : 1;
    EXPECT_EQ(matrix, 22);
}

// A clone of a wrapper whose getters all ran keeps giving the source's values
// and proximal points, in both precisions, once the source is destroyed; its
// getters read only its own state.
TEST(PreCompInstances, ClonesOutliveTheirSource) {
    std::mt19937 rng(44);
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.label);
        const int n = c.rows * c.cols;
        const std::vector<double> b = pointFor(c, rng, 6.0);
        // With t = -2 this lift cancels the offset's, -2 * 3 + 6 = 0, so a mapped symmetric point
        // need not be positive definite. The test only asks for equal results, and expectSame
        // accepts matching infinities and NaNs.
        const std::vector<double> v = pointFor(c, rng, 3.0);
        const std::vector<float> vf(v.begin(), v.end());
        const Var x = mattest::matrixVar("X", c.rows, c.cols);
        ProxFunPtr w = c.make(-2.0, b, x, true);
        // Set after construction and before cloning, so the clone has to carry the changed weight
        // and not the one it was built with.
        w->weight = 1.5;
        const double value = w->getDVecFun()(v.data());
        const float valuef = w->getSVecFun()(vf.data());
        std::vector<double> y = v;
        w->getDVecProxFun()(0.6, y.data());
        std::vector<float> yf = vf;
        w->getSVecProxFun()(0.6f, yf.data());
        ProxFunPtr copy = w->clone();
        EXPECT_EQ(typeid(*copy), typeid(*w));
        // Drops the source before any getter of the clone runs, so a clone that still referred to
        // the source's members would be reading freed memory.
        w.reset();
        const DVecFun g = copy->getDVecFun();
        const SVecFun gf = copy->getSVecFun();
        const DVecProxFun p = copy->getDVecProxFun();
        const SVecProxFun pf = copy->getSVecProxFun();
        expectSame(g(v.data()), value);
        expectSame(gf(vf.data()), valuef);
        std::vector<double> z = v;
        p(0.6, z.data());
        expectSame(z, y);
        std::vector<float> zf = vf;
        pf(0.6f, zf.data());
        expectSame(zf, yf);
        EXPECT_EQ(copy->numElements(), n);
    }
}

// The user-function instance: the value at t x + b, times the weight.
TEST(PreCompInstances, UserFunctionValueCarriesTheWeight) {
    const Var x = mattest::matrixVar("X", 4, 1);
    const std::vector<double> b = {1, 0, -1, 2};
    const std::vector<double> v = {0.5, -1, 2, 0};
    auto args = udfArgs(4)(x);
    auto w = std::apply([&](auto&&... a) { return std::make_shared<UdfPreComp>(2.0, b, a...); }, args);
    double want = 0;
    // The terms are 2, 2.1, 2.8 and 1.7, in total 8.6. The first check passes only if a new
    // instance starts with weight 1.
    for (int i = 0; i < 4; ++i) want += std::abs(2 * v[i] + b[i] - 0.1 * i);
    EXPECT_DOUBLE_EQ(w->getDVecFun()(v.data()), want);
    w->weight = 2.0;
    // The getter is called again after the weight changes, so the test does not depend on whether
    // a function fetched earlier would see the new weight.
    EXPECT_DOUBLE_EQ(w->getDVecFun()(v.data()), 2 * want);
    const std::vector<float> vf(v.begin(), v.end());
    EXPECT_FLOAT_EQ(w->getSVecFun()(vf.data()), static_cast<float>(2 * want));
}

// A failing user callback raises UDFArgminError through the wrapper and leaves
// the caller's array as it was, for vector and matrix arguments alike.
int failingValue(void*, int, int*, int*, double*, double*) { return 1; }
// Writes to its array before failing, so a wrapper that handed over the caller's array, or mapped
// the result back in spite of the error, would be noticed.
int failingProx(void*, double, int, int*, int*, double* x) {
    x[0] = 99;
    return 1;
}

TEST(PreCompInstances, FailingUserCallbacksLeaveTheArrayAlone) {
    // Both shapes have four entries, so the same b and v0 serve the vector and the matrix
    // argument.
    for (const auto& shape : {std::pair{4, 1}, std::pair{2, 2}}) {
        const Var x = mattest::matrixVar("X", shape.first, shape.second);
        const std::vector<double> b = {1, 0, -1, 2};
        UdfPreComp w(2.0, b, std::string("bad"), nullptr, std::vector<Var>{x}, std::vector<int>{2},
                     std::vector<int>{shape.first, shape.second}, failingValue, failingProx, nullptr);
        const std::vector<double> v0 = {0.5, -1, 2, 0};
        std::vector<double> v = v0;
        EXPECT_THROW(w.getDVecFun()(v.data()), UDFArgminError);
        EXPECT_THROW(w.getDVecProxFun()(0.5, v.data()), UDFArgminError);
        EXPECT_EQ(v, v0);
    }
}

}  // namespace pre_comp_instances_test
