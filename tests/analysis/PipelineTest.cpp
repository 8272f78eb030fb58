// The analysed problem: pass order, bound conventions, the small passes and
// the write-back of eliminated elements.
#include <cstdlib>
#include <limits>

#include "AnalysisTestUtil.h"
#include "analysis/ASTProblem.h"
#include "sdk/SdkModel.h"

namespace zq::analysistest {
namespace pipeline_test {
namespace {

// An open side of a bound is written with this value. The queries tested below don't compare
// against it alone: hasLower and hasUpper go by magnitude and treat 1e30 as open too, while isFree
// wants the true infinities on both sides.
constexpr double kInf = std::numeric_limits<double>::infinity();

using PipelineTest = AnalysisFixture;

// Names are compared position by position, so adding, dropping or swapping a pass means changing
// this list as well. simplifyAll and applyProblemRules stand there twice because a fixing found in
// the first round can turn another constraint into a plain bound in the second.
TEST(PassOrder, SixteenPassesInFixedOrder) {
    const char* expected[] = {"collectVariables",        "addDomainConstraints",      "addVariablePropertyConstraints",
                              "mergeOpposedInequalities", "simplifyAll",               "applyProblemRules",
                              "simplifyAll",             "applyProblemRules",         "checkPairwiseInfeasible",
                              "removeRedundantConstraints", "rebuildVarMap",          "addIndicatorFun",
                              "sumObjectiveElements",    "checkInfeas",               "checkUnbounded",
                              "checkPresolved"};
    const auto& passes = analysisPasses();
    // This has to be an ASSERT: the loop runs to the size of the pass table, and with more than 16
    // passes it would read past the end of the expected array.
    ASSERT_EQ(passes.size(), 16u);
    for (std::size_t i = 0; i < passes.size(); ++i) {
        EXPECT_STREQ(passes[i].name, expected[i]) << "slot " << i + 1;
        EXPECT_NE(passes[i].run, nullptr);
    }
}

TEST(VarBoundsTest, ConventionsAroundTheInfinityMagnitude) {
    VarBounds fresh(3);
    EXPECT_EQ(fresh.lower, std::vector<double>(3, -kInf));
    EXPECT_EQ(fresh.upper, std::vector<double>(3, kInf));
    EXPECT_EQ(fresh.used, std::vector<bool>(3, true));
    // The exception is caught by hand so that its text can be checked along with its type. The
    // wording is the one libstdc++ uses for an oversized vector.
    try {
        VarBounds bad(-1);
        FAIL() << "negative count accepted";
    } catch (const std::length_error& e) {
        EXPECT_STREQ(e.what(), "cannot create std::vector larger than max_size()");
    }
    // The rows fix where each query draws its line. At exactly 1e30 hasLower and hasUpper are
    // already false while hasBound is still true; at 2e30 hasBound is false as well, yet isFree is
    // false because the values are not infinite. A crossed pair such as [3, 1] reports neither
    // side as bounded, though hasBound stays true. The row with 2 + 1e-31 holds the same numbers
    // as the one before it, since the sum rounds to 2 in double.
    struct Case {
        double lo, up;
        bool isBounded, hasLower, hasUpper, isFixed, hasBound, isFree;
    } cases[] = {
        {-kInf, kInf, false, false, false, false, false, true},
        {0, kInf, true, true, false, false, true, false},
        {-kInf, 5, true, false, true, false, true, false},
        {1, 3, true, true, true, false, true, false},
        {2, 2, true, true, true, true, true, false},
        {2, 2 + 1e-31, true, true, true, true, true, false},
        {3, 1, false, false, false, false, true, false},  // crossed
        {-1e30, 1e30, false, false, false, false, true, false},
        {0, 1e30, true, true, false, false, true, false},
        {-1e30, 4, true, false, true, false, true, false},
        {-2e30, 2e30, false, false, false, false, false, false},
        {-std::numeric_limits<double>::max(), kInf, false, false, false, false, false, false},
    };
    // One storage holds all the cases, one element per case, so a single record serves the whole
    // table.
    Memory m("v", static_cast<int>(std::size(cases)));
    ASTProblem p;
    p.varBounds.emplace(m, VarBounds(static_cast<int>(m.size)));
    // All rows are written before the first one is read, so a setter that touched a neighbouring
    // element would show up in that neighbour's checks.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        p.setLowerBound(m, static_cast<int>(i), cases[i].lo);
        p.setUpperBound(m, static_cast<int>(i), cases[i].up);
    }
    const VarBounds& b = p.varBounds.at(m);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        int k = static_cast<int>(i);
        SCOPED_TRACE("[" + std::to_string(c.lo) + ", " + std::to_string(c.up) + "]");
        EXPECT_EQ(b.isBounded(i), c.isBounded);
        EXPECT_EQ(b.hasLower(i), c.hasLower);
        EXPECT_EQ(b.hasUpper(i), c.hasUpper);
        EXPECT_EQ(p.isFixed(m, k), c.isFixed);
        EXPECT_EQ(p.hasBound(m, k), c.hasBound);
        EXPECT_EQ(p.isFree(m, k), c.isFree);
        // The getters give back the stored numbers unchanged: a crossed pair is not swapped and
        // values beyond 1e30 are not turned into infinities.
        EXPECT_EQ(p.lowerBound(m, k), c.lo);
        EXPECT_EQ(p.upperBound(m, k), c.up);
    }
    Memory other("w", 2);
    // The three queries share one signature, which lets a list of member pointers cover them. A
    // storage without a record must raise an error here and must not pass for a free one. The text
    // "map::at" is the one libstdc++ gives.
    for (auto f : {&ASTProblem::isFixed, &ASTProblem::hasBound, &ASTProblem::isFree}) {
        try {
            (p.*f)(other, 0);
            FAIL() << "no record accepted";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "map::at");
        }
    }
    // These two checks have to come before the setter below, which creates the record for w and
    // would stop them from throwing.
    EXPECT_THROW(p.lowerBound(other, 0), std::out_of_range);
    EXPECT_THROW(p.upperBound(other, 0), std::out_of_range);
    // A write to a storage without record makes a free record of its size.
    p.setUpperBound(other, 1, 7);
    // Element 0 was not written and keeps the infinity of a fresh record; the length 2 comes from
    // the storage, not from the index that was set.
    EXPECT_EQ(p.varBounds.at(other).upper, (std::vector<double>{kInf, 7}));
}

