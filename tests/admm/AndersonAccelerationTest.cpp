/*
 * Tests an engine that speeds up a fixed-point iteration by extrapolating from the last few pairs
 * of state x and image g. accelerate overwrites g with the extrapolated point and returns the norm
 * of the weights, 0 when no step was taken, or a negative value on failure. A step that was taken
 * stays pending, for safeguard to judge against the image of the new point. Expected values come
 * from small cases worked by hand or from referenceStep, which recomputes a step from the stored
 * pairs. Since the engine works in place, the tests keep copies of the raw pairs.
 */
#include "admm/AndersonAcceleration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "util/BufferCache.h"

namespace anderson_acceleration_test {

namespace {

using zq::AndersonAcceleration;
using Vec = std::vector<double>;

// Constructor arguments by name, so that a test sets only what it varies. The values here mean no
// regularisation (lambda 0) and no relaxation (beta 1).
struct Params {
    int n = 8;
    int lookback = 3;
    bool type1 = true;
    int verbosity = 0;
    bool qrAllowed = true;
    double lambda = 0.0;
    double beta = 1.0;
    double safeguard = 2.0;
    double maxWeight = 1e10;
};

AndersonAcceleration make(const Params& p) {
    return AndersonAcceleration(p.n, p.lookback, p.type1, p.verbosity, p.qrAllowed, p.lambda, p.beta, p.safeguard,
                                p.maxWeight);
}

// Straightforward Anderson step over the whole pair history since the last
// restart: explicit difference matrices, explicit Gram matrix, Gaussian
// elimination. What the engine's ring buffers and updated factorisations
// must reproduce.
Vec referenceStep(const std::vector<Vec>& xs, const std::vector<Vec>& gs, int m, bool type1, double lambda,
                  double beta) {
    // The newest pair is t, and the step uses the last k = min(t, m) differences: with m = 3 the
    // second pair gives k = 1, the fourth and later ones k = 3. The engine also caps its memory at
    // n, which this function does not, so callers need m <= n.
    const size_t t = xs.size() - 1;
    const int k = static_cast<int>(std::min<size_t>(t, static_cast<size_t>(m)));
    const size_t n = xs[0].size();
    auto r = [&](size_t i, size_t e) { return xs[i][e] - gs[i][e]; };
    std::vector<Vec> dX, dR, dG;
    for (size_t i = t - static_cast<size_t>(k) + 1; i <= t; ++i) {
        Vec x(n), rr(n), g(n);
        for (size_t e = 0; e < n; ++e) {
            x[e] = xs[i][e] - xs[i - 1][e];
            rr[e] = r(i, e) - r(i - 1, e);
            g[e] = gs[i][e] - gs[i - 1][e];
        }
        dX.push_back(x);
        dR.push_back(rr);
        dG.push_back(g);
    }
    // The weights solve (A^T dR) gamma = A^T r_t. With A = dR (type II) these are the normal
    // equations for minimising |r_t - dR gamma|. With A = dX (type I) the matrix is in general not
    // symmetric, so the elimination below has to pivot.
    const std::vector<Vec>& A = type1 ? dX : dR;
    std::vector<Vec> M(static_cast<size_t>(k), Vec(static_cast<size_t>(k) + 1, 0.0));
    double frob = 0.0;
    for (int a = 0; a < k; ++a) {
        for (int b = 0; b < k; ++b) {
            double s = 0.0;
            for (size_t e = 0; e < n; ++e) s += A[a][e] * dR[b][e];
            M[a][b] = s;
            frob += s * s;
        }
        double s = 0.0;
        for (size_t e = 0; e < n; ++e) s += A[a][e] * r(t, e);
        M[a][k] = s;
    }
    if (lambda > 0) {
        // The shift is relative to the Frobenius norm of the unshifted matrix. The floor under
        // lambda depends on an integer division: k = 1 gives 1e-12 for m = 4, where m / 2 is 2,
        // but 1e-13 for m = 3, where m / 2 is 1.
        const double shift = std::sqrt(frob) * std::max(lambda, k < m / 2 ? 1e-12 : 1e-13);
        for (int a = 0; a < k; ++a) M[a][a] += shift;
    }
    for (int c = 0; c < k; ++c) {  // elimination with partial pivoting
        int p = c;
        for (int a = c + 1; a < k; ++a)
            if (std::fabs(M[a][c]) > std::fabs(M[p][c])) p = a;
        std::swap(M[c], M[p]);
        for (int a = c + 1; a < k; ++a) {
            const double f = M[a][c] / M[c][c];
            // b runs up to k inclusive so that the right-hand side, kept as the last column, goes
            // through the same row operations.
            for (int b = c; b <= k; ++b) M[a][b] -= f * M[c][b];
        }
    }
    Vec gamma(static_cast<size_t>(k));
    for (int c = k - 1; c >= 0; --c) {
        double s = M[c][k];
        for (int b = c + 1; b < k; ++b) s -= M[c][b] * gamma[b];
        gamma[c] = s / M[c][c];
    }
    Vec out = gs[t];
    for (int c = 0; c < k; ++c)
        for (size_t e = 0; e < n; ++e) out[e] -= dG[c][e] * gamma[c];
    // Relaxation blends the extrapolated image with the state extrapolated by the same weights:
    // beta * (g - dG gamma) + (1 - beta) * (x - dX gamma).
    if (beta != 1.0) {
        for (size_t e = 0; e < n; ++e) {
            double mix = xs[t][e];
            for (int c = 0; c < k; ++c) mix -= dX[c][e] * gamma[c];
            out[e] = beta * out[e] + (1 - beta) * mix;
        }
    }
    return out;
}

double distance(const Vec& a, const Vec& b) {
    double s = 0.0;
    for (size_t i = 0; i < a.size(); ++i) s += (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt(s);
}

double norm(const Vec& a) { return distance(a, Vec(a.size(), 0.0)); }

// Pairs (x, g) of normal draws, kept for the reference; feed returns g after
// the engine's step on it.
struct RandomPairs {
    RandomPairs(int n, unsigned seed) : n(n), gen(seed) {}
    Vec feed(AndersonAcceleration& aa) {
        Vec x(static_cast<size_t>(n)), g(static_cast<size_t>(n));
        for (double& v : x) v = normal(gen);
        for (double& v : g) v = normal(gen);
        // The raw pair is saved before accelerate overwrites g. The returned step is not fed back
        // as the next x, so the engine must take its differences from its arguments, not from its
        // own earlier output.
        xs.push_back(x);
        gs.push_back(g);
        aa.accelerate(g.data(), x.data());
        return g;
    }
    int n;
    std::mt19937 gen;
    std::normal_distribution<double> normal;
    std::vector<Vec> xs, gs;
};

TEST(Anderson, IdleEngineNeverTouchesTheState) {
    struct Row {
        int n, lookback;
    };
    // Each row leads to a memory of 0. The vectors hold five entries even where n is 0, so a stray
    // write would show.
    for (Row row : {Row{5, 0}, Row{0, 5}, Row{5, -1}}) {
        SCOPED_TRACE(std::to_string(row.n) + " / " + std::to_string(row.lookback));
        Params p;
        p.n = row.n;
        p.lookback = row.lookback;
        AndersonAcceleration aa = make(p);
        EXPECT_EQ(aa.memory(), 0);
        Vec g(5, 1.0), x(5, 2.0);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(aa.accelerate(g.data(), x.data()), 0.0);
            EXPECT_EQ(aa.safeguard(g.data(), x.data()), 0);
        }
        EXPECT_EQ(g, Vec(5, 1.0));
        EXPECT_EQ(x, Vec(5, 2.0));
    }
}

TEST(Anderson, MemoryModeAndRegularisationChoices) {
    Params p;
    p.n = 4;
    p.lookback = 10;
    // The memory is the smaller of lookback and dimension: min(10, 4) = 4, then min(3, 4) = 3.
    // More than n differences in n dimensions would be linearly dependent.
    EXPECT_EQ(make(p).memory(), 4);
    p.lookback = 3;
    EXPECT_EQ(make(p).memory(), 3);

    struct Row {
        bool type1;
        double beta;
        bool qrAllowed;
        bool qr;
    };
    // QR needs type II, permission and a beta of exactly 1. The last row is only a few units in
    // the last place above 1 and already turns it off, so the comparison has no tolerance.
    for (Row row : {Row{false, 1.0, true, true}, Row{false, 0.9, true, false}, Row{false, 1.0, false, false},
                    Row{true, 1.0, true, false}, Row{false, 1.0 + 1e-15, true, false}}) {
        SCOPED_TRACE(std::to_string(row.type1) + " " + std::to_string(row.beta) + " " + std::to_string(row.qrAllowed));
        p.type1 = row.type1;
        p.beta = row.beta;
        p.qrAllowed = row.qrAllowed;
        EXPECT_EQ(make(p).qrMode(), row.qr);
    }

    using A = AndersonAcceleration;
    // A value at 1e-8, or 5e-11 away from it, is replaced by one chosen per type: 1e-6 for type I,
    // 1e-10 for type II. The values 1e-7 and 0 pass through unchanged.
    EXPECT_EQ(A::effectiveRegularization(1e-8, true), 1e-6);
    EXPECT_EQ(A::effectiveRegularization(1e-8, false), 1e-10);
    EXPECT_EQ(A::effectiveRegularization(1e-8 + 5e-11, true), 1e-6);
    EXPECT_EQ(A::effectiveRegularization(1e-7, true), 1e-7);
    EXPECT_EQ(A::effectiveRegularization(0.0, false), 0.0);
}

TEST(Anderson, FirstCallStoresTheSecondUsesOneColumn) {
    Params p;
    p.n = 3;
    AndersonAcceleration aa = make(p);
    Vec x{1, 2, 3}, g{0.5, 1, 1.5};
    const Vec g0 = g;
    EXPECT_EQ(aa.accelerate(g.data(), x.data()), 0.0);
    EXPECT_EQ(g, g0);
    EXPECT_EQ(aa.callCount(), 1);
    EXPECT_FALSE(aa.pending());

    Vec x1 = g, g1{0.3, 0.4, 1.0};
    EXPECT_GT(aa.accelerate(g1.data(), x1.data()), 0.0);
    EXPECT_EQ(aa.lastColumnCount(), 1);
    EXPECT_EQ(aa.callCount(), 2);
    EXPECT_TRUE(aa.pending());
}

// Every mode against the reference, past the point where the ring wraps.
TEST(Anderson, StepsMatchTheLeastSquaresReference) {
    struct Mode {
        const char* name;
        bool type1;
        double lambda;
        double beta;
        bool qrAllowed;
    };
    // The relaxed type II row permits QR but still uses the normal equations, because beta is not
    // 1. The QR row has lambda 0, so the reference's normal equations have the same solution up to
    // rounding.
    const Mode modes[] = {
        {"type I", true, 0.0, 1.0, true},
        {"type I regularised", true, 1e-6, 1.0, true},
        {"type I relaxed", true, 1e-6, 0.5, true},
        {"type II normal equations", false, 0.0, 1.0, false},
        {"type II regularised", false, 1e-3, 1.0, false},
        {"type II relaxed", false, 1e-10, 0.7, true},
        {"type II QR", false, 0.0, 1.0, true},
    };
    for (const Mode& mode : modes) {
        // Twelve calls yield eleven differences, so even a memory of 4 is filled and then
        // overwritten: call 4 fills the last column and call 5 replaces the oldest.
        for (int m : {1, 3, 4}) {
            SCOPED_TRACE(std::string(mode.name) + ", memory " + std::to_string(m));
            Params p;
            p.n = 12;
            p.lookback = m;
            p.type1 = mode.type1;
            p.lambda = mode.lambda;
            p.beta = mode.beta;
            p.qrAllowed = mode.qrAllowed;
            AndersonAcceleration aa = make(p);
            std::mt19937 gen(7 + m);
            std::normal_distribution<double> normal;
            std::vector<Vec> xs, gs;
            for (int call = 0; call < 12; ++call) {
                Vec x(12), g(12);
                for (double& v : x) v = normal(gen);
                for (double& v : g) v = normal(gen);
                xs.push_back(x);
                gs.push_back(g);
                Vec out = g;
                const double result = aa.accelerate(out.data(), x.data());
                if (call == 0) {
                    EXPECT_EQ(result, 0.0);
                    continue;
                }
                ASSERT_GT(result, 0.0) << "call " << call;
                const Vec expected = referenceStep(xs, gs, m, mode.type1, mode.lambda, mode.beta);
                EXPECT_LT(distance(out, expected), 1e-9 * (1 + norm(expected))) << "call " << call;
            }
        }
    }
}

// A fixture that makes the weight exactly 1: n = 1, r goes from 0 to 2.
struct UnitWeight {
    // Needs p.n = 1, since each buffer holds one number. The first pair has residual 0 and step()
    // adds one with residual 2, so without regularisation gamma = 2 / 2 = 1. The step overwrites g
    // with 1 - 1 * 1 = 0, so a fixture is good for one step.
    explicit UnitWeight(Params p) : aa(make(p)) {
        Vec x0{0}, g0{0};
        aa.accelerate(g0.data(), x0.data());
    }
    double step() { return aa.accelerate(g.data(), x.data()); }
    AndersonAcceleration aa;
    Vec x{3}, g{1};
};

TEST(Anderson, WeightNormAtTheBoundFailsAndRestarts) {
    for (bool qr : {false, true}) {
        SCOPED_TRACE(qr ? "QR" : "normal equations");
        Params p;
        p.n = 1;
        p.lookback = 2;
        p.type1 = false;
        p.qrAllowed = qr;
        p.verbosity = 1;
        // The bound is exclusive: a weight norm of 1 fails against 1 and passes against the next
        // larger double. A failure returns the norm negated, leaves g alone and restarts with a
        // call count of 1, where reset() leaves 0.
        p.maxWeight = 1.0;
        UnitWeight failing(p);
        testing::internal::CaptureStdout();
        EXPECT_EQ(failing.step(), -1.0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  std::string(qr ? "Error in AA QR" : "Error in AA type 2") + ", iter: 1, len 1, aa_norm 1\nAA reset.\n");
        EXPECT_EQ(failing.g, Vec{1});
        EXPECT_EQ(failing.aa.callCount(), 1);
        EXPECT_FALSE(failing.aa.pending());

        p.maxWeight = std::nextafter(1.0, 2.0);
        UnitWeight passing(p);
        EXPECT_EQ(passing.step(), 1.0);
        EXPECT_EQ(passing.g, Vec{0});  // g - dG * 1 with dG = 1 - 0
    }
}

TEST(Anderson, SingularOrNonFiniteSystemsFail) {
    Params p;
    p.n = 2;
    p.lookback = 2;
    p.lambda = 1e-6;
    p.verbosity = 1;
    {
        // Type I with an unchanged state: dX = 0, the Gram matrix is 0.
        AndersonAcceleration aa = make(p);
        // Regularisation cannot rescue this system: the shift scales with the norm of the matrix,
        // which is 0.
        Vec x{1, 1}, g{0, 0};
        aa.accelerate(g.data(), x.data());
        Vec g1{0.5, 0.25};
        testing::internal::CaptureStdout();
        const double result = aa.accelerate(g1.data(), x.data());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error in AA type 1, iter: 1, len 1, aa_norm 0\nAA reset.\n");
        EXPECT_LE(result, 0.0);
        EXPECT_EQ(g1, (Vec{0.5, 0.25}));
        EXPECT_EQ(aa.callCount(), 1);
    }
    for (bool type1 : {true, false}) {
        for (bool qr : {false, true}) {
            SCOPED_TRACE(std::to_string(type1) + std::to_string(qr));
            p.type1 = type1;
            p.qrAllowed = qr;
            p.verbosity = 0;
            AndersonAcceleration aa = make(p);
            Vec x{0, 0}, g{0, 0};
            aa.accelerate(g.data(), x.data());
            // One NaN in the state makes the residual NaN and spreads to the weights. EXPECT_LT is
            // false for a NaN, so the engine must report a real negative number rather than pass
            // the NaN on, and the finite g1 has to survive unchanged.
            Vec x1{std::numeric_limits<double>::quiet_NaN(), 1}, g1{0.5, 0.25};
            EXPECT_LT(aa.accelerate(g1.data(), x1.data()), 0.0);
            EXPECT_FALSE(aa.pending());
            EXPECT_EQ(g1, (Vec{0.5, 0.25}));
        }
    }
}

// Weights that solve to exactly 0 are no step: g is left as it was and
// nothing is pending, with or without relaxation.
TEST(Anderson, ZeroWeightsLeaveTheStateAlone) {
    struct Row {
        const char* name;
        bool type1, qr;
        double beta, lambda;
        Vec x0, g0, x1, g1;  // the second residual is orthogonal to dX (type I) or dR (type II)
    };
    const std::vector<Row> rows = {
        {"type I, relaxed", true, false, 0.5, 1e-8, {0, 0}, {1, 0}, {1, 0}, {1, -1}},
        {"type I", true, false, 1.0, 1e-8, {0, 0}, {1, 0}, {1, 0}, {1, -1}},
        {"type II, relaxed", false, false, 0.5, 1e-8, {0, 0}, {-1, -1}, {2, 0}, {1, 0}},
        {"type II, QR", false, true, 1.0, 0.0, {0, 0}, {-1, -1}, {2, 0}, {1, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Params p;
        p.n = 2;
        p.lookback = 1;
        p.type1 = row.type1;
        p.qrAllowed = row.qr;
        p.beta = row.beta;
        p.lambda = row.lambda;
        AndersonAcceleration aa = make(p);
        Vec x0 = row.x0, g0 = row.g0;
        aa.accelerate(g0.data(), x0.data());
        Vec g1 = row.g1;
        EXPECT_EQ(aa.accelerate(g1.data(), row.x1.data()), 0.0);
        EXPECT_EQ(g1, row.g1);
        EXPECT_FALSE(aa.pending());
        EXPECT_EQ(aa.callCount(), 2);
        // The history goes on: the next pair is accelerated as usual.
        Vec x2{3, 1}, g2{2, 1.5};
        // With a memory of 1 the only column is the difference to the previous pair, so that pair
        // must have been stored although it produced no step.
        EXPECT_GT(aa.accelerate(g2.data(), x2.data()), 0.0);
        EXPECT_TRUE(aa.pending());
    }
}

TEST(Anderson, SafeguardAcceptsUpToTheFactorAndRejectsBeyond) {
    Params p;
    p.n = 1;
    p.lookback = 2;
    p.type1 = false;
    p.verbosity = 1;
    p.safeguard = 2.0;
    // rho = |x - g| = 2, so the bound is 4.
    {
        UnitWeight w(p);
        Vec current{0}, candidate{0};
        EXPECT_EQ(w.aa.safeguard(current.data(), candidate.data()), 0);  // nothing pending
        w.step();
        ASSERT_TRUE(w.aa.pending());
        EXPECT_EQ(w.aa.residualNorm(), 2.0);
        // After the step w.g is the accelerated point, 0. current stands for its image at distance
        // 4, exactly the bound, which is still accepted.
        candidate = w.g;
        current = Vec{w.g[0] - 4.0};
        EXPECT_EQ(w.aa.safeguard(current.data(), candidate.data()), 0);
        EXPECT_EQ(current, Vec{w.g[0] - 4.0});
        EXPECT_EQ(w.aa.safeguard(current.data(), candidate.data()), 0);  // second call: no longer pending
        EXPECT_EQ(w.aa.callCount(), 2);
    }
    {
        UnitWeight w(p);
        w.step();
        Vec candidate = w.g;
        // A distance of 4.5 exceeds 2 * 2. On this path both arguments are written, not just read,
        // so a caller must go on from their new contents.
        Vec current{w.g[0] + 4.5};
        testing::internal::CaptureStdout();
        EXPECT_EQ(w.aa.safeguard(current.data(), candidate.data()), -1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "AA rejection, iter: 2, norm_diff 4.5, prev_norm_diff 2, adaptive_safeguard 2\nAA reset.\n");
        EXPECT_EQ(current, Vec{1});    // the plain image
        EXPECT_EQ(candidate, Vec{3});  // the state it came from
        EXPECT_EQ(w.aa.callCount(), 0);
        EXPECT_FALSE(w.aa.pending());
    }
}

// An iteration that drifts by a constant step (x_k = k, g_k = x_k + 1 - delta
// at the second pair) has residual differences of delta: the weight is about
// 1 / delta and the extrapolation lands near 1 / delta. Where that more than
// doubles the state and leaves the pair's residual (about 1) below 1e10 ulps
// of the new state, the step is refused and g stays; an offset state that
// the step does not double keeps it.
TEST(Anderson, ExtrapolationsBeyondTheResolutionOfTheirResidualAreRefused) {
    struct Row {
        const char* name;
        double delta, offset;
        bool kept;
    };
    // With delta 1e-4 the new state is about 1e4, where 1e10 ulps are about 0.02, below the
    // residual of 1: kept. With delta 1e-7 it is about 1e7, where they are about 19: refused. From
    // 1e8 a move of 1e6 does not double the state, so it is kept although 1e10 ulps are about 150
    // there.
    for (const Row row : {Row{"weight 1e4", 1e-4, 0.0, true}, Row{"weight 1e7", 1e-7, 0.0, false},
                          Row{"weight 1e4 on a state of 1e8", 1e-4, 1e8, true},
                          Row{"weight 1e6 on a state of 1e8", 1e-6, 1e8, true},
                          Row{"weight 1e7 on a state of 1e6", 1e-7, 1e6, false}}) {
        SCOPED_TRACE(row.name);
        Params p;
        p.n = 1;
        p.lookback = 2;
        p.type1 = false;  // QR: the weight is r / dR exactly
        p.verbosity = 1;
        AndersonAcceleration aa = make(p);
        Vec x0{row.offset}, g0{row.offset + 1.0};
        aa.accelerate(g0.data(), x0.data());
        Vec x1{row.offset + 1.0}, g1{row.offset + 2.0 - row.delta};
        const Vec plain = g1;
        // The QR weight of one column, from the same rounded differences.
        const double dR = (x1[0] - g1[0]) - (x0[0] - g0[0]);
        // Near 1e8 neighbouring doubles lie about 1.5e-8 apart, so a delta of 1e-6 is stored only
        // to about one percent. An expected value built on 1 / delta would miss the 1e-9 tolerance
        // below.
        const double extrapolated = g1[0] - (g1[0] - g0[0]) * ((x1[0] - g1[0]) / dR);
        testing::internal::CaptureStdout();
        const double result = aa.accelerate(g1.data(), x1.data());
        const std::string text = testing::internal::GetCapturedStdout();
        if (row.kept) {
            EXPECT_GT(result, 0.0);
            EXPECT_NEAR(g1[0], extrapolated, 1e-9 * std::fabs(extrapolated));
            EXPECT_TRUE(aa.pending());
            EXPECT_EQ(text, "");
        } else {
            EXPECT_LT(result, 0.0);
            EXPECT_EQ(g1, plain);
            EXPECT_FALSE(aa.pending());
            EXPECT_EQ(aa.callCount(), 1);
            EXPECT_EQ(text.rfind("Error in AA QR, iter: 1, len 1, aa_norm ", 0), 0u) << text;
        }
    }
}

// The decaying bound: with scale 1 and epsilon 0 the k-th kept extrapolation
// (counting from 0) must leave a residual of at most r0 / (k + 1), r0 = 2 the
// residual of the first pair, on top of the factor test (2 rho = 4 here).
TEST(Anderson, KeptExtrapolationsMustStayBelowADecayingBound) {
    Params p;
    p.n = 1;
    p.lookback = 2;
    p.type1 = false;
    struct Row {
        double distance;
        int result, kept;
    };
    // The first bound is 2 / 1 = 2 and inclusive, as 2.0 passes. Distances of 2.5 and 4.0 would
    // pass the factor test, so their rejection comes from the decaying bound.
    for (const Row row : {Row{1.5, 0, 1}, Row{2.0, 0, 1}, Row{2.5, -1, 0}, Row{4.0, -1, 0}}) {
        SCOPED_TRACE(row.distance);
        UnitWeight w(p);
        w.aa.setDecayingBound(1.0, 0.0);
        w.step();
        ASSERT_TRUE(w.aa.pending());
        Vec candidate = w.g, current{w.g[0] + row.distance};
        EXPECT_EQ(w.aa.safeguard(current.data(), candidate.data()), row.result);
        EXPECT_EQ(w.aa.keptSteps(), row.kept);
    }
    // After one kept step the bound is r0 / 2 = 1, whatever the new pair's
    // residual allows.
    UnitWeight w(p);
    w.aa.setDecayingBound(1.0, 0.0);
    w.step();
    // A distance of 0 keeps the first step and moves the bound to 1. The later distance of 1.5
    // then fails, and the count of kept steps stays at 1 through the rejection.
    Vec candidate = w.g, current = w.g;
    ASSERT_EQ(w.aa.safeguard(current.data(), candidate.data()), 0);
    Vec x{4}, g{1};  // residual 3: the factor test alone would allow 6
    ASSERT_GT(w.aa.accelerate(g.data(), x.data()), 0.0);
    candidate = g;
    current = Vec{g[0] + 1.5};
    EXPECT_EQ(w.aa.safeguard(current.data(), candidate.data()), -1);
    EXPECT_EQ(w.aa.keptSteps(), 1);
}

TEST(Anderson, AcceleratingAgainClearsPending) {
    Params p;
    p.n = 1;
    p.lookback = 2;
    p.type1 = false;
    UnitWeight w(p);
    w.step();
    ASSERT_TRUE(w.aa.pending());
    w.aa.reset();
    Vec x{5}, g{1};
    EXPECT_EQ(w.aa.accelerate(g.data(), x.data()), 0.0);  // stores the pair only
    EXPECT_FALSE(w.aa.pending());
    // A distance of 100 would be rejected if a step were still pending, so the 0 and the unchanged
    // current show that no check took place.
    Vec current{100}, candidate{0};
    EXPECT_EQ(w.aa.safeguard(current.data(), candidate.data()), 0);
    EXPECT_EQ(current, Vec{100});
}

TEST(Anderson, SolveAndRegularisationLines) {
    Params p;
    p.n = 1;
    p.lookback = 4;
    p.type1 = false;
    p.qrAllowed = false;
    p.lambda = 0.5;
    p.verbosity = 3;
    // The fixture's first call runs before the capture starts, so the text belongs to step()
    // alone. Level 3 prints the norms and the solve line; level 2 below prints only the solve
    // line.
    UnitWeight w(p);
    testing::internal::CaptureStdout();
    w.step();
    // Gram = 4; k = 1 < 4 / 2 so the floor is 1e-12; shift = 4 * 0.5 = 2; gamma = 4 / 6.
    std::ostringstream expected;
    expected << "iter: 1, norm: M 4, r: 2, adaptive_reg: 0.5\nAA type 2, iter: 1, len 1, aa_norm " << 4.0 / 6.0
             << "\n";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected.str());

    p.qrAllowed = true;
    p.lambda = 0.0;
    p.verbosity = 2;
    UnitWeight qr(p);
    testing::internal::CaptureStdout();
    qr.step();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "AA QR, iter: 1, len 1, aa_norm 1\n");
}

TEST(Anderson, ResetRestartsTheHistory) {
    for (bool qr : {false, true}) {
        SCOPED_TRACE(qr);
        Params p;
        p.n = 6;
        p.lookback = 3;
        p.type1 = false;
        p.qrAllowed = qr;
        AndersonAcceleration aa = make(p);
        RandomPairs pairs(6, 3);
        // Five pairs give four differences, one more than the memory, so the ring has wrapped
        // before the reset. The reference then sees only new pairs, and a surviving column or QR
        // factor would show as a mismatch.
        for (int i = 0; i < 5; ++i) pairs.feed(aa);
        aa.reset();
        EXPECT_EQ(aa.callCount(), 0);
        pairs.xs.clear();
        pairs.gs.clear();
        pairs.feed(aa);  // stores only
        for (int i = 0; i < 4; ++i) {
            const Vec out = pairs.feed(aa);
            const Vec expected = referenceStep(pairs.xs, pairs.gs, 3, false, 0.0, 1.0);
            EXPECT_LT(distance(out, expected), 1e-9 * (1 + norm(expected))) << i;
        }
    }
}

// The histories and the state-sized arrays come from the buffer cache
// uncleared: blocks of their sizes left full of NaN by an earlier solve must
// not reach a step (a column or an array read before it is written would),
// with or without relaxation.
TEST(Anderson, StepsIgnoreWhatTheHistoryBuffersHeldBefore) {
    constexpr int n = 1000, lookback = 3;
    if (!util::bufferCacheActive()) GTEST_SKIP() << "no buffer cache in this build";
    struct Case {
        const char* name;
        bool qr;
        double beta;
    };
    for (const Case& c : {Case{"normal equations", false, 1.0}, Case{"QR", true, 1.0}, Case{"relaxed", false, 0.5}}) {
        SCOPED_TRACE(c.name);
        for (const std::size_t count : {std::size_t(n) * lookback, std::size_t(n)}) {
            const std::size_t bytes = sizeof(double) * count;
            std::vector<void*> blocks;
            // All eight blocks are held at once before being freed. Freeing each in turn could
            // hand out the same block again and fill just one. The engine is built only
            // afterwards, so that it can draw on them.
            for (int i = 0; i < 8; ++i) {
                auto* b = static_cast<double*>(util::allocateCachedBuffer(bytes));
                std::fill(b, b + count, std::numeric_limits<double>::quiet_NaN());
                blocks.push_back(b);
            }
            for (void* b : blocks) util::freeCachedBuffer(b, bytes);
        }
        Params p;
        p.n = n;
        p.lookback = lookback;
        p.type1 = false;
        p.qrAllowed = c.qr;
        p.beta = c.beta;
        AndersonAcceleration aa = make(p);
        RandomPairs pairs(n, 11);
        for (int i = 0; i < 7; ++i) {
            const Vec out = pairs.feed(aa);
            if (i == 0) continue;  // the first pair is only stored
            const Vec expected = referenceStep(pairs.xs, pairs.gs, lookback, false, 0.0, c.beta);
            // A NaN picked up from an old block makes the distance NaN, the comparison false and
            // the test fail.
            EXPECT_LT(distance(out, expected), 1e-9 * (1 + norm(expected))) << "step " << i;
        }
    }
}

// G(x) = D x + b with D diagonal, eigenvalues spread over [0, 0.95]: the plain
// iteration shrinks the error by 0.95 per step.
struct LinearContraction {
    // Needs n of at least 2 because of the division by n - 1. The cosine falls from 1 to -1, so d
    // runs from 0.95 at the first index down to 0 at the last.
    explicit LinearContraction(int n) : d(static_cast<size_t>(n)), b(static_cast<size_t>(n)) {
        for (int i = 0; i < n; ++i) {
            d[i] = 0.95 * (0.5 + 0.5 * std::cos(M_PI * i / (n - 1)));
            b[i] = std::sin(1.0 + i);
        }
    }
    void apply(const Vec& x, Vec& out) const {
        for (size_t i = 0; i < x.size(); ++i) out[i] = d[i] * x[i] + b[i];
    }
    Vec d, b;
};

// Iterations until ||G(x) - x|| <= tol, with or without the engine.
int iterationsToConverge(const LinearContraction& map, AndersonAcceleration* aa, double tol, int limit) {
    Vec x(map.d.size(), 0.0), g(map.d.size());
    for (int it = 1; it <= limit; ++it) {
        map.apply(x, g);
        // Comes before the convergence test because a rejection rewrites g and x, and the distance
        // must be measured on the pair that is kept. After accelerate, x = g makes the
        // extrapolated point the next candidate, and the next apply computes its image. A result
        // of limit + 1 means no convergence.
        if (aa) aa->safeguard(g.data(), x.data());
        if (distance(g, x) <= tol) return it;
        if (aa) aa->accelerate(g.data(), x.data());
        x = g;
    }
    return limit + 1;
}

TEST(Anderson, ConvergesFarFasterThanThePlainIteration) {
    const LinearContraction map(200);
    const int plain = iterationsToConverge(map, nullptr, 1e-10, 5000);
    // From x = 0 the first component's residual is sin(1) * 0.95^k after k steps. At k = 400 that
    // is still about 1e-9, above the tolerance of 1e-10.
    EXPECT_GT(plain, 400);
    struct Mode {
        const char* name;
        bool type1;
        bool qrAllowed;
        double beta;
    };
    for (Mode mode : {Mode{"type I", true, true, 1.0}, Mode{"type II normal equations", false, false, 1.0},
                      Mode{"type II QR", false, true, 1.0}, Mode{"type I relaxed", true, true, 0.8}}) {
        SCOPED_TRACE(mode.name);
        AndersonAcceleration aa(200, 10, mode.type1, 0, mode.qrAllowed,
                                AndersonAcceleration::effectiveRegularization(1e-8, mode.type1), mode.beta, 2.0, 1e10);
        const int accelerated = iterationsToConverge(map, &aa, 1e-10, 5000);
        EXPECT_LT(accelerated, plain / 3) << "plain " << plain;
    }
}

}  // namespace

}  // namespace anderson_acceleration_test
