// The raw model's text form, its model-wide tests and queries, and the id
// helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "rawmodel/ZQSolution.h"
#include "prox/vector/VarBoundIndicator.h"
#include "prox/vector/VecVarNorms.h"
#include "rawmodel/RawModel.h"
#include "RawModelTestUtil.h"

namespace zq {
namespace raw_model_queries_test {
namespace {

using namespace rmtest;

// Collects the dump output in a string, so that a test can compare the whole text form at once.
std::string text(const RawModel& m) {
    std::ostringstream s;
    m.dump(s);
    return s.str();
}

// A Memory of one element with the given id (key index).
Memory withId(std::uint64_t id, const std::string& name) {
    // The id is signed inside Memory, hence the cast. The tests choose the key index themselves
    // instead of taking the one a named Memory would receive.
    Memory m(ID::make(static_cast<std::int64_t>(id), Memory::kNamedScalar), 1);
    m.baseName = name;
    return m;
}

// The expected texts are put together from toString of the same terms and constraints. The test
// therefore fixes the headings, separators and order of dump, and leaves the wording of a single
// term open.
TEST(RawModelText, Sections) {
    const Var x = vectorVar("x", 2), y = scalarVar("y");
    auto t1 = separable(15, x);
    auto t2 = separable(0, y);
    t2->weight = 2.0;
    const Constraint c1 = rawEq({LinTerm(y)}, 1.0), c2 = raw({LinTerm(x)}, 0.0, 4.0);
    const std::string s1 = toString(*t1), s2 = toString(*t2), k1 = toString(c1), k2 = toString(c2);
    // Makes sure the weight shows in the term's own text. Otherwise the cases below could pass
    // with the weight lost on both sides of the comparison.
    ASSERT_EQ(s2.substr(0, 2), "2*");

    struct Case {
        const char* name;
        std::function<void(RawModel&)> build;
        std::string expected;
    };
    // A section appears only when it has content: no MIN block without terms or constant, no S.T.
    // block without constraints. A zero constant is left out, a nonzero one comes last in the sum
    // after a space. Entries are joined by a comma and a line break.
    const std::vector<Case> cases = {
        {"empty", [](RawModel&) {}, ""},
        {"constant only", [](RawModel& m) { m.objConstant = 3; }, "MIN:\nsum(\n 3\n);\n"},
        {"terms, zero constant",
         [&](RawModel& m) {
             m.addProximalFunction(t1);
             m.addProximalFunction(t2);
         },
         "MIN:\nsum(\n" + s1 + ",\n" + s2 + "\n);\n"},
        {"unset sense writes MAX",
         [&](RawModel& m) {
             // clear() leaves the sense at 2 and not at the default 0, and dump writes MAX for it.
             // The term must be added after clear(), which also empties the objective.
             m.clear();
             m.addProximalFunction(t1);
         },
         "MAX:\nsum(\n" + s1 + "\n);\n"},
        {"constraints only",
         [&](RawModel& m) {
             m.constraints = {c1, c2};
         },
         "S.T.:\n" + k1 + ",\n" + k2 + ";\n"},
        {"full example",
         [&](RawModel& m) {
             m.addProximalFunction(t1);
             m.addProximalFunction(t2);
             m.objConstant = 3;
             m.constraints = {c1};
         },
         "MIN:\nsum(\n" + s1 + ",\n" + s2 + ",\n 3\n);\nS.T.:\n" + k1 + ";\n"},
    };
    for (const auto& c : cases) {
        RawModel m;
        c.build(m);
        EXPECT_EQ(text(m), c.expected) << c.name;
    }
}

TEST(RawModelText, MatrixDataWrittenOncePerValue) {
    RawModel m;
    const Var x = vectorVar("x", 3);
    m.addProximalFunction(separable(15, x));
    std::ostringstream none;
    // The only term so far carries no matrix, and the output is then a single line break, not an
    // empty string.
    m.printMatrixData(none);
    EXPECT_EQ(none.str(), "\n");

    // Both terms below hold this same pointer, so its data must be written once although two terms
    // refer to it.
    const ValuePtr a = dense(3, 1, {1, 2, 3});
    auto f = std::make_shared<BasicPFun>(15, a, x);
    auto g = std::make_shared<BasicPFun>(0, a, x);
    m.addProximalFunction(f);
    m.addProximalFunction(g);
    std::ostringstream one;
    m.printMatrixData(one);
    const std::string s = one.str();
    std::size_t lines = 0;
    // Counts the definitions by their " = " separator. Each search starts one past the last hit,
    // and npos ends the loop.
    for (std::size_t p = s.find(" = "); p != std::string::npos; p = s.find(" = ", p + 1)) ++lines;
    EXPECT_EQ(lines, 1u) << s;
}

// Each case builds on a default model, which minimises and is valid while empty, so a false result
// comes from what the case itself adds or sets.
TEST(RawModelQueries, IsValid) {
    struct Case {
        const char* name;
        std::function<void(RawModel&)> build;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"empty, minimising", [](RawModel&) {}, true},
        {"maximising", [](RawModel& m) { m.objSense = 1; }, false},
        {"unset sense", [](RawModel& m) { m.clear(); }, false},
        {"well formed",
         [](RawModel& m) {
             const Var x = vectorVar("x", 2);
             m.addProximalFunction(separable(15, x));
             m.addConstraint(raw({LinTerm(x)}, 0.0, 1.0));
         },
         true},
        {"constraint without a term", [](RawModel& m) { m.addConstraint(raw({}, 0.0, 1.0)); }, false},
        {"two storages named alike",
         [](RawModel& m) {
             // Each scalarVar call makes a storage of its own, so these two variables differ
             // although both are called x. Validity needs names that tell storages apart.
             m.addProximalFunction(separable(15, scalarVar("x")));
             m.addProximalFunction(separable(15, scalarVar("x")));
         },
         false},
        {"one storage twice in a term",
         [](RawModel& m) {
             // Here the storage is one and the same, and the fault is its repetition within the
             // variable list of a single term.
             const Var x = vectorVar("x", 3);
             m.addProximalFunction(std::make_shared<VecVarL2Norm>(std::vector<Var>{x, x}));
         },
         false},
    };
    for (const auto& c : cases) {
        RawModel m;
        c.build(m);
        EXPECT_EQ(m.isValid(), c.valid) << c.name;
    }
}

// Continuous means that the ids are exactly 0 to n-1. The set 1, 2, 3 has no gap but fails because
// it does not start at 0, and a model without variables passes.
TEST(RawModelQueries, ContinuousIdsAndIdRange) {
    struct Case {
        std::vector<std::uint64_t> ids;
        bool continuous;
    };
    const std::vector<Case> cases = {{{}, true}, {{0, 1, 2}, true}, {{1, 2, 3}, false}, {{0, 2}, false}, {{0}, true}};
    for (const auto& c : cases) {
        RawModel m;
        int k = 0;
        // The running number gives each storage its own name, so the cases differ in their ids and
        // not in clashing names.
        for (auto id : c.ids) m.addProximalFunction(separable(15, Var(withId(id, "v" + std::to_string(k++)))));
        EXPECT_EQ(m.hasContinuousVarIds(), c.continuous) << c.ids.size();
    }

    const std::set<Memory> mems{withId(3, "a"), withId(7, "b")};
    EXPECT_EQ(maxIDValue(mems), 7u);
    EXPECT_EQ(minIDValue(mems), 3u);
    // Ids beyond 32 bits survive.
    EXPECT_EQ(maxIDValue(std::set<Memory>{withId(std::uint64_t(1) << 40, "c")}), std::uint64_t(1) << 40);
    // A Var without a view names no storage.
    EXPECT_EQ(maxIDValue(std::set<Var>{Var(), Var(withId(5, "d"))}), 5u);

    // Runs f and checks both the exception type and its exact message. The failure line is reached
    // only if f returns normally.
    auto expectEmpty = [](const std::function<void()>& f, const char* what) {
        try {
            f();
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), what);
        }
    };
    expectEmpty([] { maxIDValue(std::set<Memory>{}); }, "maxIDValue: empty set");
    expectEmpty([] { minIDValue(std::set<Memory>{}); }, "minIDValue: empty set");
    expectEmpty([] { maxIDValue(std::set<Var>{}); }, "maxIDValue: empty set");
    // A set holding just a Var without a view is not empty as a container, but it yields no id, so
    // it must be refused like an empty one.
    expectEmpty([] { maxIDValue(std::set<Var>{Var()}); }, "maxIDValue: empty set");
}

