/*
 * Pins the one-variable penalties to hand-computed numbers and to rules that hold across the
 * catalogue. Case tables build a penalty from a factory taking weight and variable, run it in both
 * precisions with a shared step and with per-element steps, and compare the prox or the weighted
 * sum of values. The remaining tests follow an object through its life: scaleCoef folds in
 * coefficients and checks their size, getters freeze the current state into function objects, and
 * clones reproduce the behaviour while sharing the coefficient handle.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <vector>

#include "prox/ProxTestUtil.h"
#include "prox/scalar/PenaltyCatalog.h"
#include "prox/scalar/ScalarPenalties.h"
#include "prox/scalar/ScalarTestUtil.h"

namespace scalar_penalty_cases_test {

namespace {

using namespace scalartest;
using proxtest::col;
using proxtest::columnVar;
using proxtest::num;
using Maker = std::function<std::shared_ptr<zq::BatchScalarProxFun>(double, const zq::Var&)>;

Maker huber(double d) {
    return [d](double w, const zq::Var& x) { return std::make_shared<zq::Huber>(w, x, d); };
}
Maker hinge() {
    return [](double w, const zq::Var& x) { return std::make_shared<zq::SquaredHinge>(w, x); };
}
Maker sqBathtub(double c) {
    return [c](double w, const zq::Var& x) { return std::make_shared<zq::SquaredBathtub>(w, x, c); };
}
Maker bathtub(double d) {
    return [d](double w, const zq::Var& x) { return std::make_shared<zq::Bathtub>(w, x, d); };
}
Maker thresholder(double c, double d) {
    return [c, d](double w, const zq::Var& x) { return std::make_shared<zq::Thresholder>(w, x, c, d); };
}
Maker power(double p) {
    return [p](double w, const zq::Var& x) { return std::make_shared<zq::Power>(w, x, p); };
}
Maker negRoot(double p) {
    return [p](double w, const zq::Var& x) { return std::make_shared<zq::NegativeRoot>(w, x, p); };
}

// Float results cannot meet 1e-12, so the bound is raised to a relative one: for an expected 3 it
// becomes 3e-6 * 4 = 1.2e-5. A double tolerance that is already larger is kept.
double floatTol(double tol, double e) { return std::fmax(tol, 3e-6 * (1.0 + std::fabs(e))); }

// v and expected run in parallel, one entry per element. The effective step t is w times lambda,
// so weight 2 with lambda 0.5 repeats the t = 1 results. tol is meant for the double forms.
struct ProxCase {
    const char* label;
    Maker make;
    double w;
    double lambda;
    std::vector<double> v, expected;
    double tol;
};

// All elements of a case go through one call, so the Newton searches of one
// element cannot lean on another's.
void checkProxCases(const std::vector<ProxCase>& cases) {
    for (const ProxCase& c : cases) {
        auto f = c.make(c.w, columnVar("x", static_cast<int>(c.v.size())));
        for (Form form : kAllForms) {
            SCOPED_TRACE(std::string(c.label) + ", " + formName(form));
            const std::vector<double> out = applyProx(*f, form, c.lambda, c.v);
            for (std::size_t i = 0; i < c.v.size(); ++i) {
                const double e = c.expected[i];
                EXPECT_NEAR(out[i], e, isFloat(form) ? floatTol(c.tol, e) : c.tol) << "v = " << c.v[i];
            }
        }
    }
}

// The smooth cases solve u - v + t h'(u) = 0. SquaredHinge at v = 0: u = 2 (1 - u), so u = 2/3.
// Power 3 at v = 2: 3 u^2 + u = 2, again 2/3. Power 4 at v = 5: 4 u^3 + u = 5, so u = 1. A kink
// holds nearby inputs: Bathtub with t 0.5 sends both 1.2 and 1.5 to 1, but 2 to 1.5.
TEST(ScalarPenaltyProx, ClosedFormCases) {
    checkProxCases({
        {"Huber delta 1, t 1", huber(1), 1, 1, {2, 3, -3, 0.5}, {1, 2, -2, 0.25}, 1e-12},
        {"Huber delta 1, t 1 via weight", huber(1), 2, 0.5, {2, 3, -3}, {1, 2, -2}, 1e-12},
        {"SquaredHinge t 1", hinge(), 1, 1, {1, 0, 4}, {1, 2.0 / 3.0, 4}, 1e-12},
        {"SquaredBathtub c 1, t 1", sqBathtub(1), 1, 1, {0.5, 3, -3}, {0.5, 2, -2}, 1e-12},
        {"Bathtub d 1, t 0.5", bathtub(1), 1, 0.5, {0.5, 1.2, 1.5, 2, -2, 1}, {0.5, 1, 1, 1.5, -1.5, 1}, 1e-12},
        {"Thresholder -1 2, t 1", thresholder(-1, 2), 1, 1, {3, 0.5, -2}, {1, 0, -1}, 1e-12},
        {"Power 1, t 1", power(1), 1, 1, {3, 0.5, -3}, {2, 0, -2}, 1e-12},
        {"Power 2, t 1", power(2), 1, 1, {3}, {1}, 1e-12},
        {"Power 3, t 1", power(3), 1, 1, {2}, {2.0 / 3.0}, 1e-12},
        {"Power 4, t 1", power(4), 1, 1, {5}, {1}, 1e-12},
        {"Power 1.5, t 1", power(1.5), 1, 1, {2}, {0.7238284}, 1e-7},
        {"Power 4/3, t 1", power(4.0 / 3.0), 1, 1, {2, -2}, {0.7751788, -0.7751788}, 1e-7},
        {"Power 2.5, t 1 (search)", power(2.5), 1, 1, {2}, {0.6598848}, 1e-7},
        // 1 < p < 2: the search reaches 0 from above without sticking there.
        {"Power 1.7, t 10", power(1.7), 10, 1, {1}, {0.0170432}, 1e-7},
        {"NegativeRoot 1, t 1", negRoot(1), 1, 1, {-3, 2}, {0, 3}, 1e-12},
        {"NegativeRoot 2, t 0.5", negRoot(2), 1, 0.5, {0}, {0.3968503}, 1e-7},
        {"NegativeRoot 2, t 1", negRoot(2), 1, 1, {1}, {1.4196434}, 1e-7},
        // v < 0: the minimiser of -sqrt(u) + (u + 3)^2 / 2, not the lower bound.
        {"NegativeRoot 2, t 1, v -3", negRoot(2), 1, 1, {-3}, {0.0272794}, 1e-7},
    });
}

// Power with 1 < p < 2 and NegativeRoot with v < 0 side by side with easy
// elements in one call: every element settles on its own.
TEST(ScalarPenaltyProx, SearchElementsDoNotWaitForEachOther) {
    auto nr = std::make_shared<zq::NegativeRoot>(1.0, columnVar("x", 4), 2.0);
    // The answers lie far apart: -3 ends close to the steep edge at 0, while 100 barely moves, to
    // about 100.05.
    const std::vector<double> out = applyProx(*nr, Form::Double, 1.0, {-3, 1, 100, -0.001});
    EXPECT_NEAR(out[0], 0.0272794, 1e-7);
    EXPECT_NEAR(out[1], 1.4196434, 1e-7);
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Checking the equation also covers 100 and -0.001, which have no tabulated answer. For v
        // = -3, u = 0.0272794 gives 0.5 / 0.165165 = 3.02728, which is u + 3.
        const double v = std::vector<double>{-3, 1, 100, -0.001}[i];
        // Stationarity u - v = 1 / (2 sqrt(u)).
        EXPECT_NEAR(out[i] - v, 0.5 / std::sqrt(out[i]), 1e-9 * (1 + std::fabs(v)));
    }
}

TEST(ScalarPenaltyProx, ZeroStepReturnsTheInput) {
    const std::vector<double> v = {2.5, -1.25, 0.0, 7.0};
    for (const Penalty& p : penaltyCatalog()) {
        // Weight 0 makes t = 0 whatever lambda is; the later check with lambda 0 makes both
        // factors vanish. The input has to come back exactly, so the comparison has no tolerance.
        auto f = p.make(0.0, columnVar("x", 4));
        for (Form form : kAllForms) {
            SCOPED_TRACE(p.label + ", " + formName(form));
            const std::vector<double> out = applyProx(*f, form, 1.0, v);
            for (std::size_t i = 0; i < v.size(); ++i) {
                // NegativeRoot's zero step keeps the domain u >= 0.
                const double e = p.nonnegativeDomain ? std::fmax(v[i], 0.0) : v[i];
                EXPECT_EQ(out[i], e);
            }
            EXPECT_EQ(applyProx(*f, form, 0.0, v)[0], 2.5);
        }
        EXPECT_EQ(valueD(*f, {1.0, 2.0, 3.0, 4.0}), 0.0);
        EXPECT_EQ(valueS(*f, {1.0, 2.0, 3.0, 4.0}), 0.0);
    }
}

TEST(ScalarPenaltyProx, NoViewChangesNothing) {
    for (const Penalty& p : penaltyCatalog()) {
        SCOPED_TRACE(p.label);
        // A default Var gives the functions no elements to work on, so one buffer can serve as
        // steps and data at once. If the -5 were read, NegativeRoot would charge 1e30 for it; a
        // value of 0 shows that the buffer is ignored.
        auto f = p.make(1.0, zq::Var());
        std::vector<double> buf = {5.0, -5.0};
        f->getDVecProxFun()(1.0, buf.data());
        f->getDMLamVecProxFun()(buf.data(), buf.data());
        std::vector<float> fb = {5.0f, -5.0f};
        f->getSVecProxFun()(1.0f, fb.data());
        f->getSMLamVecProxFun()(fb.data(), fb.data());
        EXPECT_EQ(buf, (std::vector<double>{5.0, -5.0}));
        EXPECT_EQ(fb, (std::vector<float>{5.0f, -5.0f}));
        EXPECT_EQ(f->getDVecFun()(buf.data()), 0.0);
        EXPECT_EQ(f->getSVecFun()(fb.data()), 0.0f);
    }
}

TEST(ScalarPenaltyProx, NaNStaysInItsElement) {
    for (const Penalty& p : penaltyCatalog()) {
        auto f = p.make(1.0, columnVar("x", 2));
        for (Form form : kAllForms) {
            SCOPED_TRACE(p.label + ", " + formName(form));
            // Ordered comparisons with NaN are false, so a stopping test shared by the whole array
            // could end early or never settle. The healthy neighbour must still get a finite
            // result.
            const std::vector<double> out = applyProx(*f, form, 1.0, {NAN, 3.0});
            EXPECT_TRUE(std::isnan(out[0]));
            EXPECT_TRUE(std::isfinite(out[1]));
        }
    }
}

TEST(ScalarPenaltyValue, Cases) {
    struct Row {
        const char* label;
        Maker make;
        double w;
        std::vector<double> x;
        double expected;
    };
    // Expected values are weighted sums over the elements: Huber at 1 and 3 with weight 2 is 2 *
    // (0.5 + 2.5) = 6, and Thresholder at -2 and 3 is 2 + 6 = 8. Outside its domain NegativeRoot
    // adds a finite 1e30 rather than infinity, so the sum stays finite, although 1e30 - 2 rounds
    // to 1e30 in double.
    const std::vector<Row> rows = {
        {"Huber at 1", huber(1), 1, {1}, 0.5},
        {"Huber at 3", huber(1), 1, {3}, 2.5},
        {"Huber sum, weight 2", huber(1), 2, {1, 3}, 6.0},
        {"SquaredHinge at -1, weight 3", hinge(), 3, {-1}, 12},
        {"SquaredBathtub at 3", sqBathtub(1), 1, {3}, 2},
        {"Bathtub at 2.5", bathtub(1), 1, {2.5, 0.5}, 1.5},
        {"Thresholder at -2 and 3", thresholder(-1, 2), 1, {-2, 3}, 8},
        {"Power 1.5 at 4", power(1.5), 1, {4, -1}, 9},
        {"NegativeRoot 2 at 4", negRoot(2), 1, {4}, -2},
        {"NegativeRoot 2 at -1", negRoot(2), 1, {-1}, 1e30},
        {"NegativeRoot 2 at 4 and -1", negRoot(2), 1, {4, -1}, 1e30 - 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        auto f = r.make(r.w, columnVar("x", static_cast<int>(r.x.size())));
        EXPECT_NEAR(valueD(*f, r.x), r.expected, 1e-12 * std::fmax(1.0, std::fabs(r.expected)));
        EXPECT_NEAR(valueS(*f, r.x), r.expected, 1e-6 * std::fmax(1.0, std::fabs(r.expected)));
    }
    auto nr = negRoot(2)(1.0, columnVar("x", 1));
    // NaN is not a point of the domain u >= 0 and costs the same 1e30 as a negative entry.
    EXPECT_EQ(valueD(*nr, {NAN}), 1e30);
}

// ---- the coefficient ---------------------------------------------------------

// A coefficient acts in every class as a per-element weight factor.
TEST(ScalarPenaltyCoef, ActsAsAWeightFactorInEveryClass) {
    const std::vector<double> v = {2.5, -1.25, 0.3, 7.0};
    const std::vector<double> steps = {0.5, 1.5, 1.0, 2.0};
    for (const Penalty& p : penaltyCatalog()) {
        // A 1 x 1 constant 2 is weight 2w.
        auto withCoef = p.make(0.75, columnVar("x", 4));
        withCoef->scaleCoef(num(2.0));
        auto doubled = p.make(1.5, columnVar("x", 4));
        for (Form form : kAllForms) {
            SCOPED_TRACE(p.label + ", " + formName(form));
            const auto a = applyProx(*withCoef, form, 0.8, v, steps);
            const auto b = applyProx(*doubled, form, 0.8, v, steps);
            for (std::size_t i = 0; i < v.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-6 * (1 + std::fabs(b[i])));
        }
        // The -1.25 becomes positive here: outside the domain of NegativeRoot it would contribute
        // 1e30 and swamp the other terms in a relative comparison.
        const std::vector<double> x = {2.5, 1.25, 0.3, 7.0};
        EXPECT_NEAR(valueD(*withCoef, x), valueD(*doubled, x), 1e-12 * (1 + std::fabs(valueD(*doubled, x))));
        EXPECT_NEAR(valueS(*withCoef, x), valueS(*doubled, x), 1e-6 * (1 + std::fabs(valueD(*doubled, x))));

        // A column: element i takes c_i.
        const std::vector<double> c = {0.5, 2.0, 3.0, 1.0};
        auto colCoef = p.make(0.75, columnVar("x", 4));
        colCoef->scaleCoef(col(c));
        double sum = 0.0;
        for (std::size_t i = 0; i < v.size(); ++i) {
            // Each element is replayed alone with its own step and with its coefficient moved into
            // the weight, for c = 2 that is 0.75 * 2 = 1.5. A coefficient paired with the wrong
            // element would show up here, and the separate values must add up to the value of the
            // whole.
            auto one = p.make(0.75 * c[i], columnVar("y", 1));
            for (Form form : kAllForms) {
                SCOPED_TRACE(p.label + ", column, " + formName(form));
                const double e = applyProx(*one, form, 0.8, {v[i]}, {steps[i]})[0];
                EXPECT_NEAR(applyProx(*colCoef, form, 0.8, v, steps)[i], e, 1e-6 * (1 + std::fabs(e)));
            }
            sum += valueD(*one, {x[i]});
        }
        EXPECT_NEAR(valueD(*colCoef, x), sum, 1e-12 * (1 + std::fabs(sum))) << p.label;
    }
}

TEST(ScalarPenaltyCoef, FoldsByElementwiseProduct) {
    auto f = std::make_shared<zq::SquaredHinge>(1.0, columnVar("x", 3));
    EXPECT_EQ(f->coef, nullptr);
    const zq::ValuePtr first = col({1.0, 2.0, 3.0});
    f->scaleCoef(first);
    // The first coefficient is kept as the very handle passed in. Folding begins with the second
    // and multiplies entry by entry: 1 * 2, 2 * 0.5, 3 * -1. A single number then scales the three
    // entries, and a negative coefficient is accepted.
    EXPECT_EQ(f->coef, first);
    f->scaleCoef(col({2.0, 0.5, -1.0}));
    EXPECT_EQ(proxtest::entries(*f->coef), (std::vector<double>{2.0, 1.0, -3.0}));
    f->scaleCoef(num(2.0));
    EXPECT_EQ(proxtest::entries(*f->coef), (std::vector<double>{4.0, 2.0, -6.0}));
    EXPECT_EQ(proxtest::entries(*zq::multiplyCoefs(col({1.0, 2.0}), col({3.0, 4.0}))),
              (std::vector<double>{3.0, 8.0}));
}

// A coefficient that neither has n entries nor is one number is refused
// rather than read past its end.
TEST(ScalarPenaltyCoef, WrongSizeIsRefused) {
    for (const Penalty& p : penaltyCatalog()) {
        SCOPED_TRACE(p.label);
        // Size is checked at two moments: when a coefficient is added, and again when a function
        // is requested, because vars can be rebound in between. Otherwise 3 coefficients would be
        // read for 5 elements.
        auto f = p.make(1.0, columnVar("x", 3));
        EXPECT_THROW(f->scaleCoef(col({1.0, 2.0})), zq::DimConsistentException);
        EXPECT_NO_THROW(f->getDVecFun());  // the refused coefficient left nothing behind
        f->scaleCoef(col({1.0, 2.0, 3.0}));
        // The variable rebound to more elements: the getters refuse.
        f->vars.front() = columnVar("z", 5);
        EXPECT_THROW(f->getDVecFun(), zq::DimConsistentException);
        EXPECT_THROW(f->getSVecProxFun(), zq::DimConsistentException);
        EXPECT_THROW(f->getDMLamVecProxFun(), zq::DimConsistentException);
    }
}

// ---- object behaviour --------------------------------------------------------

TEST(ScalarPenaltyObject, NamesAndPrints) {
    const zq::Var x = columnVar("x", 2);
    const std::string v = zq::toString(x);
    struct Row {
        std::shared_ptr<zq::ProximalFunction> f;
        std::string name, text;
    };
    // The printed fraction is looser than the arithmetic: 1.3338 is about 0.0005 away from 4/3 and
    // still prints as 4/3, while 2.5 stays decimal. NegativeRoot shows its p as a root, 1/2 for p
    // = 2.
    const std::vector<Row> rows = {
        {std::make_shared<zq::Huber>(1.0, x, 0.5), "Huber", "Huber( " + v + ", 0.5 )"},
        {std::make_shared<zq::SquaredHinge>(1.0, x), "SquaredHinge", "SquaredHinge( " + v + " )"},
        {std::make_shared<zq::SquaredBathtub>(1.0, x, 1.0), "SquaredBathtub", "SquaredBathtub( " + v + ", 1 )"},
        {std::make_shared<zq::Bathtub>(1.0, x, 2.5), "Bathtub", "Bathtub( " + v + ", 2.5 )"},
        {std::make_shared<zq::Thresholder>(1.0, x, -1.0, 2.0), "Thresholder", "Thresholder( " + v + ", -1, 2 )"},
        {std::make_shared<zq::Power>(1.0, x, 4.0 / 3.0), "Power", "Power( " + v + ", 4/3 )"},
        {std::make_shared<zq::Power>(1.0, x, 1.3338), "Power", "Power( " + v + ", 4/3 )"},
        {std::make_shared<zq::Power>(1.0, x, 1.5), "Power", "Power( " + v + ", 3/2 )"},
        {std::make_shared<zq::Power>(1.0, x, 2.5), "Power", "Power( " + v + ", 2.5 )"},
        {std::make_shared<zq::NegativeRoot>(1.0, x, 2.0), "NegativeRoot", "-( " + v + " )^(1/2)"},
    };
    for (const Row& r : rows) {
        std::ostringstream os;
        r.f->print(os);
        EXPECT_EQ(os.str(), r.text);
        EXPECT_EQ(r.f->name(), r.name);
        std::set<zq::ValuePtr> params;
        r.f->collectParams(params);
        EXPECT_TRUE(params.empty());
    }
    std::ostringstream os;
    zq::Huber(2.0, x, 1.0).dump(os);
    EXPECT_EQ(os.str(), "2*Huber( " + v + ", 1 )");
    // A negative weight turns a convex penalty upside down.
    EXPECT_FALSE(zq::Huber(-1.0, x, 1.0).isConvex());
}

// An exponent one bit away from 4/3 prints as 4/3 but takes the search, which
// agrees with the closed form.
TEST(ScalarPenaltyObject, NearFourThirdsUsesTheSearch) {
    // nextafter gives the neighbouring double above 4/3, so the two objects differ in the last bit
    // of p. The minimiser depends smoothly on p, so both routes must agree to 1e-9.
    const double p = std::nextafter(4.0 / 3.0, 2.0);
    auto near = std::make_shared<zq::Power>(1.0, columnVar("x", 3), p);
    auto exact = std::make_shared<zq::Power>(1.0, columnVar("x", 3), 4.0 / 3.0);
    const auto a = applyProx(*near, Form::Double, 1.0, {2, -0.5, 30});
    const auto b = applyProx(*exact, Form::Double, 1.0, {2, -0.5, 30});
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], 1e-9);
}

TEST(ScalarPenaltyObject, ParamsValid) {
    const zq::Var x = columnVar("x", 1);
    EXPECT_TRUE(zq::Huber(1.0, x, -1.0).paramsValid());
    EXPECT_FALSE(zq::SquaredBathtub(1.0, x, 0.0).paramsValid());
    EXPECT_TRUE(zq::SquaredBathtub(1.0, x, NAN).paramsValid());
    EXPECT_FALSE(zq::Bathtub(1.0, x, -1.0).paramsValid());
    // The slope may not drop from left to right: 2 followed by 1 would bend the penalty downwards
    // at 0. Power with an exponent below 1 is refused below, and it is not convex either.
    EXPECT_FALSE(zq::Thresholder(1.0, x, 2.0, 1.0).paramsValid());
    EXPECT_TRUE(zq::Thresholder(1.0, x, -1.0, 1.0).paramsValid());
    EXPECT_FALSE(zq::Power(1.0, x, 0.5).paramsValid());
    EXPECT_TRUE(zq::NegativeRoot(1.0, x, 2.0).paramsValid());
}

TEST(ScalarPenaltyObject, CloneSharesTheCoefficientAndCopiesTheRest) {
    for (const Penalty& p : penaltyCatalog()) {
        SCOPED_TRACE(p.label);
        auto f = p.make(1.25, columnVar("x", 2));
        f->scaleCoef(col({2.0, 3.0}));
        auto g = std::dynamic_pointer_cast<zq::BatchScalarProxFun>(f->clone());
        ASSERT_TRUE(g);
        EXPECT_EQ(g->name(), f->name());
        EXPECT_EQ(g->weight, 1.25);
        std::ostringstream a, b;
        f->print(a);
        g->print(b);
        EXPECT_EQ(a.str(), b.str());
        EXPECT_EQ(applyProx(*g, Form::Double, 1.0, {3.0, -2.0}), applyProx(*f, Form::Double, 1.0, {3.0, -2.0}));
        // The handle is shared, not copied.
        zq::ValuePtr fc, gc;
        // coef is read through the concrete type, and the handle is compared for Huber, Power and
        // NegativeRoot. For the other classes the equal prox results above are the evidence that
        // the coefficient went along.
        if (auto h = std::dynamic_pointer_cast<zq::Huber>(f)) {
            fc = h->coef;
            gc = std::dynamic_pointer_cast<zq::Huber>(g)->coef;
        } else if (auto pw = std::dynamic_pointer_cast<zq::Power>(f)) {
            fc = pw->coef;
            gc = std::dynamic_pointer_cast<zq::Power>(g)->coef;
        } else if (auto nr = std::dynamic_pointer_cast<zq::NegativeRoot>(f)) {
            fc = nr->coef;
            gc = std::dynamic_pointer_cast<zq::NegativeRoot>(g)->coef;
        } else {
            continue;
        }
        EXPECT_EQ(fc.get(), gc.get());
    }
    // Parameters are copied by value: changing d in the clone leaves the source at 1.
    auto b = std::make_shared<zq::Bathtub>(1.0, columnVar("x", 1), 1.0);
    auto c = std::dynamic_pointer_cast<zq::Bathtub>(b->clone());
    c->d = 3.0;
    EXPECT_EQ(b->d, 1.0);
}

// Function objects are snapshots that own what they use: they work after the
// object is gone and do not see later changes.
TEST(ScalarPenaltyObject, FunctionObjectsOutliveTheirObject) {
    for (const Penalty& p : penaltyCatalog()) {
        SCOPED_TRACE(p.label);
        auto f = p.make(1.0, columnVar("x", 2));
        f->scaleCoef(col({2.0, 0.5}));
        // Expected results are recorded while the coefficients are 2 and 0.5, and the functions
        // are taken in the same state. One that looked back at the object after the factor 10
        // would use 20 and 5.
        const auto expected = applyProx(*f, Form::Double, 1.0, {3.0, 4.0});
        const double expectedValue = valueD(*f, {3.0, 4.0});
        zq::DVecProxFun prox = f->getDVecProxFun();
        zq::SMLamVecProxFun mlam = f->getSMLamVecProxFun();
        zq::DVecFun value = f->getDVecFun();
        f->scaleCoef(num(10.0));  // not seen by the earlier objects
        f.reset();
        std::vector<double> x = {3.0, 4.0};
        prox(1.0, x.data());
        EXPECT_EQ(x, expected);
        std::vector<float> xs = {3.0f, 4.0f}, ls = {1.0f, 1.0f};
        mlam(ls.data(), xs.data());
        // The per-element float form with steps of 1 has to match the double form with lambda 1,
        // up to float rounding.
        EXPECT_NEAR(xs[0], expected[0], 1e-5 * (1 + std::fabs(expected[0])));
        EXPECT_NEAR(xs[1], expected[1], 1e-5 * (1 + std::fabs(expected[1])));
        // The temporary vector lives until the full expression ends, so its pointer is valid
        // during the call.
        EXPECT_EQ(value(std::vector<double>{3.0, 4.0}.data()), expectedValue);
    }
}

}  // namespace

}  // namespace scalar_penalty_cases_test
