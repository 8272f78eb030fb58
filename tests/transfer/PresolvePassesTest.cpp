/*
 * Tests the presolve passes one at a time and then together as the standard list. Small hand-built
 * models go through a pass, the rewritten constraints and objective terms are checked, and several
 * tests then feed a made-up solution to `recover` to see the original variables come back. What a
 * pass has to remember between these two calls, such as fixed values or renamed variables, lives
 * in the pass object, so both calls must be made on the same object. The last tests run the whole
 * list in order, stop at the first nonzero status, and undo the applied passes in reverse.
 */
#include "transfer/PresolvePasses.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "matrix/DenseMat.h"
#include "rawmodel/ZQSolution.h"
#include "prox/vector/VarBoundIndicator.h"
#include "rawmodel/RawModel.h"
#include "rawmodel/RawModelTestUtil.h"
#include "transfer/PassList.h"
#include "util/AdmmSettings.h"
#include "util/SolveStatus.h"
#include "support/ProductSettings.h"

namespace presolve_passes_test {

namespace {

using namespace rmtest;

const double kInf = std::numeric_limits<double>::infinity();

// Built on the first call and kept from then on, so the tests share one read-only object.
const AdmmSettings& settings() {
    static const AdmmSettings s = zq::support::productSettings();
    return s;
}

// Gives null when term i is of another class. An index past the end throws, because the term is
// read with `at`.
std::shared_ptr<VarBoundIndicator> indicatorAt(const RawModel& m, std::size_t i) {
    return std::dynamic_pointer_cast<VarBoundIndicator>(m.objTerms.at(i));
}

// Each comparison adds 1 for an indicator and 0 for a term of another class.
int countIndicators(const RawModel& m) {
    int n = 0;
    for (const auto& f : m.objTerms) n += std::dynamic_pointer_cast<VarBoundIndicator>(f) != nullptr;
    return n;
}

// Reads the first entry of the bound, which is all there is in the one-row constraints it is used
// on.
double upperAt(const Constraint& c) { return Constraint::boundAt(*c.upper, 0, 0); }
double lowerAt(const Constraint& c) { return Constraint::boundAt(*c.lower, 0, 0); }

// ---- scaling, objective shift, free variables -----------------------------------------

TEST(SimplifyTransTest, ScalesEachConstraintToUnitLargestCoefficient) {
    RawModel m;
    const Var x = scalarVar("x"), y = scalarVar("y");
    // The second argument is the sense: 0 for an equality, 1 for an upper bound, 2 for a lower
    // bound. Here 2x + 4y <= 8 is divided by its largest coefficient, 4, which gives 0.5x + y <=
    // 2.
    m.constraints.push_back(Constraint({LinTerm(x, 2.0), LinTerm(y, 4.0)}, 1, 8.0));
    SimplifyTrans pass;
    ASSERT_TRUE(pass.isApplicable(m, settings()));
    EXPECT_EQ(pass.apply(m, settings()), 0);
    ASSERT_EQ(m.constraints.size(), 1u);
    const Constraint& c = m.constraints[0];
    ASSERT_EQ(c.body.terms.size(), 2u);
    EXPECT_DOUBLE_EQ(c.body.terms[0].constantValue(), 0.5);
    EXPECT_DOUBLE_EQ(c.body.terms[1].constantValue(), 1.0);
    EXPECT_DOUBLE_EQ(upperAt(c), 2.0);
}

// A constraint without variables can be decided on the spot: its body is the constant 2 while both
// bounds are 1. The pass reports this through its return value.
TEST(SimplifyTransTest, InconsistentConstraintEndsThePresolve) {
    RawModel m;
    const Var x = scalarVar("x");
    m.addProximalFunction(separable(PFUN_SQUARE, x));
    m.constraints.push_back(raw({}, 1.0, 1.0, 2.0));  // 2 == 1
    EXPECT_EQ(SimplifyTrans().apply(m, settings()), SOLVE_INFEASIBLE);
}

// The constant moves from the model into the pass, which adds it back to both objective values: 10
// + 2.5 and 9 + 2.5. Minus zero compares equal to zero and leaves nothing to do, whereas NaN does
// not and goes through both steps. With an infeasible status the objective values stay as they
// are.
TEST(RemoveObjShiftTransTest, ShiftCases) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double constant;
        int status;
        bool applicable;
        double primal, dual;  // after recovery of 10 and 9
    } cases[] = {
        {2.5, SOLVE_OPT_SUCCESS, true, 12.5, 11.5},
        {-0.0, SOLVE_OPT_SUCCESS, false, 10, 9},
        {0.0, SOLVE_OPT_SUCCESS, false, 10, 9},
        {2.5, SOLVE_INFEASIBLE, true, 10, 9},
        {nan, SOLVE_OPT_SUCCESS, true, nan, nan},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.constant);
        RawModel m;
        m.objConstant = k.constant;
        RemoveObjShiftTrans pass;
        ZQSolution s;
        s.status = k.status;
        s.primalObjective = 10;
        s.dualObjective = 9;
        ASSERT_EQ(pass.run(m, settings()), 0);
        EXPECT_EQ(pass.applied, k.applicable);
        if (pass.applied) {
            EXPECT_EQ(m.objConstant, 0.0);
            pass.recover(s);
        }
        // NaN is not equal even to itself, so this row needs a check of its own.
        if (std::isnan(k.primal)) {
            EXPECT_TRUE(std::isnan(s.primalObjective) && std::isnan(s.dualObjective));
        } else {
            EXPECT_DOUBLE_EQ(s.primalObjective, k.primal);
            EXPECT_DOUBLE_EQ(s.dualObjective, k.dual);
        }
    }
}

