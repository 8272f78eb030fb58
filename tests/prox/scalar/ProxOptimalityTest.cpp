// Every proximal operator against a brute-force minimiser of
// t * f(u) + (u - v)^2 / 2 on random inputs, in all four forms.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "prox/ProxTestUtil.h"
#include "prox/scalar/Kullback.h"
#include "prox/scalar/PenaltyCatalog.h"
#include "prox/scalar/ScalarTestUtil.h"

namespace scalar_prox_optimality_test {

namespace {

using namespace scalartest;
using proxtest::col;
using proxtest::columnVar;

// Mixes magnitudes within one call. Of 40 draws, indices 0, 7, 14, 21, 28 and 35 are tiny and 11,
// 22 and 33 come from the wide range. The appended constants land on break points such as 0 and 1,
// which random draws would practically miss, so the result has n + 6 entries.
std::vector<double> randomInputs(std::mt19937& rng, int n) {
    std::uniform_real_distribution<double> u(-10.0, 10.0), small(-1e-3, 1e-3), big(-500.0, 500.0);
    std::vector<double> v;
    for (int i = 0; i < n; ++i) v.push_back(i % 7 == 0 ? small(rng) : (i % 11 == 0 ? big(rng) : u(rng)));
    for (double e : {0.0, 1.0, -1.0, 2.0, 1.5, -0.25}) v.push_back(e);
    return v;
}

TEST(ScalarPenaltyOptimality, EveryProxMinimisesItsObjective) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> stepDist(0.05, 5.0), weightDist(0.3, 2.0);
    for (const Penalty& p : penaltyCatalog()) {
        for (int round = 0; round < 3; ++round) {
            const std::vector<double> v = randomInputs(rng, 40);
            const int n = static_cast<int>(v.size());
            const double w = weightDist(rng), lambda = stepDist(rng);
            std::vector<double> steps(v.size());
            for (double& s : steps) s = stepDist(rng);
            // A zero step between nonzero ones: the per-element forms must return this element
            // unchanged, or lifted to 0 for a nonnegative domain, while its neighbours still move.
            steps[1] = 0.0;
            auto f = p.make(w, columnVar("x", n));
            for (Form form : kAllForms) {
                SCOPED_TRACE(p.label + ", " + formName(form));
                const bool perElement = form == Form::MLamDouble || form == Form::MLamFloat;
                const std::vector<double> out = applyProx(*f, form, lambda, v, steps);
                for (int i = 0; i < n; ++i) {
                    const double t = (perElement ? steps[i] : lambda) * w;
                    auto phi = [&](double u) { return t * p.h(u) + 0.5 * (u - v[i]) * (u - v[i]); };
                    // The interval must contain the minimiser. Penalties that have a minimum have
                    // one within [-1, 1] and pull v towards it; NegativeRoot has none and pushes v
                    // upwards, for p = 1 by exactly t.
                    const double reach = std::fabs(v[i]) + 2.0 + t;
                    const double best = argminConvex(phi, p.nonnegativeDomain ? 0.0 : -reach, reach);
                    // A minimiser found from objective values is vague by roughly the square root
                    // of the machine precision, because the objective is flat there. Hence 1e-6 on
                    // the position and a tighter 1e-10 on the objective below.
                    const double tol = isFloat(form) ? 2e-5 * (1.0 + std::fabs(v[i]) + t) : 1e-6 * (1.0 + std::fabs(v[i]));
                    EXPECT_NEAR(out[i], best, tol) << "v = " << v[i] << ", t = " << t;
                    if (!isFloat(form)) {
                        // One-sided, because the operator may land on a slightly better point than
                        // the search.
                        EXPECT_LE(phi(out[i]), phi(best) + 1e-10 * (1.0 + std::fabs(phi(best))))
                            << "v = " << v[i] << ", t = " << t;
                    }
                }
            }
        }
    }
}

// The zero tests run in this order so that (0, 0) gives 0, by the convention 0 log 0 = 0, while a
// positive x with y = 0 gives infinity.
double klTerm(double x, double y) {
    if (x < 0 || y < 0) return HUGE_VAL;
    if (x == 0) return 0.0;
    if (y == 0) return HUGE_VAL;
    return x * std::log(x / y);
}

using PairOps = std::function<std::vector<double>(Form, double, const std::vector<double>&, const std::vector<double>&)>;

// v holds the n first components followed by the n second ones, so pair i is (v[i], v[i + n]). The
// output has the same layout and is compared, pair by pair, with a two-dimensional search.
void checkPairProx(const char* label, const std::function<double(double, double)>& pen, const PairOps& apply) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> val(-3.0, 5.0), stepDist(0.05, 4.0);
    const int n = 25;
    std::vector<double> v(2 * n);
    for (double& e : v) e = val(rng);
    v[0] = 1.0, v[n] = 1.0;      // the worked example
    v[1] = 3.0, v[n + 1] = 0.1;
    v[2] = -2.0, v[n + 2] = -2.0;  // inactive
    v[3] = 0.0, v[n + 3] = 2.0;
    std::vector<double> steps(2 * n, 0.0);
    // One step serves a whole pair and sits in the first half. The second half stays 0, so an
    // operator that read steps[i + n] for the second component would fail to move it.
    for (int i = 0; i < n; ++i) steps[i] = stepDist(rng);
    const double lambda = stepDist(rng);
    for (Form form : kAllForms) {
        SCOPED_TRACE(std::string(label) + ", " + formName(form));
        const bool perElement = form == Form::MLamDouble || form == Form::MLamFloat;
        const std::vector<double> out = apply(form, lambda, v, steps);
        for (int i = 0; i < n; ++i) {
            const double a = v[i], b = v[i + n];
            const double t = perElement ? steps[i] : lambda;
            auto phi = [&](double x, double y) {
                return t * pen(x, y) + 0.5 * ((x - a) * (x - a) + (y - b) * (y - b));
            };
            // Both penalties are infinite for a negative component, so the search box starts at 0
            // on both axes. The pair (-2, -2) therefore ends at the origin.
            const double reach = std::fabs(a) + std::fabs(b) + 2.0 * t + 2.0;
            const auto best = argminConvex2(phi, 0.0, reach, 0.0, reach);
            const double tol = isFloat(form) ? 1e-4 : 1e-5;
            EXPECT_NEAR(out[i], best.first, tol) << "pair (" << a << ", " << b << "), t = " << t;
            EXPECT_NEAR(out[i + n], best.second, tol) << "pair (" << a << ", " << b << "), t = " << t;
            if (!isFloat(form)) {
                EXPECT_LE(phi(out[i], out[i + n]), phi(best.first, best.second) + 1e-9)
                    << "pair (" << a << ", " << b << "), t = " << t;
            }
        }
    }
}

