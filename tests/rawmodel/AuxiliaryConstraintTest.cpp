// Constraints with two-sided terms, auxiliary variables and the index-map
// synchronisation.
#include <gtest/gtest.h>

#include <set>

#include "linear/TermOp.h"
#include "prox/vector/VecVarNorms.h"
#include "rawmodel/RawModel.h"
#include "RawModelTestUtil.h"

namespace zq {
namespace auxiliary_constraint_test {
namespace {

using namespace rmtest;

// Stands for coef * left * x, combined with right by rightOp; the left operator is a matrix
// product throughout.
LinTerm twoSided(const ValuePtr& left, const Var& x, const ValuePtr& right, double coef, TermOp rightOp) {
    LinTerm t;
    t.coef = coef;
    t.left = left;
    t.leftOp = TermOp::MatrixProduct;
    t.x = x;
    t.right = right;
    t.rightOp = rightOp;
    return t;
}

TEST(AuxiliaryConstraints, PlainConstraintIsAppendedUnchanged) {
    RawModel m;
    const Var x = vectorVar("x", 2);
    // The term has a left matrix and no right one, so no auxiliary variable is needed and no tie
    // is added.
    const Constraint c = rawEq({LinTerm(dense(2, 2, {1, 2, 3, 4}), x)}, 1.0);
    EXPECT_TRUE(m.addConstraint(c));
    ASSERT_EQ(m.constraints.size(), 1u);
    EXPECT_TRUE(m.constraints[0].equals(c));
}

TEST(AuxiliaryConstraints, TiesComeFirstInTermOrderThenTheRewrittenConstraint) {
    RawModel m;
    const Var X = matrixVar("X", 2, 2);
    const Var Y = matrixVar("Y", 2, 2);
    const ValuePtr L = dense(2, 2, {1, 0, 0, 1}), R = dense(2, 2, {2, 0, 0, 2});
    const ValuePtr M = dense(2, 2, {0, 1, 1, 0}), S = dense(2, 2, {1, 1, 0, 1});
    Linear body;
    // Coefficients, matrices and right operators differ between the two terms, so a mix-up would
    // show. The model should hold two ties and the rewritten constraint, three in all.
    body.terms = {twoSided(L, X, R, -2.0, TermOp::MatrixProduct), twoSided(M, Y, S, 1.0, TermOp::Elementwise)};
    EXPECT_TRUE(m.addConstraint(Constraint(num(0.0), std::move(body), num(0.0))));
    ASSERT_EQ(m.constraints.size(), 3u);

    const auto& rewritten = m.constraints[2].body.terms;
    ASSERT_EQ(rewritten.size(), 2u);
    const Var y1 = rewritten[0].x, y2 = rewritten[1].x;
    EXPECT_EQ(y1.memory().kind(), Memory::kAuxiliary);
    EXPECT_GT(y2.memory().keyIndex(), y1.memory().keyIndex());
    // The term -2 L X R becomes y1 R with the tie -2 L X - y1 == 0: the coefficient and the left
    // matrix move to the tie, and only the right factor and its operator stay.
    for (const auto& [t, right, op] : {std::tuple{rewritten[0], R, int(TermOp::MatrixProduct)},
                                       std::tuple{rewritten[1], S, int(TermOp::Elementwise)}}) {
        EXPECT_EQ(t.coef, 1.0);
        EXPECT_FALSE(t.left);
        EXPECT_EQ(t.right, right);
        EXPECT_EQ(t.rightOp, op);
    }
    // Tie k: coef (left x) - y_k == 0, in term order.
    const auto& tie1 = m.constraints[0];
    EXPECT_TRUE(tie1.isEquality());
    // The terms are looked up by variable, which leaves their order free; the flags start false,
    // so a missing term fails as well.
    bool sawScaledLeft = false, sawMinusY = false;
    for (const auto& t : tie1.body.terms) {
        if (t.x == X) sawScaledLeft = t.coef == -2.0 && t.left == L && !t.right;
        if (t.x == y1) sawMinusY = t.coef == -1.0;
    }
    EXPECT_TRUE(sawScaledLeft);
    EXPECT_TRUE(sawMinusY);
    std::set<Var> vars2;
    m.constraints[1].collectVars(vars2);
    EXPECT_TRUE(vars2.count(Y) && vars2.count(y2));
}

TEST(AuxiliaryConstraints, NewVariableForAForm) {
    RawModel m;
    const Var X = matrixVar("X", 3, 2);
    Linear f(X);
    f.constant = 4.0;
    const Var y = m.newVarForLinear(f, 17);
    EXPECT_EQ(y.memory().size, 6);
    EXPECT_EQ(y.rows(), 3);
    EXPECT_EQ(y.cols(), 2);
    EXPECT_EQ(y.memory().name(), "new_var17");
    EXPECT_EQ(y.memory().kind(), Memory::kAuxiliary);
    // The form passed in is itself changed: X + 4 now also carries - y. A caller that needs the
    // old form must copy it first.
    ASSERT_EQ(f.terms.size(), 2u);
    EXPECT_TRUE(f.terms[1].x == y && f.terms[1].coef == -1.0);
    ASSERT_EQ(m.constraints.size(), 1u);
    // X + 4 - y == 0: the constant moves into the bounds.
    EXPECT_EQ(m.constraints[0].lower->get(0, 0), -4.0);
    EXPECT_EQ(m.constraints[0].upper->get(0, 0), -4.0);
    // newVarForLinear does not enter the new storage in the index map.
    EXPECT_FALSE(m.hasVarIndex(y.memory()));
}

TEST(AuxiliaryConstraints, AuxiliaryKeysNeverCollide) {
    RawModel m;
    const Var x = scalarVar("x");
    Linear a(x), b(x), c(x);
    const Var y1 = m.newVarForLinear(a, 5);
    const Var y2 = m.newVarForLinear(b, 5);  // a caller passing one number twice
    const auto next = static_cast<int>(Memory::peekNextId());
    const Var y3 = m.newVarForLinear(c, next);  // the number the moving form would pick
    const Var y4 = m.newVarForLinear(Linear(x));
    // A set drops equal keys, so four entries mean four distinct keys. Names may repeat, as
    // new_var5 does below, and cannot identify a storage.
    const std::set<std::uint64_t> keys{y1.memory().keyWord(), y2.memory().keyWord(), y3.memory().keyWord(),
                                       y4.memory().keyWord()};
    EXPECT_EQ(keys.size(), 4u);
    EXPECT_EQ(y1.memory().name(), "new_var5");
    EXPECT_EQ(y2.memory().name(), "new_var5");
}

TEST(AuxiliaryConstraints, SyncTagsAndIndexMap) {
    RawModel m;
    const Var x = scalarVar("x"), y = scalarVar("y"), gone = scalarVar("gone");
    m.addProximalFunction(separable(PFUN_ZERO, x));
    m.addConstraint(rawEq({LinTerm(x), LinTerm(y, -1.0)}));
    m.addConstraint(raw({}, -1.0, 1.0));
    // Three starting points: x is used and labelled, y used but unlabelled, gone labelled but
    // unused. The sync keeps 1 for x, enters y with -1 and drops gone, which leaves two entries.
    m.setVarIndex(x.memory(), 1);
    m.setVarIndex(gone.memory(), 0);
    m.syncVarIndexMap();
    // The only term is identically zero: every constraint with a Var is 2,
    // one without any Var is 1.
    EXPECT_EQ(m.constraints[0].objectiveCoverage, 2);
    EXPECT_EQ(m.constraints[1].objectiveCoverage, 1);
    EXPECT_EQ(m.varIndex(x), 1);
    EXPECT_EQ(m.varIndex(y), -1);
    EXPECT_TRUE(m.hasVarIndex(y.memory()));
    EXPECT_FALSE(m.hasVarIndex(gone.memory()));
    EXPECT_EQ(m.numVars(), 2u);

    // A term that is not identically zero replaces the zero one, so x now counts as covered by the
    // objective.
    m.objTerms[0] = std::make_shared<VecVarL2Norm>(std::vector<Var>{x});
    Linear f(y);
    const Var aux = m.newVarForLinear(f, 1);
    m.syncVarIndexMap();
    EXPECT_EQ(m.constraints[0].objectiveCoverage, 2);  // y is not in the objective
    EXPECT_EQ(m.varIndex(aux), -1);
    m.objTerms.push_back(std::make_shared<VecVarL2Norm>(std::vector<Var>{y, aux}));
    m.syncVarIndexMap();
    // With y and aux in a term too, all three variables are covered, so the constraint on x and y
    // and the tie on y and aux are both tagged 1.
    EXPECT_EQ(m.constraints[0].objectiveCoverage, 1);
    EXPECT_EQ(m.constraints[2].objectiveCoverage, 1);
}

}  // namespace
}  // namespace auxiliary_constraint_test
}  // namespace zq