// Only x[1] has a bound and y has none. The pass adds one constraint without bounds for each
// variable that has a free element; the one for x covers all five elements, x[1] included.
TEST(AddBoundForFreeVarTransTest, OneFreeConstraintPerPartlyFreeVariable) {
    RawModel m;
    const Var x = vectorVar("x", 5), y = scalarVar("y");
    m.addProximalFunction(separable(PFUN_SQUARE, x));
    m.addProximalFunction(separable(PFUN_SQUARE, y));
    m.constraints.push_back(Constraint({LinTerm(elem(x, 1))}, 1, 3.0));
    AddBoundForFreeVarTrans pass;
    ASSERT_TRUE(pass.isApplicable(m, settings()));
    EXPECT_EQ(pass.apply(m, settings()), 0);
    ASSERT_EQ(m.constraints.size(), 3u);
    // Appended in Memory order.
    const bool xFirst = x.memory() < y.memory();
    const Constraint& cx = m.constraints[xFirst ? 1 : 2];
    const Constraint& cy = m.constraints[xFirst ? 2 : 1];
    ASSERT_EQ(cx.body.vars().size(), 1u);
    EXPECT_EQ(cx.body.vars()[0].memory(), x.memory());
    EXPECT_EQ(cx.rows(), 5);
    EXPECT_EQ(cy.body.vars()[0].memory(), y.memory());
    EXPECT_TRUE(cx.lowerUnbounded() && cx.upperUnbounded());
    // The added constraints now mention each element, so a second round finds nothing to do.
    EXPECT_FALSE(pass.isApplicable(m, settings()));
}

// ---- renumbering -------------------------------------------------------------------------

TEST(ContinuousVarIdTransTest, RenumbersAndRestoresKeys) {
    RawModel m;
    // Kind 5 with key indices 3 and 7, which leaves gaps for the pass to close.
    const Memory a(5, 3), b(5, 7);
    m.addProximalFunction(separable(PFUN_SQUARE, Var(a)));
    m.addProximalFunction(separable(PFUN_SQUARE, Var(b)));
    m.constraints.push_back(Constraint(Var(a), Var(b)));
    // The constraint was pushed straight into the list, so the index map is brought up to date
    // before the pass runs.
    m.syncVarIndexMap();
    ContinuousVarIdTrans pass;
    ASSERT_TRUE(pass.isApplicable(m, settings()));
    ASSERT_EQ(pass.apply(m, settings()), 0);
    std::set<std::uint64_t> ids;
    for (const Memory& mem : m.collectVarMemories()) {
        ids.insert(mem.keyIndex());
        EXPECT_EQ(mem.kind(), 5u);
    }
    // A set compares the new numbers without saying which variable got which. The rest of the test
    // goes through `oldToNew` and does not assume an order.
    EXPECT_EQ(ids, (std::set<std::uint64_t>{0, 1}));
    EXPECT_FALSE(pass.isApplicable(m, settings()));

    ZQSolution s;
    // Stopping at the iteration limit still leaves values, and these must get their old keys back
    // too.
    s.status = SOLVE_MAX_ITER;
    s.scalarValues[pass.oldToNew.at(b)] = 4.0;
    s.scalarValues[pass.oldToNew.at(a)] = 1.0;
    pass.recover(s);
    ASSERT_EQ(s.scalarValues.size(), 2u);
    EXPECT_EQ(s.scalarValues.at(b), 4.0);
    EXPECT_EQ(s.scalarValues.at(a), 1.0);
    // Looks at the stored key itself: the caller has to find the original index 7 there and not
    // the new number.
    EXPECT_EQ(s.scalarValues.find(b)->first.keyIndex(), 7u);

    ZQSolution stray;
    // A key that the pass did not hand out cannot be mapped back. It raises an exception instead
    // of being dropped silently.
    stray.scalarValues[Memory(5, 99)] = 1.0;
    EXPECT_THROW(pass.recover(stray), std::out_of_range);
}

// ---- inequality elimination ------------------------------------------------------------------

TEST(EliminateIeqTransTest, ElementwiseInequalityBecomesIndicator) {
    // 0 <= 3x <= 6 concerns a single variable, so dividing by 3 gives the plain bound 0 <= x <= 2,
    // which can move into the objective as an indicator without a helper variable.
    RawModel m;
    const Var x = scalarVar("x");
    m.addProximalFunction(separable(PFUN_SQUARE, x));
    m.constraints.push_back(Constraint({LinTerm(x, 3.0)}, 0.0, 6.0));
    EliminateIeqTrans pass;
    ASSERT_TRUE(pass.isApplicable(m, settings()));
    ASSERT_EQ(pass.apply(m, settings()), 0);
    EXPECT_TRUE(m.constraints.empty());
    ASSERT_EQ(countIndicators(m), 1);
    // Index 1, because the square function was added first and the indicator goes behind it.
    auto ind = indicatorAt(m, 1);
    ASSERT_TRUE(ind);
    ASSERT_EQ(ind->entries.size(), 1u);
    EXPECT_DOUBLE_EQ(ind->entries[0].lower, 0.0);
    EXPECT_DOUBLE_EQ(ind->entries[0].upper, 2.0);
    // With position 0, `rfind` matches at the start of the name alone, so npos means that the name
    // does not begin with aux_x.
    for (const Memory& mem : m.collectVarMemories()) EXPECT_EQ(mem.name().rfind("aux_x", 0), std::string::npos);
}