TEST(RawModelQueries, ResidualNorms) {
    const Var x = scalarVar("x"), y = scalarVar("y");
    RawModel m;
    ZQSolution s;
    s.scalarValues[x.memory()] = 3.0;
    s.scalarValues[y.memory()] = -4.0;
    // Without constraints both norms are zero, so the mean in the second norm must not divide by a
    // count of zero.
    EXPECT_EQ(m.residualNorms(s), std::make_pair(0.0, 0.0));
    m.addConstraint(raw({LinTerm(x)}, -std::numeric_limits<double>::infinity(), 0.0));  // violated by 3
    m.addConstraint(raw({LinTerm(y)}, 0.0, 1.0));          // violated by 4
    const auto [n1, n2] = m.residualNorms(s);
    EXPECT_DOUBLE_EQ(n1, 7.0);
    // The first norm is the sum of the violations, 3 + 4 = 7. The second is their root mean
    // square, sqrt((9 + 16) / 2) = sqrt(12.5), not the plain Euclidean length 5.
    EXPECT_DOUBLE_EQ(n2, std::sqrt(12.5));
}

TEST(RawModelQueries, SenseDisjointnessCoverageAndBlocks) {
    RawModel a, b;
    // Sense 2 goes together with the default 0, while the opposite sense 1 does not.
    b.objSense = 2;
    EXPECT_TRUE(a.senseCompatible(b));
    b.objSense = 1;
    EXPECT_FALSE(a.senseCompatible(b));

    const Var x = vectorVar("x", 5);
    // Builds two terms over row ranges of the same x. The end row is exclusive: 0 to 3 and 2 to 5
    // share row 2, whereas 0 to 2 and 2 to 5 only meet at the border.
    auto modelOf = [&](int a0, int a1, int b0, int b1) {
        RawModel m;
        m.addProximalFunction(separable(15, x.rowSubMat(a0, a1)));
        m.addProximalFunction(separable(15, x.rowSubMat(b0, b1)));
        return m;
    };
    EXPECT_FALSE(modelOf(0, 3, 2, 5).objectiveVarsDisjoint());
    EXPECT_TRUE(modelOf(0, 2, 2, 5).objectiveVarsDisjoint());

    RawModel c;
    c.addProximalFunction(separable(15, x.rowSubMat(0, 4)));
    // The objective covers rows 0 to 3 of x, so row 4 is just outside. Its storage does occur in
    // the objective, which means these queries must compare ranges and not only storages.
    c.addConstraint(raw({LinTerm(x.getAt(4, 0))}, 0.0, 1.0));
    EXPECT_FALSE(c.allConstraintVarsInObjective());
    EXPECT_FALSE(c.constraintVarsInsideObjective());
    EXPECT_FALSE(c.allVarsInObjective());
    // Row 3 lies inside the objective's view without being equal to it, so containment is enough.
    c.constraints[0] = raw({LinTerm(x.getAt(3, 0))}, 0.0, 1.0);
    EXPECT_TRUE(c.allConstraintVarsInObjective());
    EXPECT_TRUE(c.constraintVarsInsideObjective());

    const Var y = scalarVar("y"), z = scalarVar("z");
    RawModel d;
    // A term has a block index only if its variables agree on one. With y at 0 and z at 1 the
    // answer is -1, and once z moves to 0 the answer is 0. A null term also gives -1.
    auto both = std::make_shared<VecVarL2Norm>(std::vector<Var>{y, z});
    d.setVarIndex(y.memory(), 0);
    d.setVarIndex(z.memory(), 1);
    EXPECT_EQ(d.blockIndexOfTerm(both), -1);
    d.setVarIndex(z.memory(), 0);
    EXPECT_EQ(d.blockIndexOfTerm(both), 0);
    EXPECT_EQ(d.blockIndexOfTerm(nullptr), -1);

    RawModel e;
    e.addProximalFunction(std::make_shared<VarBoundIndicator>(y, 1, std::vector<double>{1.0}));
    // The bound indicator counts for the first query and is exactly what the second one leaves
    // out.
    EXPECT_TRUE(e.hasMatrixFunction());
    EXPECT_FALSE(e.hasMatrixFunctionExceptBounds());
}

