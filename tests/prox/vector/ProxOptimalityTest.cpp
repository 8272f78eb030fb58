// Every proximal operator against a brute-force minimiser of
// t * f(u) + 1/2 ||u - v||^2 on random small inputs, in double and float.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>

#include "prox/vector/Activations.h"
#include "prox/vector/Barriers.h"
#include "prox/vector/Maximum.h"
#include "VectorFunTestUtil.h"

namespace vector_prox_optimality_test {

using namespace zq;
using namespace vectest;

namespace {

using Vec = std::vector<double>;

// One random function together with what the search needs to work on its domain. An empty
// direction or repairFloat means that no mapping or repair is required.
struct Instance {
    std::shared_ptr<ProximalFunction> f;
    Vec interior;                             // a point where f is finite (the search starts there)
    std::function<void(Vec&)> direction;      // search directions mapped onto the allowed subspace
    std::function<void(Vec&)> repairFloat;    // undoes rounding that leaves an equality-constrained set
};

// make receives v because some start points are derived from it; the weight is set by the test
// after make returns.
struct Subject {
    const char* name;
    bool unitStep;  // the prox ignores step and weight: tested at t * w = 1
    std::function<Instance(std::mt19937&, const Vec& v)> make;
};

double dot(const Vec& a, const Vec& b) {
    double s = 0;
    for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
    return s;
}

Vec normals(std::mt19937& rng, std::size_t n, double sd) {
    std::normal_distribution<double> g(0, sd);
    Vec out(n);
    for (auto& e : out) e = g(rng);
    return out;
}

double uniform(std::mt19937& rng, double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }

// a.x = level, moved from v along a.
Vec onLevel(const Vec& a, const Vec& v, double level) {
    // Solves a.(v + s a) = level for s, which needs a nonzero a. For a = (1, 2), v = (1, 1) and
    // level 8, s = (8 - 3) / 5 = 1 and x = (2, 3).
    const double q = dot(a, a);
    Vec x = v;
    const double s = (level - dot(a, v)) / q;
    for (std::size_t i = 0; i < x.size(); ++i) x[i] += s * a[i];
    return x;
}

const Subject kSubjects[] = {
    {"Maximum", false,
     [](std::mt19937&, const Vec& v) {
         return Instance{std::make_shared<Maximum>(scalars("x", static_cast<int>(v.size()))), v, {}, {}};
     }},
    {"L2Positive", false,
     [](std::mt19937&, const Vec& v) {
         // v may have negative elements, where the function is infinite, so the search starts from
         // a strictly positive point instead.
         Vec start(v.size(), 0.5);
         return Instance{std::make_shared<L2Positive>(scalars("x", static_cast<int>(v.size()))), start, {}, {}};
     }},
    {"AffineBarrier", false,
     [](std::mt19937& rng, const Vec& v) {
         const Vec a = normals(rng, v.size(), 1.0);
         const double b = normals(rng, 1, 2.0)[0];
         auto f = std::make_shared<AffineBarrier>(scalars("x", static_cast<int>(v.size())), Vec(a), b);
         // The start has a.x = b - 1, which keeps it clear of the boundary a.x = b.
         return Instance{f, onLevel(a, v, b - 1), {}, {}};
     }},
    {"HyperslabBarrier", false,
     [](std::mt19937& rng, const Vec& v) {
         const Vec a = normals(rng, v.size(), 1.0);
         // The gap of at least 0.05 keeps the slab from collapsing, so its middle, used as the
         // start, is strictly inside.
         const double lo = normals(rng, 1, 2.0)[0], hi = lo + uniform(rng, 0.05, 3.0);
         auto f = std::make_shared<HyperslabBarrier>(scalars("x", static_cast<int>(v.size())), Vec(a), lo, hi);
         return Instance{f, onLevel(a, v, 0.5 * (lo + hi)), {}, {}};
     }},
    {"L2BallBarrier", false,
     [](std::mt19937& rng, const Vec& v) {
         const Vec c = normals(rng, v.size(), 1.0);
         auto f = std::make_shared<L2BallBarrier>(scalars("x", static_cast<int>(v.size())), Vec(c),
                                                  uniform(rng, 0.05, 4.0));
         // The radius is at least 0.05, so the centre is an interior point whatever v is.
         return Instance{f, c, {}, {}};
     }},
    {"SoftmaxActi", true,
     [](std::mt19937&, const Vec& v) {
         const double n = static_cast<double>(v.size());
         // Subtracting the mean makes a direction sum to zero, so a step along it keeps the sum of
         // the point: (3, 1, 2) becomes (1, -1, 0). n is captured by value because the function is
         // used after make has returned.
         auto zeroSum = [n](Vec& d) {
             double m = 0;
             for (double e : d) m += e;
             for (double& e : d) e -= m / n;
         };
         // The domain has elements in [-1, 0] with the sum of x_i + 1 equal to 1. The excess is
         // spread evenly and the result clamped: (-0.4, -0.5) sums to 1.1 and becomes (-0.45,
         // -0.55).
         auto unitSum = [n](Vec& x) {
             double s = 0;
             for (double e : x) s += e + 1;
             for (double& e : x) e = std::min(0.0, std::max(-1.0, e - (s - 1) / n));
         };
         // The start gives every x_i + 1 the same share 1 / n, which meets the sum constraint.
         return Instance{std::make_shared<SoftmaxActi>(scalars("x", static_cast<int>(v.size()))),
                         Vec(v.size(), 1 / n - 1), zeroSum, unitSum};
     }},
    {"Squashing", true,
     [](std::mt19937& rng, const Vec& v) {
         // Up to the default bound, where the value stops being convex.
         const double b = uniform(rng, 0.5, Squashing::kDefaultBound);
         return Instance{std::make_shared<Squashing>(scalars("x", static_cast<int>(v.size())), b),
                         Vec(v.size(), 0.0), {}, {}};
     }},
};

}  // namespace

TEST(ProxOptimality, EveryProxMinimisesItsObjective) {
    // One generator runs through all subjects in turn, so adding or reordering entries of the
    // table changes the random instances of the later ones.
    std::mt19937 rng(2024);
    for (const auto& subject : kSubjects) {
        for (int trial = 0; trial < 40; ++trial) {
            const std::size_t n = 1 + trial % 3;
            const Vec v = normals(rng, n, 2.0);
            Instance inst = subject.make(rng, v);
            double w = 1, t = 1;
            if (!subject.unitStep) {
                w = uniform(rng, 0.2, 2.0);
                // Every seventh trial uses a zero step, where the prox reduces to a projection
                // onto the domain, or to the identity if there is no constraint.
                t = trial % 7 == 0 ? 0.0 : uniform(rng, 0.0, 2.0);
            }
            // The weight must be set before the value function is used: the value already contains
            // it, and the objective multiplies only by t.
            inst.f->weight = w;
            SCOPED_TRACE(::testing::Message() << subject.name << " trial " << trial << " n " << n << " t*w "
                                              << t * w << " f " << toString(*inst.f));
            const auto value = inst.f->getDVecFun();
            // t * f(u), with 0 * f = 0 where f is finite.
            auto objective = [&](const Vec& u) {
                const double fu = value(u.data());
                // NaN is mapped to infinity because comparisons with NaN are false and could
                // mislead the search.
                if (std::isnan(fu) || fu == kInf) return kInf;
                double d = 0;
                for (std::size_t i = 0; i < n; ++i) d += (u[i] - v[i]) * (u[i] - v[i]);
                return (t == 0 ? 0.0 : t * fu) + 0.5 * d;
            };
            ASSERT_LT(objective(inst.interior), kInf);
            const Vec best = bruteMinimise(objective, inst.interior, 1.0, 17u + trial, inst.direction);
            const double fBest = objective(best);
            for (bool single : {false, true}) {
                Vec p = single ? proxS(*inst.f, t, v) : proxD(*inst.f, t, v);
                if (single && inst.repairFloat) inst.repairFloat(p);
                // With t * w = 0 a barrier's prox is the projection onto the
                // closed domain, and float rounding may land on its boundary:
                // evaluate a hair towards the interior.
                const double pull = single ? 1e-6 : (t == 0 ? 1e-9 : 0.0);
                // Moves p along the segment towards the interior point, which stays inside a
                // convex domain; with pull = 0 the point is left as it is.
                for (std::size_t i = 0; i < n; ++i) p[i] += pull * (inst.interior[i] - p[i]);
                const double fp = objective(p);
                // The check is one-sided: the prox may beat the search but must not be worse by
                // more than tol. For fBest = 4 that allows 5e-8 in double and 1e-4 in float.
                // Objectives are compared rather than points, because near the minimum distant
                // points can have almost equal objectives.
                const double tol = (single ? 2e-5 : 1e-8) * (1 + std::fabs(fBest));
                EXPECT_LE(fp, fBest + tol) << (single ? "float" : "double") << " prox " << p[0]
                                           << (n > 1 ? ", ..." : "") << " brute " << best[0];
            }
        }
    }
}

}  // namespace vector_prox_optimality_test
