// The unit-variable objective pass and the computability group.
#include <gtest/gtest.h>

#include <set>

#include "TransferTestUtil.h"
#include "matrix/DenseMat.h"
#include "matrix/MatrixConstruction.h"
#include "prox/QuadPFun.h"
#include "prox/vector/VecVarNorms.h"
#include "transfer/ComputableTrans.h"
#include "transfer/PassList.h"
#include "transfer/UnitVarObjTrans.h"
#include "support/ProductSettings.h"

namespace unit_var_and_computable_test {

namespace {

using namespace pass_test;

// The passes take the settings at both isApplicable and run. All tests in this file hand them this
// one object and none assigns to it, so a test that needs other settings should work on its own
// copy.
AdmmSettings settings = zq::support::productSettings();

// Builds a second Var on the same storage as x, limited to the half-open range [s, e): view(x, 2,
// 5) covers elements 2, 3 and 4. Because the memory is shared, a comparison by memory() treats the
// view and x as the same variable, while a comparison of the Vars also tells their ranges apart.
Var view(const Var& x, long s, long e) { return Var(x.memory(), std::pair<long, long>{s, e}); }

// Recovery depends on the status: with an infeasible one, UnitVarObjTrans leaves the solution as
// it is. Tests that expect values to be moved back therefore start from this solution and fill in
// the value maps themselves.
ZQSolution solved() {
    ZQSolution s;
    s.status = SOLVE_OPT_SUCCESS;
    return s;
}

// ---- UnitVarObjTrans ----------------------------------------------------------

TEST(UnitVarObj, NormOverPartsOfTwoVariables) {
    // ||(x[2:5], y[0:2])|| with x of 10 and y of 4 elements; x[2:5] + z = 0.
    const Var x = vectorVar("x", 10), y = vectorVar("y", 4), z = vectorVar("z", 3);
    RawModel m;
    // The term reads 3 elements of x and 2 of y, neither of them a whole variable, so the pass has
    // to gather 3 + 2 = 5 elements into one new block.
    m.objTerms.push_back(std::make_shared<VecVarL2Norm>(std::vector<Var>{view(x, 2, 5), view(y, 0, 2)}));
    m.objTerms.push_back(std::make_shared<BasicPFun>(PFUN_ABS, z));
    m.constraints.push_back(rawEq({LinTerm(view(x, 2, 5)), LinTerm(z)}));
    UnitVarObjTrans pass;
    ASSERT_TRUE(pass.isApplicable(m, settings));
    ASSERT_EQ(pass.run(m, settings), 0);
    ASSERT_EQ(pass.records.size(), 1u);
    // The record keeps the memory of the new block; recovery later uses it as the key into the
    // solution's values.
    const Memory aux = pass.records[0].var;
    EXPECT_EQ(aux.size, 5);
    const auto& args = m.objTerms[0]->vars;
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(args[0].memory(), aux);
    // The arguments lie end to end in the block in argument order: the 3 elements of x at 0 to 2,
    // then the 2 elements of y at 3 and 4.
    EXPECT_EQ(args[0].normalizedRanges(), (RangeList{{0, 3}}));
    EXPECT_EQ(args[1].normalizedRanges(), (RangeList{{3, 5}}));
    // The constraint now reads aux[0:3] and z.
    std::set<Memory> used;
    // Collected as a set because the order of the terms after the rewrite is not part of what is
    // checked. If x's memory were still in it, the constraint and the objective would no longer
    // speak about the same unknowns.
    for (const auto& t : m.constraints[0].body.terms) used.insert(t.x.memory());
    EXPECT_EQ(used, (std::set<Memory>{aux, z.memory()}));
    // After the rewrite the term reads all of the block in order, which counts as a unit variable,
    // so a second round finds nothing to do.
    EXPECT_FALSE(pass.isApplicable(m, settings));

    ZQSolution s = solved();
    // Distinct values show where each element goes: 1, 2, 3 belong to x[2:5] and 4, 5 to y[0:2].
    // An entry for x is present beforehand, but none for y, so recovery must also create y at its
    // full length of 4, with zeros where the term did not read it.
    s.vectorValues[aux] = {1, 2, 3, 4, 5};
    s.vectorValues[x.memory()] = std::vector<double>(10, 0.0);
    pass.recover(s);
    EXPECT_EQ(s.vectorValues.count(aux), 0u);
    EXPECT_EQ(s.vectorValues.at(x.memory()), (std::vector<double>{0, 0, 1, 2, 3, 0, 0, 0, 0, 0}));
    EXPECT_EQ(s.vectorValues.at(y.memory()), (std::vector<double>{4, 5, 0, 0}));

    // With a status that is not a success, recover must not touch the values, so the block's entry
    // is still there afterwards.
    ZQSolution failed;
    failed.status = SOLVE_INFEASIBLE;
    failed.vectorValues[aux] = {1, 2, 3, 4, 5};
    pass.recover(failed);
    EXPECT_EQ(failed.vectorValues.count(aux), 1u);
}

// Shows when a term needs a block: its arguments, joined in order, must be exactly one whole
// variable to be left alone. Two halves in order pass as whole; the same halves swapped do not,
// since elements 5 to 9 would come before 0 to 4, and they get a block of all 10 elements.
TEST(UnitVarObj, CaseTable) {
    const Var x = vectorVar("x", 10);
    struct Case {
        const char* label;
        std::vector<Var> args;
        bool applicable;
        // Read only for the applicable cases; the others carry 0 because no record exists to
        // compare.
        int auxSize;
    };
    const std::vector<Case> cases = {
        {"whole x", {x}, false, 0},
        {"x in two pieces, in order", {view(x, 0, 5), view(x, 5, 10)}, false, 0},
        {"x in two pieces, out of order", {view(x, 5, 10), view(x, 0, 5)}, true, 10},
        {"part of x", {view(x, 2, 5)}, true, 3},
    };
    for (const auto& c : cases) {
        RawModel m;
        m.objTerms.push_back(std::make_shared<VecVarL2Norm>(c.args));
        UnitVarObjTrans pass;
        // run returns 0 whether or not there was work, so the return value cannot tell the cases
        // apart; the applied flag does.
        EXPECT_EQ(pass.run(m, settings), 0);
        EXPECT_EQ(pass.applied, c.applicable) << c.label;
        if (c.applicable) {
            ASSERT_EQ(pass.records.size(), 1u);
            EXPECT_EQ(pass.records[0].var.size, c.auxSize) << c.label;
        }
    }
}

// One range constraint covers all 8 elements of x, while the two norms divide them into {2, 3, 4}
// and {0, 1, 5, 6, 7}. No single view can stand for x in the constraint once the elements live in
// different storage, so it has to be broken up.
TEST(UnitVarObj, SplitsConstraintsThatStraddleTheMovedElements) {
    const Var x = vectorVar("x", 8);
    RawModel m;
    m.objTerms.push_back(std::make_shared<VecVarL2Norm>(view(x, 2, 5)));
    m.objTerms.push_back(std::make_shared<VecVarL2Norm>(std::vector<Var>{view(x, 0, 2), view(x, 5, 8)}));
    m.constraints.push_back(raw({LinTerm(x)}, -1.0, 1.0));
    UnitVarObjTrans pass;
    ASSERT_EQ(pass.run(m, settings), 0);
    // Only a lower bound, since the second norm may be given a block too. The test relies on the
    // first record belonging to the first term.
    ASSERT_GE(pass.records.size(), 1u);
    const Memory aux = pass.records[0].var;
    // Element constraints; the pieces over x[2], x[3], x[4] read aux.
    int onAux = 0;
    for (const auto& c : m.constraints)
        for (const auto& t : c.body.terms)
            if (t.x.memory() == aux) ++onAux;
    EXPECT_EQ(onAux, 3);
    // One constraint for each of the 8 elements is the least that still bounds all of x; the pass
    // may add others.
    EXPECT_GE(m.constraints.size(), 8u);
}

TEST(UnitVarObj, RepeatedViewGetsOneBlockAndComesBackWithTheTermsValues) {
    // f(x, x): both arguments read the same block, so the recovered x holds
    // the values the term used.
    const Var x = vectorVar("x", 3);
    RawModel m;
    m.objTerms.push_back(std::make_shared<VecVarL2Norm>(std::vector<Var>{x, x}));
    UnitVarObjTrans pass;
    ASSERT_EQ(pass.run(m, settings), 0);
    ASSERT_EQ(pass.records.size(), 1u);
    const Memory aux = pass.records[0].var;
    const auto& args = m.objTerms[0]->vars;
    ASSERT_EQ(args.size(), 2u);
    // Equal views, not merely equal memory: two separate blocks for the same x could take
    // different values, and then no single x could be recovered from them.
    EXPECT_EQ(args[0], args[1]);
    ZQSolution s = solved();
    s.vectorValues[aux] = std::vector<double>(static_cast<size_t>(aux.size), 0.0);
    // Writes through the argument's own indices, so the test holds wherever the pass placed the
    // view inside the block: argument element i gets 7 + i.
    for (int i = 0; i < 3; ++i) s.vectorValues[aux][args[0].flatIndices()[i]] = 7.0 + i;
    pass.recover(s);
    EXPECT_EQ(s.vectorValues.at(x.memory()), (std::vector<double>{7, 8, 9}));
}

TEST(UnitVarObj, OverlappingPartsAreTied) {
    // f(x[0:3], x[2:5]): x[2] sits in both blocks; an equality ties them.
    const Var x = vectorVar("x", 5);
    RawModel m;
    m.objTerms.push_back(std::make_shared<VecVarL2Norm>(std::vector<Var>{view(x, 0, 3), view(x, 2, 5)}));
    UnitVarObjTrans pass;
    ASSERT_EQ(pass.run(m, settings), 0);
    const Memory aux = pass.records.at(0).var;
    // The parts are not merged: x[0:3] takes positions 0 to 2 and x[2:5] takes 3 to 5, which makes
    // 6 places for 5 elements.
    EXPECT_EQ(aux.size, 6);
    ASSERT_EQ(m.constraints.size(), 1u);
    std::set<long> tied;
    for (const auto& t : m.constraints[0].body.terms) {
        EXPECT_EQ(t.x.memory(), aux);
        for (long i : t.x.flatIndices()) tied.insert(i);
    }
    // x[2] is the last element of the first part, at position 2, and the first of the second, at
    // position 3. Without an equality between these two the solver could give x[2] two different
    // values.
    EXPECT_EQ(tied, (std::set<long>{2, 3}));
    EXPECT_TRUE(m.constraints[0].isEquality());
}

// ---- ComputableTrans ----------------------------------------------------------

TEST(Computable, GroupHoldsItsMembersInOrder) {
    // The constructor alone fills the group; the size is asserted first because the loop below
    // indexes the children. The order matters: a change to it has to be made in this list as well.
    ComputableTrans group;
    ASSERT_EQ(group.children.size(), 4u);
    const std::vector<std::string> names = {"SharedObjVarTrans", "ComputableQuadObjTrans", "ComputableScalarObjTrans",
                                            "FillZeroObjTrans"};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(group.children[i]->name(), names[i]);
    EXPECT_STREQ(group.name(), "ComputableTrans");
    EXPECT_TRUE(group.isGroup());
    EXPECT_TRUE(hasPassFactory("ComputableTrans"));
}

// The copy of x in the model: the storage of the tie's other side.
Memory tiedCopyOf(const RawModel& m, const Var& x) {
    // Returns the first match. A tie is an equality with exactly two terms, one of them equal to
    // the view x and the other on memory marked as a copy; either side may come first. An ordinary
    // two-term equality between caller variables is passed over because neither memory is a copy.
    for (const auto& c : m.constraints) {
        if (!c.isEquality() || c.body.terms.size() != 2) continue;
        const auto& a = c.body.terms[0].x;
        const auto& b = c.body.terms[1].x;
        if (a == x && b.memory().isCopy) return b.memory();
        if (b == x && a.memory().isCopy) return a.memory();
    }
    // No tie found: the caller gets a default Memory and has to check it, as the next test does
    // through isCopy.
    return Memory();
}

TEST(Computable, SharedVariableGetsATiedCopy) {
    const Var x = vectorVar("x", 3);
    RawModel m;
    auto abs1 = std::make_shared<BasicPFun>(PFUN_ABS, x);
    auto norm = std::make_shared<VecVarL2Norm>(x);
    m.objTerms = {abs1, norm};
    SharedObjVarTrans pass;
    ASSERT_TRUE(pass.isApplicable(m, settings));
    ASSERT_EQ(pass.run(m, settings), 0);
    const Memory copy = tiedCopyOf(m, x);
    ASSERT_TRUE(copy.isCopy);
    // The copy's key index lies above maxId, so it cannot equal that of a variable numbered up to
    // maxId.
    EXPECT_GT(static_cast<std::int64_t>(copy.keyIndex()), pass.maxId);
    // One term keeps x, the other reads the copy.
    std::set<Memory> mains;
    for (const auto& f : m.objTerms) mains.insert(f->mainVar().memory());
    // A set, because this test leaves open which of the two terms keeps x.
    EXPECT_EQ(mains, (std::set<Memory>{x.memory(), copy}));
    EXPECT_TRUE(m.objectiveVarsDisjoint());
    ZQSolution s = solved();
    // Both entries hold the same values, as the tie demands of a solution. Recovery can then drop
    // the copy without losing anything and leave x in place.
    s.vectorValues[x.memory()] = {1, 2, 3};
    s.vectorValues[copy] = {1, 2, 3};
    pass.recover(s);
    EXPECT_EQ(s.vectorValues.count(copy), 0u);
    EXPECT_EQ(s.vectorValues.count(x.memory()), 1u);
}

TEST(Computable, QuadraticTermKeepsTheVariableWhateverTheOrder) {
    // Runs both orders of the terms, so that a pass which simply let the first term keep the
    // variable would fail one of them.
    for (bool quadFirst : {true, false}) {
        const Var x = vectorVar("x", 2);
        auto quad = std::make_shared<QuadPFun>(std::vector<Var>{x}, 1.0);
        auto norm = std::make_shared<VecVarL2Norm>(x);
        RawModel m;
        m.objTerms = quadFirst ? std::vector<ProxFunPtr>{quad, norm} : std::vector<ProxFunPtr>{norm, quad};
        SharedObjVarTrans pass;
        ASSERT_EQ(pass.run(m, settings), 0);
        for (const auto& f : m.objTerms)
            if (isQuadraticFunction(f)) EXPECT_EQ(f->mainVar(), x) << quadFirst;
            else EXPECT_NE(f->mainVar().memory(), x.memory()) << quadFirst;
    }
}

TEST(Computable, OneTermWithOverlappingArgumentsIsLeftAlone) {
    const Var x = vectorVar("x", 3);
    RawModel m;
    auto f = std::make_shared<VecVarL2Norm>(std::vector<Var>{x, x});
    m.objTerms = {f};
    SharedObjVarTrans pass;
    EXPECT_EQ(pass.run(m, settings), 0);
    // The pass reports that it was applied although it added no tie and kept the same term object:
    // x is shared only within one term, not between two. Here applied does not mean that the model
    // changed.
    EXPECT_TRUE(pass.applied);
    EXPECT_EQ(m.objTerms[0], f);
    EXPECT_TRUE(m.constraints.empty());
}

TEST(Computable, QuadObjCopiesByCoefficient) {
    struct Case {
        const char* label;
        ValuePtr coef;  // of x in the only constraint; null: x in two constraints
        bool copied;
    };
    const std::vector<Case> cases = {
        {"scalar coefficient 2", num(2.0), false},
        {"dense non-diagonal A", dense(3, 3, {1, 2, 0, 0, 1, 3, 4, 0, 1}), true},
        {"two constraints", nullptr, true},
    };
    for (const auto& c : cases) {
        const Var x = vectorVar("x", 3), y = vectorVar("y", 3);
        RawModel m;
        m.objTerms = {std::make_shared<VecVarL2Norm>(x), std::make_shared<VecVarL2Norm>(y)};
        if (c.coef) {
            m.constraints.push_back(rawEq({LinTerm(c.coef, x), LinTerm(y, -1.0)}));
        } else {
            m.constraints.push_back(rawEq({LinTerm(x), LinTerm(y, -1.0)}));
            m.constraints.push_back(raw({LinTerm(x)}, -1.0, 1.0));
        }
        ComputableQuadObjTrans pass;
        // Checked for every case; the steps after it need a copy and are skipped for the cases
        // that expect none.
        EXPECT_EQ(pass.isApplicable(m, settings), c.copied) << c.label;
        if (!c.copied) continue;
        ASSERT_EQ(pass.run(m, settings), 0);
        // x itself is copied (y too when it sits under the same kind of rows).
        bool xCopied = false;
        // The pass may copy y as well, so the loop looks for the one copy that is tied to x and
        // does not assume a position in the list.
        for (const Var& v : pass.copies) xCopied |= v.memory().size == 3 && v.memory().isCopy && tiedCopyOf(m, x) == v.memory();
        EXPECT_TRUE(xCopied) << c.label;
        // The constraints other than the ties no longer read x.
        const size_t ties = pass.copies.size();
        // Each copy brings one tie, and the ties stand at the end of the constraints, so the last
        // ones are left out: a tie has to read x. Adding ties to i, not subtracting it from the
        // size, keeps the unsigned arithmetic from wrapping.
        for (size_t i = 0; i + ties < m.constraints.size(); ++i)
            for (const auto& t : m.constraints[i].body.terms) EXPECT_NE(t.x.memory(), x.memory()) << c.label;
        ZQSolution s = solved();
        for (const Var& v : pass.copies) s.vectorValues[v.memory()] = {0, 0, 0};
        // A value in the scalar map must survive, since recovery only takes the copies out of the
        // vector values. No vector entry for x was given, and the empty map shows that none is
        // made from its copy either.
        s.scalarValues[x.memory()] = 1.0;
        pass.recover(s);
        EXPECT_TRUE(s.vectorValues.empty()) << c.label;
        EXPECT_EQ(s.scalarValues.size(), 1u);
    }
}

// Variable a sits in two constraints, which is enough to get a vector of 3 elements copied in the
// test above. A variable of one element is exempt, in both passes.
TEST(Computable, ScalarVariablesAreNeverCopied) {
    const Var a = scalarVar("a"), b = scalarVar("b");
    RawModel m;
    m.objTerms = {std::make_shared<VecVarL2Norm>(a), std::make_shared<VecVarL2Norm>(b)};
    m.constraints.push_back(rawEq({LinTerm(a), LinTerm(b, -1.0)}));
    m.constraints.push_back(raw({LinTerm(a)}, -1.0, 1.0));
    EXPECT_FALSE(ComputableQuadObjTrans().isApplicable(m, settings));
    EXPECT_FALSE(ComputableScalarObjTrans().isApplicable(m, settings));
}

TEST(Computable, ScalarObjCopiesRowsWithSeveralNonzeros) {
    const Var x = vectorVar("x", 2), y = vectorVar("y", 2);
    RawModel m;
    m.objTerms = {std::make_shared<BasicPFun>(PFUN_ABS, x), std::make_shared<BasicPFun>(PFUN_ABS, y)};
    // The first row of x's coefficient has two nonzeros, so its elements are coupled and x needs a
    // copy. The coefficient of y is the scalar -1, one nonzero per row, which is why just one copy
    // is expected.
    m.constraints.push_back(rawEq({LinTerm(dense(2, 2, {1, 1, 1, 0}), x), LinTerm(y, -1.0)}));
    ComputableScalarObjTrans pass;
    ASSERT_TRUE(pass.isApplicable(m, settings));
    ASSERT_EQ(pass.run(m, settings), 0);
    ASSERT_EQ(pass.copies.size(), 1u);
    const Memory copy = pass.copies[0].memory();
    EXPECT_EQ(tiedCopyOf(m, x), copy);
    bool readsCopy = false;
    for (const auto& t : m.constraints[0].body.terms) readsCopy |= t.x.memory() == copy;
    EXPECT_TRUE(readsCopy);
    // A variable only constraints use is never copied.
    RawModel n;
    // w has the same coupling coefficient but appears in no objective term, so there is nothing to
    // separate it from.
    const Var w = vectorVar("w", 2);
    n.constraints.push_back(rawEq({LinTerm(dense(2, 2, {1, 1, 1, 0}), w)}));
    EXPECT_FALSE(ComputableScalarObjTrans().isApplicable(n, settings));
}

// The first term on a view decides, as Constraint::coefficientOf reads it,
// whatever else the constraint holds on the same view or others.
TEST(Computable, ScalarObjReadsTheFirstTermOnEachView) {
    struct Case {
        const char* label;
        std::vector<std::vector<double>> xCoefs;  // 2 x 2 coefficients of x's terms, in order
        bool applicable;
    };
    const std::vector<Case> cases = {
        {"diagonal first, dense later", {{2, 0, 0, 3}, {1, 1, 1, 1}}, false},
        {"dense first, diagonal later", {{1, 1, 1, 1}, {2, 0, 0, 3}}, true},
        {"diagonal only", {{2, 0, 0, 3}}, false},
        {"dense behind many diagonal terms", {{1, 0, 0, 1}, {2, 0, 0, 2}, {3, 0, 0, 3}, {1, 1, 1, 1}}, false},
    };
    for (const Case& c : cases) {
        const Var x = vectorVar("x", 2), y = vectorVar("y", 2);
        RawModel m;
        m.objTerms = {std::make_shared<BasicPFun>(PFUN_ABS, x), std::make_shared<BasicPFun>(PFUN_ABS, y)};
        std::vector<LinTerm> body;
        // Keeps the table's order in the constraint, which is the point of the cases: the same two
        // matrices give opposite answers when swapped.
        for (const auto& k : c.xCoefs) body.emplace_back(dense(2, 2, k), x);
        body.emplace_back(y, -1.0);
        m.constraints.push_back(rawEq(body));
        EXPECT_EQ(ComputableScalarObjTrans().isApplicable(m, settings), c.applicable) << c.label;
        // Ties the pass to the coefficient lookup: it applies exactly when the coefficient found
        // for x has a row with more than one nonzero. For {2, 0, 0, 3} each row has one, so the
        // pass does not apply.
        EXPECT_EQ(brask::valueHasAtMostOneNonzeroPerRow(m.constraints[0].coefficientOf(x)), !c.applicable) << c.label;
    }
}

TEST(Computable, FillZeroCoversConstraintElements) {
    const Var x = vectorVar("x", 4), y = vectorVar("y", 2);
    RawModel m;
    m.objTerms = {std::make_shared<BasicPFun>(PFUN_ABS, y), std::make_shared<BasicPFun>(PFUN_ABS, view(x, 0, 2))};
    // The constraint reads all 4 elements of x but the objective only x[0:2], so elements 2 and 3
    // have no term. The pass must cover just these with one zero term.
    m.constraints.push_back(raw({LinTerm(x)}, -1.0, 1.0));
    FillZeroObjTrans pass;
    ASSERT_TRUE(pass.isApplicable(m, settings));
    ASSERT_EQ(pass.run(m, settings), 0);
    ASSERT_EQ(m.objTerms.size(), 3u);
    int zeros = 0;
    for (const auto& f : m.objTerms) {
        auto b = std::dynamic_pointer_cast<BasicPFun>(f);
        if (b && b->kind == PFUN_ZERO) {
            ++zeros;
            EXPECT_EQ(b->mainVar().normalizedRanges(), (RangeList{{2, 4}}));
        }
    }
    EXPECT_EQ(zeros, 1);
    // Neighbouring terms must not be out of order by main variable. The input listed y before the
    // view of x and the new term covers x[2:4], so the pass has to leave the whole list sorted.
    for (size_t i = 1; i < m.objTerms.size(); ++i)
        EXPECT_FALSE(m.objTerms[i]->mainVar() < m.objTerms[i - 1]->mainVar());
    EXPECT_TRUE(m.allConstraintVarsInObjective());
    EXPECT_FALSE(pass.isApplicable(m, settings));
}

TEST(Computable, GroupRecoversOnlyCallerVariables) {
    // Two terms on x and a dense coupling: copies from two members; recovery
    // leaves exactly the caller's x and y.
    const Var x = vectorVar("x", 3), y = vectorVar("y", 3);
    RawModel m;
    m.objTerms = {std::make_shared<VecVarL2Norm>(x), std::make_shared<BasicPFun>(PFUN_ABS, x),
                  std::make_shared<VecVarL2Norm>(y)};
    m.constraints.push_back(rawEq({LinTerm(dense(3, 3, {1, 2, 0, 0, 1, 3, 4, 0, 1}), x), LinTerm(y, -1.0)}));
    ComputableTrans group;
    ASSERT_EQ(group.run(m, settings), 0);
    ASSERT_TRUE(group.applied);
    ZQSolution s = solved();
    // Gives a value to every memory the rewritten model mentions, copies included; all of them
    // have 3 elements, like x and y.
    for (const Memory& mem : m.collectVarMemories()) s.vectorValues[mem] = std::vector<double>(3, 1.0);
    // More than two memories proves that copies were made; without this the check after recovery
    // could pass with nothing to remove.
    EXPECT_GT(s.vectorValues.size(), 2u);
    group.recover(s);
    std::set<Memory> left;
    for (const auto& [mem, _] : s.vectorValues) left.insert(mem);
    EXPECT_EQ(left, (std::set<Memory>{x.memory(), y.memory()}));
}

}  // namespace

}  // namespace unit_var_and_computable_test