TEST(RawModelQueries, SimpleCoefficientsAndConstraintLookups) {
    const Var x = vectorVar("x", 2), y = vectorVar("y", 2);
    RawModel m;
    m.addProximalFunction(separable(0, x));  // |x|: separable, not quadratic
    m.addProximalFunction(std::make_shared<VecVarL2Norm>(y));
    // 2 x and 3 I y: simple.
    m.addConstraint(raw({LinTerm(num(2.0), x), LinTerm(num(3.0), y)}, 0.0, 0.0));
    EXPECT_TRUE(m.hasSimpleCoefficients());
    // The lookups differ in how they match: by the view itself, by a view covering the whole
    // storage, or by overlap. Range 1 to 2 holds one row of x, and the constraint on all of x
    // touches it.
    EXPECT_EQ(m.constraintsWithVar(y).size(), 1u);
    EXPECT_EQ(m.constraintsWithWholeMemory(y.memory()).size(), 1u);
    EXPECT_EQ(m.constraintsTouchingRanges(x.memory(), RangeList{{1, 2}}).size(), 1u);
    // A second constraint on the norm's variable is not simple.
    m.addConstraint(raw({LinTerm(y)}, 0.0, 1.0));
    EXPECT_FALSE(m.hasSimpleCoefficients());
    // Removes the constraint that broke simplicity, so the next failure can come only from the
    // dense matrix.
    m.constraints.pop_back();
    // A full matrix on the separable variable is not either.
    m.addConstraint(raw({LinTerm(dense(2, 2, {1, 1, 1, 1}), x)}, 0.0, 1.0));
    EXPECT_FALSE(m.hasSimpleCoefficients());
}

