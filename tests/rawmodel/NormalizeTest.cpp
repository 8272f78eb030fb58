// Normalisation: infeasibility is never lost, constraints are never dropped
// unless vacuous, duplicates of variable equalities go, constants of
// separable terms move into the objective constant, zero terms and PSD
// projections are folded.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "expr/Param.h"
#include "prox/matrix/SpectralFunctions.h"
#include "prox/vector/VecVarNorms.h"
#include "rawmodel/RawModel.h"
#include "util/MyException.h"
#include "RawModelTestUtil.h"

namespace zq {
namespace normalize_test {
namespace {

using namespace rmtest;
// An infinite bound means that side is absent. The cases below show the same for bounds at 1e30
// and DBL_MAX, whereas 9.9e29 still counts as a real bound.
constexpr double kInf = std::numeric_limits<double>::infinity();

// One row of the table. The build function adds constraints to a model that already holds one
// objective term, and result is what normalize must return: 0 for a usable model, 2 for an
// infeasible one.
struct FeasibilityCase {
    std::string name;
    std::function<void(RawModel&)> build;
    int result;
    std::size_t constraintsLeft;  // checked when the result is 0
};

// Each case runs on a new model with the same objective term, which also serves to show whether
// normalisation went on to the objective after the constraints.
TEST(Normalize, InfeasibleStaysInfeasibleAndNothingIsLost) {
    const Var x = scalarVar("x");
    const Var v = vectorVar("v", 2);
    const std::vector<FeasibilityCase> cases = {
        {"empty model", [](RawModel&) {}, 0, 0},
        {"one element crossed", [&](RawModel& m) { m.addConstraint(raw({LinTerm(x)}, 5, 3)); }, 2, 0},
        // lower (0, 5), upper (1, 3): the second element cannot hold.
        {"2x1 crossed at one element",
         [&](RawModel& m) {
             // The first element, with bounds [0, 1], is fine and the second, with [5, 3], is not.
             // One crossed element is enough to make the whole constraint infeasible.
             Linear body(v);
             m.constraints.emplace_back(column({0, 5}), std::move(body), column({1, 3}));
         },
         2, 0},
        {"no terms, bounds [3, 5] exclude 0", [](RawModel& m) { m.addConstraint(raw({}, 3, 5)); }, 2, 0},
        {"no terms, bounds [-1, 1] hold", [](RawModel& m) { m.addConstraint(raw({}, -1, 1)); }, 0, 0},
        {"x - x >= 1", [&](RawModel& m) { m.addConstraint(raw({LinTerm(x), LinTerm(x, -1.0)}, 1, kInf)); }, 2, 0},
        {"free x removed, x <= 5 kept",
         [&](RawModel& m) {
             // This constraint restricts nothing and may go, but the next one has the same body
             // and must survive its removal.
             m.addConstraint(raw({LinTerm(x)}, -kInf, kInf));
             m.addConstraint(raw({LinTerm(x)}, -kInf, 5));
         },
         0, 1},
        {"bounds at 1e30 are absent",
         [&](RawModel& m) { m.addConstraint(raw({LinTerm(x)}, -1e30, 1e30)); }, 0, 0},
        {"bounds at DBL_MAX are absent",
         [&](RawModel& m) { m.addConstraint(raw({LinTerm(x)}, -DBL_MAX, DBL_MAX)); }, 0, 0},
        {"bounds just inside 1e30 are kept",
         [&](RawModel& m) { m.addConstraint(raw({LinTerm(x)}, -9.9e29, 9.9e29)); }, 0, 1},
    };
    for (const auto& c : cases) {
        RawModel m;
        auto term = separable(PFUN_IDENTITY, x);
        // The shift makes the term a probe. If the objective were processed, its constant would
        // move to objConstant and a new term would take its place. A constant of 0 and the same
        // pointer therefore show that an infeasible model returned before that step.
        term->setShift(2.0);
        m.addProximalFunction(term);
        c.build(m);
        EXPECT_EQ(m.normalize(), c.result) << c.name;
        if (c.result == 0) {
            EXPECT_EQ(m.constraints.size(), c.constraintsLeft) << c.name;
        } else {
            // The objective phase did not run.
            EXPECT_EQ(m.objConstant, 0.0) << c.name;
            EXPECT_EQ(m.objTerms[0], term) << c.name;
        }
    }
}

TEST(Normalize, BodyWithoutAProductFormIsKeptOrRefused) {
    // L * X + Y * R: neither a left product nor a right product throughout.
    const Var X = matrixVar("X", 2, 2), Y = matrixVar("Y", 2, 2);
    // The first term has its factor on the left and the second on the right, so no single side can
    // be factored out for the whole body.
    Linear body;
    body.terms.emplace_back(dense(2, 2, {1, 2, 3, 4}), X);
    LinTerm right(Y);
    right.right = dense(2, 2, {0, 1, 1, 0});
    body.terms.push_back(right);
    RawModel m;
    // Equal bounds make this an equality with right side 1. It is neither crossed nor vacuous, so
    // it cannot be settled without dealing with its body.
    m.constraints.emplace_back(num(1.0), std::move(body), num(1.0));
    // Refused with an error rather than silently dropped.
    EXPECT_THROW(m.normalize(), OpMisMatchException);
}

// Adds the truth value of each test, 1 for an equality between variables or with zero and 0
// otherwise.
std::size_t countEqualities(const RawModel& m) {
    std::size_t n = 0;
    for (const auto& c : m.constraints) n += c.isVarEquality();
    return n;
}

// Calls the deduplication directly on a list set by hand, so no other step of normalisation can
// change the count.
TEST(Normalize, DuplicateVariableEqualities) {
    const Var x = vectorVar("x", 5), y = vectorVar("y", 2);
    const Var x1 = elem(x, 1), x3 = elem(x, 3), y0 = elem(y, 0), y1 = elem(y, 1);
    struct Case {
        std::string name;
        std::vector<Constraint> list;
        std::size_t left;
    };
    // With one variable the factor does not matter, since 3 x3 == 0 and x3 == 0 say the same. With
    // two variables the order of the terms does not matter but the coefficients do, so a scaled
    // copy of a pair counts as a different equality.
    const std::vector<Case> cases = {
        {"two x3 == 0 and a twice-written pair",
         {rawEq({LinTerm(x3)}), rawEq({LinTerm(x3)}), rawEq({LinTerm(y0, 2.0), LinTerm(x1, -2.0)}),
          rawEq({LinTerm(x1, -2.0), LinTerm(y0, 2.0)})},
         2},
        {"one of each stays", {rawEq({LinTerm(x3)}), rawEq({LinTerm(y0, 2.0), LinTerm(x1, -2.0)})}, 2},
        {"3 x3 == 0 and x3 == 0 are one", {rawEq({LinTerm(x3, 3.0)}), rawEq({LinTerm(x3)})}, 1},
        {"x1 + y1 and 2 x1 + 2 y1 are two",
         {rawEq({LinTerm(x1), LinTerm(y1)}), rawEq({LinTerm(x1, 2.0), LinTerm(y1, 2.0)})}, 2},
    };
    for (const auto& c : cases) {
        RawModel m;
        m.constraints = c.list;
        m.dedupVarEqualities();
        EXPECT_EQ(countEqualities(m), c.left) << c.name;
    }
}

// Equalities that are no duplicates must come through the rebuilding of the list with their terms
// intact, including parts that a plain number cannot express.
TEST(Normalize, DedupKeepsLeftFactorsAndZeroCoefficients) {
    const Var x = vectorVar("x", 6);
    const Var x0 = elem(x, 0), x1 = elem(x, 1), x3 = elem(x, 3), x5 = elem(x, 5);
    auto p = std::make_shared<Param>("p");
    // The factor is held as an object in the left slot of the term. A rebuild that used only the
    // numeric coefficient would turn p * x0 into x0.
    LinTerm scaled(ValuePtr(p), x0);  // p * x0, the factor not a number
    RawModel m;
    m.constraints = {rawEq({LinTerm(x3)}), rawEq({LinTerm(x3)}),  // a duplicate, so the list is rebuilt
                     rawEq({scaled, LinTerm(x1, -1.0)}), rawEq({LinTerm(x5, 0.0)})};
    m.dedupVarEqualities();
    // Four equalities go in and only the second x3 == 0 is dropped.
    ASSERT_EQ(m.constraints.size(), 3u);
    bool sawFactor = false, sawZero = false;
    for (const auto& c : m.constraints)
        for (const auto& t : c.body.terms) {
            // The factor must be the same parameter object as before, not merely some factor.
            // Below, the term 0 * x5 must still be there with its zero coefficient, as the flags
            // stay false when a term has vanished.
            if (t.x == x0) sawFactor = t.left == p;
            if (t.x == x5) sawZero = t.coef == 0.0;
        }
    EXPECT_TRUE(sawFactor);
    EXPECT_TRUE(sawZero);
}

// Constraints are sorted by a key: scalar ones get -100 and those with a single term get -1 more.
// Equal keys must keep their order of insertion, so that the result does not vary.
TEST(Normalize, ConstraintOrderKeysAreStable) {
    const Var a = scalarVar("a"), b = scalarVar("b"), c = scalarVar("c");
    const Var v = vectorVar("v", 2), w = vectorVar("w", 2);
    RawModel m;
    m.addConstraint(raw({LinTerm(v), LinTerm(w)}, 0, 1));  // 0: not scalar, two terms
    m.addConstraint(raw({LinTerm(a), LinTerm(b)}, 0, 1));  // -100: scalar, two terms
    m.addConstraint(raw({LinTerm(v)}, 0, 1));               // -1: not scalar, one term
    m.addConstraint(raw({LinTerm(a)}, 0, 1));               // -101
    m.addConstraint(raw({LinTerm(w)}, -1, 2));              // -1, after the first -1
    m.addConstraint(raw({LinTerm(c)}, 0, 1));               // -101, after a
    ASSERT_EQ(m.normalize(), 0);
    ASSERT_EQ(m.constraints.size(), 6u);
    // Sorted keys are -101, -101, -100, -1, -1, 0, which gives a, c, a + b, v, w and v + w. For
    // the two-term constraints one of the variables is named.
    const std::vector<Var> firstVars = {a, c, a, v, w, v};
    for (std::size_t i = 0; i < firstVars.size(); ++i) {
        // Membership in the set is enough here, so the order of terms inside a constraint is left
        // open.
        std::set<Var> vars;
        m.constraints[i].collectVars(vars);
        EXPECT_TRUE(vars.count(firstVars[i])) << "position " << i;
    }
    // The lower bound -1 belongs to the constraint on w, so the bounds moved together with their
    // body.
    EXPECT_EQ(m.constraints[4].lower->get(0, 0), -1.0);
}

// A term 3 (x - 2) is split into 3 x, which stays in the objective, and -6, which goes to the
// constant. The weight multiplies that constant exactly once, giving -18 for weight 3.
TEST(Normalize, SeparableConstantsEnterTheObjectiveConstantOnce) {
    struct Case {
        std::string name;
        double weight;
        double expected;
    };
    // Kind 4 with shift 2 and coefficient 3: w * -(3 * 2).
    for (const auto& c : std::vector<Case>{{"weight 1", 1.0, -6.0}, {"weight 3", 3.0, -18.0}}) {
        RawModel m;
        const Var x = scalarVar("x");
        auto f = separable(PFUN_IDENTITY, x);
        f->setShift(2.0);
        f->setCoef(3.0);
        f->weight = c.weight;
        m.addProximalFunction(f);
        ASSERT_EQ(m.normalize(), 0);
        EXPECT_DOUBLE_EQ(m.objConstant, c.expected) << c.name;
        ASSERT_EQ(m.objTerms.size(), 1u);
        const auto* g = dynamic_cast<const BasicPFun*>(m.objTerms[0].get());
        ASSERT_TRUE(g);
        EXPECT_EQ(g->kind, PFUN_IDENTITY);
        // The shift is now 0 in the term of the model, while the caller's f below still has 2. So
        // the term was replaced by another object and not edited.
        EXPECT_EQ(g->b->get(0, 0), 0.0);
        EXPECT_EQ(f->b->get(0, 0), 2.0) << "the shared term itself is not changed";
        // With the shift gone there is no constant left to move, so normalising again must not
        // change the total.
        ASSERT_EQ(m.normalize(), 0);
        EXPECT_DOUBLE_EQ(m.objConstant, c.expected) << c.name << ": a second pass adds nothing";
        EXPECT_EQ(g->mark, 0);
    }
}

// A zero term adds nothing to the value, so one is kept for a variable only when no other term
// uses that variable; otherwise all its zero terms go.
TEST(Normalize, ZeroTermsFold) {
    const Var x = scalarVar("x"), y = scalarVar("y");
    // The field zeroTermsOnX counts the zero terms left on x alone, and terms counts everything
    // left in the objective.
    struct Case {
        std::string name;
        std::function<void(RawModel&)> build;
        std::size_t zeroTermsOnX;
        std::size_t terms;
    };
    const std::vector<Case> cases = {
        {"three zero terms on x leave one",
         [&](RawModel& m) {
             for (int i = 0; i < 3; ++i) m.addProximalFunction(separable(PFUN_ZERO, x));
         },
         1, 1},
        {"a zero coefficient makes a zero term",
         [&](RawModel& m) {
             // A square with coefficient 0 is zero everywhere, so it must fold with the plain zero
             // term although its kind differs.
             auto f = separable(PFUN_SQUARE, x);
             f->setCoef(0.0);
             m.addProximalFunction(f);
             m.addProximalFunction(separable(PFUN_ZERO, x));
         },
         1, 1},
        {"a non-zero term on x leaves none",
         [&](RawModel& m) {
             m.addProximalFunction(separable(PFUN_ZERO, x));
             m.addProximalFunction(separable(PFUN_SQUARE, x));
             m.addProximalFunction(separable(PFUN_ZERO, x));
         },
         0, 1},
        {"a norm over x and y leaves none on either",
         [&](RawModel& m) {
             // The norm uses both variables, so it makes the zero term before it and the one after
             // it redundant. The result must not depend on the order of insertion.
             m.addProximalFunction(separable(PFUN_ZERO, y));
             m.addProximalFunction(std::make_shared<VecVarL2Norm>(std::vector<Var>{x, y}));
             m.addProximalFunction(separable(PFUN_ZERO, x));
         },
         0, 1},
    };
    for (const auto& c : cases) {
        RawModel m;
        c.build(m);
        ASSERT_EQ(m.normalize(), 0) << c.name;
        std::size_t zeros = 0;
        for (const auto& f : m.objTerms) {
            // The mark must be back at 0 on every term that is left, whichever terms were folded.
            EXPECT_EQ(f->mark, 0) << c.name;
            const auto* b = dynamic_cast<const BasicPFun*>(f.get());
            // The test for zero also accepts terms that are zero through their coefficient, so the
            // kind and the weight are checked after it: the surviving term must have the plain
            // form with weight 1.
            if (b && b->isZero() && b->vars[0] == x) {
                ++zeros;
                EXPECT_EQ(b->kind, PFUN_ZERO) << c.name;
                EXPECT_EQ(b->weight, 1.0) << c.name;
            }
        }
        EXPECT_EQ(zeros, c.zeroTermsOnX) << c.name;
        EXPECT_EQ(m.objTerms.size(), c.terms) << c.name;
    }
}

// A log-determinant is finite only on positive definite matrices, so a projection onto the PSD
// cone over the same variable adds no restriction and can be dropped.
TEST(Normalize, PSDTermsFold) {
    const Var X = matrixVar("X", 2, 2);
    // Each call makes a new object, so equal terms in a case are never the same pointer and
    // folding has to go by type and variable.
    auto logdet = [&] { return std::make_shared<LogDet>(1.0, X); };
    auto psd = [&] { return std::make_shared<ProjectionToSM>(true, X); };
    // The flag false selects the negative semidefinite cone. A log-determinant does not imply that
    // condition, so this term must stay.
    auto nsd = [&] { return std::make_shared<ProjectionToSM>(false, X); };
    struct Case {
        std::string name;
        std::vector<ProxFunPtr> terms;
        std::vector<std::string> names;  // the term names afterwards, in order
    };
    const std::vector<Case> cases = {
        {"two log-dets keep both", {logdet(), logdet()}, {"LogDet", "LogDet"}},
        {"log-det and PSD projection", {psd(), logdet()}, {"LogDet"}},
        {"two PSD projections leave one at the end",
         {psd(), std::make_shared<VecVarL1Norm>(X), psd()},
         {"VarL1Norm", "ProjectionToPD"}},
        {"one PSD projection stays", {psd()}, {"ProjectionToPD"}},
        {"an NSD projection is not folded", {nsd(), logdet()}, {"ProjectionToND", "LogDet"}},
    };
    for (const auto& c : cases) {
        RawModel m;
        for (const auto& f : c.terms) m.addProximalFunction(f);
        ASSERT_EQ(m.normalize(), 0) << c.name;
        // Compares the names as a list and not as a set, since a folded PSD projection is expected
        // after the other terms.
        std::vector<std::string> names;
        for (const auto& f : m.objTerms) names.push_back(f->name());
        EXPECT_EQ(names, c.names) << c.name;
    }
}

}  // namespace
}  // namespace normalize_test
}  // namespace zq
