// The raw model as a container: defaults, building, copies sharing terms,
// the index map, collectors and variable parts.
#include <gtest/gtest.h>

#include "prox/matrix/SpectralFunctions.h"
#include "prox/vector/VarBoundIndicator.h"
#include "prox/vector/VecVarNorms.h"
#include "rawmodel/RawModel.h"
#include "RawModelTestUtil.h"

namespace zq {
namespace raw_model_test {
namespace {

using namespace rmtest;

TEST(RawModel, DefaultsClearAndRefusedTerms) {
    RawModel m;
    EXPECT_EQ(m.sense(), 0);
    EXPECT_EQ(m.objectiveScale(), 1.0);
    EXPECT_EQ(m.objectiveConstant(), 0.0);
    EXPECT_EQ(m.numVars(), 0u);
    EXPECT_EQ(m.numConstraints(), 0u);
    EXPECT_TRUE(m.needsSummaryCopy());

    // A null term is refused with false and nothing is stored, for the base pointer type as well
    // as for a derived one. An empty Linear is different: it is accepted but adds no term.
    EXPECT_FALSE(m.addProximalFunction(std::shared_ptr<ProximalFunction>()));
    EXPECT_FALSE(m.addProximalFunction(std::shared_ptr<BasicPFun>()));
    EXPECT_TRUE(m.objTerms.empty());
    EXPECT_TRUE(m.addLinearObjective(Linear()));
    EXPECT_TRUE(m.objTerms.empty());

    const Var x = scalarVar("x");
    Linear f(x);
    f.addVar(scalarVar("y"), 2.0);
    EXPECT_TRUE(m.addLinearObjective(f));
    // A linear function is split into one objective term for each of its variables, here x and y.
    EXPECT_EQ(m.objTerms.size(), 2u);
    // Constraints can be given by a sense with a right-hand side or by a lower and an upper bound.
    // Both forms append one constraint.
    EXPECT_TRUE(m.addConstraint(std::vector<LinTerm>{LinTerm(x)}, kSenseLess, 3.0));
    EXPECT_TRUE(m.addConstraint(std::vector<LinTerm>{LinTerm(x)}, -1.0, 1.0));
    EXPECT_EQ(m.numConstraints(), 2u);

    m.objScale = -1.0;
    m.objConstant = 4.0;
    m.setVarIndex(x.memory(), 1);
    // clear() is not a return to the constructed state. It empties the terms, constraints and
    // index map and zeroes the constant, but it keeps the scale of -1 and sets the sense to 2,
    // where a new model has 0.
    m.clear();
    EXPECT_EQ(m.sense(), 2);
    EXPECT_EQ(m.objectiveScale(), -1.0);
    EXPECT_EQ(m.objectiveConstant(), 0.0);
    EXPECT_TRUE(m.objTerms.empty() && m.constraints.empty() && m.varIndexMap.empty());
}

TEST(RawModel, IndexMapLookups) {
    RawModel m;
    const Var x = scalarVar("x");
    EXPECT_EQ(m.varIndex(x.memory()), -1);
    // A Var without a view has no storage to look up, and it gives the same -1 as an unknown
    // storage.
    EXPECT_EQ(m.varIndex(Var()), -1);
    m.setVarIndex(x.memory(), 1);
    // Setting an index again overwrites the entry, so the last value wins and numVars stays at 1.
    m.setVarIndex(x.memory(), 0);
    EXPECT_EQ(m.varIndex(x), 0);
    EXPECT_TRUE(m.hasVarIndex(x.memory()));
    EXPECT_EQ(m.numVars(), 1u);
}

// A copy has its own list of terms, but the pointers in it lead to the same term objects.
// Constraints are copied by value. Code that changes a term in place therefore changes it for each
// model sharing it, and must put in a new term to stay local.
TEST(RawModel, CopiesShareTermsAndOwnConstraints) {
    RawModel a;
    const Var x = vectorVar("x", 3);
    a.addProximalFunction(std::make_shared<VecVarL2Norm>(x));
    a.addConstraint(rawEq({LinTerm(x)}, 1.0));
    RawModel b = a;
    a.objTerms[0]->weight = 5.0;  // in place: both see it
    EXPECT_EQ(b.objTerms[0]->weight, 5.0);
    a.objTerms[0] = std::make_shared<VecVarL2Norm>(x, 2.0);  // replaced: only a
    EXPECT_EQ(b.objTerms[0]->weight, 5.0);
    a.constraints[0].body.terms[0].coef = 7.0;
    EXPECT_EQ(b.constraints[0].body.terms[0].coef, 1.0);

    RawModel c = b;
    c.objConstant = 9.0;
    EXPECT_TRUE(c == b);  // constants are not compared
    c.constraints[0].body.terms[0].coef = 2.0;
    EXPECT_TRUE(c != b);

    RawModel moved(std::move(c));
    EXPECT_EQ(moved.objTerms.size(), 1u);
    // Reads c after the move on purpose: the source must be left empty in all three containers,
    // not merely in some valid state.
    EXPECT_TRUE(c.objTerms.empty() && c.constraints.empty() && c.varIndexMap.empty());
}

TEST(RawModel, CollectorsAndVariableParts) {
    RawModel m;
    const Var x = vectorVar("x", 10);
    // The same view in a term and a constraint is one element of the set; two
    // views of one storage are two.
    const Var head(x.memory(), RangeList{{0, 3}});
    const Var tail(x.memory(), RangeList{{7, 9}});
    m.addProximalFunction(std::make_shared<VecVarL2Norm>(head));
    m.addConstraint(rawEq({LinTerm(head)}));
    EXPECT_EQ(m.collectVars().size(), 1u);
    m.addConstraint(rawEq({LinTerm(tail)}));
    EXPECT_EQ(m.collectVars().size(), 2u);
    EXPECT_EQ(m.collectVarMemories().size(), 1u);
    // Counts rows, not constraints: 3 from the head view and 2 from the tail view.
    EXPECT_EQ(m.numScalarConstraints(), 5);

    // Views of one storage are merged into a single Var. Used rows are 0 to 3 and 7 to 9, and the
    // unused part is the rest of the ten rows, 3 to 7 and 9 to 10.
    const auto used = m.usedVarParts();
    ASSERT_EQ(used.size(), 1u);
    EXPECT_EQ(used[0].normalizedRanges(), (RangeList{{0, 3}, {7, 9}}));
    const auto unused = m.unusedVarParts();
    ASSERT_EQ(unused.size(), 1u);
    EXPECT_EQ(unused[0].normalizedRanges(), (RangeList{{3, 7}, {9, 10}}));

    RawModel whole;
    // The view covers the whole storage, so nothing is left over and no Var with empty ranges is
    // returned.
    whole.addConstraint(rawEq({LinTerm(x)}));
    EXPECT_TRUE(whole.unusedVarParts().empty());
}

TEST(RawModel, UnconstrainedParts) {
    RawModel m;
    const Var x = vectorVar("x", 5);
    // The objective uses rows 0 to 3 and the constraint rows 0 to 2, which leaves row 3
    // unconstrained. Row 4 occurs in neither and is not reported, so the result is relative to the
    // rows in use.
    m.addProximalFunction(std::make_shared<VecVarL1Norm>(Var(x.memory(), RangeList{{0, 4}})));
    m.addConstraint(rawEq({LinTerm(Var(x.memory(), RangeList{{0, 3}}))}));
    EXPECT_TRUE(m.hasUnconstrainedVar());
    const auto parts = m.unconstrainedVarParts();
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].normalizedRanges(), (RangeList{{3, 4}}));