TEST(RawModelQueries, ReplaceVarAndBoundCheck) {
    const Var x = scalarVar("x"), y = scalarVar("y"), z = scalarVar("z");
    RawModel m;
    auto f = separable(15, x);
    m.addProximalFunction(f);
    m.addConstraint(raw({LinTerm(x), LinTerm(z)}, 0.0, 1.0));
    m.setVarIndex(x.memory(), 1);
    // The replacement has to reach objective terms, constraint bodies and the index map alike.
    // Index 1 moves to y, and the entry of x disappears.
    EXPECT_EQ(m.replaceVar(x, y), 0);
    EXPECT_EQ(m.varIndex(y), 1);
    EXPECT_FALSE(m.hasVarIndex(x.memory()));
    // Terms are held by shared pointers and may belong to other models too, so the model swaps in
    // a changed copy and leaves f as it was.
    EXPECT_NE(m.objTerms[0], f);
    EXPECT_EQ(f->vars[0], x);  // the shared original is untouched
    EXPECT_EQ(m.objTerms[0]->vars[0], y);
    EXPECT_EQ(m.constraints[0].body.terms[0].x, y);

    VarBoundTable table{{y, {2.0, 3.0}}, {z, {0.0, 1.0}}};
    EXPECT_EQ(m.checkConstraintsAgainst(table), 2);  // y + z >= 2 > 1
    // Now y + z lies between 0 and 1.5. That overlaps the constraint's 0 to 1, and overlap is
    // enough for 0 even though part of the range is outside.
    table[y] = {0.0, 0.5};
    EXPECT_EQ(m.checkConstraintsAgainst(table), 0);
}