TEST(KullbackOptimality, EveryPairMinimisesItsObjective) {
    auto f = std::make_shared<zq::Kullback>(columnVar("x", 25), columnVar("y", 25), 1.0);
    checkPairProx("Kullback", klTerm, [&](Form form, double lambda, const std::vector<double>& v,
                                         const std::vector<double>& steps) {
        return applyProx(*f, form, lambda, v, steps);
    });
}

TEST(AbsDiffOptimality, EveryPairMinimisesItsObjective) {
    auto pen = [](double x, double y) { return x < 0 || y < 0 ? HUGE_VAL : std::fabs(x - y); };
    checkPairProx("abs difference", pen, [](Form form, double lambda, const std::vector<double>& v,
                                            const std::vector<double>& steps) {
        // n counts pairs, not array entries. The double forms work in place on x and return it at
        // once; the float forms leave their result in s, which is widened after the switch.
        const int n = static_cast<int>(v.size() / 2);
        std::vector<double> x = v;
        std::vector<float> s(v.begin(), v.end()), l(steps.begin(), steps.end());
        switch (form) {
        case Form::Double: zq::getAbsDiffProx<double>(1.0, n)(lambda, x.data()); return x;
        case Form::MLamDouble: zq::getMLamAbsDiffProx<double>(1.0, n)(steps.data(), x.data()); return x;
        case Form::Float: zq::getAbsDiffProx<float>(1.0, n)(static_cast<float>(lambda), s.data()); break;
        default: zq::getMLamAbsDiffProx<float>(1.0, n)(l.data(), s.data()); break;
        }
        return std::vector<double>(s.begin(), s.end());
    });
}

// One function object called from several threads at once on their own
// arrays gives what serial calls give.
TEST(ScalarPenaltyConcurrency, SharedFunctionObjectsOnDistinctArrays) {
    std::vector<std::shared_ptr<zq::BatchScalarProxFun>> fs;
    for (const Penalty& p : penaltyCatalog()) {
        auto f = p.make(1.3, columnVar("x", 64));
        std::vector<double> c(64);
        // Coefficients run from 0.5 to 1.13, so no two elements share one and a mix-up between
        // elements can show.
        for (int i = 0; i < 64; ++i) c[i] = 0.5 + 0.01 * i;
        f->scaleCoef(col(c));
        fs.push_back(f);
    }
    // 32 pairs fill the same 64-entry arrays that the one-variable penalties use, with one
    // coefficient per pair.
    auto k = std::make_shared<zq::Kullback>(columnVar("x", 32), columnVar("y", 32), 1.0);
    k->scaleCoef(col(std::vector<double>(32, 1.5)));
    fs.push_back(k);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-5.0, 5.0);
    for (const auto& f : fs) {
        SCOPED_TRACE(f->name());
        const zq::DVecProxFun prox = f->getDVecProxFun();
        const zq::SMLamVecProxFun mlam = f->getSMLamVecProxFun();
        constexpr int kThreads = 4;
        std::vector<std::vector<double>> in(kThreads, std::vector<double>(64));
        for (auto& a : in)
            for (double& e : a) e = u(rng);
        std::vector<std::vector<double>> serial = in, parallel = in;
        std::vector<std::vector<float>> serialS(kThreads), parallelS(kThreads);
        const std::vector<float> steps(64, 0.75f);
        for (int t = 0; t < kThreads; ++t) {
            prox(0.9, serial[t].data());
            serialS[t].assign(in[t].begin(), in[t].end());
            mlam(steps.data(), serialS[t].data());
            parallelS[t].assign(in[t].begin(), in[t].end());
        }
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // Each thread writes to its own slot of vectors sized beforehand, so what the threads
            // share is the two function objects and input they only read. t is captured by value
            // because the loop changes it. The repeats make overlapping calls likelier; the first
            // round is the one compared.
            threads.emplace_back([&, t] {
                for (int r = 0; r < 20; ++r) {
                    std::vector<double> x = in[t];
                    prox(0.9, x.data());
                    if (r == 0) parallel[t] = x;
                    std::vector<float> s(in[t].begin(), in[t].end());
                    mlam(steps.data(), s.data());
                    if (r == 0) parallelS[t] = s;
                }
            });
        }
        for (auto& th : threads) th.join();
        // The same code on the same input must give the same numbers, so no tolerance is used. The
        // comparison has to wait for the joins.
        EXPECT_EQ(parallel, serial);
        EXPECT_EQ(parallelS, serialS);
    }
}

}  // namespace

}  // namespace scalar_prox_optimality_test