    m.constraints[0] = rawEq({LinTerm(x)});
    EXPECT_FALSE(m.hasUnconstrainedVar());
    EXPECT_TRUE(m.unconstrainedVarParts().empty());
}

}  // namespace
}  // namespace raw_model_test
}  // namespace zq

namespace zq {
namespace raw_model_test {
namespace {

TEST(RawModel, DomainRestrictingTerms) {
    using namespace rmtest;
    const Var x = vectorVar("x", 2);
    const Var X = matrixVar("X", 2, 2);
    struct Case {
        const char* name;
        std::shared_ptr<ProximalFunction> term;
        // The expected answers of hasMatrixFunction and hasMatrixFunctionExceptBounds for a model
        // holding just this term.
        bool any, exceptBounds;
    };
    // What counts is whether a term restricts its domain. Bounds of -1e30 and 1e30 are treated as
    // absent, so that indicator restricts nothing. The log-det is no bound and is therefore
    // reported by both queries.
    const std::vector<Case> cases = {
        {"separable abs", separable(0, x), false, false},
        {"bound with a finite bound",
         std::make_shared<VarBoundIndicator>(x, std::vector<double>{0, 0}, std::vector<double>{1, 1}), true, false},
        {"bound without bounds",
         std::make_shared<VarBoundIndicator>(x, std::vector<double>{-1e30, -1e30}, std::vector<double>{1e30, 1e30}),
         false, false},
        {"log-det", std::make_shared<LogDet>(1.0, X), true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawModel m;
        ASSERT_TRUE(m.addProximalFunction(c.term));
        EXPECT_EQ(m.hasMatrixFunction(), c.any);
        EXPECT_EQ(m.hasMatrixFunctionExceptBounds(), c.exceptBounds);
    }
    EXPECT_FALSE(RawModel().hasMatrixFunction());
}

}  // namespace
}  // namespace raw_model_test
}  // namespace zq