// An inequality over several variables is split in two: x + y <= 1 becomes x + y - aux = 0, and
// the bound aux <= 1 goes into an indicator on the helper. The equality needs none of this.
TEST(EliminateIeqTransTest, GeneralInequalityGetsAuxiliaryVariable) {
    RawModel m;
    // Fixed key indices make the helper names predictable: numbering continues after the largest
    // index, 41, so the helpers are aux_x42 and aux_x43.
    const Memory mx(5, 40), my(5, 41);
    const Var x(mx), y(my);
    m.addProximalFunction(separable(PFUN_SQUARE, x));
    m.addProximalFunction(separable(PFUN_SQUARE, y));
    m.constraints.push_back(Constraint({LinTerm(x), LinTerm(y, 2.0)}, 0, 1.0));  // an equality stays first
    m.constraints.push_back(Constraint({LinTerm(x), LinTerm(y)}, 1, 1.0));
    m.constraints.push_back(Constraint({LinTerm(x), LinTerm(y, -1.0)}, 2, -3.0));
    EliminateIeqTrans pass;
    ASSERT_EQ(pass.apply(m, settings()), 0);
    EXPECT_EQ(pass.maxIndex, 41);
    ASSERT_EQ(m.constraints.size(), 3u);
    std::vector<std::string> auxNames;
    for (std::size_t i = 1; i < 3; ++i) {
        const Constraint& c = m.constraints[i];
        EXPECT_TRUE(c.isEquality());
        EXPECT_EQ(upperAt(c), 0.0);
        ASSERT_EQ(c.body.terms.size(), 3u);
        for (const LinTerm& t : c.body.terms)
            if (t.x.memory() != mx && t.x.memory() != my) {
                EXPECT_EQ(t.constantValue(), -1.0);
                auxNames.push_back(t.x.memory().name());
            }
    }
    EXPECT_EQ(auxNames, (std::vector<std::string>{"aux_x42", "aux_x43"}));
    // aux_x42 <= 1 with no lower bound; -3 <= aux_x43.
    std::multiset<std::pair<bool, bool>> sides;
    // Collecting the sides in a multiset keeps the check independent of where the indicators stand
    // among the objective terms.
    for (const auto& f : m.objTerms)
        if (auto ind = std::dynamic_pointer_cast<VarBoundIndicator>(f)) {
            ASSERT_EQ(ind->entries.size(), 1u);
            sides.emplace(ind->entries[0].hasLower, ind->entries[0].hasUpper);
        }
    EXPECT_EQ(sides, (std::multiset<std::pair<bool, bool>>{{false, true}, {true, false}}));

    ZQSolution s;
    s.status = SOLVE_OPT_SUCCESS;
    s.scalarValues[mx] = 1;
    s.scalarValues[my] = 2;
    // Gives each variable left in the model the value 5, which also replaces the 1 and 2 set
    // above. After recovery just x and y may remain, still holding 5.
    for (const Memory& mem : m.collectVarMemories()) s.scalarValues[mem] = 5;
    pass.recover(s);
    EXPECT_EQ(s.scalarValues.size(), 2u);
    EXPECT_EQ(s.scalarValues.at(mx), 5);
}

// ---- bound propagation ---------------------------------------------------------------------------

TEST(PropagateTransTest, ScalarBoundCases) {
    // Each bound is a sense and a right-hand side for coef * x. A count of -1 marks rows that end
    // with an error status, where the constraints are not looked at.
    struct Case {
        const char* what;
        std::vector<std::pair<int, double>> bounds;  // (sense, rhs) on coef * x
        double coef;
        int status;
        int constraintsLeft;
    } cases[] = {
        {"x <= 5 and x >= 5 fix x", {{1, 5.0}, {2, 5.0}}, 1.0, 0, 0},
        {"x <= 3 and x >= 4", {{1, 3.0}, {2, 4.0}}, 1.0, SOLVE_INFEASIBLE, -1},
        {"0 <= x <= 10 goes back", {{1, 10.0}, {2, 0.0}}, 1.0, 0, 1},
        {"0 x <= 5 leaves x free", {{1, 5.0}}, 0.0, 0, 0},
        {"0 x <= -1", {{1, -1.0}}, 0.0, SOLVE_INFEASIBLE, -1},
    };
    // Equal lower and upper bounds fix x and use up both constraints, while a real interval goes
    // back as one constraint in place of two. With coefficient 0 the bound says nothing about x: 0
    // <= 5 holds and is dropped, 0 <= -1 cannot hold.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        RawModel m;
        const Var x = scalarVar("x");
        m.addProximalFunction(separable(PFUN_SQUARE, x));
        for (auto [sense, rhs] : k.bounds) {
            // Sense 2 fills just the lower side and sense 1 just the upper one; the other side
            // stays infinite.
            Constraint c = raw({LinTerm(x, k.coef)}, sense == 2 ? rhs : -kInf, sense == 1 ? rhs : kInf);
            m.constraints.push_back(std::move(c));
        }
        PropagateTrans pass;
        ASSERT_TRUE(pass.isApplicable(m, settings()));
        EXPECT_EQ(pass.apply(m, settings()), k.status);
        if (k.status != 0) continue;
        EXPECT_EQ(static_cast<int>(m.constraints.size()), k.constraintsLeft);
        if (k.coef == 0.0) EXPECT_TRUE(pass.fixedValues.empty());
    }
}

// x <= 5 and x >= 5 fix x at 5. It then drops out of the third constraint, of which y <= 2
// remains. On recovery the fixed value fills in a missing scalar entry but gives way to one that
// is already there.
TEST(PropagateTransTest, FixedScalarIsRestoredButNeverOverwritten) {
    RawModel m;
    const Var x = scalarVar("x"), y = scalarVar("y");
    m.addProximalFunction(separable(PFUN_SQUARE, y));
    m.constraints.push_back(Constraint({LinTerm(x)}, 1, 5.0));
    m.constraints.push_back(Constraint({LinTerm(x)}, 2, 5.0));
    m.constraints.push_back(Constraint({LinTerm(x), LinTerm(y)}, 1, 7.0));
    PropagateTrans pass;
    ASSERT_EQ(pass.apply(m, settings()), 0);
    ASSERT_EQ(pass.fixedValues.size(), 1u);
    for (const Var& v : m.collectVars()) EXPECT_NE(v.memory(), x.memory());
    ZQSolution s;
    pass.recover(s);
    EXPECT_EQ(s.scalarValues.at(x.memory()), 5.0);
    ZQSolution solved;
    solved.scalarValues[x.memory()] = 4.5;
    pass.recover(solved);
    EXPECT_EQ(solved.scalarValues.at(x.memory()), 4.5);
}

