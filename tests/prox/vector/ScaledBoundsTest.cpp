// Bound indicators from bounds on a scaled variable, and the indicator of a
// bounded linear term.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "expr/Value.h"
#include "linear/LinTerm.h"
#include "matrix/DenseMat.h"
#include "prox/BasicPFun.h"
#include "prox/vector/VarBoundIndicator.h"
#include "util/MyException.h"
#include "VectorFunTestUtil.h"

namespace zq {
namespace scaled_bounds_test {
namespace {

using vectest::valueD;

constexpr double kInf = std::numeric_limits<double>::infinity();

ValuePtr num(double v) { return std::make_shared<ScalarValue>(v); }
ValuePtr col(std::vector<double> v) { return std::make_shared<OneColMatrixValue>(std::move(v)); }
ValuePtr dense(int r, int c, std::vector<double> v) { return brask::makeDenseMat(r, c, v); }

// (index, lower, upper) with absent sides as infinities.
using Entry = std::tuple<int, double, double>;
std::vector<Entry> entriesOf(const VarBoundIndicator& f) {
    std::vector<Entry> out;
    for (const auto& e : f.entries)
        out.emplace_back(e.index, e.hasLower ? e.lower : -kInf, e.hasUpper ? e.upper : kInf);
    return out;
}

TEST(ScaledBounds, FromScaledBounds) {
    const Var x(Memory("x", 3)), y(Memory("y", 2));
    struct Case {
        const char* name;
        ValuePtr a;
        Var x;
        ValuePtr l, u;
        std::vector<Entry> expected;
    };
    const std::vector<Case> cases = {
        {"scale 2", num(2), x, num(1), num(4), {{0, 0.5, 2}, {1, 0.5, 2}, {2, 0.5, 2}}},
        {"scale -2", num(-2), x, num(1), num(4), {{0, -2, -0.5}, {1, -2, -0.5}, {2, -2, -0.5}}},
        {"absent lower", num(2), x, num(-1e30), num(4), {{0, -kInf, 2}, {1, -kInf, 2}, {2, -kInf, 2}}},
        {"absent upper, negative scale", num(-2), x, num(1), num(1e30),
         {{0, -kInf, -0.5}, {1, -kInf, -0.5}, {2, -kInf, -0.5}}},
        {"bounds per element", num(1), x, col({0, 1, 2}), col({1, 2, 3}), {{0, 0, 1}, {1, 1, 2}, {2, 2, 3}}},
        {"diagonal scale", dense(2, 2, {2, 0, 0, -1}), y, col({0, 0}), col({4, 3}), {{0, 0, 2}, {1, -3, 0}}},
        // Column 0 of the scale has two entries: element 0 meets both rows.
        {"two entries in a column", dense(2, 2, {1, 2, 0, 1}), y, col({0, 0}), col({3, 4}),
         {{0, 0, 2}, {1, 0, 4}}},
        {"zero scale, 0 within the bounds", num(0), y, num(-1), num(1), {}},
    };
    for (const auto& c : cases) {
        const auto f = VarBoundIndicator::fromScaledBounds(c.a, c.x, c.l, c.u);
        EXPECT_EQ(entriesOf(*f), c.expected) << c.name;
    }
}

TEST(ScaledBounds, InfeasibleBoundsStayInfeasible) {
    const Var x(Memory("x", 2));
    // Crossed bounds, after any scaling, admit no point.
    for (double s : {2.0, -2.0}) {
        const auto f = VarBoundIndicator::fromScaledBounds(num(s), x, num(4), num(1));
        for (const std::vector<double>& v : {std::vector<double>{0, 0}, {2, 2}, {-1, -1}, {0.5, 2}})
            EXPECT_EQ(valueD(*f, v), kInf) << s;
    }
    // A zero scale is the test 0 in [l, u].
    const auto never = VarBoundIndicator::fromScaledBounds(num(0), x, num(1), num(2));
    EXPECT_EQ(valueD(*never, {0, 0}), kInf);
    EXPECT_EQ(valueD(*never, {1.5, 1.5}), kInf);
    // So is a row of a matrix scale without a nonzero entry.
    const auto zeroRow = VarBoundIndicator::fromScaledBounds(dense(2, 2, {0, 0, 0, 1}), x, col({1, 0}), col({2, 1}));
    EXPECT_EQ(valueD(*zeroRow, {0, 0.5}), kInf);
    const auto zeroRowHolds =
        VarBoundIndicator::fromScaledBounds(dense(2, 2, {0, 0, 0, 1}), x, col({-1, 0}), col({2, 1}));
    EXPECT_EQ(valueD(*zeroRowHolds, {7, 0.5}), 0.0);
}

TEST(ScaledBounds, PositionsAndSizesChecked) {
    const Var x(Memory("x", 2));
    // A scale with more columns than x has rows would bound elements x does
    // not have.
    EXPECT_THROW(VarBoundIndicator::fromScaledBounds(dense(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}), x, num(0), num(1)),
                 DimConsistentException);
    // Bounds too short for the rows the scale names.
    EXPECT_THROW(VarBoundIndicator::fromScaledBounds(dense(3, 2, {1, 0, 0, 0, 1, 1}), x, col({0, 0}), num(1)),
                 DimConsistentException);
    EXPECT_THROW(VarBoundIndicator::fromScaledBounds(num(1), Var(Memory("z", 3)), col({0, 1}), num(1)),
                 DimConsistentException);
}

TEST(ScaledBounds, BoundedTerm) {
    const Var x(Memory("x", 1)), v(Memory("v", 3));
    struct Case {
        const char* name;
        LinTerm term;
        ValuePtr l, u;
        std::vector<std::pair<std::vector<double>, bool>> points;  // (point, feasible)
    };
    const std::vector<Case> cases = {
        {"1 <= 2x <= 4", LinTerm(x, 2.0), num(1), num(4),
         {{{0.5}, true}, {{2}, true}, {{1}, true}, {{0.4}, false}, {{2.1}, false}, {{4}, false}}},
        {"2x == 3", LinTerm(x, 2.0), num(3), num(3), {{{1.5}, true}, {{3}, false}}},
        {"-x <= 4", LinTerm(x, -1.0), num(-1e30), num(4), {{{-4}, true}, {{-5}, false}, {{100}, true}}},
        {"3x >= 1", LinTerm(x, 3.0), num(1), num(1e30), {{{0.5}, true}, {{0.3}, false}}},
        {"crossed", LinTerm(x, 1.0), num(4), num(1), {{{4}, false}, {{1}, false}, {{2}, false}}},
        {"per element box", LinTerm(v, 2.0), col({0, 2, -1}), col({2, 4, 1}),
         {{{0.5, 1.5, 0}, true}, {{1.1, 1.5, 0}, false}, {{0.5, 0.9, 0}, false}}},
        {"per element, one side absent", LinTerm(v, 1.0), col({0, 0, 0}), col({1, 1e30, 2}),
         {{{0.5, 100, 1}, true}, {{0.5, -1, 1}, false}, {{0.5, 100, 3}, false}}},
        {"zero scale, 0 inside", LinTerm(x, 0.0), num(-1), num(1), {{{5}, true}}},
        {"zero scale, 0 outside", LinTerm(x, 0.0), num(1), num(2), {{{1.5}, false}}},
    };
    for (const auto& c : cases) {
        const auto f = boundedTermToProxFun(c.term, c.l, c.u);
        ASSERT_TRUE(f) << c.name;
        for (const auto& [p, feasible] : c.points)
            EXPECT_EQ(valueD(*f, p), feasible ? 0.0 : kInf) << c.name << " at " << p[0];
    }
    // Equal bounds, and bounds 5e-9 apart, give the equality kind with the
    // lower bound as shift.
    for (double hi : {3.0, 3.0 + 5e-9}) {
        const auto f = std::dynamic_pointer_cast<BasicPFun>(boundedTermToProxFun(LinTerm(x, 1.0), num(3), num(hi)));
        ASSERT_TRUE(f);
        EXPECT_EQ(f->kind, 6);
        EXPECT_EQ(f->b->getBroadcast(0, 0), 3.0);
    }
    // Crossed bounds are never read as an equality.
    EXPECT_EQ(std::dynamic_pointer_cast<BasicPFun>(boundedTermToProxFun(LinTerm(x, 1.0), num(3.5), num(3))),
              nullptr);
}

}  // namespace
}  // namespace scaled_bounds_test
}  // namespace zq
