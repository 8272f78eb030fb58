// Constraint form conversions and the merges of linear objective terms.
#include <gtest/gtest.h>

#include <set>

#include "TransferTestUtil.h"
#include "prox/vector/VecVarNorms.h"
#include "transfer/FormPasses.h"
#include "transfer/LinearObjectiveMerges.h"
#include "transfer/PassList.h"
#include "util/OptionTable.h"
#include "support/ProductSettings.h"

namespace form_and_linear_merge_test {

namespace {

using namespace pass_test;

// Built once during static initialisation and shared by the tests below, which hand it on to the
// passes. A test that changed it would change the settings for the tests that run after it.
AdmmSettings settings = zq::support::productSettings();

// Builds the linear term w * sum(a * x - shift). With a = 1, w = 5 and shift = 1 on two elements
// this is 5 * sum(x) - 10, so a merge has to apply the weight to the coefficients and to the
// constant.
std::shared_ptr<BasicPFun> linearOn(const Var& x, double a, double w = 1.0, double shift = 0.0) {
    auto f = std::make_shared<BasicPFun>(PFUN_IDENTITY, num(a), num(shift), x);
    f->weight = w;
    return f;
}

// Matrices are stacked column by column, so X becomes a vector of 6. A left factor A then has to
// act on each of the two columns separately, which makes it block diagonal, and a bound with one
// column has to be repeated for each column of X. A scalar bound already holds for each element
// and needs no expansion.
TEST(FormPasses, ToAvaStacksMatrixBoundsAndBodies) {
    // X <= U with X and U 3 x 2; A X <= b with b 3 x 1; x <= 5 stays scalar.
    const Var X = matrixVar("X", 3, 2);
    // The values are listed column by column, so U's first column is 1, 2, 3. Stacking the columns
    // therefore leaves the entries in the order written here.
    const ValuePtr U = dense(3, 2, {1, 2, 3, 4, 5, 6});
    const ValuePtr A = dense(3, 3, {1, 0, 0, 2, 1, 0, 0, 0, 3});
    const ValuePtr b = column({7, 8, 9});
    RawModel m;
    m.constraints.emplace_back(ninf(), std::vector<LinTerm>{LinTerm(X)}, U);
    m.constraints.emplace_back(ninf(), std::vector<LinTerm>{LinTerm(A, X)}, b);
    m.constraints.emplace_back(ninf(), std::vector<LinTerm>{LinTerm(X)}, num(5));
    ToAvaTrans pass;
    ASSERT_EQ(pass.run(m, settings), 0);
    EXPECT_TRUE(pass.applied);
    const Constraint& c0 = m.constraints[0];
    EXPECT_EQ(c0.upper->rows, 6);
    EXPECT_EQ(c0.upper->cols, 1);
    EXPECT_EQ(entries(*c0.upper), (std::vector<double>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(c0.body.rows(), 6);
    EXPECT_EQ(c0.body.cols(), 1);
    const Constraint& c1 = m.constraints[1];
    // b has one column but A X has two, so the three bounds appear once per column of X.
    EXPECT_EQ(entries(*c1.upper), (std::vector<double>{7, 8, 9, 7, 8, 9}));
    ASSERT_EQ(c1.body.terms.size(), 1u);
    const auto& factor = c1.body.terms[0].left;
    // These checks end the test on failure, since the loop below reads the factor through this
    // pointer and with indices up to 5.
    ASSERT_TRUE(factor);
    ASSERT_EQ(factor->rows, 6);
    ASSERT_EQ(factor->cols, 6);
    // diag(A, A).
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) {
            // i / 3 and j / 3 name the block. At (3, 4) both are 1, so the value is A(0, 1) = 2;
            // at (0, 4) they are 0 and 1, so the entry has to be zero.
            const double expect = (i / 3 == j / 3) ? A->get(i % 3, j % 3) : 0.0;
            EXPECT_EQ(factor->get(i, j), expect) << i << "," << j;
        }
    EXPECT_EQ(m.constraints[2].upper->rows, 1);
    EXPECT_EQ(m.constraints[2].upper->get(0, 0), 5.0);
}

// The slice x[1:3] must turn into S * x, where S has 2 rows and 5 columns and picks out elements 1
// and 2. The second constraint already covers all of x and shows that no selection is put in where
// none is needed.
TEST(FormPasses, ToAxRebindsPartsToWholeStorageWithSelection) {
    const Var x = vectorVar("x", 5);
    // Ranges are half-open: {1, 3} covers elements 1 and 2.
    const Var part(x.memory(), std::pair<long, long>{1, 3});
    RawModel m;
    m.constraints.push_back(raw({LinTerm(part)}, -1.0, 1.0));
    m.constraints.push_back(raw({LinTerm(x, 2.0)}, -1.0, 1.0));
    ToAxTrans pass;
    ASSERT_EQ(pass.run(m, settings), 0);
    const LinTerm& t = m.constraints[0].body.terms.at(0);
    EXPECT_EQ(t.x, x);
    ASSERT_TRUE(t.left);
    ASSERT_EQ(t.left->rows, 2);
    ASSERT_EQ(t.left->cols, 5);
    // The slice starts at element 1, so row i selects element i + 1: row 0 has its 1 in column 1,
    // row 1 in column 2.
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 5; ++j) EXPECT_EQ(t.left->get(i, j), (j == i + 1) ? 1.0 : 0.0) << i << "," << j;
    // A whole-storage term keeps its shape and has no selection.
    EXPECT_EQ(m.constraints[1].body.terms.at(0).x, x);
    // A missing left factor passes, and so does one without an entry at (0, 1). `left` is tested
    // first, so a null factor is not dereferenced.
    EXPECT_FALSE(m.constraints[1].body.terms.at(0).left && m.constraints[1].body.terms.at(0).left->cols == 5 &&
                 m.constraints[1].body.terms.at(0).left->rows == 5 && m.constraints[1].body.terms.at(0).left->get(0, 1) != 0);
}

// The pass joins different views of one variable within a constraint into a single term. Terms on
// two variables, and the same view given twice, are refused.
TEST(FormPasses, MergeOneConstrApplicabilityAndMerge) {
    const Var x = vectorVar("x", 4), y = vectorVar("y", 1);
    // a and b do not overlap, and together they make up the four elements of x.
    const Var a(x.memory(), std::pair<long, long>{0, 2}), b(x.memory(), std::pair<long, long>{2, 4});
    struct Case {
        const char* label;
        std::vector<LinTerm> terms;
        bool applicable;
    };
    const std::vector<Case> cases = {
        {"two views of x", {LinTerm(ValuePtr(dense(1, 2, {1, 1})), a), LinTerm(ValuePtr(dense(1, 2, {1, 1})), b)}, true},
        {"x and y", {LinTerm(ValuePtr(dense(1, 4, {1, 1, 1, 1})), x), LinTerm(y)}, false},
        {"x twice", {LinTerm(ValuePtr(dense(1, 4, {1, 1, 1, 1})), x), LinTerm(ValuePtr(dense(1, 4, {1, 1, 1, 1})), x)},
         false},
    };
    for (const auto& c : cases) {
        RawModel m;
        m.constraints.push_back(raw(c.terms, -INFINITY, 1.0));
        MergeOneConstrTrans pass;
        EXPECT_EQ(pass.isApplicable(m, settings), c.applicable) << c.label;
        // `apply` is called just for the cases where `isApplicable` said yes; the refused ones end
        // here.
        if (!c.applicable) continue;
        ASSERT_EQ(pass.apply(m, settings), 0);
        const auto& terms = m.constraints[0].body.terms;
        ASSERT_EQ(terms.size(), 1u) << c.label;
        // The joined term still reads x's own storage. No new variable has entered the model,
        // which is why there is nothing to undo on recovery.
        EXPECT_EQ(terms[0].x.memory(), x.memory());
    }
}

// These four passes rewrite terms over the caller's own variables, so a solution needs no
// translation back. Each `recover` must return the very same object with its values unchanged,
// here even on passes that have not been run.
TEST(FormPasses, RecoverLeavesSolutionsAlone) {
    ZQSolution s;
    s.status = SOLVE_OPT_SUCCESS;
    const Var x = vectorVar("x", 2);
    s.vectorValues[x.memory()] = {1, 2};
    ToAvaTrans a;
    ToAxTrans b;
    MergeOneConstrTrans c;
    MergeOneVarLinObjTrans d;
    for (ModelTransfer* p : std::vector<ModelTransfer*>{&a, &b, &c, &d}) {
        EXPECT_EQ(&p->recover(s), &s);
        EXPECT_EQ(s.vectorValues.at(x.memory()), (std::vector<double>{1, 2}));
    }
}

// ---- MergeOneVarLinObjTrans ----------------------------------------------------

TEST(MergeOneVarLinObj, CaseTable) {
    const Var x = vectorVar("x", 7), y = vectorVar("y", 2);
    // Half-open view of elements s to e - 1 on x's storage, so terms built from different views
    // still count as terms on one variable.
    auto view = [&](long s, long e) { return Var(x.memory(), std::pair<long, long>{s, e}); };
    // One row gives linear terms on x and the single term they must become. `coefs` follows the
    // order of `ranges`: {0, 3} and {5, 7} go with three values and then two.
    struct Case {
        const char* label;
        std::vector<std::shared_ptr<BasicPFun>> terms;
        RangeList ranges;             // of the merged view; empty: the whole x
        std::vector<double> coefs;    // weighted, per element of the merged view
        double constant;
    };
    // The merged view is ordered by where the parts start, not by their place in the objective: 5
    // x[5:7] is listed first and comes out last. Overlaps are not added up: elements 2 and 3 lie
    // in both views and appear twice, once with 1 and once with 3. The touching views [0:3] and
    // [3:7] join into all of x.
    const std::vector<Case> cases = {
        {"2x[0:3] and 5x[5:7]", {linearOn(view(5, 7), 5), linearOn(view(0, 3), 2)}, {{0, 3}, {5, 7}}, {2, 2, 2, 5, 5}, 0},
        {"overlapping views listed twice", {linearOn(view(0, 4), 1), linearOn(view(2, 6), 3)},
         {{0, 4}, {2, 6}}, {1, 1, 1, 1, 3, 3, 3, 3}, 0},
        {"touching views give the whole x", {linearOn(view(0, 3), 1), linearOn(view(3, 7), 4)}, {},
         {1, 1, 1, 4, 4, 4, 4}, 0},
        // The weight scales the coefficients; the shift's constant goes to the
        // objective constant: 5 * sum(x[0:2] - 1) = 5 sum x[0:2] - 10.
        {"weight and shift kept", {linearOn(view(0, 2), 1, 5.0, 1.0), linearOn(view(3, 5), 1)}, {{0, 2}, {3, 5}},
         {5, 5, 1, 1}, -10},
    };
    for (const auto& c : cases) {
        RawModel m;
        auto other = std::make_shared<VecVarL2Norm>(y);
        m.objTerms.push_back(c.terms[0]);
        m.objTerms.push_back(other);
        // The norm on y now stands between the first linear term and the others, so the pass has
        // to find terms on one variable that are not neighbours.
        for (size_t i = 1; i < c.terms.size(); ++i) m.objTerms.push_back(c.terms[i]);
        // A lone linear term on y has no partner and must come through as the same object.
        auto single = linearOn(y, 3);
        m.objTerms.push_back(single);
        MergeOneVarLinObjTrans pass;
        ASSERT_EQ(pass.run(m, settings), 0) << c.label;
        ASSERT_TRUE(pass.applied) << c.label;
        ASSERT_EQ(m.objTerms.size(), 3u) << c.label;
        // Other classes first, then the linear terms in key order.
        EXPECT_EQ(m.objTerms[0], other) << c.label;
        // The test does not rely on which of x and y has the smaller key, so it works out the
        // place of the merged term from the comparison itself.
        const bool xFirst = x.memory() < y.memory();
        const auto& merged = m.objTerms[xFirst ? 1 : 2];
        EXPECT_EQ(m.objTerms[xFirst ? 2 : 1], single) << c.label;
        const Var mv = merged->mainVar();
        if (c.ranges.empty())
            EXPECT_EQ(mv, x) << c.label;
        else
            EXPECT_EQ(mv.normalizedRanges(), c.ranges) << c.label;
        // Exact comparison works here because the products are small whole numbers, which a double
        // holds exactly.
        EXPECT_EQ(weightedCoefficients(*merged), c.coefs) << c.label;
        EXPECT_DOUBLE_EQ(m.objConstant, c.constant) << c.label;
    }
}

// x has two terms, but one of them is a square, so neither variable has two linear terms to merge.
// `run` still returns 0: not being applicable is no failure.
TEST(MergeOneVarLinObj, NotApplicableWhenEachVariableHasOneLinearTerm) {
    const Var x = vectorVar("x", 3), y = vectorVar("y", 3);
    RawModel m;
    m.objTerms = {linearOn(y, 1), linearOn(x, 2), std::make_shared<BasicPFun>(PFUN_SQUARE, x)};
    // Copies the pointers, so the comparison at the end shows the same objects in the same order
    // and not merely equal terms.
    const auto before = m.objTerms;
    MergeOneVarLinObjTrans pass;
    EXPECT_EQ(pass.run(m, settings), 0);
    EXPECT_FALSE(pass.applied);
    EXPECT_EQ(m.objTerms, before);
}

// ---- MergeLinObjTrans ---------------------------------------------------------

TEST(MergeLinObj, SwitchedOffByDefault) {
    // The options have to be registered before the global list is read into a set.
    defineAdmmOptions();
    const op::OptionSet defaults = op::OptionSet::fromGlobalList();
    // Ends the test if the option is unknown, since its value would then say nothing about the
    // default.
    ASSERT_TRUE(defaults.hasBool("ModelTransfer", "MergeLinObjTrans"));
    EXPECT_FALSE(defaults.getBoolValue("ModelTransfer", "MergeLinObjTrans"));
    // Being switched off does not take the pass away: it can still be built by name.
    EXPECT_TRUE(hasPassFactory("MergeLinObjTrans"));
    EXPECT_EQ(makePass("MergeLinObjTrans")->name(), std::string("MergeLinObjTrans"));
}

// The linear terms move onto one new variable with 3 + 2 = 5 slots, while abs(z) is not linear and
// stays. The second half plays the solver with hand-written values to check that `recover` takes
// the merged variable apart again.
TEST(MergeLinObj, MergesOntoOneVariableAndRecovers) {
    // 2 sum x[0:3] + 3 sum y + abs(z); x[0:3] <= 1; a constraint over all of x.
    const Var x = vectorVar("x", 5), y = vectorVar("y", 2), z = vectorVar("z", 2);
    const Var x03(x.memory(), std::pair<long, long>{0, 3});
    RawModel m;
    auto absz = std::make_shared<BasicPFun>(PFUN_ABS, z);
    m.objTerms = {linearOn(x03, 2), linearOn(y, 3), absz};
    // The first constraint reads just elements that move. The second reads moved and remaining
    // ones, so its term on x has to be split between the two variables.
    m.constraints.push_back(raw({LinTerm(x03)}, -INFINITY, 1.0));
    m.constraints.push_back(raw({LinTerm(x)}, -INFINITY, 4.0));
    MergeLinObjTrans pass;
    ASSERT_EQ(pass.run(m, settings), 0);
    ASSERT_TRUE(pass.applied);
    const Memory merged = pass.merged.var;
    EXPECT_EQ(merged.size, 5);
    ASSERT_EQ(m.objTerms.size(), 2u);
    EXPECT_EQ(m.objTerms[0], absz);
    EXPECT_EQ(m.objTerms[1]->mainVar().memory(), merged);
    const bool xFirst = x.memory() < y.memory();
    // The slots follow the Memory order of the source variables, so x's three 2s come before or
    // after y's two 3s.
    EXPECT_EQ(weightedCoefficients(*m.objTerms[1]),
              xFirst ? (std::vector<double>{2, 2, 2, 3, 3}) : (std::vector<double>{3, 3, 2, 2, 2}));
    // No constraint still reads x[0:3]: those elements live in the merged
    // variable; x[3:5] stays on x.
    for (const auto& c : m.constraints)
        for (const auto& t : c.body.terms)
            if (t.x.memory() == x.memory())
                for (long i : t.x.flatIndices()) EXPECT_GE(i, 3);
    ZQSolution s;
    s.status = SOLVE_OPT_SUCCESS;
    // In either slot order this says x[0:3] = 1, 2, 3 and y = 4, 5.
    s.vectorValues[merged] = xFirst ? std::vector<double>{1, 2, 3, 4, 5} : std::vector<double>{4, 5, 1, 2, 3};
    // `recover` has to overwrite the three zeros; 7 and 8 belong to x[3:5], which stayed on x, and
    // must survive.
    s.vectorValues[x.memory()] = {0, 0, 0, 7, 8};
    s.vectorValues[z.memory()] = {9, 9};
    pass.recover(s);
    // The merged variable is unknown to the caller, so its entry has to go. y had no entry before
    // and gets one.
    EXPECT_EQ(s.vectorValues.count(merged), 0u);
    EXPECT_EQ(s.vectorValues.at(x.memory()), (std::vector<double>{1, 2, 3, 7, 8}));
    EXPECT_EQ(s.vectorValues.at(y.memory()), (std::vector<double>{4, 5}));
}

// For each element 1 + (-1) = 0, yet the objective does not end up empty: it keeps one term of
// kind PFUN_ZERO on the merged variable. Three elements with -1 each give the constant -3.
TEST(MergeLinObj, CancellingTermsLeaveZeroTermAndConstants) {
    const Var x = vectorVar("x", 3);
    RawModel m;
    // sum(x - 1) + (-1) sum(x): the constant -3 survives.
    m.objTerms = {linearOn(x, 1, 1.0, 1.0), linearOn(x, -1)};
    MergeLinObjTrans pass;
    ASSERT_EQ(pass.run(m, settings), 0);
    ASSERT_EQ(m.objTerms.size(), 1u);
    auto zero = std::dynamic_pointer_cast<BasicPFun>(m.objTerms[0]);
    ASSERT_TRUE(zero);
    EXPECT_EQ(zero->kind, PFUN_ZERO);
    EXPECT_EQ(zero->mainVar().memory(), pass.merged.var);
    EXPECT_DOUBLE_EQ(m.objConstant, -3.0);
}

TEST(MergeLinObj, WeightsScaleTheMergedCoefficients) {
    const Var x = vectorVar("x", 2), y = vectorVar("y", 2);
    RawModel m;
    // Just x's term carries a weight, so 5 * 1 must land in x's slots while y's stay at 1.
    m.objTerms = {linearOn(x, 1, 5.0), linearOn(y, 1)};
    MergeLinObjTrans pass;
    ASSERT_EQ(pass.run(m, settings), 0);
    ASSERT_EQ(m.objTerms.size(), 1u);
    const bool xFirst = x.memory() < y.memory();
    EXPECT_EQ(weightedCoefficients(*m.objTerms[0]),
              xFirst ? (std::vector<double>{5, 5, 1, 1}) : (std::vector<double>{1, 1, 5, 5}));
}

TEST(MergeLinObj, PartlyCoveredNonlinearTermStaysTiedToTheMergedElements) {
    // sum x[0:2] + sum y with ||x|| over all of x: x[0:2] moves to the merged
    // variable, the norm stays on x, and x[0:2] is tied to its merged slots.
    const Var x = vectorVar("x", 4), y = vectorVar("y", 1);
    const Var x02(x.memory(), std::pair<long, long>{0, 2});
    RawModel m;
    auto norm = std::make_shared<VecVarL2Norm>(x);
    m.objTerms = {linearOn(x02, 1), linearOn(y, 1), norm};
    // This is an inequality over moved elements. The search for the tie below passes over it
    // because it accepts equalities alone.
    m.constraints.push_back(raw({LinTerm(dense(1, 2, {1, 1}), x02), LinTerm(y, 1.0)}, -INFINITY, 1.0));
    MergeLinObjTrans pass;
    ASSERT_EQ(pass.run(m, settings), 0);
    const Memory merged = pass.merged.var;
    // Find the tie: a constraint over x and the merged variable whose x side
    // holds elements 0 and 1.
    std::set<long> tied;
    for (const auto& c : m.constraints) {
        bool hasMerged = false;
        // All terms are searched for the merged variable before x's elements are collected, so the
        // order of the terms inside the tie does not matter.
        for (const auto& t : c.body.terms) hasMerged |= t.x.memory() == merged;
        if (!hasMerged || !c.isEquality()) continue;
        for (const auto& t : c.body.terms)
            if (t.x.memory() == x.memory())
                for (long i : t.x.flatIndices()) tied.insert(i);
    }
    // Exactly 0 and 1: elements 2 and 3 have no slot in the merged variable, so nothing may tie
    // them.
    EXPECT_EQ(tied, (std::set<long>{0, 1}));
    int norms = 0;
    // The norm is found by name and not by pointer, so a rebuilt norm is accepted too, as long as
    // there is one and it covers all of x.
    for (const auto& f : m.objTerms)
        if (f->name() == norm->name()) {
            ++norms;
            EXPECT_EQ(f->mainVar(), x);
        }
    EXPECT_EQ(norms, 1);
}

}  // namespace

}  // namespace form_and_linear_merge_test
