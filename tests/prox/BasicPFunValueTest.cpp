// Value operators of the separable scalar function in double and float.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>

#include "expr/Param.h"
#include "matrix/MatrixConstruction.h"
#include "prox/BasicPFun.h"
#include "ProxTestUtil.h"
#include "support/PFunMakers.h"

namespace basic_p_fun_value_test {

using namespace zq;
using proxtest::col;
using zq::support::makeBasicPFun;
using proxtest::num;

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// Builds a fresh value object on each call, so a weight or shift changed between two calls shows
// in the second result. Only a raw pointer is handed on, so x needs as many entries as the
// variable has elements.
double value(const BasicPFun& f, std::vector<double> x) { return f.getDVecFun()(x.data()); }

}  // namespace

TEST(BasicPFunValue, KernelTable) {
    const double nan = std::nan("");
    struct Row {
        int kind;
        double t, h;
    };
    const Row rows[] = {
        {PFUN_ABS, -2, 2},
        {PFUN_EXP, 0, 1},
        {PFUN_HUBER, 0.5, 0.125},
        {PFUN_HUBER, 1, 0.5},
        {PFUN_HUBER, -1, 0.5},
        {PFUN_HUBER, 3, 2.5},
        {PFUN_SQUARED_HINGE, -1, 4},
        {PFUN_SQUARED_HINGE, 2, 0},
        {PFUN_SQUARED_HINGE, nan, 0},
        {PFUN_IDENTITY, -3, -3},
        {PFUN_IND_BOX01, 1, 0},
        {PFUN_IND_BOX01, 1.5, inf},
        {PFUN_IND_BOX01, nan, inf},
        {PFUN_IND_EQ0, 1e-6, 0},
        {PFUN_IND_EQ0, -1e-6, 0},
        {PFUN_IND_EQ0, 2e-6, inf},
        {PFUN_IND_GE0, 0, 0},
        {PFUN_IND_GE0, -1e-300, inf},
        {PFUN_IND_LE0, nan, inf},
        {PFUN_LOGISTIC, 0, std::log(2.0)},
        {PFUN_MAX_POS0, -1, 0},
        {PFUN_MAX_POS0, nan, 0},
        {PFUN_MIN_NEG0, -1, -1},
        {PFUN_MIN_NEG0, nan, 0},
        {PFUN_NEG_ENTR, std::exp(1.0), std::exp(1.0)},
        {PFUN_NEG_ENTR, -1, 0},
        {PFUN_NEG_LOG, 0, inf},
        {PFUN_NEG_LOG, nan, inf},
        {PFUN_RECIPR, 4, 0.25},
        {PFUN_RECIPR, 0, 1e30},
        {PFUN_RECIPR, nan, 1e30},
        {PFUN_SQUARE, 3, 4.5},
        {PFUN_ZERO, nan, 0},
        {17, 2, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(::testing::Message() << "kind " << r.kind << " at " << r.t);
        // This comparison treats equal infinities as equal, so the +inf rows need no branch of
        // their own.
        EXPECT_DOUBLE_EQ(basicPFunValue(r.kind, r.t), r.h);
    }
}

TEST(BasicPFunValue, ScalarParametersServeEveryElement) {
    Memory m("x", 3);
    // 3 * (|0 - 1| + |0 - 0| + |0 + 1|)
    EXPECT_EQ(value(makeBasicPFun(PFUN_ABS, Var(m), num(2), col({1, 0, -1}), num(1), 3.0), {0, 0, 0}), 6);
    // One element outside the indicator makes the sum +inf; a zero
    // coefficient times +inf is NaN, a negative one -inf.
    EXPECT_EQ(value(makeBasicPFun(PFUN_IND_EQ0, Var(m), num(1), num(0), num(1)), {0, 2e-6, 0}), inf);
    // The middle element has -log(-1) = +inf and coefficient 0. The product has to be formed and
    // not skipped, otherwise the sum would be 0.
    EXPECT_TRUE(std::isnan(value(makeBasicPFun(PFUN_NEG_LOG, Var(m), num(1), num(0), col({1, 0, 1})), {1, -1, 1})));
    EXPECT_EQ(value(makeBasicPFun(PFUN_NEG_LOG, Var(m), num(1), num(0), col({1, -1, 1})), {1, -1, 1}), -inf);
    // The entries -1 and 0 each give the capped value 1e30, doubled by the coefficient, and 0.5
    // gives 2 * 2 = 4. At this size a double cannot hold the added 4, so the check really pins the
    // two caps.
    EXPECT_EQ(value(makeBasicPFun(PFUN_RECIPR, Var(m), num(1), num(0), num(2)), {-1, 0, 0.5}), 4e30 + 4);
    // The entropy term has to give 0 at 0, where a plain 0 * log(0) would be NaN and spoil the
    // sum.
    EXPECT_EQ(value(makeBasicPFun(PFUN_NEG_ENTR, Var(m), num(1), num(0), num(1)), {-1, 0, 1}), 0);
}

TEST(BasicPFunValue, LinearTermsReportTheirConstantPart) {
    Memory m("x", 3);
    // 2 * (x0 + x1 + x2) - 30: the shift is part of the value.
    BasicPFun id = makeBasicPFun(PFUN_IDENTITY, Var(m), num(1), num(5), num(2));
    EXPECT_EQ(value(id, {1, 2, 3}), 12 - 30);
    id.weight = 0.5;
    EXPECT_EQ(value(id, {1, 2, 3}), (12 - 30) * 0.5);
    // Once the shift is moved out the value is the linear part alone.
    BasicPFun moved = makeBasicPFun(PFUN_IDENTITY, Var(m), num(1), num(5), num(2));
    // Has to be read before clearShift(), because the constant comes from the shift that the next
    // call removes. Here it must be -2 * 5 * 3 = -30, to go with a linear part of 12.
    double constant = moved.linearConstant();
    moved.clearShift();
    EXPECT_EQ(value(moved, {1, 2, 3}) + constant, 12 - 30);
    // A term that does not depend on x: 3 * e^{-1} on each element.
    BasicPFun ex = makeBasicPFun(PFUN_EXP, Var(m), num(0), num(1), num(3));
    ASSERT_FALSE(ex.isZero());
    // With scale 0 the argument is 0 * x - 1 = -1 whatever x is, so even an exponential counts as
    // linear, with only a constant part: three elements times 3 * e^{-1}.
    ASSERT_TRUE(ex.isLinear());
    EXPECT_DOUBLE_EQ(value(ex, {7, 8, 9}), 9 * std::exp(-1.0));
    EXPECT_DOUBLE_EQ(ex.getSVecFun()(std::vector<float>{7, 8, 9}.data()), float(9 * std::exp(-1.0)));
    // Column parameters of an identity term.
    BasicPFun cols = makeBasicPFun(PFUN_IDENTITY, Var(m), col({1, 2, 3}), col({1, 1, 1}), col({2, 1, 1}));
    // Each coefficient is scale times coef, entry by entry: 1*2, 2*1, 3*1. The constant below is
    // the sum of coef times shift, 2 + 1 + 1 = 4, and is subtracted.
    EXPECT_EQ(cols.linearCoefficients(), (std::vector<double>{2, 2, 3}));
    EXPECT_EQ(value(cols, {1, 1, 1}), 7 - 4);
}

TEST(BasicPFunValue, ZeroFormReadsNothing) {
    Memory m("x", 2);
    const double nan = std::nan("");
    EXPECT_EQ(value(makeBasicPFun(PFUN_ZERO, Var(m), num(1), num(0), num(1)), {nan, nan}), 0);
    // A zero coefficient on another kind must also give 0, here through the float operator.
    EXPECT_EQ(makeBasicPFun(PFUN_ABS, Var(m), num(1), num(0), num(0)).getSVecFun()(std::vector<float>{1, 2}.data()), 0);
    // The linear shortcut does read x: a NaN argument gives NaN.
    EXPECT_TRUE(std::isnan(value(makeBasicPFun(PFUN_IDENTITY, Var(m), num(1), num(0), num(1)), {nan, 0})));
}

TEST(BasicPFunValue, ObjectsOwnWhatTheyReadAndSnapshotTheWeight) {
    Memory m("x", 2);
    DVecFun perKind, linear;
    SVecFun floatLinear;
    {
        // Held by shared pointers in an inner scope so that both functions are destroyed before
        // their operators are called.
        auto f = std::make_shared<BasicPFun>(makeBasicPFun(PFUN_ABS, Var(m), num(1), num(0), num(2)));
        auto g = std::make_shared<BasicPFun>(makeBasicPFun(PFUN_IDENTITY, Var(m), num(1), num(0), num(2)));
        perKind = f->getDVecFun();
        linear = g->getDVecFun();
        floatLinear = g->getSVecFun();
        // The weights change after the operators were made. If the operators followed them, the
        // results below would be 60 and -20 instead of 6 and -2.
        f->weight = 10;
        g->weight = 10;
    }  // both functions are gone here
    std::vector<double> x{1, -2};
    std::vector<float> xf{1, -2};
    EXPECT_EQ(perKind(x.data()), 6);
    EXPECT_EQ(linear(x.data()), -2);
    EXPECT_EQ(floatLinear(xf.data()), -2.0f);
}

TEST(BasicPFunValue, ParameterContentsAreReadAtEveryCall) {
    Memory m("x", 3);
    // The operator keeps reading this parameter object, unlike the weight, which is fixed when the
    // operator is made. Changing one entry from 1 to 5 moves the sum from 3 to 7 without a new
    // getDVecFun() call.
    auto p = std::make_shared<OneColMatrixParam>("p", std::vector<double>{1, 1, 1});
    BasicPFun f(PFUN_ABS, Var(m));
    f.setScale(p);
    auto fn = f.getDVecFun();
    std::vector<double> x{1, 1, 1};
    EXPECT_EQ(fn(x.data()), 3);
    (*p)[1] = 5;
    EXPECT_EQ(fn(x.data()), 7);
}

TEST(BasicPFunValue, EveryParameterKindReadsTheSameNumbers) {
    Memory m("x", 40);
    std::vector<double> a(40), b(40), c(40), x(40);
    for (int i = 0; i < 40; ++i) {
        a[i] = i % 3 == 0 ? 0.0 : 0.5 + i;  // sparse enough to be stored compressed
        b[i] = i % 5 == 0 ? 1.0 : 0.0;
        c[i] = 1.0 + 0.25 * i;
        x[i] = std::sin(i);
    }
    double expect = 0;
    // Plain reference sum of coef * log(1 + exp(scale * x - shift)). The scale stays below 40 and
    // |x| at most 1, so the exponential cannot overflow.
    for (int i = 0; i < 40; ++i) expect += c[i] * std::log(1 + std::exp(a[i] * x[i] - b[i]));
    const ValuePtr forms[][3] = {
        {col(a), col(b), col(c)},
        {brask::toMatrix(col(a), true), brask::toMatrix(col(b), true), brask::toMatrix(col(c), true)},
        {std::make_shared<OneColMatrixParam>("a", a), std::make_shared<DenseMatParam>("b", 40, 1, b.data()),
         col(c)},
    };
    for (const auto& p : forms) {
        BasicPFun f(PFUN_LOGISTIC, Var(m));
        f.setScale(p[0]);
        f.setShift(p[1]);
        f.setCoef(p[2]);
        // The tolerance is relative, since the storage forms may add or round in a different way.
        EXPECT_NEAR(f.getDVecFun()(x.data()), expect, 1e-12 * std::fabs(expect));
    }
    // A shift tiled from two entries is read entry by entry through the node.
    BasicPFun t(PFUN_SQUARE, Var(m));
    t.setShift(col({1, -1}));
    // Makes sure the shift really is an expression node; with a leaf the check below would not
    // cover that reading path.
    ASSERT_FALSE(t.b->isLeaf());
    double e2 = 0;
    for (int i = 0; i < 40; ++i) e2 += 0.5 * std::pow(x[i] - (i % 2 ? -1 : 1), 2);
    EXPECT_NEAR(t.getDVecFun()(x.data()), e2, 1e-12);
}

TEST(BasicPFunValue, ShortParametersAreRefusedWhenTheObjectIsMade) {
    Memory m("x", 3);
    BasicPFun f(PFUN_ABS, Var(m));
    f.setScale(col({1, 2}));
    // setScale() accepts the two entries for three elements without complaint. The mismatch
    // surfaces when the operator is requested, before x is read.
    EXPECT_THROW(f.getDVecFun(), DimConsistentException);
}

TEST(BasicPFunValue, UnknownKindGivesAnEmptyObject) {
    Memory m("x", 1);
    BasicPFun f(17, Var(m));
    f.setScale(2.0);
    auto fn = f.getDVecFun();
    double x = 1;
    // Requesting the operator succeeds and returns an empty function, so the failure comes only at
    // the call. The scalar kernel differs here: it returns 0 for the same kind.
    EXPECT_THROW(fn(&x), std::bad_function_call);
    EXPECT_FALSE(getFun<float>(1.0, &f));
}

TEST(BasicPFunValue, FloatSumStopsGrowingAtTwoToTheTwentyFour) {
    // At 2^24 neighbouring floats are 2 apart, so 16777216 + 1 is a tie that rounds back to
    // 16777216 and the last two ones are lost. The expected float result relies on one running
    // float sum; splitting the sum into partial sums or adding in double would change it.
    const int n = (1 << 24) + 2;
    Memory m("x", n);
    BasicPFun f(PFUN_ABS, Var(m));
    std::vector<float> xf(n, 1.0f);
    std::vector<double> xd(n, 1.0);
    EXPECT_EQ(f.getSVecFun()(xf.data()), 16777216.0f);
    EXPECT_EQ(f.getDVecFun()(xd.data()), 16777218.0);
}

TEST(BasicPFunValue, FloatAgreesWithDoubleOnEveryKind) {
    // One generator with a fixed seed serves all kinds and rows, so adding a kind or a row changes
    // the numbers drawn for those after it.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-2, 2);
    const int n = 50;
    Memory m("x", n);
    struct Params {
        const char* what;
        bool colA, colB, colC;
        double w;
    };
    const Params params[] = {
        {"scalars", false, false, false, 1.0},
        {"columns", true, true, true, 2.5},
        {"mixed", false, true, false, 0.5},
    };
    // Relies on the kind codes running from 0 without gaps up to PFUN_KIND_COUNT.
    for (int kind = 0; kind < PFUN_KIND_COUNT; ++kind) {
        for (const auto& p : params) {
            SCOPED_TRACE(::testing::Message() << "kind " << kind << ", " << p.what);
            std::vector<double> a(n), b(n), c(n), x(n);
            for (int i = 0; i < n; ++i) {
                a[i] = p.colA ? 0.5 + std::fabs(u(rng)) : 1.5;
                b[i] = p.colB ? u(rng) : -0.25;
                c[i] = p.colC ? 0.5 + std::fabs(u(rng)) : 2.0;
                x[i] = static_cast<float>(u(rng));  // exactly representable in both
            }
            // Keep the arguments inside the domains, where the values are finite.
            for (int i = 0; i < n; ++i) {
                // Picks the kernel argument t first, then solves t = a * x - b for x; a is at
                // least 0.5, so the division is sound. A new kind with a restricted domain needs
                // its own line here, or the finiteness check below can fail.
                double t = a[i] * x[i] - b[i];
                if (kind == PFUN_IND_BOX01) t = 0.5;
                if (kind == PFUN_IND_EQ0) t = 0.0;
                if (kind == PFUN_IND_GE0) t = 1.0;
                if (kind == PFUN_IND_LE0) t = -1.0;
                if (kind == PFUN_NEG_ENTR || kind == PFUN_NEG_LOG || kind == PFUN_RECIPR) t = 1.0 + std::fabs(t);
                // Rounding x to float leaves t slightly off its target. For the equality indicator
                // the error is around 2 * 6e-8 = 1.2e-7, well inside its 1e-6 tolerance.
                x[i] = static_cast<float>((t + b[i]) / a[i]);
            }
            BasicPFun f(kind, Var(m));
            f.setScale(p.colA ? col(a) : num(a[0]));
            f.setShift(p.colB ? col(b) : num(b[0]));
            f.setCoef(p.colC ? col(c) : num(c[0]));
            f.weight = p.w;
            std::vector<float> xf(x.begin(), x.end());
            const double d = f.getDVecFun()(x.data());
            const float s = f.getSVecFun()(xf.data());
            // Stops here on an infinity or NaN, for which the distance check below would say
            // nothing useful.
            ASSERT_TRUE(std::isfinite(d));
            EXPECT_NEAR(s, d, 1e-5 * (1 + std::fabs(d)));
        }
    }
}

// A scale, coefficient or shift with neither one nor n entries is refused
// wherever it would be read element by element, as the prox builders do.
TEST(BasicPFunValue, MisSizedParametersAreRefused) {
    struct Case {
        const char* name;
        int kind;
        ValuePtr a, b, c;
        // Tells whether linearCoefficients() refuses the term as well. It does for the identity
        // rows, but not for the exponential, whose two-entry scale is refused only by the
        // operators.
        bool linearCoefficientsThrow;
    };
    const std::vector<Case> cases = {
        {"scale of 2 entries", PFUN_IDENTITY, col({1, 2}), num(0), num(1), true},
        {"coefficient of 2 entries", PFUN_IDENTITY, num(1), num(0), col({1, 2}), true},
        {"coefficient of 2 entries with a shift", PFUN_IDENTITY, num(1), num(3), col({1, 2}), true},
        {"scale of 2 entries, exp", PFUN_EXP, col({1, 2}), num(0), num(1), false},
    };
    Memory m("x", 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BasicPFun f = makeBasicPFun(c.kind, Var(m), c.a, c.b, c.c);
        EXPECT_THROW(f.getDVecProxFun(), DimConsistentException);
        EXPECT_THROW(f.getDVecFun(), DimConsistentException);
        EXPECT_THROW(f.getSVecFun(), DimConsistentException);
        if (c.linearCoefficientsThrow) {
            EXPECT_THROW(f.linearCoefficients(), DimConsistentException);
        } else {
            EXPECT_NO_THROW(f.linearCoefficients());
        }
    }
    // A shift shorter than the coefficient it is paired with entry by entry.
    const BasicPFun shortShift(PFUN_IDENTITY, num(1), col({1, 2}), col({1, 2, 3}));
    // Three coefficients need three shift entries and only two exist. This function has no
    // variable, so the lengths of the parameters alone decide.
    EXPECT_THROW(shortShift.constantPart(), DimConsistentException);
    const BasicPFun longShift(PFUN_IDENTITY, num(1), col({1, 2, 3, 4}), col({1, 2, 3}));
    // -(1*1 + 2*2 + 3*3) = -14: a shift longer than the coefficient is accepted and its fourth
    // entry ignored.
    EXPECT_EQ(longShift.constantPart(), -14);
    // One entry or n entries are read as before.
    BasicPFun fine = makeBasicPFun(PFUN_IDENTITY, Var(m), col({1, 2, 3}), col({1, 0, 2}), num(2));
    EXPECT_EQ(fine.linearCoefficients(), (std::vector<double>{2, 4, 6}));
    // The single coefficient serves each shift entry: -(2*1 + 2*0 + 2*2) = -6.
    EXPECT_EQ(fine.constantPart(), -6);
}

}  // namespace basic_p_fun_value_test
