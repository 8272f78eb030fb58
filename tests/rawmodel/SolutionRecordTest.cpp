/*
 * Checks the solution record and the map that links a model's storages to consecutively numbered
 * copies. ModelVarMap gives each storage of a model a renumbered copy and keeps the way back.
 * initFrom then uses the copy's key index to pick a value from the source's flat primalValues and
 * stores it under the model's own storage. The helpers expectDefault and filled describe the two
 * extreme states of a record, and the tests compare against them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "rawmodel/ZQSolution.h"
#include "rawmodel/RawModelTestUtil.h"
#include "util/SolveStatus.h"

namespace solution_record_test {

namespace {

using namespace rmtest;
constexpr double kInf = std::numeric_limits<double>::infinity();

// Serves for new and for cleared records, so clear() has to restore the infinities and not just
// zero the fields. A field added to the record needs a check here and a value in filled().
void expectDefault(const zq::ZQSolution& s) {
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.iterations, 0);
    EXPECT_EQ(s.solveTime, 0.0);
    EXPECT_TRUE(s.scalarValues.empty() && s.vectorValues.empty() && s.intValues.empty());
    EXPECT_TRUE(s.primalValues.empty() && s.rowValues.empty());
    EXPECT_EQ(s.primalObjective, kInf);
    EXPECT_EQ(s.dualObjective, -kInf);
    EXPECT_EQ(s.primalGap, kInf);
    EXPECT_EQ(s.dualGap, kInf);
    EXPECT_EQ(s.reserved, kInf);
}

// Gives each field a value different from its default, so that a field forgotten by clear() shows
// up in expectDefault.
zq::ZQSolution filled() {
    zq::ZQSolution s;
    s.status = zq::SOLVE_MAX_ITER;
    s.iterations = 7;
    s.solveTime = 1.5;
    s.scalarValues[Memory("a", 1)] = 1;
    s.vectorValues[Memory("b", 2)] = {1, 2};
    s.intValues[Memory("c", 1)] = 3;
    s.primalValues = {4, 5, 6};
    s.rowValues = {7};
    s.primalObjective = 10;
    s.dualObjective = 9;
    s.primalGap = 0.1;
    s.dualGap = 0.2;
    s.reserved = 0.3;
    return s;
}

TEST(SolutionRecord, DefaultsClearAndCopies) {
    zq::ZQSolution fresh;
    expectDefault(fresh);
    zq::ZQSolution s = filled();
    zq::ZQSolution copy = s;
    s = copy;
    // Self-assignment must keep the contents, which the comparisons with copy then confirm.
    s = s;
    EXPECT_EQ(s.intValues, copy.intValues);
    EXPECT_EQ(s.reserved, 0.3);
    EXPECT_EQ(s.rowValues, copy.rowValues);
    s.clear();
    expectDefault(s);
}

TEST(ModelVarMap, NumbersStoragesInViewOrderOncePerStorage) {
    RawModel model;
    const Var x = vectorVar("x", 3), y = scalarVar("y");
    // Two views of x appear in separate constraints, yet x must receive only one number.
    model.addConstraint(rawEq({LinTerm(elem(x, 0))}, 1.0));
    model.addConstraint(rawEq({LinTerm(elem(x, 2))}, 2.0));
    model.addConstraint(rawEq({LinTerm(y)}, 3.0));
    zq::ModelVarMap map(model);
    ASSERT_EQ(map.renumbered.size(), 2u);
    // Numbers follow the ordering of Memory, not the order of the constraints, so the test works
    // out which storage comes first.
    const Memory first = x.memory() < y.memory() ? x.memory() : y.memory();
    const Memory second = x.memory() < y.memory() ? y.memory() : x.memory();
    EXPECT_EQ(map.renumbered.at(first).keyIndex(), 0u);
    EXPECT_EQ(map.renumbered.at(second).keyIndex(), 1u);
    for (const auto& [m, copy] : map.renumbered) {
        EXPECT_EQ(copy.kind(), m.kind());
        EXPECT_EQ(copy.size, m.size);
        EXPECT_EQ(map.inverse.at(copy), m);
    }
    EXPECT_EQ(map.inverse.size(), 2u);

    RawModel empty;
    map.reset(empty);
    EXPECT_TRUE(map.renumbered.empty() && map.inverse.empty());
    // The map keeps the address of the model and no copy, so the model must outlive any use of
    // map.model.
    EXPECT_EQ(map.model, &empty);
}

TEST(ModelVarMap, InitFromCarriesValuesOnlyForStatusesWithASolution) {
    RawModel model;
    model.objConstant = 2.5;
    const Var x = vectorVar("x", 3), y = scalarVar("y");
    model.addConstraint(rawEq({LinTerm(x)}, 1.0));
    model.addConstraint(rawEq({LinTerm(y)}, 3.0));
    const zq::ModelVarMap map(model);

    zq::ZQSolution source = filled();
    // One value for each of the two storages, since the key indices 0 and 1 are used as positions
    // in this vector.
    source.primalValues = {40, 50};
    struct Case {
        int status;
        bool values;
    };
    // Status, iterations and time are taken over in each case. For 0 and 2 the values stay empty
    // and the objectives keep their infinite defaults, although the source is filled.
    for (const Case c : {Case{0, false}, Case{2, false}, Case{4, true}, Case{1, true}}) {
        source.status = c.status;
        const zq::ZQSolution result = zq::ZQSolution::initFrom(map, source);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.iterations, 7);
        EXPECT_EQ(result.solveTime, 1.5);
        if (!c.values) {
            EXPECT_TRUE(result.scalarValues.empty());
            EXPECT_EQ(result.primalObjective, kInf);
            EXPECT_EQ(result.dualObjective, -kInf);
            continue;
        }
        ASSERT_EQ(result.scalarValues.size(), 2u);
        for (const Memory& m : {x.memory(), y.memory()})
            EXPECT_EQ(result.scalarValues.at(m), source.primalValues[map.renumbered.at(m).keyIndex()]);
        EXPECT_TRUE(result.vectorValues.empty() && result.primalValues.empty() && result.intValues.empty());
        // The source's 10 plus the model's objective constant 2.5.
        EXPECT_EQ(result.primalObjective, 12.5);
        EXPECT_EQ(result.dualObjective, 9);
        EXPECT_EQ(result.primalGap, 0.1);
        EXPECT_EQ(result.dualGap, 0.2);
        EXPECT_EQ(result.reserved, 0.3);
    }
}

}  // namespace

}  // namespace solution_record_test
