/*
 * Tests the value, the prox and the text of Maximum and L2Positive in double and float. Most prox
 * tests go through one helper that runs both precisions on a case and compares each element with a
 * result worked out by hand. Edge cases cover ties, zero steps, NaN elements, infeasible points
 * and empty variables. The last test calls stored prox operators from several threads at once and
 * expects exactly the results of serial calls.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <thread>

#include "prox/vector/Maximum.h"
#include "VectorFunTestUtil.h"

namespace maximum_test {

using namespace zq;
using namespace vectest;

namespace {

struct ProxCase {
    const char* what;
    double weight, step;
    std::vector<double> v, expect;
};

// Only the step, the input and the expected result are taken from the case. The caller must set
// f.weight itself, since c.weight is not applied here.
void checkProx(const ProximalFunction& f, const ProxCase& c, double tolD, double tolS) {
    const auto d = proxD(f, c.step, c.v);
    const auto s = proxS(f, c.step, c.v);
    ASSERT_EQ(d.size(), c.expect.size());
    for (std::size_t i = 0; i < d.size(); ++i) {
        EXPECT_NEAR(d[i], c.expect[i], tolD) << "double, element " << i;
        EXPECT_NEAR(s[i], c.expect[i], tolS) << "float, element " << i;
    }
}

}  // namespace

TEST(Maximum, ProxExamples) {
    // Elements above a common level are lowered to it, and the level is chosen so that the amounts
    // removed add up to tau = step * weight. For tau = 10 and {3, 1, 2} all three end at (6 - 10)
    // / 3 = -4/3.
    const ProxCase cases[] = {
        {"only the top element is clipped", 1, 1, {3, 1, 2}, {2, 1, 2}},
        {"two tied tops share the step", 1, 1, {3, 3}, {2.5, 2.5}},
        {"tau = t * w: weight 2, step 0.5", 2, 0.5, {3, 1, 2}, {2, 1, 2}},
        {"tau = 0 is the identity", 1, 0, {3, 1, 2}, {3, 1, 2}},
        {"tau = 0 with ties", 1, 0, {3, 3, -1}, {3, 3, -1}},
        {"a large tau levels everything", 1, 10, {3, 1, 2}, {-4.0 / 3, -4.0 / 3, -4.0 / 3}},
        {"one element moves by tau", 1, 0.75, {5}, {4.25}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Maximum f(scalars("x", static_cast<int>(c.v.size())));
        f.weight = c.weight;
        checkProx(f, c, 1e-15, 1e-6);
    }
}

TEST(Maximum, ValueAndNaN) {
    Maximum f(scalars("x", 3));
    f.weight = 2;
    EXPECT_EQ(valueD(f, {3, 1, 2}), 6);
    EXPECT_EQ(valueS(f, {3, 1, 2}), 6);
    EXPECT_EQ(valueD(f, {-1e31, -2e31, -3e31}), 2 * -1e30);  // the start value bounds it from below
    // The NaN stands between ordinary numbers because a maximum built on comparisons alone would
    // pass over it.
    EXPECT_TRUE(std::isnan(valueD(f, {1, NAN, 2})));
    EXPECT_TRUE(std::isnan(valueS(f, {1, NAN, 2})));
    // A NaN element stays NaN in the prox and takes no part in the level.
    auto p = proxD(f, 0.5, {3, NAN, 1});
    // Here tau = 0.5 * 2 = 1, so the top element goes from 3 to 2, still above the 1 that stays
    // unchanged.
    EXPECT_EQ(p[0], 2);
    EXPECT_TRUE(std::isnan(p[1]));
    EXPECT_EQ(p[2], 1);

    Maximum empty(std::vector<Var>{});
    empty.weight = 3;
    EXPECT_EQ(empty.getDVecFun()(nullptr), 3 * -1e30);
    EXPECT_FLOAT_EQ(empty.getSVecFun()(nullptr), 3 * -1e30f);
    empty.getDVecProxFun()(1.0, nullptr);  // nothing to do, nothing read
}

TEST(L2Positive, ExamplesInBothPrecisions) {
    L2Positive f(scalars("x", 3));
    // After clipping, {0, 3, 4} has norm 5, and the shrink factor is 1 - tau / (norm + 1e-8) with
    // tau = 1. That is 0.8 up to about 4e-10, so the second element comes out near 2.4.
    const double factor = 1 - 1 / (5 + 1e-8);
    checkProx(f, {"clip then shrink", 1, 1, {-1, 3, 4}, {0, 3 * factor, 4 * factor}}, 1e-15, 1e-6);
    EXPECT_NEAR(proxD(f, 1, {-1, 3, 4})[1], 2.4, 1e-8);
    // With tau = 6 above the clipped norm of 5 the factor would be negative; the result must be
    // exactly zero instead, hence the zero tolerances.
    checkProx(f, {"shrunk to zero", 1, 6, {-1, 3, 4}, {0, 0, 0}}, 0, 0);
    checkProx(f, {"tau = 0 projects on the orthant", 1, 0, {-1, 3, 4}, {0, 3, 4}}, 0, 0);

    f.weight = 2;
    EXPECT_NEAR(valueD(f, {0, 3, 4}), 10, 1e-15);
    EXPECT_NEAR(valueS(f, {0, 3, 4}), 10, 1e-5);
    // Infeasibility must not be scaled by the weight: infinity times 0 would be NaN, and times -1
    // it would be minus infinity.
    for (double w : {2.0, 0.0, -1.0}) {
        L2Positive g(scalars("y", 2));
        g.weight = w;
        EXPECT_EQ(valueD(g, {1, -0.5}), kInf) << w;
        EXPECT_EQ(valueS(g, {1, -0.5}), kInf) << w;
    }
    // NaN takes precedence over infeasibility: the -1 alone would give infinity.
    EXPECT_TRUE(std::isnan(valueD(f, {-1, NAN, 4})));
    EXPECT_TRUE(std::isnan(valueS(f, {1, NAN, 4})));
    L2Positive empty(std::vector<Var>{});
    EXPECT_EQ(empty.getDVecFun()(nullptr), 0);
}

TEST(Maximum, TextForms) {
    auto x = scalars("x", 2);
    Maximum m(x);
    L2Positive p(x);
    const std::string a = toString(x[0]), b = toString(x[1]);
    EXPECT_EQ(toString(m), "max( " + a + ", " + b + " );");
    EXPECT_EQ(toString(p), "norm([" + a + ", " + b + "], 2);");
    m.weight = 2;
    EXPECT_EQ(toString(m), "2*max( " + a + ", " + b + " );");
}

// The prox keeps its sorted copy per thread: concurrent calls on different
// arrays (of different sizes, so the buffers grow while others run) give the
// serial results.
TEST(Maximum, ConcurrentProxCallsAreIndependent) {
    const int sizes[] = {50, 3000, 700, 6000};
    std::vector<std::vector<double>> inputs, expect;
    std::vector<DVecProxFun> proxes;
    std::mt19937 rng(9);
    std::normal_distribution<double> g(0, 1);
    for (int n : sizes) {
        std::vector<double> v(n);
        for (auto& e : v) e = g(rng);
        Maximum f(scalars("x", n));
        // The operator is called in the threads after f has gone out of scope, so the test needs
        // it to work without the object.
        proxes.push_back(f.getDVecProxFun());
        inputs.push_back(v);
        expect.push_back(proxD(f, 3.0, v));
    }
    std::vector<std::vector<double>> got(4);
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k) {
        // k is captured by value because the loop goes on changing it. Each thread writes only
        // got[k] for its own k, so no lock is needed.
        threads.emplace_back([&, k] {
            for (int rep = 0; rep < 20; ++rep) {
                got[k] = inputs[k];
                proxes[k](3.0, got[k].data());
                // Stopping at the first mismatch keeps the wrong result in got[k], where the check
                // after the joins reports it; another repetition could overwrite it with a correct
                // one.
                if (got[k] != expect[k]) return;
            }
        });
    }
    for (auto& t : threads) t.join();
    for (int k = 0; k < 4; ++k) EXPECT_EQ(got[k], expect[k]) << sizes[k];
}

}  // namespace maximum_test
