// Zero, constant and linear tests, constant parts, fixed elements, implied
// bounds and the builders of the separable scalar function.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "prox/BasicPFun.h"
#include "ProxTestUtil.h"
#include "support/PFunMakers.h"

namespace basic_p_fun_analysis_test {

using namespace zq;
using proxtest::col;
using zq::support::makeBasicPFun;
using proxtest::entries;
using proxtest::num;
using proxtest::slice;

namespace {

// It serves both as the value of a violated indicator and as the open end of an implied bound.
constexpr double inf = std::numeric_limits<double>::infinity();

}  // namespace

// The function under test sums w * c * h(a * x - b) over its elements, where kind picks h. The
// rows separate four properties that are easy to mix up. A constant function need not be zero, and
// a zero one need not pass the cheaper trivial test.
TEST(BasicPFunAnalysis, ZeroConstantAndLinearTests) {
    Memory m("x", 2);
    struct Row {
        const char* what;
        int kind;
        ValuePtr a, b, c;
        bool trivZero, constant, zero, linear;
    };
    // With a zero scale only h(-b) counts, so a shift of -2 evaluates h(2) and a shift of 2
    // evaluates h(-2). A zero c makes the exp row zero but leaves the indicator row nonzero, since
    // an indicator does not use c. A zero scale with a NaN shift still counts as constant, yet not
    // as zero. Indicator rows are expected to report linear even with a nonzero scale.
    const Row rows[] = {
        {"indGe0, zero scale, h(2) = 0", PFUN_IND_GE0, num(0), num(-2), num(1), true, true, true, true},
        {"indGe0, zero scale, h(-2) = inf", PFUN_IND_GE0, num(0), num(2), num(1), false, true, false, true},
        {"indBox01, zero scale, inside", PFUN_IND_BOX01, num(0), num(-0.5), num(1), true, true, true, true},
        {"indEq0, zero scale and shift", PFUN_IND_EQ0, num(0), col({0, 0}), num(1), true, true, true, true},
        {"indLe0 ignores c", PFUN_IND_LE0, num(1), num(0), num(0), false, false, false, true},
        {"exp, zero scale", PFUN_EXP, num(0), num(1), num(1), false, true, false, true},
        {"exp, zero coefficient", PFUN_EXP, num(1), num(1), num(0), true, true, true, true},
        {"abs, zero scale, zero shift", PFUN_ABS, col({0, 0}), col({0, 0}), num(1), false, true, true, true},
        {"abs, zero scale, NaN shift", PFUN_ABS, num(0), num(std::nan("")), num(1), false, true, false, true},
        {"identity", PFUN_IDENTITY, num(2), num(1), num(3), false, false, false, true},
        {"zero kind", PFUN_ZERO, num(2), num(1), num(3), true, true, true, true},
        {"square", PFUN_SQUARE, num(1), num(0), num(1), false, false, false, false},
    };
    // isLinear and isAffine are held to the same column, so these rows require the two to agree.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        BasicPFun f = makeBasicPFun(r.kind, Var(m), r.a, r.b, r.c);
        EXPECT_EQ(f.isTriviallyZero(), r.trivZero);
        EXPECT_EQ(f.isConstant(), r.constant);
        EXPECT_EQ(f.isZero(), r.zero);
        EXPECT_EQ(f.isLinear(), r.linear);
        EXPECT_EQ(f.isAffine(), r.linear);
    }
    // A match needs the function's own variable in the list and a linear kind. The slice covers
    // just one of the two elements and does not match, and abs fails even on its own variable.
    BasicPFun lin = makeBasicPFun(PFUN_IDENTITY, Var(m), num(1), num(0), num(1));
    EXPECT_TRUE(lin.isLinearOnAnyOf({Var(Memory("y", 2)), Var(m)}));
    EXPECT_FALSE(lin.isLinearOnAnyOf({slice(m, 0, 1)}));
    EXPECT_FALSE(makeBasicPFun(PFUN_ABS, Var(m), num(1), num(0), num(1)).isLinearOnAnyOf({Var(m)}));
}

