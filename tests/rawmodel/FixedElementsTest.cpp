// Fixed variable elements: their removal from the objective and their
// substitution into the constraints.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "prox/matrix/FixedPartVarProx.h"
#include "prox/matrix/MatrixNorms.h"
#include "prox/vector/VarBoundIndicator.h"
#include "rawmodel/RawModel.h"
#include "RawModelTestUtil.h"

namespace zq {
namespace fixed_elements_test {
namespace {

using namespace rmtest;

constexpr double kInf = std::numeric_limits<double>::infinity();

double lo(const Constraint& c) { return Constraint::boundAt(*c.lower, 0, 0); }
double up(const Constraint& c) { return Constraint::boundAt(*c.upper, 0, 0); }

TEST(FixedElements, SubstitutedIntoScalarConstraint) {
    // x + y <= 1 with y = 3 gives x <= -2, the lower side still absent.
    const Var x = scalarVar("x"), y = scalarVar("y");
    RawModel m;
    m.addProximalFunction(separable(0, x));
    m.addConstraint(raw({LinTerm(x), LinTerm(y)}, -kInf, 1.0));
    EXPECT_EQ(m.propagateBounds({{y, 3.0}}), 0);
    ASSERT_EQ(m.constraints.size(), 1u);
    const Constraint& c = m.constraints[0];
    ASSERT_EQ(c.body.terms.size(), 1u);
    EXPECT_EQ(c.body.terms[0].x, x);
    EXPECT_EQ(up(c), -2.0);
    EXPECT_TRUE(std::isinf(lo(c)) && lo(c) < 0);
    EXPECT_EQ(m.fixedVarValues.at(y), 3.0);
}

TEST(FixedElements, MatrixConstraintSplitFirst) {
    // x + y in [0, 1] elementwise, x(0) = 2: the first row becomes
    // y(0) in [-2, -1], the second keeps both variables.
    const Var x = vectorVar("x", 2), y = vectorVar("y", 2);
    RawModel m;
    m.addProximalFunction(separable(0, y));
    m.addConstraint(raw({LinTerm(x), LinTerm(y)}, 0.0, 1.0));
    EXPECT_EQ(m.propagateBounds({{elem(x, 0), 2.0}}), 0);
    ASSERT_EQ(m.constraints.size(), 2u);
    int seen = 0;
    for (const auto& c : m.constraints) {
        if (c.body.terms.size() == 1) {
            EXPECT_EQ(c.body.terms[0].x, elem(y, 0));
            EXPECT_EQ(lo(c), -2.0);
            EXPECT_EQ(up(c), -1.0);
            ++seen;
        } else {
            EXPECT_EQ(c.body.terms.size(), 2u);
            EXPECT_EQ(lo(c), 0.0);
            EXPECT_EQ(up(c), 1.0);
            ++seen;
        }
    }
    EXPECT_EQ(seen, 2);
}

TEST(FixedElements, ContradictionsAndInfeasibility) {
    const Var x = scalarVar("x"), y = scalarVar("y");
    struct Case {
        double first, second;
        int result;
    };
    // Agreement within a relative 1e-12: round-off is no contradiction.
    const std::vector<Case> cases = {
        {0.0, 5e-31, 0}, {0.0, 2e-30, 0}, {1.0, 1.0 + 1e-15, 0}, {1e6, 1e6 * (1 + 1e-14), 0},
        {0.0, 1e-9, 2},  {1.0, 1.1, 2},
    };
    for (const auto& c : cases) {
        RawModel m;
        m.addProximalFunction(separable(0, x));
        EXPECT_EQ(m.propagateBounds({{x, c.first}}), 0);
        EXPECT_EQ(m.propagateBounds({{x, c.second}}), c.result) << c.first << " then " << c.second;
    }
    // A fixing that crosses a constraint's bounds.
    RawModel m;
    m.addProximalFunction(separable(0, y));
    m.addConstraint(raw({LinTerm(x), LinTerm(y)}, -kInf, 1.0));
    m.addConstraint(raw({LinTerm(x)}, 0.0, 1.0));
    EXPECT_EQ(m.propagateBounds({{x, 3.0}}), 2);

    // No fixings at all still normalises, and reports what that finds.
    RawModel crossed;
    crossed.addProximalFunction(separable(0, y));
    crossed.addConstraint(raw({LinTerm(y)}, 2.0, 1.0));
    EXPECT_EQ(crossed.propagateBounds({}), 2);
    RawModel fine;
    fine.addProximalFunction(separable(0, y));
    fine.addConstraint(raw({LinTerm(y)}, 0.0, 1.0, 0.5));  // a body constant, no fixed term
    EXPECT_EQ(fine.propagateBounds({}), 0);
}

TEST(FixedElements, WeightedSeparableTermCountsOnce) {
    // 3 * sum x_i^2 / 2 with x(0) = 2: the constant grows by 3 * 2 (the
    // weight applied once), and the rest is the same term on the two free
    // elements.
    const Var x = vectorVar("x", 3);
    RawModel m;
    auto f = separable(15, x);
    f->weight = 3.0;
    m.addProximalFunction(f);
    m.addConstraint(raw({LinTerm(x)}, -5.0, 5.0));
    EXPECT_EQ(m.propagateBounds({{elem(x, 0), 2.0}}), 0);
    EXPECT_DOUBLE_EQ(m.objConstant, 6.0);
    ASSERT_EQ(m.objTerms.size(), 1u);
    const auto& g = *m.objTerms[0];
    EXPECT_EQ(g.numElements(), 2);
    EXPECT_EQ(g.weight, 3.0);
    const std::vector<double> free{1.0, -1.0};
    EXPECT_DOUBLE_EQ(g.getDVecFun()(free.data()), 3.0);
    EXPECT_EQ(f->numElements(), 3);  // the shared original is untouched

    // Every element fixed: the whole term becomes its value, weight applied.
    RawModel all;
    all.addProximalFunction(f);
    EXPECT_EQ(all.propagateBounds({{elem(x, 0), 1.0}, {elem(x, 1), 1.0}, {elem(x, 2), 2.0}}), 0);
    EXPECT_TRUE(all.objTerms.empty());
    EXPECT_DOUBLE_EQ(all.objConstant, 9.0);
}

TEST(FixedElements, MatrixTermWrappedEqualsUnwrapped) {
    const Var X = matrixVar("X", 2, 2);
    auto spectral = std::make_shared<Spectral>(1.5, X);
    RawModel m;
    m.addProximalFunction(spectral);
    FixedIndexMap indices{{X.memory(), {1}}};
    FixedValueMap values{{X.memory(), {{1, 2.0}}}};
    EXPECT_EQ(m.eliminateFixedElements(indices, values), 0);
    ASSERT_EQ(m.objTerms.size(), 1u);
    ASSERT_NE(dynamic_cast<FixedPartVarProx*>(m.objTerms[0].get()), nullptr);
    EXPECT_EQ(m.objTerms[0]->numElements(), 3);
    const auto wrapped = m.objTerms[0]->getDVecFun();
    const auto whole = spectral->getDVecFun();
    for (const std::vector<double>& v : {std::vector<double>{1, 3, 4}, {-2, 0.5, 7}, {0, 0, 0}}) {
        const std::vector<double> full{v[0], 2.0, v[1], v[2]};
        EXPECT_NEAR(wrapped(v.data()), whole(full.data()), 1e-12);
    }

    // Fixing one more element pins it on a copy; the first wrapper stays.
    RawModel copy = m;
    const auto first = copy.objTerms[0];
    copy.eliminateFixedElements({{X.memory(), {3}}}, {{X.memory(), {{3, -1.0}}}});
    EXPECT_NE(copy.objTerms[0], first);
    EXPECT_EQ(copy.objTerms[0]->numElements(), 2);
    EXPECT_EQ(first->numElements(), 3);
    const std::vector<double> v{1, 3}, full{1, 2, 3, -1};
    EXPECT_NEAR(copy.objTerms[0]->getDVecFun()(v.data()), whole(full.data()), 1e-12);
}

TEST(FixedElements, BatchScalarWrapperAndEmptyMaps) {
    const Var x = vectorVar("x", 3);
    RawModel m;
    m.addProximalFunction(std::make_shared<VarBoundIndicator>(x, 2, std::vector<double>{0, 0, 0}));
    m.eliminateFixedElements({{x.memory(), {0}}}, {{x.memory(), {{0, 1.0}}}});
    ASSERT_EQ(m.objTerms.size(), 1u);
    EXPECT_NE(dynamic_cast<FixedPartVarBatchProx*>(m.objTerms[0].get()), nullptr);
    EXPECT_EQ(m.objTerms[0]->numElements(), 2);

    // Empty maps: only a term without elements is evaluated away.
    RawModel e;
    auto constant = std::make_shared<BasicPFun>(4, num(0.0), num(-2.0), Var());
    e.addProximalFunction(constant);
    e.addProximalFunction(separable(15, x));
    e.eliminateFixedElements({}, {});
    ASSERT_EQ(e.objTerms.size(), 1u);
    EXPECT_EQ(e.objTerms[0]->numElements(), 3);
}

}  // namespace
}  // namespace fixed_elements_test
}  // namespace zq