// Dividing -2x >= 2 by a negative coefficient turns the inequality round to x <= -1. The
// constraint that goes back therefore has an upper side and no lower one.
TEST(PropagateTransTest, LowerBoundOnlyWithNegativeCoefficient) {
    RawModel m;
    const Var x = scalarVar("x");
    m.addProximalFunction(separable(PFUN_SQUARE, x));
    m.constraints.push_back(raw({LinTerm(x, -2.0)}, 2.0, kInf));
    PropagateTrans pass;
    ASSERT_EQ(pass.apply(m, settings()), 0);
    ASSERT_EQ(m.constraints.size(), 1u);
    EXPECT_TRUE(m.constraints[0].lowerUnbounded());
    EXPECT_DOUBLE_EQ(upperAt(m.constraints[0]), -1.0);
}

TEST(PropagateTransTest, SingleTermEqualityOnVectorElementsAndChains) {
    // x[0] = 1, x[i+1] - x[i] = 0: every element is fixed, no constraint is left.
    RawModel m;
    const int n = 6;
    const Var x = vectorVar("x", n), y = scalarVar("y");
    m.addProximalFunction(separable(PFUN_SQUARE, x));
    m.addProximalFunction(separable(PFUN_SQUARE, y));
    // Starts the chain. Once x[0] = 1 is known, x[1] - x[0] = 0 has a single unknown left and
    // fixes x[1], and so on up to x[5]. A fixed value thus has to reach the other constraints that
    // use it.
    m.constraints.push_back(Constraint({LinTerm(elem(x, 0))}, 0, 1.0));
    for (int i = 0; i + 1 < n; ++i)
        m.constraints.push_back(Constraint({LinTerm(elem(x, i + 1)), LinTerm(elem(x, i), -1.0)}, 0, 0.0));
    // An inequality bounds y without fixing it: 2y >= 1 comes back as y >= 0.5.
    m.constraints.push_back(Constraint({LinTerm(y, 2.0)}, 2, 1.0));
    PropagateTrans pass;
    ASSERT_TRUE(pass.isApplicable(m, settings()));
    ASSERT_EQ(pass.apply(m, settings()), 0);
    EXPECT_EQ(pass.fixedValues.size(), static_cast<std::size_t>(n));
    ASSERT_EQ(m.constraints.size(), 1u);  // y >= 0.5 put back
    EXPECT_DOUBLE_EQ(lowerAt(m.constraints[0]), 0.5);
    ZQSolution s;
    // Unlike the scalar entry in the earlier test, values already present in a vector give way to
    // the fixed ones, so none of these nines may remain.
    s.vectorValues[x.memory()] = std::vector<double>(n, 9.0);
    pass.recover(s);
    EXPECT_EQ(s.vectorValues.at(x.memory()), std::vector<double>(n, 1.0));  // vector elements overwritten
}

TEST(PropagateTransTest, SingleTermEqualityOverRowViewFixesEveryElement) {
    RawModel m;
    const Var x = matrixVar("x", 1, 3), y = scalarVar("y");
    m.addProximalFunction(separable(PFUN_SQUARE, y));
    m.constraints.push_back(Constraint({LinTerm(y)}, 2, 0.0));
    // Equal bounds on both sides make this an equality over a 1 x 3 row: 2x = (2, 4, 6). One
    // constraint therefore fixes three elements, at 1, 2 and 3.
    m.constraints.push_back(Constraint(dense(1, 3, {2, 4, 6}), {LinTerm(x, 2.0)}, dense(1, 3, {2, 4, 6})));
    PropagateTrans pass;
    ASSERT_EQ(pass.apply(m, settings()), 0);
    EXPECT_EQ(pass.fixedValues.size(), 3u);
    // There is no entry for x at all, so `recover` has to create the vector with all three
    // elements.
    ZQSolution s;
    pass.recover(s);
    EXPECT_EQ(s.vectorValues.at(x.memory()), (std::vector<double>{1, 2, 3}));
}

TEST(PropagateTransTest, FixingTolerance) {
    // Both rounds fix x[1] at 0 and then ask for a second value. 1e-31 is near enough to pass as
    // the same value, 1e-3 contradicts the first. The cast to int gives both pairs one type, which
    // a braced list in a range-based loop needs.
    for (auto [second, status] : {std::pair{1e-31, 0}, std::pair{1e-3, int(SOLVE_INFEASIBLE)}}) {
        SCOPED_TRACE(second);
        RawModel m;
        const Var x = vectorVar("x", 3);
        m.addProximalFunction(separable(PFUN_SQUARE, x));
        m.constraints.push_back(Constraint({LinTerm(elem(x, 1))}, 0, 0.0));
        m.constraints.push_back(raw({LinTerm(elem(x, 1))}, second, second));
        m.constraints.push_back(Constraint({LinTerm(elem(x, 0)), LinTerm(elem(x, 2))}, 1, 1.0));
        PropagateTrans pass;
        EXPECT_EQ(pass.apply(m, settings()), status);
    }
}