// The constant of w * c * (a * x - b) is -w times the sum of c_i * b_i, and 1 x 1 parameters count
// once per element. With four elements, c = 2 and b = 3 this gives -(4 * 2 * 3) = -24, and a
// weight of 0.5 halves it to -12. With a scalar c and a column b it is -2 * (1 + 2 + 3 + 4) = -20.
// The abs row yields 0 although its shift is nonzero.
TEST(BasicPFunAnalysis, LinearConstantIncludesTheWeight) {
    Memory m("x", 4);
    EXPECT_EQ(makeBasicPFun(PFUN_IDENTITY, Var(m), num(1), num(3), num(2)).linearConstant(), -24);
    EXPECT_EQ(makeBasicPFun(PFUN_IDENTITY, Var(m), num(1), col({1, 2, 3, 4}), num(2)).linearConstant(), -20);
    EXPECT_EQ(makeBasicPFun(PFUN_IDENTITY, Var(m), num(1), num(2), col({1, 2, 3, 4})).linearConstant(), -20);
    EXPECT_EQ(makeBasicPFun(PFUN_IDENTITY, Var(m), num(1), col({1, 1, 1, 1}), col({1, 2, 3, 4})).linearConstant(), -10);
    EXPECT_EQ(makeBasicPFun(PFUN_IDENTITY, Var(m), num(1), num(3), num(2), 0.5).linearConstant(), -12);
    EXPECT_EQ(makeBasicPFun(PFUN_ABS, Var(m), num(1), num(3), num(2)).linearConstant(), 0);
    EXPECT_EQ(makeBasicPFun(PFUN_IDENTITY, Var(m), num(1), num(0), num(2)).linearConstant(), 0);

    BasicPFun f = makeBasicPFun(PFUN_IDENTITY, Var(m), num(1), num(3), num(2));
    // Holding the old pointer keeps that parameter alive, so the inequality below proves that
    // clearShift installs another object instead of reusing the shared one.
    auto before = f.b;
    f.clearShift();
    EXPECT_NE(f.b.get(), before.get());
    EXPECT_TRUE(f.b->isZero());
    EXPECT_EQ(f.linearConstant(), 0);
}

// Absorbing c must leave the function's value unchanged, so where it goes depends on the kind. For
// the identity, 2 * (3x - 1) becomes 6x - 2 with c = 1.
TEST(BasicPFunAnalysis, AbsorbCoef) {
    Memory m("x", 1);
    BasicPFun id = makeBasicPFun(PFUN_IDENTITY, Var(m), num(3), num(1), num(2));
    id.absorbCoef();
    EXPECT_EQ(entries(*id.a), std::vector<double>{6});
    EXPECT_EQ(entries(*id.b), std::vector<double>{2});
    EXPECT_EQ(entries(*id.c), std::vector<double>{1});

    // An unshifted square moves the scale the other way, into c: 2 * (3x)^2 = 18 * x^2, which
    // leaves a = 1.
    BasicPFun sq = makeBasicPFun(PFUN_SQUARE, Var(m), num(3), num(0), num(2));
    sq.absorbCoef();
    EXPECT_EQ(entries(*sq.c), std::vector<double>{18});
    EXPECT_EQ(entries(*sq.a), std::vector<double>{1});

    // With a nonzero shift the scale is not moved out of the square, so c keeps its value of 2.
    BasicPFun shifted = makeBasicPFun(PFUN_SQUARE, Var(m), num(3), num(1), num(2));
    shifted.absorbCoef();
    EXPECT_EQ(entries(*shifted.c), std::vector<double>{2});

    // An indicator takes only 0 or infinity, so a positive c can be replaced by 1 without touching
    // the scale.
    BasicPFun ind = makeBasicPFun(PFUN_IND_GE0, Var(m), num(3), num(1), num(5));
    ind.absorbCoef();
    EXPECT_EQ(entries(*ind.c), std::vector<double>{1});
    EXPECT_EQ(entries(*ind.a), std::vector<double>{3});

    // For exp the call is expected to do nothing, and comparing pointers shows that c was not even
    // rebuilt.
    BasicPFun ex = makeBasicPFun(PFUN_EXP, Var(m), num(3), num(1), num(5));
    auto c = ex.c;
    ex.absorbCoef();
    EXPECT_EQ(ex.c.get(), c.get());
}

