// The two-block split: side labels, blocks and their offsets, scalar rows,
// block constraints, dual-row tables, consistency and refused models.
#include <gtest/gtest.h>

#include <string>

#include "matrix/Matrix.h"
#include "matrix/MatrixConstruction.h"
#include "prox/QuadPFun.h"
#include "prox/vector/VecVarNorms.h"
#include "rawmodel/DecomposedModel.h"
#include "util/MyException.h"
#include "RawModelTestUtil.h"

namespace zq {
namespace decomposed_model_test {
namespace {

using namespace rmtest;

// A variable with a square term, on a side.
Var onSide(RawModel& m, const std::string& name, int label, int size = 1) {
    const Var v = size == 1 ? scalarVar(name) : vectorVar(name, size);
    m.addProximalFunction(separable(PFUN_SQUARE, v));
    m.setVarIndex(v.memory(), label);
    return v;
}

DecomposedModel decomposed(RawModel&& m) {
    DecomposedModel d(std::move(m));
    d.decompose();
    return d;
}

TEST(DecomposedModel, SideLabelRule) {
    struct Case {
        std::vector<int> labels;
        int xSide;
    };
    // Label 0 is the x side only when fewer than half of the views carry it.
    for (const auto& c : std::vector<Case>{{{0, 0, 0}, 1}, {{0, 1}, 1}, {{0, 1, 1}, 0}, {{1, 1}, 0}, {{}, 1}}) {
        RawModel m;
        for (std::size_t i = 0; i < c.labels.size(); ++i) onSide(m, "v" + std::to_string(i), c.labels[i]);
        const DecomposedModel d = decomposed(std::move(m));
        EXPECT_EQ(d.xSideLabel, c.xSide);
        std::size_t onX = 0;
        for (const int l : c.labels) onX += l == c.xSide;
        EXPECT_EQ(d.xBlocks.size(), onX);
        EXPECT_EQ(d.zBlocks.size(), c.labels.size() - onX);
        EXPECT_TRUE(d.isConsistent());
    }
}

TEST(DecomposedModel, ScalarRowsInEitherTermOrder) {
    for (const bool zFirst : {false, true}) {
        RawModel m;
        const Var x = onSide(m, "x", 0), z = onSide(m, "z", 1), w = onSide(m, "w", 1);
        const LinTerm tx(x, 2.0), tz(z, 3.0);
        m.addConstraint(rawEq(zFirst ? std::vector<LinTerm>{tz, tx} : std::vector<LinTerm>{tx, tz}, 5.0));
        const DecomposedModel d = decomposed(std::move(m));
        ASSERT_EQ(d.xSideLabel, 0);
        ASSERT_EQ(d.scalarRows.size(), 1u);
        const auto& r = d.scalarRows[0];
        EXPECT_EQ(r.xCoef, 2.0);
        EXPECT_EQ(r.xIndex, d.xIndexMap.at(x.memory()));
        EXPECT_EQ(r.zCoef, 3.0);
        EXPECT_EQ(r.zIndex, d.zIndexMap.at(z.memory()));
        EXPECT_EQ(r.rhs, 5.0);
        EXPECT_EQ(r.kind, 1);
        EXPECT_EQ(d.numConstraintRows(), 1);
        EXPECT_EQ(d.rowOffsets, std::vector<int>{0});
        EXPECT_TRUE(d.isConsistent());
        (void)w;
    }
}

TEST(DecomposedModel, ConstraintOnlyVariableGetsAZeroBlock) {
    RawModel m;
    const Var x = onSide(m, "x", 0), y = onSide(m, "y", 1);
    const Var z = scalarVar("z");
    m.setVarIndex(z.memory(), 1);
    m.addConstraint(rawEq({LinTerm(x, 2.0), LinTerm(z, 3.0)}, 5.0));
    const DecomposedModel d = decomposed(std::move(m));
    const int iz = d.zIndexMap.at(z.memory());
    EXPECT_TRUE(d.isZeroZBlock(iz));
    ASSERT_EQ(d.scalarRows.size(), 1u);
    EXPECT_EQ(d.scalarRows[0].kind, 2);
    EXPECT_EQ(d.objTerms.size(), 3u);
    (void)y;
}

TEST(DecomposedModel, PartViewsGetWholeStorageBlocksAndMatrices) {
    RawModel m;
    // Labels 1 (a) and 0 (z), two views each: a tie, so label 1 is the x side.
    const Var a = onSide(m, "a", 1, 3);
    const Var z = vectorVar("z", 3);
    m.setVarIndex(z.memory(), 0);
    const Var a01(a.memory(), RangeList{{0, 2}}), z01(z.memory(), RangeList{{0, 2}}), z2(z.memory(), RangeList{{2, 3}});
    m.addConstraint(rawEq({LinTerm(a01), LinTerm(z01, -1.0)}));  // a[0:2) == z[0:2)
    m.addConstraint(rawEq({LinTerm(z2, 2.0)}, 1.0));              // 2 z[2] == 1
    const DecomposedModel d = decomposed(std::move(m));
    ASSERT_EQ(d.xSideLabel, 1);
    // z is used through two views: one zero block over all of it.
    ASSERT_EQ(d.zBlocks.size(), 1u);
    EXPECT_EQ(d.zBlocks[0]->numElements(), 3);
    EXPECT_TRUE(d.isZeroZBlock(0));
    ASSERT_EQ(d.blockConstraints.size(), 2u);
    // Coefficients against the whole storages: 1 x 3 and 2 x 3.
    const auto& one = d.blockConstraints[0];
    ASSERT_TRUE(one.zMatrix);
    EXPECT_EQ(one.zMatrix->rows, 1);
    EXPECT_EQ(one.zMatrix->cols, 3);
    EXPECT_EQ(one.zMatrix->get(0, 2), 2.0);
    EXPECT_EQ(one.kind, 2);
    const auto& two = d.blockConstraints[1];
    ASSERT_TRUE(two.xMatrix && two.zMatrix);
    EXPECT_EQ(two.xMatrix->cols, 3);
    EXPECT_EQ(two.xMatrix->get(1, 1), 1.0);
    EXPECT_EQ(two.xMatrix->get(1, 2), 0.0);
    EXPECT_EQ(two.zMatrix->get(0, 0), -1.0);
    EXPECT_TRUE(d.isConsistent());
}

TEST(DecomposedModel, BlockConstraintForms) {
    RawModel m;
    const Var a = onSide(m, "a", 0, 3);   // x side, 3 elements
    const Var b = onSide(m, "b", 1, 3);   // z side
    const Var s = onSide(m, "s", 1);      // z side, one element
    const Var t = onSide(m, "t", 0);      // x side, one element
    const Var u = onSide(m, "u", 1);      // z side, one element
    // 2 * a == 1 (3 rows): coefficient widened to 2 I, rhs to three entries.
    m.addConstraint(rawEq({LinTerm(num(2.0), a)}, 1.0));
    // S * b == 0 with a selection S: row-permutation form, zero rhs.
    m.addConstraint(rawEq({LinTerm(dense(3, 3, {0, 1, 0, 0, 0, 1, 1, 0, 0}), b)}, 0.0));
    // 4 * s == 2 on a one-element variable: stays 1 x 1.
    m.addConstraint(rawEq({LinTerm(s, 4.0)}, 2.0));
    // A full 3 x 3 coupling a and b: kept, with both sides.
    m.addConstraint(rawEq({LinTerm(dense(3, 3, {1, 1, 1, 1, 1, 1, 1, 1, 1}), a), LinTerm(b, -1.0)}, 0.0));
    // A scalar row for good measure.
    m.addConstraint(rawEq({LinTerm(t), LinTerm(u)}, 1.0));
    const DecomposedModel d = decomposed(std::move(m));
    ASSERT_EQ(d.xSideLabel, 0);
    ASSERT_EQ(d.blockConstraints.size(), 4u);
    ASSERT_EQ(d.scalarRows.size(), 1u);

    const auto& ca = d.blockConstraints[0];
    ASSERT_TRUE(ca.xMatrix);
    EXPECT_EQ(ca.xMatrix->matrixKind(), brask::MatrixKind::ScaleMatrix);
    EXPECT_EQ(ca.xMatrix->rows, 3);
    EXPECT_EQ(ca.xMatrix->get(1, 1), 2.0);
    EXPECT_FALSE(ca.zMatrix);
    EXPECT_EQ(ca.zIndex, -1);
    EXPECT_EQ(ca.rhs->rows, 3);
    EXPECT_EQ(ca.rhs->get(2, 0), 1.0);
    EXPECT_FALSE(ca.rhsIsZero);

    const auto& cb = d.blockConstraints[1];
    EXPECT_FALSE(cb.xMatrix);
    EXPECT_EQ(cb.xIndex, -1);
    ASSERT_TRUE(cb.zMatrix);
    EXPECT_EQ(cb.zMatrix->matrixKind(), brask::MatrixKind::RowPermutationMatrix);
    EXPECT_EQ(cb.zMatrix->get(0, 2), 1.0);
    EXPECT_EQ(cb.zMatrix->get(1, 0), 1.0);
    EXPECT_TRUE(cb.rhsIsZero);

    const auto& cs = d.blockConstraints[2];
    ASSERT_TRUE(cs.zMatrix);
    EXPECT_EQ(cs.zMatrix->rows, 1);
    EXPECT_EQ(cs.zMatrix->cols, 1);
    EXPECT_EQ(cs.zMatrix->get(0, 0), 4.0);

    const auto& cab = d.blockConstraints[3];
    ASSERT_TRUE(cab.xMatrix && cab.zMatrix);
    EXPECT_EQ(cab.xIndex, d.xIndexMap.at(a.memory()));
    EXPECT_EQ(cab.zIndex, d.zIndexMap.at(b.memory()));
    EXPECT_EQ(cab.zMatrix->get(2, 2), -1.0);

    // One scalar row, then block constraints of 3, 3, 1 and 3 rows.
    EXPECT_EQ(d.blockRowCounts, (std::vector<int>{3, 3, 1, 3}));
    EXPECT_EQ(d.numConstraintRows(), 11);
    EXPECT_EQ(d.rowOffsets, (std::vector<int>{0, 1, 4, 7, 8}));
    EXPECT_EQ(d.rowOffset(5), -1);
    EXPECT_EQ(d.rowOffset(-1), -1);
    // a's block is not quadratic and its full coupling matrix has many
    // nonzeros per row, so the tables are consistent only with a quadratic
    // block: the square kind counts as one.
    EXPECT_TRUE(d.isConsistent());
}

TEST(DecomposedModel, OffsetsAndRowOffsets) {
    RawModel m;
    const Var p = onSide(m, "p", 0), q = onSide(m, "q", 0), r = onSide(m, "r", 0, 4);
    const Var z1 = onSide(m, "z1", 1), z2 = onSide(m, "z2", 1), z3 = onSide(m, "z3", 1, 3), z4 = onSide(m, "z4", 1, 2);
    onSide(m, "z5", 1);
    m.addConstraint(rawEq({LinTerm(p), LinTerm(z1)}, 1.0));
    m.addConstraint(rawEq({LinTerm(q), LinTerm(z2, -1.0)}, 0.0));
    m.addConstraint(rawEq({LinTerm(z3)}, 1.0));  // 3 rows
    m.addConstraint(rawEq({LinTerm(z4)}, 2.0));  // 2 rows
    const DecomposedModel d = decomposed(std::move(m));
    ASSERT_EQ(d.xSideLabel, 0);
    ASSERT_EQ(d.xBlocks.size(), 3u);
    // x blocks of 1, 1 and 4 elements start at 0, 1 and 2; the buffer holds 6.
    std::vector<int> offsets;
    for (const auto& b : d.xBlocks) offsets.push_back(b->blockOffset);
    EXPECT_EQ(offsets, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(d.xBlocks.back()->blockOffset + d.xBlocks.back()->numElements(), 6);
    EXPECT_EQ(d.xOffsets, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(d.xSizes, (std::vector<int>{1, 1, 4}));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(d.xVariableOffset(i), d.xOffsets[i]);
    for (int i = 0; i < static_cast<int>(d.zSizes.size()); ++i) EXPECT_EQ(d.zVariableOffset(i), d.zOffsets[i]);
    EXPECT_EQ(d.xVariableOffset(3), -1);
    // s = 2 scalar rows, block constraints of 3 and 2 rows.
    const int s = 2;
    EXPECT_EQ(d.numConstraintRows(), s + 5);
    EXPECT_EQ(d.rowOffset(s), s);
    EXPECT_EQ(d.rowOffset(s + 1), s + 3);
    EXPECT_EQ(d.rowOffset(s + 2), -1);
    // Scalar-row variables sit at their own index on both sides.
    for (const auto& row : d.scalarRows) {
        EXPECT_EQ(d.xOffsets[row.xIndex], row.xIndex);
        EXPECT_EQ(d.zOffsets[row.zIndex], row.zIndex);
    }
    // The solver files values under the model's own variables.
    const auto first = d.firstSideMemories();
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0], p.memory());
    EXPECT_EQ(first[1], q.memory());
    EXPECT_EQ(first[2], r.memory());
    EXPECT_EQ(first[2].name(), "r");
    EXPECT_TRUE(d.isConsistent());
}

TEST(DecomposedModel, BlockOrderAndRenumbering) {
    RawModel m;
    // Created first, so with the smaller keys: larger views.
    const Var big1 = vectorVar("big1", 3), big2 = vectorVar("big2", 2);
    const Var pairA = vectorVar("pa", 2), pairB = vectorVar("pb", 2);
    const Var one = scalarVar("one");
    m.addProximalFunction(std::make_shared<VecVarL2Norm>(big2));
    m.addProximalFunction(std::make_shared<VecVarL2Norm>(std::vector<Var>{pairB, pairA}));
    m.addProximalFunction(std::make_shared<VecVarL2Norm>(big1));
    m.addProximalFunction(separable(PFUN_SQUARE, one));
    for (const auto& v : {big1, big2, pairA, pairB, one}) m.setVarIndex(v.memory(), 1);
    const DecomposedModel d = decomposed(std::move(m));
    ASSERT_EQ(d.zBlocks.size(), 4u);
    // The one-element term first whatever its key; the others by storage id.
    EXPECT_TRUE(dynamic_cast<const BasicPFun*>(d.zBlocks[0].get()));
    const auto ia = d.zIndexMap.at(pairA.memory()), ib = d.zIndexMap.at(pairB.memory());
    EXPECT_EQ(d.zIndexMap.at(one.memory()), 0);
    EXPECT_LT(d.zIndexMap.at(big1.memory()), d.zIndexMap.at(big2.memory()));
    // The two-variable block: consecutive indices in key order, its variables
    // bound to the two renumbered copies, in its own argument order.
    EXPECT_EQ(ia + 1, ib);
    const ProximalFunction* pair = d.zBlockOf(ia);
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair, d.zBlockOf(ib));
    EXPECT_EQ(pair->vars[0].memory(), d.zMemories[ib]);
    EXPECT_EQ(pair->vars[1].memory(), d.zMemories[ia]);
    EXPECT_EQ(d.zMemories[ia].keyIndex(), static_cast<std::uint64_t>(ia));
    // The model's own terms keep their variables.
    EXPECT_EQ(d.objTerms.size(), 4u);
    for (const auto& f : d.objTerms)
        for (const auto& v : f->vars) EXPECT_TRUE(d.zIndexMap.count(v.memory()));
    EXPECT_TRUE(d.isConsistent());
    EXPECT_EQ(d.xBlockOf(0), nullptr);
    EXPECT_FALSE(d.isZeroXBlock(0));
}

TEST(DecomposedModel, ConsistencyDetectsBrokenTables) {
    RawModel m;
    const Var x = onSide(m, "x", 0, 2), z = onSide(m, "z", 1, 2);
    m.addConstraint(rawEq({LinTerm(x), LinTerm(z, -1.0)}, 0.0));
    DecomposedModel d = decomposed(std::move(m));
    ASSERT_TRUE(d.isConsistent());
    // Two blocks of one side over one storage.
    d.zBlocks.push_back(d.zBlocks[0]->clone());
    d.zBlocks.back()->blockOffset = 2;
    EXPECT_FALSE(d.isConsistent());
    d.zBlocks.pop_back();
    ASSERT_TRUE(d.isConsistent());
    // Overlapping blocks in the buffer.
    d.zBlocks[0]->blockOffset = 1;
    EXPECT_FALSE(d.isConsistent());
    d.zBlocks[0]->blockOffset = 0;
    // A coefficient matrix of the wrong width.
    d.blockConstraints[0].zMatrix = brask::toMatrix(dense(2, 3, {1, 0, 0, 1, 0, 0}), true);
    EXPECT_FALSE(d.isConsistent());
}

TEST(DecomposedModel, RefusesModelsTheSplitCannotHold) {
    struct Case {
        std::string name;
        std::function<void(RawModel&)> build;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"three variables",
         [](RawModel& m) {
             const Var a = onSide(m, "a", 0, 2), b = onSide(m, "b", 1, 2), c = onSide(m, "c", 1, 2);
             m.addConstraint(rawEq({LinTerm(a), LinTerm(b), LinTerm(c)}));
         },
         "exactly two variable views"},
        {"two variables of one side",
         [](RawModel& m) {
             const Var a = onSide(m, "a", 1, 2), b = onSide(m, "b", 1, 2);
             m.addConstraint(rawEq({LinTerm(a), LinTerm(b, -1.0)}));
         },
         "two variables of one side"},
        {"variable in two terms",
         [](RawModel& m) {
             const Var a = onSide(m, "a", 1, 2);
             m.addProximalFunction(std::make_shared<VecVarL1Norm>(a));
         },
         "two objective terms"},
        {"term over part of a variable",
         [](RawModel& m) {
             const Var a = vectorVar("a", 4);
             m.addProximalFunction(std::make_shared<VecVarL1Norm>(Var(a.memory(), RangeList{{0, 2}})));
             m.setVarIndex(a.memory(), 1);
         },
         "only part of variable"},
        {"inequality",
         [](RawModel& m) {
             const Var a = onSide(m, "a", 0, 2);
             m.addConstraint(raw({LinTerm(a)}, 0, 1));
         },
         "not an equality"},
        {"scalar row of three terms",
         [](RawModel& m) {
             const Var a = onSide(m, "a", 0), b = onSide(m, "b", 1), c = onSide(m, "c", 1);
             m.addConstraint(rawEq({LinTerm(a), LinTerm(b), LinTerm(c)}));
         },
         "more than two terms"},
        {"scalar row within one side",
         [](RawModel& m) {
             const Var a = onSide(m, "a", 1), b = onSide(m, "b", 1);
             m.addConstraint(rawEq({LinTerm(a), LinTerm(b)}));
         },
         "one variable of each side"},
    };
    for (const auto& c : cases) {
        RawModel m;
        c.build(m);
        DecomposedModel d(std::move(m));
        try {
            d.decompose();
            ADD_FAILURE() << c.name << ": no error";
        } catch (const ObjNotProximable& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
        }
    }
}

}  // namespace
}  // namespace decomposed_model_test
}  // namespace zq
