// The hyperplane (slab) indicator: projections, value tolerance, canonical
// terms, text form and construction checks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "expr/Value.h"
#include "linear/Linear.h"
#include "prox/vector/HyperPlaneIndicator.h"
#include "util/MyException.h"
#include "VectorFunTestUtil.h"

namespace zq {
namespace hyper_plane_indicator_test {
namespace {

using vectest::proxD;
using vectest::proxS;
using vectest::valueD;
using vectest::valueS;

constexpr double kInf = std::numeric_limits<double>::infinity();

// A Linear with nothing but its constant set, used for scalar bounds and right-hand sides.
Linear constant(double v) {
    Linear f;
    f.constant = v;
    return f;
}

// Two variables of n elements with coefficients a and b, bounds [lo, hi].
HyperPlaneIndicator slab(double a, double b, double lo, double hi, int n = 1) {
    // The operators take the elements of x first and then those of y, in one array of 2n numbers.
    const Var x(Memory("x", n)), y(Memory("y", n));
    std::vector<HyperPlaneIndicator::Term> terms{{a, x}, {b, y}};
    return HyperPlaneIndicator(constant(lo), terms, constant(hi));
}

TEST(HyperPlaneIndicator, Projections) {
    struct Case {
        const char* name;
        double a, b, lo, hi;
        std::vector<double> x, expected;
    };
    // A violated row moves along its coefficients: x += a * (bound - a.x) / ||a||^2. For
    // coefficients (1, -2) and x = (1, 1), a.x = -1 and the shift is 1/5, giving (1.2, 0.6).
    // Bounds of -1e30 and 1e30 stand for a missing side. Coefficients of 5e-5 have squares summing
    // to 5e-9, too small to divide by, so that row is left as it is.
    const std::vector<Case> cases = {
        {"equality", 1, 1, 3, 3, {0, 0}, {1.5, 1.5}},
        {"above the slab", 1, 1, 0, 1, {2, 2}, {0.5, 0.5}},
        {"inside the slab", 1, 1, 0, 1, {0.2, 0.3}, {0.2, 0.3}},
        {"no lower side, below", 1, 1, -1e30, 1, {-5, -5}, {-5, -5}},
        {"no lower side, above", 1, 1, -1e30, 1, {1, 1}, {0.5, 0.5}},
        {"no upper side, below", 1, 1, 0, 1e30, {-1, -3}, {1, -1}},
        {"bounds within 1e-8 act as equality", 1, 1, 1, 1 + 5e-9, {1, 1}, {0.5, 0.5}},
        {"coefficients square-summing below 1e-8", 5e-5, 5e-5, 3, 3, {0, 0}, {0, 0}},
        {"weighted coefficients", 1, -2, 0, 0, {1, 1}, {1.2, 0.6}},
    };
    for (const auto& c : cases) {
        const auto h = slab(c.a, c.b, c.lo, c.hi);
        // The step 0.7 has no influence, as the prox of an indicator is a projection for any
        // positive step.
        const auto d = proxD(h, 0.7, c.x);
        const auto s = proxS(h, 0.7f, c.x);
        for (std::size_t i = 0; i < c.x.size(); ++i) {
            EXPECT_NEAR(d[i], c.expected[i], 1e-12) << c.name << " " << i;
            EXPECT_NEAR(s[i], c.expected[i], 1e-6) << c.name << " " << i;
        }
        // A projected point is feasible (unless the row is never changed).
        if (c.a * c.a + c.b * c.b > 1e-8) {
            // The projection may miss the bound by rounding, which the tolerance of the value has
            // to absorb for this to be exactly 0.
            EXPECT_EQ(valueD(h, d), 0.0) << c.name;
        }
    }
}

TEST(HyperPlaneIndicator, ValueToleranceAndRows) {
    const auto h = slab(1, 1, 0, 1);
    // An excess of 5e-9 still counts as feasible and 2e-8 does not.
    EXPECT_EQ(valueD(h, {0.5, 0.5 + 5e-9}), 0.0);
    EXPECT_EQ(valueD(h, {0.5, 0.5 + 2e-8}), kInf);
    EXPECT_EQ(valueD(h, {-1e-9, 0}), 0.0);
    EXPECT_EQ(valueS(h, {2, 2}), std::numeric_limits<float>::infinity());

    // Rows are independent: element i of each variable.
    const auto h3 = slab(1, -1, 0, 0, 3);
    EXPECT_EQ(h3.rows, 3);
    // Each row solves x_i = y_i by averaging: the pairs (1, 1), (2, 0) and (3, 5) become 1, 1 and
    // 4. The results sit at i and i + 3.
    const auto p = proxD(h3, 1, {1, 2, 3, 1, 0, 5});
    EXPECT_EQ(p, (std::vector<double>{1, 1, 4, 1, 1, 4}));
    // A 1 x 1 bound with n = 3 becomes a constant column.
    EXPECT_EQ(h3.lower->rows, 3);
    EXPECT_EQ(h3.lower->getBroadcast(2, 0), 0.0);

    // Term counts from one to six (the short ones have their own loops).
    for (int K = 1; K <= 6; ++K) {
        // Row 0 starts at zero and must sum to K over K unit coefficients, so each entry moves by
        // K / K = 1 whatever the number of terms.
        std::vector<HyperPlaneIndicator::Term> terms;
        for (int k = 0; k < K; ++k) terms.emplace_back(1.0, Var(Memory("t" + std::to_string(k), 2)));
        const HyperPlaneIndicator hk(terms, 0, constant(K));
        std::vector<double> v(static_cast<std::size_t>(2 * K), 0.0);
        // Index 1 is element 1 of the first variable. Its row already sums to K and must stay
        // untouched while row 0 moves.
        v[1] = K;  // row 1 already holds
        const auto p2 = proxD(hk, 1, v);
        for (int k = 0; k < K; ++k) {
            EXPECT_DOUBLE_EQ(p2[static_cast<std::size_t>(2 * k)], 1.0) << K;
            EXPECT_DOUBLE_EQ(p2[static_cast<std::size_t>(2 * k + 1)], k == 0 ? K : 0.0) << K;
        }
    }

    // The operators outlive the indicator and take no step.
    DVecProxFun prox;
    {
        // The indicator is destroyed before the operator is called, so the operator must keep
        // whatever it needs alive by itself. The later step of 100 must not change the projection
        // either.
        const auto h2 = slab(1, 1, 3, 3);
        prox = h2.getDVecProxFun();
    }
    std::vector<double> v{0, 0};
    prox(100.0, v.data());
    EXPECT_EQ(v, (std::vector<double>{1.5, 1.5}));
}

TEST(HyperPlaneIndicator, CanonicalTerms) {
    const Var x(Memory("x", 6)), y(Memory("y", 3));
    // Both views lie in the storage of x but cover different elements, so terms may be merged only
    // when the views are equal, not whenever the storage is.
    const Var head = x.rowSubMat(0, 3), tail = x.rowSubMat(3, 6);
    struct Case {
        const char* name;
        std::vector<HyperPlaneIndicator::Term> terms;
        std::vector<double> coefs;
    };
    const std::vector<Case> cases = {
        {"equal views add up", {{2, head}, {3, head}}, {5}},
        {"two views of one storage stay two terms", {{1, head}, {1, tail}}, {1, 1}},
        {"a zero coefficient disappears", {{1, head}, {0, y}}, {1}},
        {"cancelling terms disappear", {{1, head}, {2, y}, {-1, head}}, {2}},
    };
    // The case is copied because normalizeTerms rewrites its argument in place.
    for (auto c : cases) {
        HyperPlaneIndicator::normalizeTerms(c.terms);
        std::vector<double> coefs;
        for (const auto& t : c.terms) coefs.push_back(t.first);
        EXPECT_EQ(coefs, c.coefs) << c.name;
    }
    // x[0:3) + x[3:6) == 0 is a constraint on six elements.
    std::vector<HyperPlaneIndicator::Term> split{{1, head}, {1, tail}};
    // Element i of the head is paired with element i of the tail. The operator's array holds the
    // head first, so (1, 2, 3, -1, -2, -3) satisfies all three rows.
    const HyperPlaneIndicator h(split, 0, constant(0));
    EXPECT_EQ(h.vars.size(), 2u);
    EXPECT_EQ(valueD(h, {1, 2, 3, -1, -2, -3}), 0.0);
    EXPECT_EQ(valueD(h, {1, 2, 3, 1, 2, 3}), kInf);
}

TEST(HyperPlaneIndicator, TextForm) {
    const Var x(Memory("x", 1)), y(Memory("y", 1)), z(Memory("z", 1));
    // A negative kind picks the constructor with two bounds, which uses lo and hi and ignores rhs.
    // Otherwise kind selects the relation: 0 is ==, 1 is <= and 2 is >=.
    auto text = [&](int kind, double rhs, double lo = 0, double hi = 0) {
        std::vector<HyperPlaneIndicator::Term> terms{{1, x}, {-1, y}, {2.5, z}};
        std::ostringstream s;
        if (kind < 0)
            HyperPlaneIndicator(constant(lo), terms, constant(hi)).print(s);
        else
            HyperPlaneIndicator(terms, kind, constant(rhs)).print(s);
        return s.str();
    };
    // A coefficient of 1 or -1 prints as a bare sign, or as nothing in front of the first term,
    // while others print as a factor.
    EXPECT_EQ(text(0, 0), "I(x -y +2.5*z == 0)");
    EXPECT_EQ(text(-1, 0, 0, 1), "I(x -y +2.5*z IN [ 0, 1])");
    EXPECT_EQ(text(1, 4), "I(x -y +2.5*z <= 4)");
    EXPECT_EQ(text(2, 4), "I(x -y +2.5*z >= 4)");
    // A range whose lower side is -1e30 must read like a one-sided constraint, not like an
    // interval.
    EXPECT_EQ(text(-1, 0, -1e30, 2), "I(x -y +2.5*z <= 2)");
    const auto h = slab(1, 1, 0, 1);
    EXPECT_EQ(h.name(), "VecHyperPlaneIndicator");
    EXPECT_TRUE(isHyperPlaneIndicator(h.clone()));
    EXPECT_FALSE(isHyperPlaneIndicator(nullptr));
    // Clones share the bounds.
    const auto c = std::static_pointer_cast<HyperPlaneIndicator>(h.clone());
    // This compares pointers, not numbers: a clone refers to the same bound objects.
    EXPECT_EQ(c->lower, h.lower);
    std::set<ValuePtr> params;
    h.collectParams(params);
    // The set removes duplicates, so a size of 2 shows that the lower and upper bounds are
    // separate parameters.
    EXPECT_EQ(params.size(), 2u);
}

TEST(HyperPlaneIndicator, InvalidIndicatorsRefused) {
    // The matrix m has 3 rows like x but 2 columns, so a check of row counts alone would let it
    // pass.
    const Var x(Memory("x", 3)), y(Memory("y", 2)), m(Memory("m", 6), RangeList{{0, 6}}, 3, 2);
    std::vector<HyperPlaneIndicator::Term> none;
    EXPECT_THROW(HyperPlaneIndicator(none, 0, constant(0)), DimConsistentException);
    std::vector<HyperPlaneIndicator::Term> zero{{0, x}};
    // A zero coefficient is dropped during normalisation, which leaves this indicator as empty as
    // the one above.
    EXPECT_THROW(HyperPlaneIndicator(zero, 0, constant(0)), DimConsistentException);
    std::vector<HyperPlaneIndicator::Term> lengths{{1, x}, {1, y}};
    EXPECT_THROW(HyperPlaneIndicator(lengths, 0, constant(0)), DimConsistentException);
    std::vector<HyperPlaneIndicator::Term> matrix{{1, x}, {1, m}};
    EXPECT_THROW(HyperPlaneIndicator(matrix, 0, constant(0)), DimConsistentException);
    // Bounds of another row count.
    std::vector<HyperPlaneIndicator::Term> ok{{1, x}};
    // A column bound needs one entry per row of the terms: two entries do not fit the three rows
    // of x, three do. Only a 1 x 1 bound is spread over the rows.
    Linear two(std::make_shared<OneColMatrixValue>(std::vector<double>{1, 2}));
    EXPECT_THROW(HyperPlaneIndicator(ok, 0, two), DimConsistentException);
    Linear three(std::make_shared<OneColMatrixValue>(std::vector<double>{1, 2, 3}));
    EXPECT_TRUE(HyperPlaneIndicator(ok, 0, three).isValid());
}

}  // namespace
}  // namespace hyper_plane_indicator_test
}  // namespace zq