TEST(BasicPFunAnalysis, FixedElements) {
    Memory m("x", 4), other("y", 4);
    BasicPFun f = makeBasicPFun(PFUN_ABS, Var(m), col({1, 2, 3, 4}), num(0), col({10, 20, 30, 40}), 2.0);
    // Both maps are keyed by storage and then by flat element index. An index outside the
    // variable, such as 7 here, or an entry for another storage must not count as a fixed element.
    FixedValueMap fixed{{m, {{1, -1.0}, {3, 0.5}}}};
    FixedIndexMap fixedIdx{{m, {1, 3}}};
    EXPECT_TRUE(f.hasFixedElements(fixedIdx));
    EXPECT_FALSE(f.hasFixedElements(FixedIndexMap{{m, {7}}}));
    EXPECT_FALSE(f.hasFixedElements(FixedIndexMap{{other, {1}}}));
    // w * (20 * |2 * -1| + 40 * |4 * 0.5|) = 2 * (40 + 80)
    EXPECT_EQ(f.fixedPartValue(fixed), 240);
    EXPECT_EQ(f.fixedPartValue(FixedValueMap{{other, {{0, 1.0}}}}), 0);

    // The result is true only when every element is fixed. False therefore covers two cases:
    // nothing matched and the function is unchanged, or some elements were removed and others
    // remain.
    EXPECT_FALSE(f.dropFixedElements(FixedValueMap{{other, {{0, 1.0}}}}));
    EXPECT_EQ(f.vars[0], Var(m));
    // Elements 1 and 3 go, so the variable becomes a view of elements 0 and 2 and the column
    // parameters are thinned to the same positions. Variable and columns must shrink together or
    // coefficients would pair with the wrong elements.
    EXPECT_FALSE(f.dropFixedElements(fixed));
    EXPECT_EQ(f.vars[0].rows(), 2);
    EXPECT_EQ(f.vars[0].flatIndices(), (std::vector<long>{0, 2}));
    EXPECT_EQ(entries(*f.a), (std::vector<double>{1, 3}));
    EXPECT_EQ(entries(*f.c), (std::vector<double>{10, 30}));
    EXPECT_EQ(entries(*f.b), std::vector<double>{0});  // 1 x 1 parameters stay

    BasicPFun g = makeBasicPFun(PFUN_ABS, Var(m), num(1), num(0), num(1));
    FixedValueMap all{{m, {{0, 1.0}, {1, 1.0}, {2, 1.0}, {3, 1.0}}}};
    auto a = g.a;
    // When all elements are fixed the function keeps its variable and parameters, and the return
    // value alone tells the caller that nothing is left.
    EXPECT_TRUE(g.dropFixedElements(all));
    EXPECT_EQ(g.vars[0], Var(m));
    EXPECT_EQ(g.a.get(), a.get());
}

// Each bound comes from solving a * x - b for x over the set of the indicator. For the box with a
// = -2 and b = 1, 0 <= -2x - 1 <= 1 gives -1 <= x <= -0.5; dividing by a negative scale swaps the
// ends.
TEST(BasicPFunAnalysis, ImpliedBounds) {
    Memory m("x", 1);
    struct Row {
        int kind;
        double a, b, lo, hi;
    };
    const Row rows[] = {
        {PFUN_IND_BOX01, -2, 1, -1, -0.5},
        {PFUN_IND_BOX01, 2, 1, 0.5, 1},
        {PFUN_IND_EQ0, 4, 2, 0.5, 0.5},
        {PFUN_IND_GE0, -2, 4, -inf, -2},
        {PFUN_IND_GE0, 2, 4, 2, inf},
        {PFUN_IND_LE0, 2, 4, -inf, 2},
        {PFUN_IND_LE0, -2, 4, -2, inf},
        {PFUN_ABS, 2, 4, -inf, inf},
        {PFUN_IND_GE0, 0, 4, -inf, inf},  // a zero scale bounds nothing
        {PFUN_IND_EQ0, 0, 0, -inf, inf},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(::testing::Message() << r.kind << " a=" << r.a << " b=" << r.b);
        auto [lo, hi] = makeBasicPFun(r.kind, Var(m), num(r.a), num(r.b), num(1)).impliedBounds();
        EXPECT_EQ(lo, r.lo);
        EXPECT_EQ(hi, r.hi);
    }
}