TEST(PropagateTransTest, EqualityIndicatorAndFixedBoundElements) {
    RawModel m;
    const Var x = vectorVar("x", 3), z = scalarVar("z");
    // This indicator demands 2z - 6 = 0, so it fixes z at 3 just as an equality constraint would.
    m.addProximalFunction(std::make_shared<BasicPFun>(PFUN_IND_EQ0, num(2.0), num(6.0), z));
    // The three elements show three cases: [0, 1] is a real interval, [2, 2] fixes x[1] at 2, and
    // the infinite pair restricts nothing, so no entry is left for it.
    m.addProximalFunction(std::make_shared<VarBoundIndicator>(x, std::vector<double>{0, 2, -kInf},
                                                              std::vector<double>{1, 2, kInf}));
    m.constraints.push_back(Constraint({LinTerm(elem(x, 0)), LinTerm(elem(x, 2)), LinTerm(z)}, 1, 10.0));
    PropagateTrans pass;
    ASSERT_TRUE(pass.isApplicable(m, settings()));
    ASSERT_EQ(pass.apply(m, settings()), 0);
    std::map<std::string, double> fixed;
    // The key is the variable's name followed by the element's index: x[1] reads "x1" and the
    // scalar z reads "z0". A sorted map makes the order of fixing irrelevant.
    for (const auto& [v, value] : pass.fixedValues) fixed[v.memory().name() + std::to_string(v.view->firstIndex())] = value;
    EXPECT_EQ(fixed, (std::map<std::string, double>{{"x1", 2.0}, {"z0", 3.0}}));
    for (const auto& f : m.objTerms)
        if (auto b = std::dynamic_pointer_cast<BasicPFun>(f)) EXPECT_NE(b->kind, PFUN_IND_EQ0);
    // The indicator keeps only its free element 0.
    ASSERT_EQ(countIndicators(m), 1);
    for (const auto& f : m.objTerms)
        if (auto ind = std::dynamic_pointer_cast<VarBoundIndicator>(f)) {
            ASSERT_EQ(ind->entries.size(), 1u);
            EXPECT_EQ(ind->entries[0].lower, 0.0);
            EXPECT_EQ(ind->entries[0].upper, 1.0);
        }
}

// ---- merging -------------------------------------------------------------------------------------

TEST(MergeMultiConstrTransTest, StacksSameKindSameViews) {
    // The first and third constraints are both upper bounds over x and y, so they are stacked into
    // one with two rows; the lower bound and the equality have no partner. The result comes out as
    // equality, upper, lower, whatever the order of the input.
    RawModel m;
    const Var x = scalarVar("x"), y = scalarVar("y");
    m.constraints.push_back(Constraint({LinTerm(x), LinTerm(y, 2.0)}, 1, 1.0));
    m.constraints.push_back(Constraint({LinTerm(x, 3.0), LinTerm(y)}, 2, 0.0));
    m.constraints.push_back(Constraint({LinTerm(x, 3.0), LinTerm(y)}, 1, 4.0));
    m.constraints.push_back(Constraint({LinTerm(x), LinTerm(y, -1.0)}, 0, 0.0));
    MergeMultiConstrTrans pass;
    ASSERT_TRUE(pass.isApplicable(m, settings()));
    ASSERT_EQ(pass.apply(m, settings()), 0);
    ASSERT_EQ(m.constraints.size(), 3u);
    EXPECT_EQ(m.constraints[0].kind(), Constraint::kEquality);
    EXPECT_EQ(m.constraints[1].kind(), Constraint::kUpperOnly);
    EXPECT_EQ(m.constraints[1].rows(), 2);
    EXPECT_EQ(m.constraints[2].kind(), Constraint::kLowerOnly);
    EXPECT_FALSE(pass.isApplicable(m, settings()));

    RawModel sliced;
    // v and v[1] share their storage but are different views, with four elements and one, so their
    // rows do not line up and must not be stacked.
    const Var v = vectorVar("v", 4);
    sliced.constraints.push_back(Constraint({LinTerm(v)}, 1, 1.0));
    sliced.constraints.push_back(Constraint({LinTerm(elem(v, 1))}, 1, 1.0));
    EXPECT_FALSE(pass.isApplicable(sliced, settings()));
}