TEST(RawModelQueries, ObjectiveShapeAndIndexMap) {
    const Var x = vectorVar("x", 3), y = scalarVar("y"), z = scalarVar("z");
    RawModel m;
    // An empty objective counts as linear, and an empty index map is consistent with a model that
    // has no variables.
    EXPECT_TRUE(m.isLinearObjective());
    EXPECT_TRUE(m.indexMapConsistent());
    m.addLinearObjective(Linear(x));
    EXPECT_TRUE(m.isLinearObjective());
    EXPECT_TRUE(m.allTermsCoverWholeMemory());
    // This term breaks both properties at once: its kind is not linear, and it views only two of
    // the three rows of x.
    m.addProximalFunction(separable(15, x.rowSubMat(0, 2)));
    EXPECT_FALSE(m.isLinearObjective());
    EXPECT_FALSE(m.allTermsCoverWholeMemory());
    m.addProximalFunction(separable(16, y));  // identically zero: y is not counted as used
    m.addConstraint(raw({LinTerm(y), LinTerm(z)}, 0.0, 1.0));
    m.addConstraint(raw({LinTerm(x)}, 0.0, 1.0));
    EXPECT_EQ(m.constraintVarsNotInObjective(), (std::set<Var>{y, z}));
    // Sizes are summed once per storage: 3 for x, 1 for y and 1 for z. Here y counts, although its
    // term is identically zero.
    EXPECT_EQ(m.totalVarSize(), 5);
    EXPECT_TRUE(m.allConstraintsColumnLeftProduct());
    EXPECT_TRUE(m.allConstraintsDistinctMemories());
    EXPECT_FALSE(m.allConstraintsEqualities());
    // The storage of y occurs twice within one constraint. Sharing a storage between different
    // constraints, as above, is allowed.
    m.addConstraint(raw({LinTerm(y), LinTerm(y, 2.0)}, 0.0, 1.0));
    EXPECT_FALSE(m.allConstraintsDistinctMemories());

    // The index map: enough entries, ids 0 .. n-1, at most two sides, one
    // side per term.
    RawModel r;
    const Memory a(ID::make(0, Memory::kNamedScalar), 1), b(ID::make(1, Memory::kNamedScalar), 1);
    r.addProximalFunction(std::make_shared<VecVarL2Norm>(std::vector<Var>{Var(a), Var(b)}));
    EXPECT_FALSE(r.indexMapConsistent());  // no entries
    r.setVarIndex(a, 0);
    r.setVarIndex(b, 1);
    EXPECT_FALSE(r.indexMapConsistent());  // the term spans two sides
    r.setVarIndex(b, 0);
    EXPECT_TRUE(r.indexMapConsistent());
    // The sides in use become 0, 2 and 1. The term itself still sits on one side, so the number of
    // sides alone makes the map inconsistent.
    r.setVarIndex(Memory("c", 1), 2);
    r.setVarIndex(Memory("d", 1), 1);
    EXPECT_FALSE(r.indexMapConsistent());  // three sides
}

// A refused replacement must leave the model unchanged, so after the exception both the term's
// storage and the index of a are checked again.
TEST(RawModelQueries, ReplaceMemoryRefusesOtherSizes) {
    const Var a = vectorVar("a", 4);
    const Memory b("b", 5);
    RawModel m;
    m.addProximalFunction(separable(15, a));
    m.setVarIndex(a.memory(), 1);
    try {
        m.replaceMemory(a.memory(), b);
        ADD_FAILURE() << "no exception";
    } catch (const DimConsistentException& e) {
        // The file and line values carried by the exception are compared literally, so a change to
        // them at the throw must be repeated here.
        EXPECT_EQ(e.file(), "RawModel");
        EXPECT_EQ(e.line(), 75);
    }
    EXPECT_EQ(m.objTerms[0]->vars[0].memory(), a.memory());
    EXPECT_EQ(m.varIndex(a), 1);

    // Same size: the index moves, unless the new storage already has one.
    const Memory c("c", 4), d("d", 4);
    m.replaceMemory(a.memory(), c);
    EXPECT_EQ(m.varIndex(Var(c)), 1);
    EXPECT_TRUE(m.objTerms[0]->usesMemory(c));
    m.setVarIndex(d, 0);
    // The new storage d already has index 0 and keeps it. The 1 that c had taken over from a is
    // dropped, and the entry of c is removed.
    m.replaceMemory(c, d);
    EXPECT_EQ(m.varIndex(Var(d)), 0);
    EXPECT_FALSE(m.hasVarIndex(c));
}

}  // namespace
}  // namespace raw_model_queries_test
}  // namespace zq