TEST(BasicPFunAnalysis, ZeroAndIntervalBuilders) {
    Memory m("X", 6);
    BasicPFun src(PFUN_ABS, Var(m));
    auto z = BasicPFun::zeroOnVarOf(src);
    EXPECT_EQ(z->kind, PFUN_ZERO);
    EXPECT_EQ(z->vars[0], src.vars[0]);
    EXPECT_TRUE(z->isZero());

    struct Row {
        double l, u;
        int kind;
        double a, b;
    };
    // The interval is rewritten as an indicator of a * x - b. For 1 <= x <= 3 the box argument is
    // (x - 1) / 2, so a = b = 0.5. Ends 1e-9 apart still give an equality at the lower one, and a
    // magnitude of 1e30 counts as no bound.
    const Row on[] = {
        {2, 2, PFUN_IND_EQ0, 1, 2},
        {2, 2 + 1e-9, PFUN_IND_EQ0, 1, 2},
        {1, 3, PFUN_IND_BOX01, 0.5, 0.5},
        {-1e30, 4, PFUN_IND_LE0, 1, 4},
        {-2, 1e30, PFUN_IND_GE0, 1, -2},
    };
    for (const auto& r : on) {
        SCOPED_TRACE(::testing::Message() << r.l << " .. " << r.u);
        auto f = BasicPFun::boundIndicatorOn(src, r.l, r.u);
        EXPECT_EQ(f->kind, r.kind);
        EXPECT_EQ(entries(*f->a), std::vector<double>{r.a});
        EXPECT_EQ(entries(*f->b), std::vector<double>{r.b});
        EXPECT_EQ(f->vars[0], src.vars[0]);
    }
    // The scaled form: lower <= s * x + o <= upper.
    Memory y("y", 1);
    // The box row maps (2x + 0.5 - 1) / 4 to 0.5x - 0.125, which is 0 at x = 0.25 and 1 at x =
    // 2.25. The other rows keep the scale 2 and shift by the bound minus the offset, 3 - 0.5 =
    // 2.5.
    const Row scaled[] = {
        {1, 5, PFUN_IND_BOX01, 0.5, 0.125},  // s = 2, o = 0.5: 0.25 <= x <= 2.25
        {3, 3, PFUN_IND_EQ0, 2, 2.5},
        {-1e31, 3, PFUN_IND_LE0, 2, 2.5},
        {3, 1e30, PFUN_IND_GE0, 2, 2.5},
    };
    for (const auto& r : scaled) {
        SCOPED_TRACE(::testing::Message() << r.l << " .. " << r.u);
        auto f = BasicPFun::boundIndicator(Var(y), 2.0, 0.5, r.l, r.u);
        EXPECT_EQ(f->kind, r.kind);
        EXPECT_EQ(entries(*f->a), std::vector<double>{r.a});
        EXPECT_EQ(entries(*f->b), std::vector<double>{r.b});
    }
    // Crossed bounds are infeasible, not an equality at the lower bound.
    auto crossed = BasicPFun::boundIndicator(Var(y), 1.0, 0.0, 3.0, 1.0);
    EXPECT_FALSE(crossed->isZero());
    // Both ends are tried, because an indicator that kept just one of the bounds would be finite
    // at one of them.
    double x = 3.0;
    EXPECT_EQ(crossed->getDVecFun()(&x), inf);
    x = 1.0;
    EXPECT_EQ(crossed->getDVecFun()(&x), inf);
    // A bound that is not a number leaves the zero function.
    EXPECT_EQ(BasicPFun::boundIndicator(Var(y), 1.0, 0.0, std::nan(""), 1.0)->kind, PFUN_ZERO);
}

TEST(BasicPFunAnalysis, OneStorageWholeCover) {
    Memory x("x", 5), y("y", 2);
    // The check takes a variable list through a function object. The slices have to run through
    // one storage in order: 0 to 2 then 2 to 5 passes, the same pieces reversed do not, and an
    // empty list covers nothing.
    auto covers = [](std::vector<Var> v) {
        proxtest::ListFun f(std::move(v));
        return BasicPFun::coversWholeMemory(f);
    };
    EXPECT_TRUE(covers({slice(x, 0, 2), slice(x, 2, 5)}));
    EXPECT_FALSE(covers({slice(x, 2, 5), slice(x, 0, 2)}));
    EXPECT_FALSE(covers({Var(x), Var(y)}));  // two storages, each whole
    EXPECT_FALSE(covers({}));
    BasicPFun f(PFUN_ABS, Var(x));
    EXPECT_TRUE(f.coversWholeMemory());  // the common operation stays visible
}

}  // namespace basic_p_fun_analysis_test
