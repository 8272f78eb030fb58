/*
 * Checks projections onto, and set-membership values of, a second-order cone and the norm balls
 * built from the same class. Many checks run in both precisions through the shared project and
 * value helpers, so an expected point is written once and compared in double and in float. Two
 * small factories supply the configurations, the ball one by changing public fields after
 * construction. Where messages or silence matter, a log sink is swapped in around the calls and
 * the collected text is compared exactly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "prox/scalar/BallTestUtil.h"
#include "prox/scalar/SecondOrderCone.h"
#include "util/Log.h"

namespace second_order_cone_test {

namespace {

using namespace balltest;

// Collects what the library logs while it lives.
class LogCapture {
public:
    // The sink holds this object's address, so a capture must stay where it was built while it is
    // installed. The destructor puts the earlier sink back, so the capture ends with its scope.
    LogCapture() {
        previous_ = util::setLogSink([this](util::LogLevel, std::string_view text) { text_ += text; });
    }
    ~LogCapture() { util::setLogSink(std::move(previous_)); }
    const std::string& text() const { return text_; }

private:
    util::LogSink previous_;
    std::string text_;
};

// The operators take the n entries of x followed by t, so cone(2) works on three numbers.
std::shared_ptr<zq::SOC> cone(int n) {
    return std::make_shared<zq::SOC>(matrixVar("x", n, 1), matrixVar("t", 1, 1), 1.0);
}

// The set is sqrt(||x||^2 + c0^2) <= c1, a ball of radius sqrt(c1^2 - c0^2), and the point holds x
// alone. The constructor receives only the variable, so the form and both constants are set as
// fields afterwards.
std::shared_ptr<zq::SOC> ball(int n, double c0, double c1) {
    auto f = std::make_shared<zq::SOC>(std::vector<zq::Var>{matrixVar("x", n, 1)});
    f->twoVarForm = false;
    f->isCone = false;
    f->c0 = c0;
    f->c1 = c1;
    return f;
}

struct Row {
    const char* label;
    std::shared_ptr<zq::SOC> f;
    std::vector<double> in, want;
};

// For {3, 4, 0} the norm is 5 and the new t is (5 + 0) / 2 = 2.5, which scales x by 2.5 / 5 to
// {1.5, 2}. Once t <= -||x||, as with -5 and -6, the nearest cone point is the origin. The ball
// with c0 = 3 and c1 = 5 has radius 4, so {6, 8} of norm 10 is scaled by 0.4.
TEST(SecondOrderCone, ProjectionCases) {
    const std::vector<Row> rows = {
        {"inside stays", cone(2), {3, 4, 5}, {3, 4, 5}},
        {"t = 0", cone(2), {3, 4, 0}, {1.5, 2, 2.5}},
        {"t = -5", cone(2), {3, 4, -5}, {0, 0, 0}},
        {"t = -6", cone(2), {3, 4, -6}, {0, 0, 0}},
        {"ball c0 = 3, c1 = 5", ball(2, 3, 5), {6, 8}, {2.4, 3.2}},
        {"ball inside", ball(2, 3, 5), {0, 1}, {0, 1}},
        {"ball c0 = 0", ball(2, 0, 1), {3, 4}, {0.6, 0.8}},
        {"ball c1 = c0", ball(2, 2, 2), {3, 4}, {0, 0}},
    };
    for (const auto& row : rows) {
        for (Prec p : kBothPrecisions) {
            const auto got = project(*row.f, p, row.in, 0.37);
            const double tol = p == Prec::Double ? 1e-14 : 1e-6;
            ASSERT_EQ(got.size(), row.want.size());
            for (std::size_t i = 0; i < got.size(); ++i)
                EXPECT_NEAR(got[i], row.want[i], tol) << row.label << " " << precName(p) << " entry " << i;
            // A projected point lies on the boundary only up to rounding, so an exact zero here
            // depends on the tolerance in the value function.
            EXPECT_EQ(value(*row.f, p, got), 0.0) << row.label << " " << precName(p);
        }
    }
}

// The double threshold is bracketed: t short of the norm by 5e-9 still counts as inside, short by
// 2e-8 does not. A NaN entry must give infinity rather than slip through a comparison.
TEST(SecondOrderCone, ValueTolerance) {
    auto c = cone(2);
    EXPECT_EQ(value(*c, Prec::Double, {3, 4, 5}), 0.0);
    EXPECT_EQ(value(*c, Prec::Double, {3, 4, 4.999999995}), 0.0);
    EXPECT_EQ(value(*c, Prec::Double, {3, 4, 4.99999998}), kInf);
    EXPECT_EQ(value(*c, Prec::Double, {NAN, 4, 5}), kInf);
    EXPECT_EQ(value(*c, Prec::Float, {3, 4, 5}), 0.0);
    EXPECT_EQ(value(*c, Prec::Float, {3, 4, 4.9}), kInf);
    // The projection has no tolerance.
    const auto moved = project(*c, Prec::Double, {3, 4, 4.999999995});
    // The new t is (5 + 4.999999995) / 2 = 4.9999999975, which is 5 * a, and x shrinks by the same
    // factor a.
    const double a = 0.9999999995;
    EXPECT_NEAR(moved[0], 3 * a, 1e-15);
    EXPECT_NEAR(moved[2], 5 * a, 1e-15);

    auto b = ball(2, 3, 5);
    EXPECT_EQ(value(*b, Prec::Double, {0, 4.000000005}), 0.0);
    EXPECT_EQ(value(*b, Prec::Double, {0, 4.00000002}), kInf);
    // Zero times any finite weight is still zero, so weighting leaves the value of a feasible
    // point alone.
    c->weight = 4.0;
    EXPECT_EQ(value(*c, Prec::Double, {3, 4, 5}), 0.0);
}

// The set is empty when c1 < |c0| or a constant is NaN. The pair {3, -5} shows why squares are not
// enough: 25 - 9 is positive, yet no norm is <= -5. With c1 = |c0| the set is the single point 0
// and is not empty. On an empty set the value is infinite and the projection returns its input.
TEST(SecondOrderCone, EmptyBallIsReportedNotLogged) {
    struct Case {
        double c0, c1;
        bool empty;
    };
    for (const Case& k : {Case{5, 3, true}, Case{0, -1, true}, Case{-3, 2, true}, Case{3, -5, true},
                          Case{NAN, 1, true}, Case{0, 0, false}, Case{3, 3, false}, Case{-3, 5, false}}) {
        auto f = ball(2, k.c0, k.c1);
        EXPECT_EQ(f->isEmptySet(), k.empty) << k.c0 << " " << k.c1;
        if (!k.empty) continue;
        LogCapture log;
        for (Prec p : kBothPrecisions) {
            EXPECT_EQ(value(*f, p, {0, 0}), kInf);
            EXPECT_EQ(project(*f, p, {3, 4}), (std::vector<double>{3, 4}));
        }
        EXPECT_EQ(log.text(), "");
    }
    EXPECT_FALSE(cone(2)->isEmptySet());
}

// Bad input is logged rather than thrown, and x keeps its value. The log accumulates, so the
// second comparison contains both messages.
TEST(SecondOrderCone, GeneralFormMessages) {
    auto f = ball(0, 0, 1);
    LogCapture log;
    std::vector<double> x = {7};
    f->getDVecProxFun()(1.0, x.data());
    EXPECT_EQ(log.text(), "ERROR: SOC proximal function received invalid elem_num: 0\n");
    EXPECT_EQ(x[0], 7);
    auto g = ball(2, 0, 1);
    g->getDVecProxFun()(1.0, nullptr);
    EXPECT_EQ(log.text(),
              "ERROR: SOC proximal function received invalid elem_num: 0\n"
              "ERROR: SOC proximal function received null pointer!\n");
}

// The three scalars are stacked into one vector, whose last entry plays t and whose others form x.
TEST(SecondOrderCone, GeneralConeTakesTFromTheLastElement) {
    auto f = std::make_shared<zq::SOC>(
        std::vector<zq::Var>{matrixVar("x", 1, 1), matrixVar("y", 1, 1), matrixVar("t", 1, 1)});
    f->twoVarForm = false;
    EXPECT_TRUE(f->isCone);
    for (Prec p : kBothPrecisions) {
        const auto got = project(*f, p, {3, 4, 0});
        EXPECT_NEAR(got[0], 1.5, 1e-6);
        EXPECT_NEAR(got[1], 2, 1e-6);
        EXPECT_NEAR(got[2], 2.5, 1e-6);
        EXPECT_EQ(value(*f, p, got), 0.0);
    }
    // sqrt(||x||^2 + c0^2) <= t: the projection lands in the set, on its
    // boundary, and is no farther than boundary points around it.
    f->c0 = 2.0;
    EXPECT_EQ(value(*f, Prec::Double, {0, 0, 2}), 0.0);
    EXPECT_EQ(value(*f, Prec::Double, {0, 0, 1.9}), kInf);
    const std::vector<double> in = {3, 4, 1};
    const auto got = project(*f, Prec::Double, in);
    EXPECT_EQ(value(*f, Prec::Double, got), 0.0);
    // The result must sit on the boundary and keep the direction 3 : 4 of the input x.
    const double s = std::hypot(got[0], got[1]);
    EXPECT_NEAR(std::hypot(s, 2.0), got[2], 1e-9);
    EXPECT_NEAR(got[0] / got[1], 0.75, 1e-12);
    const double best = distance2(in, got);
    // By symmetry the nearest boundary point has its x part along {0.6, 0.8}, so scanning the
    // length a alone is enough.
    for (double a = 0.0; a <= 5.0; a += 0.001) {
        const std::vector<double> y = {0.6 * a, 0.8 * a, std::hypot(a, 2.0)};
        EXPECT_LE(best, distance2(in, y) + 1e-12) << a;
    }
    // Projecting a point already in the set must not move it.
    const auto again = project(*f, Prec::Double, got);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(again[i], got[i], 1e-12);
}

TEST(SecondOrderCone, TextsAndClones) {
    const zq::Var x = matrixVar("x", 2, 1), t = matrixVar("t", 1, 1);
    zq::SOC c(x, t, 2.0);
    EXPECT_EQ(c.name(), "SOC");
    EXPECT_TRUE(c.twoVarForm);
    EXPECT_TRUE(c.isCone);
    EXPECT_TRUE(c.isValid());
    EXPECT_EQ(c.weight, 2.0);
    std::ostringstream os;
    c.print(os);
    EXPECT_EQ(os.str(), "SOC( " + zq::toString(x) + ", " + zq::toString(t) + " )");

    zq::SOC g(std::vector<zq::Var>{x, t});
    g.twoVarForm = false;
    g.isCone = false;
    g.c0 = 3;
    g.c1 = 5;
    std::ostringstream gs;
    g.print(gs);
    EXPECT_EQ(gs.str(), "SOC( " + zq::toString(x) + ", " + zq::toString(t) + ", c0 = 3 , c1 = 5)");
    // A zero c0 drops out of the text, while c1 is still printed.
    g.c0 = 0;
    std::ostringstream g0;
    g.print(g0);
    EXPECT_EQ(g0.str(), "SOC( " + zq::toString(x) + ", " + zq::toString(t) + ", c1 = 5)");
    g.isCone = true;
    g.c0 = -1;
    std::ostringstream g1;
    g.print(g1);
    EXPECT_EQ(g1.str(), "SOC( " + zq::toString(x) + ", " + zq::toString(t) + ", )");

    g.isCone = false;
    g.c0 = 1.5;
    // The form flags and constants were changed after construction, so the clone has to copy the
    // fields rather than rebuild from the variables.
    auto copy = std::dynamic_pointer_cast<zq::SOC>(g.clone());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->c0, 1.5);
    EXPECT_EQ(copy->c1, 5);
    EXPECT_FALSE(copy->twoVarForm);
    EXPECT_FALSE(copy->isCone);
    EXPECT_EQ(copy->vars.size(), 2u);
    EXPECT_FALSE(zq::SOC(x, x, 1.0).isValid());
    zq::SOC none(std::vector<zq::Var>{});
    none.twoVarForm = false;
    EXPECT_FALSE(none.isValid());
}

}  // namespace

}  // namespace second_order_cone_test