// The two views cover elements 0 to 2 and 2 to 4 of the same storage, so they overlap at element
// 2. They must share one record, sized by the storage (5) and not by a view (3).
TEST_F(PipelineTest, CollectVariablesMakesOneRecordPerStorage) {
    Memory m("x", 5);
    ENode* a = view(m, "x", 0, 3);
    ENode* b = view(m, "x", 2, 5);
    ASTProblem p;
    // The problem gets a plain pointer to the node manager, which stays with the fixture.
    p.manager = mgr.get();
    p.objective = mgr->newSumOf({mgr->newSumOfElements(a), mgr->newSumOfElements(b)});
    p.constraints = {mgr->newGeZero(var("y", {2}))};
    p.collectVariables();
    ASSERT_EQ(p.varBounds.size(), 2u);
    EXPECT_EQ(p.varBounds.at(m).lower.size(), 5u);
    p.rebuildVarMap();
    // Neither view reaches all five elements; the flags are the union of both.
    EXPECT_EQ(p.varBounds.at(m).used, std::vector<bool>(5, true));
}

// The order of steps matters: collectVariables makes the records, the bounds go into them,
// rebuildVarMap marks the elements the trees use, and writeBackSolution then replaces the solver's
// values for the unmarked ones.
TEST_F(PipelineTest, UnusedElementsTakeValuesFromTheirBounds) {
    // x has 6 elements, only x[0:2] is used; y is used whole; an auxiliary
    // storage z (not in the directory) is skipped.
    Memory mx("x", 6), my("y", 1), mz("z", 2);
    VarDirectory dir;
    // The keys have gaps and are inserted with the larger one first, so that a slot number, a key
    // and the order of insertion cannot pass for one another in the checks.
    dir.memories.emplace(7, mx);
    dir.memories.emplace(3, my);
    ASTProblem p;
    p.manager = mgr.get();
    p.directory = &dir;
    p.objective = mgr->newSumOf({mgr->newSumOfElements(view(mx, "x", 0, 2)), mgr->newVarNode({-1, Variable, NONE, "y", {}}, Var(my))});
    p.constraints = {mgr->newGeZero(view(mz, "z", 0, 1))};
    p.collectVariables();
    ASSERT_EQ(p.varBounds.size(), 3u);
    // Each row shows one way of choosing a value: two finite bounds give their midpoint, (1 + 3) /
    // 2 = 2; one finite bound gives that bound; a free element gives 0.
    struct Row {
        double lo, up, expected;
    } rows[] = {{1, 3, 2}, {1, kInf, 1}, {-kInf, 5, 5}, {-kInf, kInf, 0}};
    for (int i = 0; i < 4; ++i) {
        // The offset 2 skips the used part x[0:2], so the four rows land on elements 2 to 5.
        p.setLowerBound(mx, 2 + i, rows[i].lo);
        p.setUpperBound(mx, 2 + i, rows[i].up);
    }
    // Element 1 of z is unused and has a bound, just like the x elements that get filled in. What
    // keeps it out of the result is that the directory doesn't list z, so it has no slot.
    p.setLowerBound(mz, 1, 4);
    p.rebuildVarMap();
    EXPECT_EQ(p.varBounds.at(mx).used, (std::vector<bool>{true, true, false, false, false, false}));
    EXPECT_EQ(p.varBounds.at(my).used, std::vector<bool>{true});
    EXPECT_EQ(p.varBounds.at(mz).used, (std::vector<bool>{true, false}));

    SolveResult r;
    r.slotCount = 2;  // index 3 (y) first, then index 7 (x)
    // The arrays follow the slots: one double for y, six for x. They are handed to
    // freeSolveBuffers at the end of the test and must not be freed here as well.
    r.buffers = static_cast<double**>(std::calloc(2, sizeof(double*)));
    r.buffers[0] = static_cast<double*>(std::calloc(1, sizeof(double)));
    r.buffers[1] = static_cast<double*>(std::calloc(6, sizeof(double)));
    r.buffers[0][0] = 9;
    // -7 differs from all four expected fill-in values (2, 1, 5, 0), so it shows which elements
    // were left alone.
    for (int i = 0; i < 6; ++i) r.buffers[1][i] = -7;
    writeBackSolution(p, r);
    EXPECT_EQ(r.buffers[0][0], 9);
    EXPECT_EQ(r.buffers[1][0], -7);  // used: the solver's value
    EXPECT_EQ(r.buffers[1][1], -7);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r.buffers[1][2 + i], rows[i].expected) << "row " << i;
    freeSolveBuffers(r);
}

