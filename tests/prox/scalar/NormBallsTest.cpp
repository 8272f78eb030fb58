/*
 * Checks projection onto norm balls together with the matching set indicator, which is 0 inside
 * the ball and infinite outside. The table tests build a ball from a small factory, pass
 * column-major entries through project and value, and feed the projected point back into value, so
 * both have to agree on where the boundary lies. Further tests cover step and weight, an
 * unsupported axis, an empty set, and function objects that keep the radius they were taken with.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "prox/scalar/BallTestUtil.h"
#include "prox/scalar/NormBalls.h"

namespace norm_balls_test {

namespace {

using namespace balltest;
using BallPtr = std::shared_ptr<zq::ProximalFunction>;
using Maker = std::function<BallPtr()>;

// Sizes, radius and axis are captured by value, so a table row can keep the factory and call it
// once per precision. Each call builds a new ball, and a test that changes its weight cannot
// disturb another.
Maker l1(int rows, int cols, double r, int axis = -1) {
    return [=] { return std::make_shared<zq::L1Ball>(matrixVar("x", rows, cols), r, axis); };
}
Maker l2(int rows, int cols, double r, int axis = -1) {
    return [=] { return std::make_shared<zq::L2Ball>(matrixVar("x", rows, cols), r, axis); };
}
Maker linf(int rows, int cols, double r, int axis = -1) {
    return [=] { return std::make_shared<zq::LinfBall>(matrixVar("x", rows, cols), r, axis); };
}
Maker nuc(int rows, int cols, double r) {
    return [=] { return std::make_shared<zq::NuclearNormBall>(matrixVar("x", rows, cols), r); };
}

// Entries run down the columns: in a 2 x 2 row, {3, 0.3, 4, 0.4} has the matrix rows (3, 4) and
// (0.3, 0.4), so the axis 1 case scales the first and third numbers and keeps the others.
struct ProjRow {
    const char* label;
    Maker make;
    std::vector<double> in;    // column-major
    std::vector<double> want;  // column-major
    // Applies to the double run; the float run uses a fixed 1e-6.
    double tol = 1e-12;
};

// The l1 and nuclear balls shrink by a common amount, clipped at zero. For l1, (3, 1) with radius
// 2 loses 1 per entry and becomes (2, 0). For the nuclear ball, diag(3, 1) has singular values
// summing to 4: radius 3.5 takes 0.25 off both, radius 2 takes off 1 and leaves rank one.
TEST(NormBallProjection, Cases) {
    const std::vector<ProjRow> rows = {
        {"linf clips", linf(3, 1, 2), {3, -0.5, -7}, {2, -0.5, -2}},
        {"linf axis is ignored", linf(3, 1, 2, 0), {3, -0.5, -7}, {2, -0.5, -2}},
        {"l1 vector", l1(2, 1, 2), {3, 1}, {2, 0}},
        {"l1 inside unchanged", l1(2, 1, 3), {1, 1}, {1, 1}},
        {"l1 radius 0", l1(2, 1, 0), {1, -1}, {0, 0}},
        {"l1 row vector is one vector", l1(1, 2, 2), {3, 1}, {2, 0}},
        {"l1 matrix: each column", l1(2, 2, 2), {3, 0, 0, 1}, {2, 0, 0, 1}},
        {"l1 matrix inside", l1(2, 2, 2), {1, 1, 1, 1}, {1, 1, 1, 1}},
        {"l1 axis 1: each row", l1(2, 2, 1, 1), {3, 1, 1, 0}, {1, 1, 0, 0}},
        {"l2 vector", l2(2, 1, 1), {3, 4}, {0.6, 0.8}},
        {"l2 vector inside", l2(2, 1, 10), {3, 4}, {3, 4}},
        {"l2 row vector", l2(1, 2, 1), {3, 4}, {0.6, 0.8}},
        {"l2 frobenius", l2(2, 2, 1, 2), {3, 0, 0, 4}, {0.6, 0, 0, 0.8}},
        {"l2 axis 0", l2(2, 3, 1, 0), {3, 4, 0.3, 0.4, 0, 0}, {0.6, 0.8, 0.3, 0.4, 0, 0}},
        {"l2 axis 1", l2(2, 2, 1, 1), {3, 0.3, 4, 0.4}, {0.6, 0.3, 0.8, 0.4}},
        {"l2 spectral", l2(2, 2, 1), {3, 0, 0, 0.5}, {1, 0, 0, 0.5}, 1e-12},
        {"nuclear 3.5", nuc(2, 2, 3.5), {3, 0, 0, 1}, {2.75, 0, 0, 0.75}, 1e-12},
        {"nuclear 2", nuc(2, 2, 2), {3, 0, 0, 1}, {2, 0, 0, 0}, 1e-12},
        {"nuclear inside", nuc(2, 2, 5), {3, 0, 0, 1}, {3, 0, 0, 1}, 1e-12},
    };
    for (const auto& row : rows) {
        for (Prec p : kBothPrecisions) {
            const auto f = row.make();
            const double tol = p == Prec::Double ? row.tol : 1e-6;
            const auto got = project(*f, p, row.in);
            ASSERT_EQ(got.size(), row.want.size());
            for (std::size_t i = 0; i < got.size(); ++i)
                EXPECT_NEAR(got[i], row.want[i], tol) << row.label << " " << precName(p) << " entry " << i;
            // The projected point must count as a member with value exactly 0 in the precision it
            // was computed in, so rounding in the projection may not exceed what the membership
            // test tolerates.
            EXPECT_EQ(value(*f, p, got), 0.0) << row.label << " " << precName(p) << ": projection outside its set";
        }
    }
}

// An indicator times a positive factor is the same indicator, so neither step nor weight can
// change the nearest point.
TEST(NormBallProjection, StepAndWeightAreIgnored) {
    for (const Maker& make : {l1(2, 2, 2), l2(2, 2, 1), linf(2, 2, 1), nuc(2, 2, 1), l2(2, 2, 1, 0)}) {
        auto f = make();
        const std::vector<double> x = {3, -1, 2, 0.5};
        const auto ref = project(*f, Prec::Double, x, 1.0);
        f->weight = 7.0;
        EXPECT_EQ(project(*f, Prec::Double, x, 1e-3), ref) << f->name();
        EXPECT_EQ(project(*f, Prec::Double, x, 1e3), ref) << f->name();
        EXPECT_EQ(value(*f, Prec::Double, ref), 0.0) << f->name();
        EXPECT_EQ(value(*f, Prec::Double, x), kInf) << f->name();
    }
}

struct ValueRow {
    const char* label;
    Maker make;
    std::vector<double> x;
    double want;
};

// Membership allows the norm an excess of 1e-8. For l1 with radius 2, (1.5, 0.500000005) is 5e-9
// over and passes, while 0.50000002 is 2e-8 over and fails. The axis 1 row has (1.5, 1) as its
// first matrix row, sum 2.5, although both column sums stay under 2. NaN needs its own rows: a
// test of the form norm > radius is false for NaN and would let it in.
TEST(NormBallValue, ToleranceAndNorms) {
    const std::vector<ValueRow> rows = {
        {"linf just outside, within 1e-8", linf(1, 1, 2), {2.000000005}, 0.0},
        {"linf beyond 1e-8", linf(1, 1, 2), {2.00000002}, kInf},
        {"linf NaN", linf(2, 1, 2), {NAN, 0}, kInf},
        {"l1 on the sphere", l1(2, 1, 2), {1.5, -0.5}, 0.0},
        {"l1 within 1e-8", l1(2, 1, 2), {1.5, 0.500000005}, 0.0},
        {"l1 beyond 1e-8", l1(2, 1, 2), {1.5, 0.50000002}, kInf},
        {"l1 row vector sums all", l1(1, 2, 2), {1.5, 1}, kInf},
        {"l1 matrix: largest column sum", l1(2, 2, 2), {1.5, 0.5, 1, 1}, 0.0},
        {"l1 matrix: a column outside", l1(2, 2, 2), {1.5, 0.6, 0, 0}, kInf},
        {"l1 axis 1", l1(2, 2, 2, 1), {1.5, 0, 1, 0}, kInf},
        {"l1 NaN", l1(2, 1, 2), {NAN, 0}, kInf},
        {"l1 other axis: largest column sum", l1(2, 2, 2, 3), {1, 1, 1, 1}, 0.0},
        {"l2 vector on the sphere", l2(2, 1, 5), {3, 4}, 0.0},
        {"l2 vector within 1e-8", l2(2, 1, 5), {3, 4.000000005}, 0.0},
        {"l2 vector beyond", l2(2, 1, 5), {3, 4.00000002}, kInf},
        {"l2 spectral", l2(2, 2, 4), {3, 0, 0, 4}, 0.0},
        {"l2 spectral beyond", l2(2, 2, 3.99), {3, 0, 0, 4}, kInf},
        {"l2 frobenius", l2(2, 2, 4.99, 2), {3, 0, 0, 4}, kInf},
        {"l2 axis 0", l2(2, 2, 4, 0), {0, 4, 1, 0}, 0.0},
        {"l2 NaN", l2(2, 1, 5), {NAN, 0}, kInf},
        {"l2 spectral NaN", l2(2, 2, 5), {NAN, 0, 0, 1}, kInf},
        {"nuclear", nuc(2, 2, 4), {3, 0, 0, 1}, 0.0},
        {"nuclear within 1e-8", nuc(2, 2, 4), {3, 0, 0, 1.000000005}, 0.0},
        {"nuclear beyond", nuc(2, 2, 3.99), {3, 0, 0, 1}, kInf},
        {"nuclear NaN", nuc(2, 2, 4), {NAN, 0, 0, 1}, kInf},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(value(*row.make(), Prec::Double, row.x), row.want) << row.label;
    }
    // Float: the same tests on the widened elements.
    EXPECT_EQ(value(*l2(2, 1, 5)(), Prec::Float, {3, 4}), 0.0);
    EXPECT_EQ(value(*l2(2, 1, 4.9)(), Prec::Float, {3, 4}), kInf);
    EXPECT_EQ(value(*nuc(2, 2, 3.5)(), Prec::Float, {2.75, 0, 0, 0.75}), 0.0);
    EXPECT_EQ(value(*l1(2, 2, 2)(), Prec::Float, {2, 0, 0, 1}), 0.0);
}

// Axis 3 is accepted by the constructor and by the value function, which uses the largest column
// sum, here 3 against radius 2. The projection must throw before it writes, so a caller that
// catches the error still has its input.
TEST(NormBallProjection, InvalidAxisFailsOnlyInTheProjection) {
    zq::L1Ball f(matrixVar("x", 2, 2), 2.0, 3);
    std::vector<double> x = {3, 0, 0, 1};
    const auto before = x;
    try {
        f.getDVecProxFun()(1.0, x.data());
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Invalid axis: must be -1, 0 or 1.");
    }
    EXPECT_EQ(x, before);
    std::vector<float> y = {3, 0, 0, 1};
    EXPECT_THROW(f.getSVecProxFun()(1.0f, y.data()), std::invalid_argument);
    EXPECT_EQ(f.getDVecFun()(x.data()), kInf);
}

// With a negative or NaN radius no point qualifies, so even the origin has infinite value. There
// is no nearest point either, and the projection hands the input back unchanged.
TEST(NormBallObject, NegativeRadiusIsTheEmptySet) {
    for (const Maker& make : {l1(2, 1, -1), l2(2, 1, -1), linf(2, 1, -1), nuc(2, 1, -1), l2(2, 1, NAN)}) {
        auto f = make();
        const auto* ball = dynamic_cast<const zq::L2Ball*>(f.get());
        if (ball) {
            EXPECT_TRUE(ball->isEmptySet());
        }
        for (Prec p : kBothPrecisions) {
            EXPECT_EQ(value(*f, p, {0, 0}), kInf) << f->name();
            EXPECT_EQ(project(*f, p, {3, 4}), (std::vector<double>{3, 4})) << f->name();
        }
    }
    // Radius 0 still contains the origin. A radius of -1e-9 is empty even though it is closer to 0
    // than the 1e-8 slack of the value test.
    EXPECT_FALSE(zq::L1Ball(matrixVar("x", 1, 1), 0.0).isEmptySet());
    EXPECT_TRUE(zq::LinfBall(matrixVar("x", 1, 1), -1e-9).isEmptySet());
}

TEST(NormBallObject, NamesTextsAndClones) {
    const zq::Var x = matrixVar("x", 2, 2);
    const std::string xs = zq::toString(x);
    zq::L1Ball a(x, 2.0);
    zq::L2Ball b(x, 1.5, 2);
    zq::LinfBall c(x, 0.25);
    zq::NuclearNormBall d(x, 3.0);
    const std::vector<std::pair<const zq::ProximalFunction*, std::string>> objs = {
        {&a, "L1Ball"}, {&b, "L2Ball"}, {&c, "LinfBall"}, {&d, "NuclearNormBall"}};
    const std::vector<std::string> radii = {"2", "1.5", "0.25", "3"};
    for (std::size_t i = 0; i < objs.size(); ++i) {
        EXPECT_EQ(objs[i].first->name(), objs[i].second);
        std::ostringstream os;
        objs[i].first->print(os);
        EXPECT_EQ(os.str(), objs[i].second + "( " + xs + ", " + radii[i] + " )");
    }
    a.weight = 2.0;
    std::ostringstream dumped;
    a.dump(dumped);
    EXPECT_EQ(dumped.str(), "2*L1Ball( " + xs + ", 2 )");
    EXPECT_EQ(b.axis, 2);
    EXPECT_EQ(a.axis, -1);

    auto copy = std::dynamic_pointer_cast<zq::L2Ball>(b.clone());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->radius, 1.5);
    EXPECT_EQ(copy->axis, 2);
    EXPECT_EQ(zq::toString(copy->vars.at(0)), xs);
    auto nclone = std::dynamic_pointer_cast<zq::NuclearNormBall>(d.clone());
    ASSERT_TRUE(nclone);
    EXPECT_EQ(nclone->radius, 3.0);

    // Function objects are snapshots that outlive the ball.
    auto owned = std::make_shared<zq::L2Ball>(matrixVar("y", 2, 1), 1.0);
    // Taken at radius 1. Had the function looked at the later radius 100, the point (3, 4) with
    // norm 5 would come back unchanged instead of as (0.6, 0.8).
    auto prox = owned->getDVecProxFun();
    owned->radius = 100.0;
    owned.reset();
    std::vector<double> v = {3, 4};
    prox(1.0, v.data());
    EXPECT_NEAR(v[0], 0.6, 1e-15);
    std::set<zq::ValuePtr> params;
    a.collectParams(params);
    EXPECT_TRUE(params.empty());
}

}  // namespace

}  // namespace norm_balls_test
