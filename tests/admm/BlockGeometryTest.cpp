// The support functions and recession functions the certificate tests read
// from each block's term, against their closed forms; a term the tests do not
// know is taken for the whole space growing faster than linearly.
#include "admm/BlockGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "linear/Linear.h"
#include "matrix/DenseMat.h"
#include "prox/BasicPFun.h"
#include "prox/QuadPFun.h"
#include "prox/scalar/NormBalls.h"
#include "prox/scalar/SecondOrderCone.h"
#include "prox/vector/HyperPlaneIndicator.h"
#include "prox/vector/VarBoundIndicator.h"

namespace zq {
namespace block_geometry_test {
namespace {

// Checks two answers that makeBlockGeometry gives about a term's domain and growth: how far the
// domain reaches along a vector, and how fast the term grows along a direction. Each table case
// holds a factory for a term and the values worked out by hand. The loop in the test builds the
// term, wraps it and compares both answers with those values. Infinity is an ordinary expected
// value here, meaning an unbounded domain or a direction the term forbids.
constexpr double kInf = std::numeric_limits<double>::infinity();
using Vec = std::vector<double>;

ValuePtr num(double v) { return std::make_shared<ScalarValue>(v); }

// Builds w * c * g(a x - b) over n elements, g being the function that kind names. The shift is
// subtracted: a = -2, b = 4 under the >= 0 indicator gives -2 x - 4 >= 0, so x <= -2.
std::shared_ptr<BasicPFun> basic(int kind, int n, double a, double b, double c, double w) {
    auto f = std::make_shared<BasicPFun>(kind, num(a), num(b), Var(Memory("x", n)));
    f->setCoef(c);
    f->weight = w;
    return f;
}

// Bounds lo <= p + 2 q <= hi over two separate one-element variables, so vectors passed to the
// block hold p first, then q. A bound of 1e30 counts as no bound, which turns the slab into a
// half-space.
std::shared_ptr<ProximalFunction> slab(double lo, double hi) {
    std::vector<HyperPlaneIndicator::Term> terms{{1.0, Var(Memory("p", 1))}, {2.0, Var(Memory("q", 1))}};
    return std::make_shared<HyperPlaneIndicator>(Linear(num(lo)), terms, Linear(num(hi)));
}

// The expected value is the supremum of v'x over the term's domain; the term's own values play no
// part. For [0, 1] and [2, inf), v = (1, -1) gives 1 * 1 - 1 * 2 = -1.
struct Probe {
    Vec v;
    double support;  // with tolerance 1e-6 on every entry
};
// The expected value is the term's growth rate far along d: 0 if an indicator's set continues that
// way, infinite if d leaves the set or growth is faster than linear.
struct Ray {
    Vec d;
    double recession;  // with tolerance 1e-6
};
// n counts the elements of all the term's variables together, so the cone with two x and one t has
// 3.
struct Case {
    const char* name;
    std::function<std::shared_ptr<ProximalFunction>()> make;
    int n;
    std::vector<Probe> probes;
    std::vector<Ray> rays;
    bool known = true;
};

TEST(BlockGeometry, SupportAndRecessionOfEachTermClass) {
    // Entries of 1e-7 lie under the 1e-6 tolerance and must count as zero, even where an entry of
    // 1 gives infinity. The balls of radius 2 use the dual norm: (3, -4) gives 2 * 4 = 8 for l1
    // and 2 * (3 + 4) = 14 for l-infinity.
    const std::vector<Case> cases = {
        {"bounds [0, 1], [2, inf), free",
         [] {
             return std::make_shared<VarBoundIndicator>(Var(Memory("x", 3)), Vec{0, 2, -1e30}, Vec{1, 1e30, 1e30});
         },
         3,
         {{{1, -1, 0}, -1}, {{0, 1, 0}, kInf}, {{0, 1e-7, 0}, 0}, {{0, 0, -1}, kInf}},
         {{{0, 1, 0.5}, 0}, {{1, 0, 0}, kInf}, {{0, -1, 0}, kInf}, {{1e-7, 1, 0}, 0}}},
        {"identity 0.5 * 3 * (2 x - 1)",
         [] { return basic(PFUN_IDENTITY, 2, 2, 1, 3, 0.5); },
         2,
         {{{0, 0}, 0}, {{1, 0}, kInf}},
         {{{1, -0.5}, 1.5}}},
        {"indicator of -2 x - 4 >= 0, that is x <= -2",
         [] { return basic(PFUN_IND_GE0, 1, -2, 4, 1, 1); },
         1,
         {{{1}, -2}, {{-1}, kInf}},
         {{{-1}, 0}, {{1}, kInf}}},
        {"box01 of x - 1: x in [1, 2]",
         [] { return basic(PFUN_IND_BOX01, 1, 1, 1, 1, 1); },
         1,
         {{{1}, 2}, {{-1}, -1}},
         {{{1}, kInf}, {{-1}, kInf}}},
        {"identity -2 x: any sign",
         [] { return basic(PFUN_IDENTITY, 1, 1, 0, -2, 1); },
         1,
         {{{1}, kInf}},
         {{{1}, -2}, {{-1}, 2}}},
        {"-|x|: not convex, the cautious answers",
         [] { return basic(PFUN_ABS, 1, 1, 0, -1, 1); },
         1,
         {{{1e-7}, 0}, {{1}, kInf}},
         {{{1}, kInf}, {{1e-7}, 0}}},
        {"2 |x|", [] { return basic(PFUN_ABS, 1, 1, 0, 2, 1); }, 1, {{{1}, kInf}}, {{{1}, 2}, {{-1}, 2}}},
        {"square", [] { return basic(PFUN_SQUARE, 1, 1, 0, 1, 1); }, 1, {{{0}, 0}}, {{{1}, kInf}, {{1e-7}, 0}}},
        {"-log x", [] { return basic(PFUN_NEG_LOG, 1, 1, 0, 1, 1); }, 1, {{{-1}, 0}, {{1}, kInf}}, {{{1}, 0}, {{-1}, kInf}}},
        {"quadratic 1/2 (x1 - x2)^2 - x1 - x2",
         [] {
             // Q maps (1, 1) to zero, so only the linear part grows there, at rate -2; along (1,
             // 0) the curvature is 1 and the rate is infinite.
             auto Q = brask::makeDenseMat(2, 2, Vec{1, -1, -1, 1});
             auto c = brask::makeDenseMat(1, 2, Vec{-1, -1});
             return std::make_shared<QuadPFun>(Q, c, std::vector<Var>{Var(Memory("x", 2))}, 1.0);
         },
         2,
         {{{0, 0}, 0}, {{1, 1}, kInf}},
         {{{1, 1}, -2}, {{1, 0}, kInf}}},
        {"slab 1 <= p + 2 q <= 3",
         [] { return slab(1, 3); },
         2,
         {{{1, 2}, 3}, {{-1, -2}, -1}, {{1, 0}, kInf}, {{0, 0}, 0}},
         {{{1, -0.5}, 0}, {{1, 0}, kInf}, {{-1, 0}, kInf}}},
        {"half-space p + 2 q >= 1",
         [] { return slab(1, 1e30); },
         2,
         {{{1, 2}, kInf}, {{-1, -2}, -1}},
         {{{1, 0}, 0}, {{-1, 0}, kInf}}},
        {"cone |x| <= t",
         [] { return std::make_shared<SOC>(Var(Memory("x", 2)), Var(Memory("t", 1)), 1.0); },
         3,
         {{{0.3, 0.4, -1}, 0}, {{0.6, 0.8, -0.5}, kInf}},
         {{{0.6, 0.8, 1}, 0}, {{1, 0, 0.5}, kInf}}},
        {"Euclidean ball of radius 2",
         [] { return std::make_shared<L2Ball>(Var(Memory("x", 2)), 2.0); },
         2,
         {{{3, 4}, 10}, {{0, 0}, 0}},
         {{{1, 0}, kInf}, {{0, 0}, 0}}},
        {"l1 ball of radius 2",
         [] { return std::make_shared<L1Ball>(Var(Memory("x", 2)), 2.0); },
         2,
         {{{3, -4}, 8}},
         {{{0, 1}, kInf}}},
        {"l-infinity ball of radius 2",
         [] { return std::make_shared<LinfBall>(Var(Memory("x", 2)), 2.0); },
         2,
         {{{3, -4}, 14}},
         {{{0, 1}, kInf}}},
        {"entropy: not one the tests know",
         [] { return basic(PFUN_NEG_ENTR, 1, 1, 0, 1, 1); },
         1,
         {{{1e-7}, 0}, {{1}, kInf}, {{-1}, kInf}},
         {{{1}, kInf}, {{1e-7}, 0}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto f = c.make();
        // Stops the test on a mismatch, since the vectors below are sized for c.n elements.
        ASSERT_EQ(f->numElements(), c.n);
        const auto g = makeBlockGeometry(f, c.n);
        EXPECT_EQ(g->known(), c.known);
        const Vec tol(static_cast<size_t>(c.n), 1e-6);
        for (const Probe& p : c.probes) {
            zq::Forgiven forgiven;
            const double s = g->support(p.v.data(), tol.data(), forgiven);
            // The difference of two infinities is NaN, so infinite expectations are compared by
            // equality.
            if (std::isinf(p.support)) {
                EXPECT_EQ(s, kInf) << p.v[0];
            } else {
                EXPECT_NEAR(s, p.support, 1e-12) << p.v[0];
            }
            EXPECT_LE(forgiven.share, 1.0);
        }
        for (const Ray& r : c.rays) {
            double magnitude = 0;
            zq::Forgiven forgiven;
            const double v = g->recession(r.d.data(), 1e-6, magnitude, forgiven);
            if (std::isinf(r.recession)) {
                EXPECT_EQ(v, kInf) << r.d[0];
            } else {
                EXPECT_NEAR(v, r.recession, 1e-12) << r.d[0];
                EXPECT_GE(magnitude, std::fabs(v));
            }
        }
    }
    // A block whose element count does not match its term is not trusted.
    const auto mismatched = makeBlockGeometry(basic(PFUN_IDENTITY, 2, 1, 0, 1, 1), 3);
    // The table shows a two-element identity term is known, so only the claimed count of 3 can
    // change the answer.
    EXPECT_FALSE(mismatched->known());
}

}  // namespace
}  // namespace block_geometry_test
}  // namespace zq