// A property's number doubles as the declaration's key and as part of its name, so the expected
// texts also pin NONNEG to 1, NONPOS to 2, PSD to 5 and NSD to 6. The nonpositive and negative
// semidefinite forms are expressed by negating the variable, which keeps every constraint in the
// "at least 0" direction.
TEST_F(PipelineTest, PropertyConstraints) {
    VarDirectory dir;
    struct Row {
        int property;
        const char* constraint;  // "" for none
    } rows[] = {{NONNEG, "(v1 >= 0)"}, {NONPOS, "(-(v2) >= 0)"}, {SYM, ""},
                {DIAG, ""},          {PSD, "(v5 >=psd 0)"},     {NSD, "(-(v6) >=psd 0)"}};
    for (const Row& r : rows)
        dir.declarations[r.property] = ENodeHeader{r.property, Variable, r.property, "v" + std::to_string(r.property), {2, 2}};
    dir.declarations[0] = ENodeHeader{0, Variable, NONE, "free", {1}};
    // Just v1 has its storage beforehand, with 4 elements for its 2 by 2 shape; this row tests
    // that an existing entry is kept and counted once.
    dir.memories.emplace(1, Memory("v1", 4));
    ASTProblem p;
    p.manager = mgr.get();
    p.directory = &dir;
    // The pass runs without collectVariables before it, which is why the bound map is expected to
    // be empty at the end.
    p.addVariablePropertyConstraints();
    std::vector<std::string> got;
    for (const ENode* c : p.constraints) got.push_back(treeText(c));
    std::vector<std::string> want;
    for (const Row& r : rows)
        if (*r.constraint) want.push_back(r.constraint);
    // The lists are compared in order, so the constraints have to come out in the order of the
    // rows, with nothing for SYM and DIAG.
    EXPECT_EQ(got, want);
    // Declared variables without storage got a default one, with no record.
    EXPECT_EQ(dir.memories.size(), 6u);
    // Having a property is what leads to a storage: SYM and DIAG variables count among the six
    // although they add no constraint, and the declaration without a property gets none.
    EXPECT_EQ(dir.memories.count(0), 0u);
    EXPECT_TRUE(p.varBounds.empty());
}

