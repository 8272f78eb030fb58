// Variable handles: construction, value semantics, order and equality,
// reshaping operations and symmetric storage.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "expr/Value.h"
#include "util/MyException.h"
#include "vars/Var.h"

namespace zq {
namespace var_test {
namespace {

// The cast is not checked at run time, so v must have a view and that view must really be a
// MemLogicalVew.
const MemLogicalVew& lv(const Var& v) { return static_cast<const MemLogicalVew&>(*v.view); }

// Storage index of every logical element, row by row.
std::vector<std::vector<long>> matrixOf(const Var& v) {
    // Each getAt(i, j) is a 1 x 1 Var whose first index is the storage position of that element.
    // Storage runs down the columns, so for x23 element (i, j) is at 2 j + i and the result is {0,
    // 2, 4}, {1, 3, 5}.
    std::vector<std::vector<long>> out(v.rows());
    for (int i = 0; i < v.rows(); ++i)
        for (int j = 0; j < v.cols(); ++j) out[i].push_back(static_cast<long>(v.getAt(i, j).view->firstIndex()));
    return out;
}

// Takes v by value: the copy has a cloned view, so the caller's Var keeps its orientation.
Var transposed(Var v) {
    v.view->transpose();
    return v;
}

// Members are initialised in declaration order, so x must stay above x23, which is built from it.
// The 2 x 3 shape of x23 uses all six elements, and its unequal sides expose swapped rows and
// columns.
class Vars : public ::testing::Test {
protected:
    Memory x{"x", 6};
    Memory m10{"m", 10};
    Memory n9{"n", 9};
    Var x23{x, {{0, 6}}, 2, 3};
};

TEST_F(Vars, ConstructorsFromRanges) {
    // Without a shape the ranges give a column of their total length, and the two touching ranges
    // are stored as one.
    const Var col(m10, RangeList{{2, 4}, {4, 6}});
    EXPECT_EQ(col.rows(), 4);
    EXPECT_EQ(col.cols(), 1);
    EXPECT_EQ(lv(col).rangeList(), (RangeList{{2, 6}}));

    const Var whole(m10, RangeList{{0, 10}});
    EXPECT_TRUE(whole.view->isWhole());
    EXPECT_EQ(whole.view->baseRows(), 10);
    EXPECT_EQ(whole.view->baseCols(), 1);
    EXPECT_EQ(toString(whole), "m@[10*1]");

    // An empty range does not give an empty view of m10. The constructor makes a new Memory of
    // size 0, which takes exactly one id from the Value counter, so even this case changes global
    // numbering.
    const std::int64_t before = IdAbleMixin<Value>::peekNextId();
    const Var none(m10, RangeList{{3, 3}});
    EXPECT_EQ(IdAbleMixin<Value>::peekNextId(), before + 1);  // a new empty Memory
    EXPECT_NE(none.memory(), m10);
    EXPECT_EQ(none.memory().size, 0);
    EXPECT_EQ(none.memory().kind(), 6u);
    EXPECT_FALSE(none.view->isValid());
    EXPECT_FALSE(none.hasValidVariableView());

    const Var pair(m10, std::pair<long, long>{3, 7});
    EXPECT_EQ(pair.flatIndices(), (std::vector<long>{3, 4, 5, 6}));
    // A negative start and an end before the start are both refused, each with the boundary
    // exception.
    EXPECT_THROW(Var(m10, std::pair<long, long>{-1, 2}), OUT_BOUNDARY_Exception);
    EXPECT_THROW(Var(m10, std::pair<long, long>{5, 2}), OUT_BOUNDARY_Exception);
    const Var joined(m10, RangeList{{0, 2}, {2, 2}, {2, 4}}, 4, 1);
    EXPECT_EQ(joined.flatIndices(), (std::vector<long>{0, 1, 2, 3}));

    // Elements at positions of another Var, in a shape.
    const Var src(m10, RangeList{{8, 10}, {0, 4}});
    // The ranges are positions within src, not storage indices. src lists 8, 9, 0, 1, 2, 3, so
    // positions 1 and 2 give 9 and 0, and position 5 gives 3.
    const Var picked(src, RangeList{{1, 3}, {5, 6}}, MatrixShape(3, 1));
    EXPECT_EQ(picked.flatIndices(), (std::vector<long>{9, 0, 3}));
    // src has six elements, so position 6 is out of range although the three positions fit the 3 x
    // 1 shape.
    EXPECT_THROW(Var(src, RangeList{{4, 7}}, MatrixShape(3, 1)), OUT_BOUNDARY_Exception);

    EXPECT_FALSE(Var().isScalar());
    EXPECT_TRUE(x23.getAt(1, 1).isScalar());
    EXPECT_TRUE(Var().flatIndices().empty());
}

TEST_F(Vars, CopiesCloneTheViewMovesTakeIt) {
    Var a = x23;
    EXPECT_NE(a.view.get(), x23.view.get());
    EXPECT_EQ(a, x23);
    a.view->transpose();
    EXPECT_EQ(x23.view->transposed, 0);  // the original is untouched
    Var& self = a;
    // Assigning a Var to itself must keep its view and the flag set above. An assignment that
    // released the old view before cloning the source would lose both.
    a = self;
    EXPECT_EQ(a.view->transposed, 1);
    Var b = std::move(a);
    // The moved-from Var has a defined state, no view, and can be assigned to again.
    EXPECT_FALSE(a.hasView());
    EXPECT_TRUE(b.hasView());
    a = Var();
    EXPECT_FALSE(a.hasView());
    // Without a view the Var answers one static invalid Memory.
    EXPECT_EQ(&Var().memory(), &a.memory());
    EXPECT_EQ(a.memory().key.word, Memory::kInvalidKey);
}

TEST_F(Vars, OrderAndEquality) {
    const Memory sq("sq", 9);
    const Var X(sq, {{0, 9}}, 3, 3);
    const Var Xt = transposed(X);
    // The order does not see the transposed flag when both shapes are 3 x 3, but equality does. A
    // std::set therefore keeps only one of the two, although they are not equal.
    EXPECT_FALSE(X < Xt);
    EXPECT_FALSE(Xt < X);
    EXPECT_NE(X, Xt);
    EXPECT_EQ(std::set<Var>({X, Xt}).size(), 1u);

    const Var e = X.getAt(1, 2);
    EXPECT_EQ(e, transposed(e));  // 1 x 1: the flag does not count

    struct Row {
        const char* what;
        Var a, b;
    };
    // Sorts after sq. The first rows of the table let the next criterion point the other way:
    // index 5 against 0 when the Memory decides, 2 rows against 1 when the index decides, 2
    // columns against 1 when the rows decide. Swapping two of these comparisons would turn a row
    // around.
    const Memory other("y", 9);
    // Each row has a < b.
    const std::vector<Row> rows = {
        {"Memory key first", Var(sq, {{5, 6}}, 1, 1), Var(other, {{0, 1}}, 1, 1)},
        {"then the first index", Var(sq, {{1, 3}}, 2, 1), Var(sq, {{2, 3}}, 1, 1)},
        {"then the rows", Var(sq, {{0, 2}}, 1, 2), Var(sq, {{0, 2}}, 2, 1)},
        {"then the columns", Var(sq, {{0, 2}}, 2, 1), Var(sq, {{0, 4}}, 2, 2)},
        {"then the ranges", Var(sq, {{0, 1}, {3, 4}}, 2, 1), Var(sq, {{0, 1}, {5, 6}}, 2, 1)},
        {"a proper prefix first", Var(sq, {{0, 1}, {3, 4}}, 3, 1), Var(sq, {{0, 1}, {3, 4}, {6, 7}}, 3, 1)},
        {"no view before a view of the default key", Var(), Var(Memory(), {{0, 1}}, 1, 1)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_TRUE(row.a < row.b);
        EXPECT_FALSE(row.b < row.a);
    }
    // Views of one list, given whole, in touching pieces or as the whole
    // storage, are neither before the other.
    const std::vector<Var> same = {Var(sq, {{0, 9}}, 9, 1), Var(sq, {{0, 4}, {4, 9}}, 9, 1), Var(sq, {{0, 2}, {2, 5}, {5, 9}}, 9, 1)};
    // The loops also compare each Var with itself, and a < a must be false for ordered containers
    // to work.
    for (const Var& a : same)
        for (const Var& b : same) EXPECT_FALSE(a < b);
    EXPECT_FALSE(Var() < Var());
    EXPECT_FALSE(Var() == Var());  // equality needs valid variable views
    // Both sides have the same ranges and shape, but a view over a default Memory is not a valid
    // variable view, so they are unequal.
    EXPECT_FALSE(Var(Memory(), {{0, 1}}, 1, 1) == Var(Memory(), {{0, 1}}, 1, 1));
}

TEST_F(Vars, SubViewsCarryTheViewMessages) {
    // FAIL() is reached only when nothing was thrown, and it leaves the test at once. The
    // exception type matters too: an empty index list gives invalid_argument, a missing view
    // runtime_error, and another type would escape the handler.
    try {
        x23.colSet({});
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "MemSet::colSet: Column index vector is empty");
    }
    try {
        Var().rowAt(0);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "MemSet::rowAt: Invalid MemSet");
    }
    // Takes rows [0, 2) and columns [1, 3), both with exclusive ends. Columns 1 and 2 of x23 are
    // stored at 2, 3 and 4, 5.
    EXPECT_EQ(matrixOf(x23.subArea(0, 2, 1, 3)), (std::vector<std::vector<long>>{{2, 4}, {3, 5}}));
    EXPECT_EQ(matrixOf(x23.rowSubMat(1, 2)), (std::vector<std::vector<long>>{{1, 3, 5}}));
    EXPECT_EQ(matrixOf(x23.colSubMat(1, 3)), (std::vector<std::vector<long>>{{2, 4}, {3, 5}}));
    // The rows come back in the order asked for, row 1 first, not sorted.
    EXPECT_EQ(matrixOf(x23.rowSet({1, 0})), (std::vector<std::vector<long>>{{1, 3, 5}, {0, 2, 4}}));
    EXPECT_EQ(matrixOf(x23.colAt(2)), (std::vector<std::vector<long>>{{4}, {5}}));
}

TEST_F(Vars, BroadcastTo) {
    struct Row {
        const char* what;
        Var source;
        MatrixShape target;
    };
    const std::vector<Row> rows = {
        {"1 x 1 to 2 x 3", x23.getAt(1, 1), MatrixShape(2, 3)},
        {"2 x 1 column to 2 x 3", x23.colAt(1), MatrixShape(2, 3)},
        {"1 x 3 row to 2 x 3", x23.rowAt(0), MatrixShape(2, 3)},
        {"2 x 3 to 4 x 6", x23, MatrixShape(4, 6)},
        {"transposed 3 x 2 to 6 x 2", transposed(x23), MatrixShape(6, 2)},
        {"transposed 1 x 2 row to 3 x 4", transposed(x23.colAt(2)), MatrixShape(3, 4)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const Var b = Var::broadcastTo(row.source, row.target);
        // These checks stop the test on a mismatch, because the loops below index both matrices by
        // the shape of b.
        ASSERT_EQ(b.rows(), row.target.rows);
        ASSERT_EQ(b.cols(), row.target.cols);
        EXPECT_TRUE(b.view->isValid());
        const auto src = matrixOf(row.source);
        const auto got = matrixOf(b);
        // The source is repeated like tiles, so the expected element comes from the remainders.
        // For 2 x 3 to 4 x 6, element (3, 4) must equal source element (1, 1), which is storage
        // index 3. Transposed sources are tiled in their logical shape.
        for (int i = 0; i < b.rows(); ++i)
            for (int j = 0; j < b.cols(); ++j)
                EXPECT_EQ(got[i][j], src[i % row.source.rows()][j % row.source.cols()]) << i << "," << j;
    }
    // Six copies of one element.
    EXPECT_EQ(lv(Var::broadcastTo(x23.getAt(1, 1), MatrixShape(2, 3))).rangeList(), RangeList(6, IndexRange(3, 4)));
    // A target that is not a multiple of the source shape is refused.
    EXPECT_THROW(Var::broadcastTo(x23, MatrixShape(3, 3)), DimConsistentException);
    // Three rows are not a multiple of two, even though the single column fits. A source without a
    // view fails with a different type, invalid_argument.
    EXPECT_THROW(Var::broadcastTo(x23.colAt(0), MatrixShape(3, 1)), DimConsistentException);
    EXPECT_THROW(Var::broadcastTo(Var(), MatrixShape(3, 1)), std::invalid_argument);
}

TEST_F(Vars, VectorizeValuesAndCopies) {
    Var v = x23;
    v.vectorize();
    EXPECT_EQ(v.rows(), 6);
    EXPECT_EQ(v.cols(), 1);
    EXPECT_EQ(v.flatIndices(), (std::vector<long>{0, 1, 2, 3, 4, 5}));
    Var c = x23.colAt(1);
    // The Var goes on owning this view, so an unchanged pointer shows that a single column is not
    // rebuilt.
    const MemSet* before = c.view.get();
    c.vectorize();
    EXPECT_EQ(c.view.get(), before);  // one column: unchanged
    // The 3 x 2 logical shape becomes a plain column of 6, with the transposed flag cleared.
    Var t = transposed(x23);
    t.vectorize();
    EXPECT_EQ(t.view->transposed, 0);
    EXPECT_EQ(t.rows(), 6);

    // Each value is 10 plus its index, so the results below show directly which storage element
    // was read.
    const std::vector<double> d = {10, 11, 12, 13, 14, 15};
    const Var sq(x, {{0, 4}}, 2, 2);
    // Values come out column by column in the logical shape. The columns of the transposed view
    // are 0, 2 and 1, 3, which gives 10, 12, 11, 13.
    EXPECT_EQ(transposed(sq).values(d.data(), d.size()), (std::vector<double>{10, 12, 11, 13}));
    EXPECT_EQ(sq.values(d.data(), d.size()), (std::vector<double>{10, 11, 12, 13}));
    EXPECT_EQ(x23.colAt(2).values(d.data(), d.size()), (std::vector<double>{14, 15}));
    // The value array is never read past its length.
    EXPECT_THROW(x23.values(d.data(), 5), OUT_BOUNDARY_Exception);

    // The 5 passed in goes into both the key word, 5 * 1024 + 7 = 5127, and the name suffix. The
    // copy has its own Memory, sized to the six elements, and keeps the 2 x 3 shape.
    const Var copy = Var::makeCopy(x23, 5);
    EXPECT_EQ(copy.memory().size, 6);
    EXPECT_EQ(copy.memory().key.word, 5u * 1024 + 7);
    EXPECT_EQ(copy.memory().name(), "x_copy5");
    EXPECT_EQ(copy.rows(), 2);
    EXPECT_EQ(copy.cols(), 3);
    EXPECT_TRUE(copy.hasValidVariableView());
}

TEST_F(Vars, SymmetryAndTriangles) {
    // Only one triangle is stored, so order 3 needs 3 * 4 / 2 = 6 elements and mirrored positions
    // share one index.
    const Var s = makeSymmetricVar("S", 3);
    EXPECT_EQ(s.memory().size, 6);
    EXPECT_TRUE(s.isSymmetric());
    // Packed lower triangle: column j starts at j * n - j (j - 1) / 2.
    EXPECT_EQ(matrixOf(s), (std::vector<std::vector<long>>{{0, 1, 2}, {1, 3, 4}, {2, 4, 5}}));
    const auto p = newSymmetricVar(Memory("P", 10), 4);
    EXPECT_TRUE(p->isSymmetric());
    // Order 0 still returns a Var that can be asked questions, but its view is not valid.
    EXPECT_FALSE(newSymmetricVar(Memory("Q", 1), 0)->hasValidVariableView());

    // A square shape is not enough: elements (1, 0) and (0, 1) sit at 1 and 3, two separate
    // places, so nothing ties them together.
    const Var whole(n9, {{0, 9}}, 3, 3);
    EXPECT_FALSE(whole.isSymmetric());
    EXPECT_FALSE(x23.isSymmetric());
    EXPECT_TRUE(x23.getAt(0, 1).isSymmetric());
    EXPECT_FALSE(Var().isSymmetric());

    const Var low = whole.lowerTriangle();
    EXPECT_EQ(low.rows(), 6);
    EXPECT_EQ(low.cols(), 1);
    // The triangle is read down the columns: 0, 1, 2 from the first, 4, 5 from the second and 8
    // from the third. For packed storage that is all six elements in order.
    EXPECT_EQ(low.flatIndices(), (std::vector<long>{0, 1, 2, 4, 5, 8}));
    EXPECT_EQ(s.lowerTriangle().flatIndices(), (std::vector<long>{0, 1, 2, 3, 4, 5}));
}

TEST_F(Vars, CommonAndRemainingElements) {
    const Var a(m10, RangeList{{0, 5}});
    const Var b(m10, RangeList{{3, 8}});
    // Has the same indices as b in another Memory, so it shares nothing with a.
    const Var other(Memory("o", 10), RangeList{{3, 8}});
    EXPECT_EQ(intersectionRanges(a, b), (RangeList{{3, 5}}));
    EXPECT_EQ(intersectionVar(a, b).flatIndices(), (std::vector<long>{3, 4}));
    EXPECT_EQ(differenceRanges(a, b), (RangeList{{0, 3}}));
    EXPECT_EQ(differenceVar(b, a).flatIndices(), (std::vector<long>{5, 6, 7}));
    EXPECT_TRUE(intersectionRanges(a, other).empty());
    EXPECT_FALSE(intersectionVar(a, other).hasView());
    // Subtracting a Var without a view gives an empty list, not the ranges of a, so an empty
    // result does not prove that a was covered.
    EXPECT_TRUE(differenceRanges(a, Var()).empty());
    EXPECT_FALSE(differenceVar(a, a).hasView());
    // A view that repeats an element still loses it.
    const Var repeated = Var::broadcastTo(Var(m10, RangeList{{4, 5}}), MatrixShape(3, 1));
    EXPECT_TRUE(differenceRanges(repeated, a).empty());
    // The first Var addresses 4 and 5 twice. The result is a set of elements: [2, 8) without 5,
    // with 4 listed once.
    EXPECT_EQ(differenceRanges(Var(m10, RangeList{{2, 6}, {4, 8}}), Var(m10, RangeList{{5, 6}})),
              (RangeList{{2, 5}, {6, 8}}));
}

TEST_F(Vars, RangeQuestionsAndBookkeeping) {
    // The list order defines positions: 0 to 3 stand for 6, 7, 1, 2. indexAt goes from position to
    // storage index and positionOf goes back, and both answer -1 when there is no match.
    const Var v(m10, RangeList{{6, 8}, {1, 3}});
    EXPECT_TRUE(v.holdsIndex(2));
    EXPECT_FALSE(v.holdsIndex(3));
    EXPECT_EQ(v.indexAt(2), 1);
    EXPECT_EQ(v.indexAt(4), -1);
    EXPECT_EQ(v.positionOf(7), 1);
    EXPECT_EQ(v.positionOf(0), -1);
    EXPECT_TRUE(v.elementsDistinct());
    EXPECT_FALSE(Var::broadcastTo(v.getAt(0, 0), MatrixShape(2, 1)).elementsDistinct());

    // Parts stacked vertically.
    const Memory w("w", 9);
    const Var whole(w, {{0, 9}}, 3, 3);
    EXPECT_FALSE(stacksVertically({}, whole));
    // The rows add up, 2 + 1 = 3, and both parts have three columns. The parts need not be rows of
    // whole in storage: its top two rows sit at 0, 1, 3, 4, 6 and 7, while the first part covers 0
    // to 5.
    EXPECT_TRUE(stacksVertically({Var(w, {{0, 6}}, 2, 3), Var(w, {{6, 9}}, 1, 3)}, whole));
    // The first part is 3 x 2, so its column count does not match although its six elements are
    // the same.
    EXPECT_FALSE(stacksVertically({Var(w, {{0, 6}}, 3, 2), Var(w, {{6, 9}}, 1, 3)}, whole));
    EXPECT_FALSE(stacksVertically({Var(w, {{0, 6}}, 2, 3), Var()}, whole));

    // Rebinding to another Memory of the same size; a whole view stays as it is.
    Var r = x23;
    const Memory y("y", 6), z("z", 5);
    // A refused replacement must leave r on x, otherwise the successful call two lines below would
    // no longer find its Memory.
    EXPECT_FALSE(r.replaceMemory(y, z));  // not its Memory
    EXPECT_FALSE(r.replaceMemory(x, z));  // other size
    EXPECT_TRUE(r.replaceMemory(x, y));
    EXPECT_EQ(r.memory(), y);
    Var whole10(m10);
    whole10.normalizeWholeView();
    EXPECT_TRUE(whole10.view->isWhole());

    // x23 and its element share x, and m10 is the second Memory. The third comes from Var(), which
    // contributes the static invalid Memory instead of being skipped.
    const std::set<Memory> mems = memoriesOf({x23, x23.getAt(0, 0), Var(m10), Var()});
    EXPECT_EQ(mems.size(), 3u);
    EXPECT_EQ(mems.count(x), 1u);
}

}  // namespace
}  // namespace var_test
}  // namespace zq