// Stacks over x that follow one another write their dense coefficients of x
// one below the other into one matrix, each reading its rows there: rows
// [A_i; c_i'] of cones i over x and their own w_i. A coefficient that is
// scaled or under four rows ends the shared matrix before it; one that
// turns out sparse keeps a matrix of its own and leaves its rows of the
// shared one unread. Every stack holds its constraints' entries, in order.
TEST(MergeMultiConstrTransTest, NeighbouringDenseStacksShareOneMatrix) {
    const int n = 30;
    struct Case {
        std::string label;
        int rows;                   // of A_i
        int sparseCone, scaledCone; // -1: none
        std::vector<int> first;     // per stack in merged order: its first row in the shared matrix (-1: none)
    };
    const std::vector<Case> cases = {
        {"dense cones", 3, -1, -1, {0, 4, 8, 12}},
        {"a sparse cone", 3, 2, -1, {0, 4, -1, 12}},
        {"a scaled cone", 3, -1, 1, {-1, -1, 0, 4}},
        {"cones of two rows", 1, -1, -1, {-1, -1, -1, -1}},
    };
    // Three rows of A_i plus one of c_i' give stacks of 4 rows, which start at 0, 4, 8 and 12. The
    // sparse cone 2 leaves rows 8 to 11 unread. The scaled cone 1 cuts the run, so cone 0 is left
    // alone and cones 2 and 3 start afresh at 0 and 4. With one row of A_i a stack has 2 rows, too
    // few to share.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RawModel m;
        const Var x = vectorVar("x", n);
        std::vector<Var> w;
        std::vector<std::vector<double>> rowsOf;  // per cone, its stack's rows over x (row-major)
        for (int i = 0; i < 4; ++i) {
            w.push_back(vectorVar("w" + std::to_string(i), c.rows + 1));
            std::vector<double> a(static_cast<size_t>(c.rows * n)), cc(static_cast<size_t>(n));
            // k counts row by row while `dense` takes its values column by column, hence the index
            // j * rows + r. In the sparse cone just k = 3 keeps a value, at row 0 and column 3:
            // 0.25 * 3 - 0.125 * 3 = 0.375.
            for (int k = 0; k < c.rows * n; ++k) {
                const int r = k / n, j = k % n;
                a[static_cast<size_t>(j * c.rows + r)] = i == c.sparseCone && k != 3 ? 0.0 : 0.25 * (1 + i) + 0.5 * r - 0.125 * j;
            }
            // For the sparse cone this row is all zeros, so its whole stack has a single nonzero
            // over x.
            for (int j = 0; j < n; ++j) cc[static_cast<size_t>(j)] = i == c.sparseCone ? 0.0 : -1.0 - i - 0.25 * j;
            const double f = i == c.scaledCone ? 2.0 : 1.0;
            // Together wa and wc form a negative identity on w_i: the first constraint takes all
            // elements but the last, the second takes the last. Both thus read the same two views,
            // x and w_i, and can be stacked.
            std::vector<double> wa(static_cast<size_t>(c.rows * (c.rows + 1)), 0.0), wc(static_cast<size_t>(c.rows + 1), 0.0);
            for (int r = 0; r < c.rows; ++r) wa[static_cast<size_t>(r * c.rows + r)] = -1.0;
            wc[static_cast<size_t>(c.rows)] = -1.0;
            // Equal bounds make both constraints equalities, so they are of one kind. The factor f
            // applies to A_i and not to c_i', and the expected rows below multiply by f in the
            // same place.
            m.constraints.push_back(raw({LinTerm(dense(c.rows, n, a), x, f), LinTerm(dense(c.rows, c.rows + 1, wa), w[static_cast<size_t>(i)], 1.0)}, 0.5 * i, 0.5 * i));
            m.constraints.push_back(raw({LinTerm(dense(1, n, cc), x, 1.0), LinTerm(dense(1, c.rows + 1, wc), w[static_cast<size_t>(i)], 1.0)}, 1.0, 1.0));
            std::vector<double> rows;
            for (int r = 0; r < c.rows; ++r)
                for (int j = 0; j < n; ++j) rows.push_back(f * a[static_cast<size_t>(j * c.rows + r)]);
            for (int j = 0; j < n; ++j) rows.push_back(cc[static_cast<size_t>(j)]);
            rowsOf.push_back(rows);
        }
        MergeMultiConstrTrans pass;
        ASSERT_EQ(pass.apply(m, settings()), 0);
        ASSERT_EQ(m.constraints.size(), 4u);
        std::shared_ptr<brask::DenseMat<double>> whole;
        for (size_t k = 0; k < 4; ++k) {
            const Constraint& s = m.constraints[k];
            // The order of the stacks is not assumed for the values: the variable w_i found in a
            // stack tells which cone it came from.
            std::set<Var> vars;
            s.collectVars(vars);
            int cone = -1;
            for (int i = 0; i < 4; ++i)
                if (vars.count(w[static_cast<size_t>(i)])) cone = i;
            ASSERT_GE(cone, 0);
            const ValuePtr coefficient = s.coefficientOfMemory(x.memory());
            ASSERT_EQ(coefficient->rows, c.rows + 1);
            ASSERT_EQ(coefficient->cols, n);
            const std::vector<double>& want = rowsOf[static_cast<size_t>(cone)];
            for (int r = 0; r <= c.rows; ++r)
                for (int j = 0; j < n; ++j)
                    EXPECT_EQ(coefficient->get(r, j), want[static_cast<size_t>(r * n + j)]) << k << ": " << r << "," << j;
            // A DenseRowBlock reads its rows out of a larger matrix. Any other class gives null
            // here, meaning that the stack keeps a matrix of its own, as expected where `first` is
            // -1.
            const auto* block = dynamic_cast<const brask::DenseRowBlock*>(coefficient.get());
            EXPECT_EQ(block != nullptr, c.first[k] >= 0) << k;
            if (!block) continue;
            // The block at row 0 comes first and sets the matrix for the ones after it. Comparing
            // pointers shows that the storage is shared and not just equal in content.
            if (block->firstRow() == 0) whole = block->whole();
            EXPECT_EQ(block->whole(), whole) << k;
            EXPECT_EQ(block->firstRow(), c.first[k]) << k;
        }
        // Four stacks of 4 rows make 16, also with the sparse cone, whose rows still take up
        // space. With the scaled cone just cones 2 and 3 share, so 8 rows are left. If nothing is
        // shared, `whole` stays null.
        if (whole) EXPECT_EQ(whole->rows, 16 - (c.first.front() < 0 ? 8 : 0));
    }
}

TEST(MergeVarBoundTransTest, IntersectsBoundsPerVariable) {
    const Var x = vectorVar("x", 6), other = scalarVar("o");
    // x[0:4] >= 0 here and x[2:6] <= 3 next overlap at elements 2 and 3. The merged indicator has
    // six entries: a lower bound on 0 to 3, an upper bound on 2 to 5, and both on the overlap.
    auto low = std::make_shared<VarBoundIndicator>(Var(x.memory(), RangeList{{0, 4}}), std::vector<double>(4, 0.0),
                                                   std::vector<double>(4, kInf));
    auto high = std::make_shared<VarBoundIndicator>(Var(x.memory(), RangeList{{2, 6}}), std::vector<double>(4, -kInf),
                                                    std::vector<double>(4, 3.0));
    auto lone = std::make_shared<VarBoundIndicator>(other, std::vector<double>{0.0}, std::vector<double>{1.0});
    RawModel m;
    // The two indicators on x do not stand side by side. Their merged term goes to the end, behind
    // `lone` and the square, which is why it is read at index 2 below.
    m.objTerms = {low, lone, high, separable(PFUN_SQUARE, x)};
    MergeVarBoundTrans pass;
    ASSERT_TRUE(pass.isApplicable(m, settings()));
    // Copied before the pass runs, so this model still has the two separate indicators.
    RawModel contradicting = m;
    ASSERT_EQ(pass.apply(m, settings()), 0);
    ASSERT_EQ(m.objTerms.size(), 3u);
    EXPECT_EQ(m.objTerms[0], lone);
    auto merged = indicatorAt(m, 2);
    ASSERT_TRUE(merged);
    ASSERT_EQ(merged->entries.size(), 6u);
    for (const auto& e : merged->entries) {
        EXPECT_EQ(e.hasLower, e.index <= 3) << e.index;
        EXPECT_EQ(e.hasUpper, e.index >= 2) << e.index;
    }
    EXPECT_FALSE(pass.isApplicable(m, settings()));

    // x[3] >= 5 against the existing x[3] <= 3 leaves an empty interval, so the merge has to
    // report infeasibility.
    contradicting.objTerms.push_back(std::make_shared<VarBoundIndicator>(elem(x, 3), std::vector<double>{5.0},
                                                                         std::vector<double>{kInf}));
    // Kept to show that a failed merge leaves the objective as it was, with the same objects in
    // the same order.
    const auto before = contradicting.objTerms;
    EXPECT_EQ(pass.apply(contradicting, settings()), SOLVE_INFEASIBLE);
    EXPECT_EQ(contradicting.objTerms, before);
}