// The pass wraps vector terms in sumOfElements one by one inside a sum, but wraps a product as a
// whole. Objectives that are already scalar must come back unchanged.
TEST_F(PipelineTest, SumObjectiveElements) {
    ENode* x = var("x", {3});
    ENode* y = var("y", {3});
    ENode* s = var("s");
    // With a 2 by 3 matrix, A * x is a vector of 2 entries, so the product itself still has to be
    // summed.
    ENode* A = dense({1, 2, 3, 4, 5, 6}, {2, 3});
    struct Row {
        const char* what;
        ENode* objective;
        std::string expected;
    } rows[] = {
        {"x + y over vectors", op(Add, {x, y}), "(sumOfElements(x) + sumOfElements(y))"},
        {"A * x", op(MatProduct, {A, x}), "sumOfElements(([1, 2, 3, 4, 5, 6] * x))"},
        {"scalar sum with a vector term", mgr->newSumOf({s, num(2)}), "sum(2, s)"},
        {"scalar objective", s, "s"},
    };
    // The third row needs a sum node that claims a scalar shape while one child is a vector. It is
    // built from two scalars first, then its children, shape and expected text are replaced by
    // hand.
    rows[2].objective->children = {s, x};
    rows[2].objective->shape = {};
    rows[2].expected = "sum(s, sumOfElements(x))";
    for (const Row& r : rows) {
        ASTProblem p;
        p.manager = mgr.get();
        p.objective = r.objective;
        p.sumObjectiveElements();
        EXPECT_EQ(treeText(p.objective), r.expected) << r.what;
        EXPECT_TRUE(p.objective->isScalarShape()) << r.what;
    }
    // A problem without an objective must pass through with the pointer still null; the pass may
    // not create an empty sum.
    ASTProblem none;
    none.manager = mgr.get();
    none.sumObjectiveElements();
    EXPECT_EQ(none.objective, nullptr);
}

TEST_F(PipelineTest, NoObjectiveModelRunsAllPasses) {
    ENode* x = var("x", {2});
    ASTProblem p;
    p.manager = mgr.get();
    // The difference is built first and wrapped as "at least 0" on the next line, because
    // constraints are stored as comparison nodes.
    p.constraints = {op(Subtract, {x, num(1)})};
    p.constraints[0] = mgr->newGeZero(p.constraints[0]);
    p.analyze();
    EXPECT_EQ(p.objective, nullptr);
    EXPECT_FALSE(p.infeasible || p.unbounded || p.presolved);
    // The simple bound x - 1 >= 0 leaves the list for the bound map; no tree
    // uses x any more, so its elements take their values from the bounds.
    EXPECT_TRUE(p.constraints.empty());
    // Looking the storage up through the leaf still works after analyze because x was merely
    // bounded. A fixed variable's leaf turns into a constant, and its storage must then be
    // remembered beforehand.
    const VarBounds& b = p.varBounds.at(x->var()->memory());
    EXPECT_EQ(b.lower, (std::vector<double>{1, 1}));
    EXPECT_EQ(b.upper, (std::vector<double>{kInf, kInf}));
    EXPECT_EQ(b.used, (std::vector<bool>{false, false}));
    EXPECT_TRUE(p.isWellFormed());
    // A comparison inside another comparison is what isWellFormed must reject; the inner node is
    // an ordinary valid constraint.
    p.constraints.push_back(mgr->newGeZero(mgr->newGeZero(x)));
    EXPECT_FALSE(p.isWellFormed());
}