// ---- unused variables ---------------------------------------------------------------------------------

TEST(RemoveUnUsedVarTransTest, UsedElementsMoveToSubVar) {
    // Just x[1] and x[3] are used, so they move to a new variable with two elements. y is used in
    // full and stays, hence the single entry in `subVars`.
    RawModel m;
    const Var x = vectorVar("x", 5), y = scalarVar("y");
    m.addProximalFunction(separable(PFUN_SQUARE, elem(x, 1)));
    m.addProximalFunction(separable(PFUN_SQUARE, y));
    m.constraints.push_back(Constraint({LinTerm(elem(x, 3)), LinTerm(y)}, 1, 1.0));
    m.syncVarIndexMap();
    // Read before `apply`, because the new variable is named after the number of variables the
    // pass finds.
    const long long base = static_cast<long long>(m.numVars());
    RemoveUnUsedVarTrans pass;
    ASSERT_TRUE(pass.isApplicable(m, settings()));
    ASSERT_EQ(pass.apply(m, settings()), 0);
    ASSERT_EQ(pass.subVars.size(), 1u);
    const Memory sub = pass.subVars[0].first;
    EXPECT_EQ(sub.name(), "sub_var" + std::to_string(base));
    EXPECT_EQ(sub.size, 2);
    for (const Var& v : m.collectVars()) EXPECT_NE(v.memory(), x.memory());
    EXPECT_FALSE(pass.isApplicable(m, settings()));

    ZQSolution s;
    s.status = SOLVE_OPT_SUCCESS;
    // The two slots go back to x[1] and x[3] in order, and the unused elements of x are filled
    // with 0.
    s.vectorValues[sub] = {7.0, 8.0};
    s.scalarValues[y.memory()] = 1.0;
    pass.recover(s);
    EXPECT_EQ(s.vectorValues.at(x.memory()), (std::vector<double>{0, 7, 0, 8, 0}));
    EXPECT_EQ(s.vectorValues.count(sub), 0u);

    ZQSolution failed;
    // Without a usable solution `recover` changes nothing: the helper's entry is still there and x
    // gets none.
    failed.status = SOLVE_INFEASIBLE;
    failed.vectorValues[sub] = {7.0, 8.0};
    pass.recover(failed);
    EXPECT_EQ(failed.vectorValues.size(), 1u);
}

// ---- satisfiability check --------------------------------------------------------------------------------

TEST(ConstrUnSatCheckTest, ProportionalRowsCases) {
    // The second row is a multiple of the first, so its right-hand side must be the same multiple:
    // x + y = 1 and 2x + 2y = 3 contradict each other, while 2 in place of 3 agrees. 0.1 has no
    // exact double, so the factor 5 between 0.1 and 0.5 is subject to rounding; it must not be
    // taken for a contradiction, whether the rows are scaled first or not.
    struct Case {
        std::vector<double> coef, rhs;
        bool simplifyFirst;
        int status;
    } cases[] = {
        {{1, 2}, {1, 3}, false, SOLVE_INFEASIBLE},
        {{1, 2}, {1, 2}, false, 0},
        {{1, 5}, {0.1, 0.5}, true, 0},
        {{1, 5}, {0.1, 0.5}, false, 0},
    };
    for (const Case& k : cases) {
        RawModel m;
        const Var x = scalarVar("x"), y = scalarVar("y");
        m.addProximalFunction(separable(PFUN_SQUARE, x));
        m.addProximalFunction(separable(PFUN_SQUARE, y));
        m.constraints.push_back(
            Constraint(column(k.rhs), {LinTerm(column(k.coef), x), LinTerm(column(k.coef), y)}, column(k.rhs)));
        if (k.simplifyFirst) ASSERT_EQ(SimplifyTrans().apply(m, settings()), 0);
        ConstrUnSatCheck pass;
        EXPECT_EQ(pass.apply(m, settings()), k.status) << k.rhs[1];
    }
}

// ---- the standard list ------------------------------------------------------------------------------------

TEST(StandardListTest, InfeasibleEqualityStopsThePresolve) {
    // The contradiction 1 against 3 from the test above now goes through the whole list, so the
    // passes before the check must neither fail on it nor hide it.
    RawModel m;
    const Var x = scalarVar("x"), y = scalarVar("y");
    m.addProximalFunction(separable(PFUN_SQUARE, x));
    m.addProximalFunction(separable(PFUN_SQUARE, y));
    m.constraints.push_back(
        Constraint(column({1, 3}), {LinTerm(column({1, 2}), x), LinTerm(column({1, 2}), y)}, column({1, 3})));
    m.syncVarIndexMap();
    auto passes = makeStandardPassList();
    int status = 0;
    std::size_t stoppedAt = 0;
    // The break skips the increment, so `stoppedAt` stays on the failing pass. Without a failure
    // it would equal the size of the list, which is why it is checked before it serves as an
    // index.
    for (; stoppedAt < passes.size(); ++stoppedAt)
        if ((status = passes[stoppedAt]->run(m, settings())) != 0) break;
    EXPECT_EQ(status, SOLVE_INFEASIBLE);
    ASSERT_LT(stoppedAt, passes.size());
    EXPECT_STREQ(passes[stoppedAt]->name(), "ConstrUnSatCheck");
}