TEST_F(PipelineTest, TypicalModelReachesCanonicalForms) {
    ENode* x = var("x", {3});
    ENode* y = var("y", {3});
    ENode* X = var("X", {2, 2});
    ENode* Y = var("Y", {2, 2});
    ASTProblem p;
    p.manager = mgr.get();
    // This is x'x + 2 |y - [1, 2, 3]|. With x fixed at 2 the first part becomes gquad([2, 2, 2]),
    // and multiplying the factor 2 into the second gives the 1-norm of 2y - [2, 4, 6].
    p.objective = op(Add, {op(MatProduct, {op(Transpose, {x}), x}),
                           op(ElemProduct, {num(2), fun(USER_ABS, {op(Subtract, {y, dense({1, 2, 3}, {3})})})})});
    // The second constraint is x + x == 4, so x = 2. The third is 1 - 2 |y| >= 0, so |y| <= 0.5 in
    // every entry. The first relates two matrices, is not a bound on one variable, and so is the
    // one that stays in the list.
    p.constraints = {mgr->newGeZero(op(Add, {Y, op(Transpose, {X})})),
                     mgr->newEqual(op(Sum, {x, x}), num(4)),
                     mgr->newGeZero(op(Subtract, {num(1), op(ElemProduct, {num(2), fun(USER_ABS, {y})})}))};
    const Memory xMemory = x->var()->memory();  // the leaf itself becomes a constant
    p.analyze();
    // The entrywise bound |y_i| <= 0.5 leaves the list as the indicator of
    // the maximum-norm ball; the fixing 2x == 4 moves into the bound map and
    // x becomes its values.
    EXPECT_EQ(treeText(p.objective), "sum(norm(sum([-2, -4, -6], (2 .* y)); 1), gquad([2, 2, 2]), indicator_Norm(y, 0.5; inf))");
    std::vector<std::string> got;
    for (const ENode* c : p.constraints) got.push_back(treeText(c));
    EXPECT_EQ(got, (std::vector<std::string>{"(sum(Y, (X).T) >= 0)"}));
    const VarBounds& xb = p.varBounds.at(xMemory);
    EXPECT_EQ(xb.lower, (std::vector<double>(3, 2.0)));
    EXPECT_EQ(xb.upper, (std::vector<double>(3, 2.0)));
    EXPECT_TRUE(p.isWellFormed());
    // The four records are x, y, X and Y: the record of x survives although no tree refers to x
    // any more, and it is what still holds the value 2.
    EXPECT_EQ(p.varBounds.size(), 4u);
}

// The first term becomes the objective itself, the second creates a sum, and the third joins that
// same sum, which stays flat and does not nest as sum(sum(a, b), c).
TEST_F(PipelineTest, AddObjectiveTerm) {
    ASTProblem p;
    p.manager = mgr.get();
    ENode* a = var("a");
    p.addObjectiveTerm(a);
    EXPECT_EQ(p.objective, a);
    p.addObjectiveTerm(var("b"));
    EXPECT_EQ(treeText(p.objective), "sum(a, b)");
    p.addObjectiveTerm(var("c"));
    EXPECT_EQ(treeText(p.objective), "sum(a, b, c)");
}

}  // namespace
}  // namespace pipeline_test
}  // namespace zq::analysistest