TEST(StandardListTest, FactoriesReplaceTheStandIns) {
    for (const char* name : {"SimplifyTrans", "RemoveObjShiftTrans", "AddBoundForFreeVarTrans", "ContinuousVarIdTrans",
                             "EliminateIeqTrans", "PropagateTrans", "MergeMultiConstrTrans", "MergeVarBoundTrans",
                             "RemoveUnUsedVarTrans", "ConstrUnSatCheck"}) {
        EXPECT_TRUE(hasPassFactory(name)) << name;
        // A pass has to report the same name under which its factory is registered.
        EXPECT_STREQ(makePass(name)->name(), name);
    }
}

// Random small feasible models through the whole list and back: every
// caller variable comes back with its size, and no helper variable leaks.
TEST(StandardListTest, RandomModelsRoundTrip) {
    // The fixed seed makes the rounds repeat, so a failure can be found again from its traced
    // round number.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pick(0, 9);
    // Gathers the names of the passes that applied in at least one round, for the check at the
    // end.
    std::set<std::string> appliedSomewhere;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        RawModel m;
        // x gets 2 to 5 elements, so its values belong in the vector map, while y and z are scalar
        // entries.
        const Var x = vectorVar("x", 2 + round % 4), y = scalarVar("y"), z = scalarVar("z");
        const int nx = x.memory().size;
        // Odd rounds use x only in part.
        m.addProximalFunction(separable(PFUN_SQUARE, round % 2 ? elem(x, 0) : x));
        m.addProximalFunction(separable(PFUN_ABS, y));
        m.addProximalFunction(separable(PFUN_SQUARE, z));
        // A nonzero constant in every third round gives RemoveObjShiftTrans something to take out.
        m.objConstant = round % 3 == 0 ? 1.5 : 0.0;
        // Feasible at x = 0, y = 1, z = 2.
        const int count = 1 + pick(rng) % 5;
        // Adds one to five constraints. Each kind holds at the point named above, for example 2 *
        // 0 + 1 <= 4, 2 - 2 * 1 = 0 and 0 + 3 * 2 >= -1, so any mix of them is feasible and a
        // nonzero status is an error.
        for (int c = 0; c < count; ++c) {
            const Var xi = elem(x, pick(rng) % nx);
            switch (pick(rng) % 5) {
                case 0: m.constraints.push_back(Constraint({LinTerm(xi, 2.0), LinTerm(y)}, 1, 4.0)); break;
                case 1: m.constraints.push_back(Constraint({LinTerm(y)}, 2, 0.5)); break;
                case 2: m.constraints.push_back(Constraint({LinTerm(z), LinTerm(y, -2.0)}, 0, 0.0)); break;
                // Fixes an element of x at 0, which gives the propagation pass a value to put back
                // later.
                case 3: m.constraints.push_back(Constraint({LinTerm(xi)}, 0, 0.0)); break;
                default: m.constraints.push_back(Constraint({LinTerm(xi), LinTerm(z, 3.0)}, 2, -1.0)); break;
            }
        }
        m.syncVarIndexMap();
        auto passes = makeStandardPassList();
        int status = 0;
        for (auto& p : passes)
            if ((status = p->run(m, settings())) != 0) break;
        ASSERT_EQ(status, 0);
        for (auto& p : passes)
            if (p->applied) appliedSomewhere.insert(p->name());

        ZQSolution s;
        s.status = SOLVE_OPT_SUCCESS;
        // Plays the solver: each variable left in the reduced model gets 0.25, stored in the map
        // that suits its size.
        for (const Memory& mem : m.collectVarMemories()) {
            if (mem.size == 1)
                s.scalarValues[mem] = 0.25;
            else
                s.vectorValues[mem] = std::vector<double>(static_cast<std::size_t>(mem.size), 0.25);
        }
        // The last pass is undone first, because a later pass may have replaced variables that an
        // earlier one brought in and expects to find in the solution.
        for (auto it = passes.rbegin(); it != passes.rend(); ++it)
            if ((*it)->applied) (*it)->recover(s);
        // y and z are never fixed here: their values are the solver's.
        for (const Memory& mem : {y.memory(), z.memory()}) {
            ASSERT_EQ(s.scalarValues.count(mem), 1u) << mem.name();
            EXPECT_EQ(s.scalarValues.at(mem), 0.25) << mem.name();
        }
        // x has to come back in full size even when its elements were fixed, unused or moved to a
        // helper variable.
        ASSERT_EQ(s.vectorValues.count(x.memory()), 1u);
        const std::vector<double>& xs = s.vectorValues.at(x.memory());
        ASSERT_EQ(xs.size(), static_cast<std::size_t>(nx));
        // Together with the next loop this allows entries for the caller's three variables and no
        // others, so a forgotten helper shows up by name.
        for (const auto& [mem, v] : s.scalarValues) EXPECT_TRUE(mem == y.memory() || mem == z.memory()) << mem.name();
        for (const auto& [mem, v] : s.vectorValues) EXPECT_EQ(mem, x.memory()) << mem.name();
    }
    // Each of these passes must have applied in some round; otherwise the test would pass without
    // having tried its recovery.
    for (const char* name : {"PropagateTrans", "EliminateIeqTrans", "RemoveUnUsedVarTrans", "ContinuousVarIdTrans",
                             "RemoveObjShiftTrans", "MergeMultiConstrTrans"})
        EXPECT_EQ(appliedSomewhere.count(name), 1u) << name;
}

}  // namespace

}  // namespace presolve_passes_test
