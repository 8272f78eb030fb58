// Coefficient blocks, table slicing and the conversions between forms and
// coefficient tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "linear/LinCoefBlock.h"
#include "linear/LinCoefTable.h"
#include "linear/Linear.h"
#include "matrix/DenseMat.h"
#include "LinearTestUtil.h"

namespace zq {
namespace tables_forms_test {
namespace {

using lineartest::expectNear;
using lineartest::indicesOf;
using lineartest::mat;
using lineartest::rowsOf;
using lineartest::scalar;
using lineartest::Values;
using lineartest::wholeVar;
using Rows = std::vector<std::vector<double>>;

// Arguments run row, column, storage index, value: be(1, 0, 9, 4.0) adds 4 times element 9 of the
// block's memory at row 1, column 0. Constant blocks in these tests pass index 0.
LinCoefBlockEntry be(int r, int c, std::int64_t k, double v) {
    LinCoefBlockEntry e;
    e.row = r;
    e.col = c;
    e.index = k;
    e.value = v;
    return e;
}

// The coefficient is kept apart from the entries, so an entry contributes coef * value. Nothing is
// sorted, summed or checked here, which lets a test hand over duplicates, zeros and positions
// outside the shape.
LinCoefBlock block(const Memory& m, int rows, int cols, std::vector<LinCoefBlockEntry> entries, double coef = 1.0) {
    LinCoefBlock b;
    b.memory = m;
    b.rows = rows;
    b.cols = cols;
    b.coefficient = coef;
    b.entries = std::move(entries);
    return b;
}

// googletest builds a new fixture object for every test, so values added to the evaluator in one
// test do not reach another.
class Blocks : public ::testing::Test {
protected:
    Memory x{"x", 20};
    Values values;
};

TEST_F(Blocks, ZeroBlocksGiveNoTerms) {
    // Three separate ways to be zero: no entries under a nonzero coefficient, entries whose values
    // are all 0, and a nonzero entry cancelled by a block coefficient of 0.
    EXPECT_TRUE(Linear::fromCoefBlock(block(x, 2, 2, {}, 2.0)).terms.empty());
    EXPECT_TRUE(Linear::fromCoefBlock(block(x, 2, 2, {be(0, 0, 1, 0.0), be(1, 1, 2, 0.0)})).terms.empty());
    EXPECT_TRUE(Linear::fromCoefBlock(block(x, 2, 2, {be(0, 0, 1, 3.0)}, 0.0)).terms.empty());
}

TEST_F(Blocks, ConstantBlock) {
    // The block coefficient becomes the term's coefficient and is not multiplied into the factor:
    // the constant is 2 * diag(1, 3), that is diag(2, 6).
    const Linear f = Linear::fromCoefBlock(block(emptyMemory(), 2, 2, {be(0, 0, 0, 1.0), be(1, 1, 0, 3.0)}, 2.0));
    ASSERT_EQ(f.terms.size(), 1u);
    EXPECT_FALSE(f.terms[0].hasVar());
    EXPECT_EQ(f.terms[0].coef, 2.0);
    EXPECT_EQ(rowsOf(f.terms[0].left), (Rows{{1, 0}, {0, 3}}));
}

TEST_F(Blocks, VariableColumnBecomesDiagonalProduct) {
    // Row r of the column needs one element with its own coefficient, which a diagonal factor
    // gives under a plain matrix product: row 1 is 0 * x5 + 4 * x9.
    const Linear f = Linear::fromCoefBlock(block(x, 2, 1, {be(0, 0, 5, 2.0), be(1, 0, 9, 4.0)}));
    ASSERT_EQ(f.terms.size(), 1u);
    const LinTerm& t = f.terms[0];
    EXPECT_EQ(t.leftOp, 0);
    EXPECT_EQ(rowsOf(t.left), (Rows{{2, 0}, {0, 4}}));
    EXPECT_EQ(indicesOf(t.x), (std::vector<std::vector<long>>{{5}, {9}}));
}

TEST_F(Blocks, OneEntryPerPositionIsOneTerm) {
    // With two columns a left matrix factor would mix rows instead of scaling single positions, so
    // the coefficients have to go in elementwise. The entry at (0, 1) names element 7, hence 7 in
    // the first row of the view.
    const Linear f =
        Linear::fromCoefBlock(block(x, 2, 2, {be(0, 0, 1, 1.0), be(1, 0, 2, 2.0), be(0, 1, 7, 3.0), be(1, 1, 4, 4.0)}));
    ASSERT_EQ(f.terms.size(), 1u);
    EXPECT_EQ(f.terms[0].structureKind(), TermKind::LeftElementwise);
    EXPECT_EQ(indicesOf(f.terms[0].x), (std::vector<std::vector<long>>{{1, 7}, {2, 4}}));
}

TEST_F(Blocks, RepeatedPositionsMakeLayers) {
    // A view holds one element per position, so x5 + x6 at a single position needs two terms. They
    // follow the order of the entries, and a lone coefficient goes into coef without leaving a
    // factor.
    const Linear f = Linear::fromCoefBlock(block(x, 1, 1, {be(0, 0, 5, 1.0), be(0, 0, 6, 1.0)}));
    ASSERT_EQ(f.terms.size(), 2u);
    EXPECT_EQ(f.terms[0].x.view->firstIndex(), 5u);
    EXPECT_EQ(f.terms[1].x.view->firstIndex(), 6u);
    EXPECT_EQ(f.terms[0].coef, 1.0);
    EXPECT_FALSE(f.terms[0].left);

    // A layer whose coefficients are all zero gives no term.
    const Linear g = Linear::fromCoefBlock(block(x, 1, 1, {be(0, 0, 5, 1.0), be(0, 0, 6, 0.0)}));
    EXPECT_EQ(g.terms.size(), 1u);
}

// Many entries on one position, in any order: one term per layer, and the
// form evaluates to the block's own sum over its entries.
TEST_F(Blocks, LayersKeepEveryEntryOnce) {
    // Position p stands for row p % rows and column p / rows. In the 4 x 3 case p = 6 is row 2,
    // column 1, and it receives 5 entries.
    struct Case {
        const char* label;
        int rows, cols;
        std::vector<int> perPosition;  // entries at each column-major position
    };
    // The fullest position sets the expected number of terms: 20, 5 and 9 for these cases.
    // Positions with 0 entries check that gaps in a layer do no harm.
    const std::vector<Case> cases = {
        {"dense column, as A x", 6, 1, {20, 20, 20, 20, 20, 20}},
        {"ragged matrix", 4, 3, {0, 3, 1, 4, 2, 0, 5, 1, 1, 3, 0, 2}},
        {"one crowded position", 3, 2, {1, 1, 9, 1, 1, 1}},
    };
    // The fixed seed repeats the same entries and the same shuffles on every run with a given
    // standard library.
    std::mt19937 gen(11);
    // The same element may be drawn twice at one position. The count expected below still takes
    // such entries as separate layers, so they must not be summed beforehand.
    std::uniform_int_distribution<int> index(0, 19);
    // Staying at 0.5 or above keeps the coefficients away from zero. An all-zero layer would give
    // no term and upset the expected count.
    std::uniform_real_distribution<double> value(0.5, 2.0);
    for (const Case& c : cases) {
        std::vector<LinCoefBlockEntry> entries;
        std::vector<double> want(static_cast<std::size_t>(c.rows * c.cols), 0.0);
        values.add(x);
        // The reference result is computed straight from these element values, without going
        // through the form, so an error in the conversion cannot hide in both sides.
        const std::vector<double>& xv = values.vectors.at(x);
        for (int p = 0; p < c.rows * c.cols; ++p)
            for (int k = 0; k < c.perPosition[static_cast<std::size_t>(p)]; ++k) {
                // Dense rows use every element once, as a matrix product does.
                const int i = c.cols == 1 ? k : index(gen);
                const double v = value(gen);
                entries.push_back(be(p % c.rows, p / c.rows, i, v));
                // 1.5 is the block coefficient passed to block() below; the two must be changed
                // together.
                want[static_cast<std::size_t>(p)] += 1.5 * v * xv[static_cast<std::size_t>(i)];
            }
        // After the shuffle the entries of one position lie scattered among the others, so layers
        // cannot be formed by assuming that they are neighbours.
        std::shuffle(entries.begin(), entries.end(), gen);
        const Linear f = Linear::fromCoefBlock(block(x, c.rows, c.cols, entries, 1.5));
        const int layers = *std::max_element(c.perPosition.begin(), c.perPosition.end());
        EXPECT_EQ(f.terms.size(), static_cast<std::size_t>(layers)) << c.label;
        SCOPED_TRACE(c.label);
        // A tolerance is needed because the form adds the products in another order than the loop
        // above, and rounding depends on that order.
        expectNear(values.of(f), want, 1e-12);
    }
}

TEST_F(Blocks, NormalizeAndSplit) {
    // Entries with the same position and index are summed, 1 + 2 = 3 for element 3, and the zero
    // entry for element 1 is dropped, which leaves one.
    LinCoefBlock b = block(x, 1, 1, {be(0, 0, 3, 1.0), be(0, 0, 3, 2.0), be(0, 0, 1, 0.0)});
    b.normalize();
    ASSERT_EQ(b.entries.size(), 1u);
    EXPECT_EQ(b.entries[0].index, 3);
    EXPECT_EQ(b.entries[0].value, 3.0);

    Memory a("a", 4), bm("b", 4);
    // The order of the blocks checked below rests on this comparison, so it is asserted first. The
    // table starts with an entry of bm, which shows that blocks come in memory order and not in
    // order of appearance.
    ASSERT_TRUE(a < bm);
    LinCoefTable t(2, 1);
    t.entries = {{0, 0, bm, 1, 1.0}, {1, 0, a, 2, 2.0}, {0, 0, bm, 1, 4.0}};
    const auto blocks = splitTableByMemory(t);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].memory, a);
    EXPECT_EQ(blocks[1].memory, bm);
    ASSERT_EQ(blocks[1].entries.size(), 1u);
    // Both bm entries name row 0 and element 1, so they are summed while splitting: 1 + 4 = 5.
    EXPECT_EQ(blocks[1].entries[0].value, 5.0);
    // A block keeps the shape of the whole table, although the one bm entry lies in row 0.
    EXPECT_EQ(blocks[1].rows, 2);
    EXPECT_TRUE(splitTableByMemory(LinCoefTable(3, 3)).empty());
}

TEST_F(Blocks, MemberOperations) {
    LinCoefBlock b = block(x, 2, 3, {be(0, 1, 4, 2.0), be(1, 2, 5, 3.0), be(1, 0, 6, 1.0)}, 2.0);
    // The sum includes the block coefficient: 2 * (2 + 3 + 1) = 12.
    EXPECT_EQ(b.sum(), 12.0);
    EXPECT_TRUE(b.isValid());
    // Row 1 owns the entries at columns 2 and 0. The extracted block carries coefficient 1 even
    // though its source has 2.
    const LinCoefBlock r = b.rowBlock(1);
    EXPECT_EQ(r.rows, 1);
    EXPECT_EQ(r.entries.size(), 2u);
    EXPECT_EQ(r.coefficient, 1.0);
    // Column 2 holds the single entry (1, 2). Cutting out a column renumbers columns but leaves
    // the row number at 1.
    const LinCoefBlock c = b.colBlock(2);
    EXPECT_EQ(c.cols, 1);
    ASSERT_EQ(c.entries.size(), 1u);
    EXPECT_EQ(c.entries[0].row, 1);
    // Transposing works in place, so it runs on a copy and b stays usable below. Entry (0, 1)
    // becomes (1, 0) and remains first in the list.
    LinCoefBlock tb = b;
    tb.transpose();
    EXPECT_EQ(tb.rows, 3);
    EXPECT_EQ(tb.entries[0].row, 1);
    // Scaling by zero removes the entries instead of keeping them under a zero coefficient.
    tb.scale(0.0);
    EXPECT_TRUE(tb.entries.empty());
    EXPECT_TRUE(tb.isZero());
    LinCoefBlock bad = b;
    // Row 2 is one past the last row of a two-row block, the nearest position that is out of
    // range.
    bad.entries.push_back(be(2, 0, 0, 1.0));
    EXPECT_FALSE(bad.isValid());
}

TEST_F(Blocks, Products) {
    // Constant block C = [1 2] times the column x[3..4]: one variable entry
    // per element of x.
    LinCoefBlock cb = block(emptyMemory(), 1, 2, {be(0, 0, 0, 1.0), be(0, 1, 0, 2.0)});
    Memory v("v", 6);
    // Ranges are half open, so {3, 5} covers elements 3 and 4.
    const Var xv(v, RangeList{{3, 5}});
    // The column of a constant entry picks the element it meets: column 0 meets v3 and column 1
    // meets v4. The result is the 1 x 1 block v3 + 2 v4, now tied to the memory of v.
    cb.multiplyRightByVar(zq::TermOp::MatrixProduct, xv);
    EXPECT_EQ(cb.memory, v);
    ASSERT_EQ(cb.entries.size(), 2u);
    EXPECT_EQ(cb.entries[0].index, 3);
    EXPECT_EQ(cb.entries[1].value, 2.0);
    EXPECT_EQ(cb.cols, 1);

    // ... then times the value [3] on the left, elementwise with [2; 1].
    cb.multiplyLeftByValue(mat({{3}}), zq::TermOp::MatrixProduct);  // a number: the common factor
    // The number went into the common factor, so the entry values stay 1 and 2.
    EXPECT_EQ(cb.coefficient, 3.0);
    EXPECT_EQ(cb.entries[1].value, 2.0);
    cb.multiplyLeftByValue(mat({{1}, {2}}), zq::TermOp::MatrixProduct);  // [1; 2] * block
    EXPECT_EQ(cb.rows, 2);
    // Both rows of the result need a copy of both entries: 2 rows * 2 entries = 4.
    EXPECT_EQ(cb.entries.size(), 4u);
    LinCoefBlock col = block(v, 2, 1, {be(0, 0, 1, 1.0), be(1, 0, 2, 1.0)});
    col.multiplyRightByValue(zq::TermOp::Elementwise, mat({{2}, {5}}));
    // Row 1 is scaled by its own factor: 1 * 5 = 5.
    EXPECT_EQ(col.entries[1].value, 5.0);
    // An inner product adds the rows into one position. Both entries survive because they name
    // different elements, v1 and v2, and cannot be summed.
    col.multiplyRightByValue(zq::TermOp::InnerProduct, mat({{1}, {1}}));
    EXPECT_EQ(col.rows, 1);
    EXPECT_EQ(col.entries.size(), 2u);

    LinCoefBlock left = block(emptyMemory(), 1, 2, {be(0, 0, 0, 1.0), be(0, 1, 0, 1.0)});
    LinCoefBlock right = block(v, 2, 1, {be(0, 0, 1, 2.0), be(1, 0, 2, 3.0)});
    left.multiplyRightByBlock(zq::TermOp::MatrixProduct, right);  // [1 1] * (2 v1; 3 v2)
    // A constant block multiplied by a variable block takes over the variable's memory, and the
    // shared inner index pairs column j on the left with row j on the right.
    EXPECT_EQ(left.memory, v);
    ASSERT_EQ(left.entries.size(), 2u);
    EXPECT_EQ(left.entries[0].index, 1);
    EXPECT_EQ(left.entries[1].value, 3.0);
    EXPECT_THROW(right.multiplyRightByBlock(zq::TermOp::Elementwise, right), OpMisMatchException);  // quadratic
    // The block has 1 column and the factor 2 rows. The shapes are checked even when the block has
    // no entries to multiply.
    EXPECT_THROW(block(v, 2, 1, {}).multiplyRightByValue(zq::TermOp::MatrixProduct, mat({{1, 2}, {3, 4}})), DimConsistentException);
}

// ---- table slicing ---------------------------------------------------------------------

TEST(TableSlice, RowsAndColumns) {
    Memory x("x", 20);
    LinCoefTable t(4, 3);
    // The element index r * 3 + c is different for every cell, so after slicing the index alone
    // tells which cell an entry came from.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c) t.add(r, c, x, r * 3 + c, 1.0 + r);
    struct Case {
        const char* name;
        SliceSpec spec;
        int rows, cols;
        std::vector<std::pair<int, int>> kept;  // (old row, old col) of each kept entry, in order
    };
    // Each triple is start, stop, step. The first one pushed applies to rows and the second to
    // columns; an axis that is not given stays whole.
    auto spec = [](std::vector<std::array<int, 3>> axes) {
        SliceSpec s;
        for (const auto& a : axes) s.push(a[0], a[1], a[2]);
        return s;
    };
    // The stop is exclusive: 1, 4, 2 keeps rows 1 and 3. An empty run gives 0 rows but still 3
    // columns, and a stop of 10 is cut to the 4 rows there are, so starting at 2 leaves 2 rows.
    const std::vector<Case> cases = {
        {"no axis", SliceSpec{}, 4, 3, {}},
        {"rows 1 and 3", spec({{1, 4, 2}}), 2, 3, {{1, 0}, {1, 1}, {1, 2}, {3, 0}, {3, 1}, {3, 2}}},
        {"one row", spec({{2, 3, 1}}), 1, 3, {{2, 0}, {2, 1}, {2, 2}}},
        {"rows and a column", spec({{0, 2, 1}, {2, 3, 1}}), 2, 1, {{0, 2}, {1, 2}}},
        {"one element", spec({{3, 4, 1}, {1, 2, 1}}), 1, 1, {{3, 1}}},
        {"empty run", spec({{3, 3, 1}}), 0, 3, {}},
        {"stop past the end", spec({{2, 10, 1}}), 2, 3, {{2, 0}, {2, 1}, {2, 2}, {3, 0}, {3, 1}, {3, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LinCoefTable s = LinCoefTable::slice(t, c.spec);
        EXPECT_EQ(s.rows, c.rows);
        EXPECT_EQ(s.cols, c.cols);
        // Without axes the table comes back equal to the original, so kept is left empty in that
        // case and the entry checks must be skipped.
        if (c.spec.empty()) {
            EXPECT_EQ(s, t);
            continue;
        }
        // This has to be an assertion that ends the test, since the loop below indexes both lists
        // with the same k.
        ASSERT_EQ(s.entries.size(), c.kept.size());
        for (std::size_t k = 0; k < c.kept.size(); ++k)
            EXPECT_EQ(s.entries[k].index, c.kept[k].first * 3 + c.kept[k].second);
    }
}

TEST(TableSlice, RenumbersKeptRows) {
    Memory x("x", 4);
    LinCoefTable t(4, 1);
    for (int r = 0; r < 4; ++r) t.add(r, 0, x, r, 1.0);
    // Rows 1 and 3 are kept and become rows 0 and 1. The element index must not move with them,
    // because it refers to the variable's storage and not to a place in the table.
    SliceSpec s;
    s.push(1, 4, 2);
    const LinCoefTable out = LinCoefTable::slice(t, s);
    ASSERT_EQ(out.entries.size(), 2u);
    EXPECT_EQ(out.entries[0].row, 0);
    EXPECT_EQ(out.entries[0].index, 1);
    EXPECT_EQ(out.entries[1].row, 1);
    EXPECT_EQ(out.entries[1].index, 3);
}

TEST(TableSlice, BadStepsAndStartsAreRefused) {
    LinCoefTable t(4, 4);
    // Besides steps of zero or less, a negative start or stop is refused. It is not counted from
    // the end: {2, -1, 1} does not mean rows 2 up to the last but one.
    for (auto [start, stop, step] :
         std::vector<std::array<int, 3>>{{0, 4, 0}, {0, 4, -1}, {3, 0, -1}, {-1, 2, 1}, {2, -1, 1}, {0, -5, 1}}) {
        SCOPED_TRACE(step);
        SliceSpec s;
        s.push(start, stop, step);
        EXPECT_THROW(LinCoefTable::slice(t, s), DimConsistentException);
        // The same bad triple is tried again as the column axis, behind a valid row axis, so both
        // axes are known to be checked.
        SliceSpec c;
        c.push(0, 4, 1);
        c.push(start, stop, step);
        EXPECT_THROW(LinCoefTable::slice(t, c), DimConsistentException);
    }
}

// ---- forms and tables -----------------------------------------------------------------

TEST(FormTables, ConstantEntriesComeFirst) {
    const Var x = wholeVar("x", 2, 3);
    Linear f(x);
    // The scalar constant is added to all 6 positions of the 2 x 3 form, which gives 6 constant
    // and 6 variable entries.
    f.constant = 5.0;
    const LinCoefTable t = f.toCoefTable();
    EXPECT_EQ(t.rows, 2);
    EXPECT_EQ(t.cols, 3);
    ASSERT_EQ(t.entries.size(), 12u);
    for (int r = 0; r < 2; ++r)
        for (int k = 0; k < 3; ++k) {
            // Entries run row by row with two per position, the constant first. For row 1, column
            // 2 the pair starts at 2 * 5 = 10.
            const std::size_t at = 2 * static_cast<std::size_t>(r * 3 + k);
            EXPECT_TRUE(t.entries[at].isConstant());
            EXPECT_EQ(t.entries[at].coef, 5.0);
            // Storage is column by column, unlike the order of the table: row 1, column 2 is
            // element 1 + 2 * 2 = 5.
            EXPECT_EQ(t.entries[at + 1].index, r + 2 * k);
            EXPECT_EQ(t.entries[at + 1].coef, 1.0);
        }
}

TEST(FormTables, BroadcastTermsAreRepeated) {
    const Var x = wholeVar("x", 3, 1), y = wholeVar("y", 1, 1);
    Linear f(x);
    // y has one element but the form has three rows, so its entry is written once per row: 3
    // entries for x and 3 for y.
    f.addVar(y, 2.0);
    const LinCoefTable t = f.toCoefTable();
    ASSERT_EQ(t.entries.size(), 6u);
    ASSERT_TRUE(y.memory() < x.memory());  // a named scalar's key kind sorts first
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(t.entries[2 * i].memory, y.memory());
        EXPECT_EQ(t.entries[2 * i].coef, 2.0);
        EXPECT_EQ(t.entries[2 * i + 1].memory, x.memory());
        EXPECT_EQ(t.entries[2 * i + 1].index, i);
    }
}

TEST(FormTables, FromScalarTables) {
    Memory x("x", 3);
    LinCoefTable t(1, 1);
    // The two entries of element 1 cancel, 2 - 2 = 0, and must vanish. What remains is x0 alone
    // with coefficient 1, which needs no factor.
    t.entries = {{0, 0, x, 1, 2.0}, {0, 0, x, 1, -2.0}, {0, 0, x, 0, 1.0}};
    const Linear f = Linear::fromCoefTable(t);
    ASSERT_EQ(f.terms.size(), 1u);
    EXPECT_EQ(f.terms[0].coef, 1.0);
    EXPECT_FALSE(f.terms[0].left);
    EXPECT_EQ(indicesOf(f.terms[0].x), (std::vector<std::vector<long>>{{0}}));

    LinCoefTable c(1, 1);
    // Constants that cancel leave neither a term nor a nonzero constant.
    c.entries = {{0, 0, emptyMemory(), 0, 1.5}, {0, 0, emptyMemory(), 0, -1.5}};
    const Linear g = Linear::fromCoefTable(c);
    EXPECT_TRUE(g.terms.empty());
    EXPECT_EQ(g.constant, 0.0);
    EXPECT_TRUE(Linear::fromCoefTable(LinCoefTable(1, 1)).isZero());

    LinCoefTable r(1, 1);
    // Two elements of one memory at a single position form one term: the row [1 3] times the
    // column of x0 and x2. The elements are sorted although element 2 came first, and the constant
    // entry goes into the form's constant instead of a term.
    r.entries = {{0, 0, x, 2, 3.0}, {0, 0, emptyMemory(), 0, 1.0}, {0, 0, x, 0, 1.0}};
    const Linear h = Linear::fromCoefTable(r);
    EXPECT_EQ(h.constant, 1.0);
    ASSERT_EQ(h.terms.size(), 1u);
    EXPECT_EQ(rowsOf(h.terms[0].left), (Rows{{1, 3}}));
    EXPECT_EQ(indicesOf(h.terms[0].x), (std::vector<std::vector<long>>{{0}, {2}}));
}

TEST(FormTables, EqualityAndLargestCoefficient) {
    Memory x("x", 2);
    LinCoefTable a(2, 1), b(2, 1);
    a.add(0, 0, x, 0, 1.0);
    a.add(1, 0, x, 1, 2.0);
    b = a;
    // The comparison has a tolerance: a change of 5e-7 passes, while the total of 2.5e-6 after the
    // second step does not.
    b.entries[1].coef += 5e-7;
    EXPECT_TRUE(Linear::fromCoefTable(a).equals(Linear::fromCoefTable(b)));
    b.entries[1].coef += 2e-6;
    EXPECT_FALSE(Linear::fromCoefTable(a).equals(Linear::fromCoefTable(b)));

    const Var y = wholeVar("y", 1, 1);
    Linear f(y);
    f.terms[0].coef = 3.0;
    // The constant counts by its absolute value: 7 beats the coefficient 3 of y.
    f.constant = -7.0;
    EXPECT_EQ(f.maxAbsCoefficient(), 7.0);
}

// The largest coefficient of a form read from its terms is the one its
// coefficient table holds, whether the terms can be read entry by entry
// (dense products over distinct storages) or meet in the table's sums.
TEST(FormTables, LargestCoefficientAgreesWithTheTable) {
    const Memory xm("x", 4), ym("y", 3);
    // xHead takes elements 0 to 2 of x, one each. xRepeat lists 0, 1, 1, so two columns of a
    // factor meet on element 1 and their coefficients add up.
    const Var x(xm), y(ym), xHead(xm, RangeList{{0, 3}}), xRepeat(xm, RangeList{{0, 2}, {1, 2}});
    const ValuePtr A = mat({{1, -9, 2}, {0.5, 3, -4}, {7, 0, 1}});  // 3 x 3
    const ValuePtr B = mat({{1, 2, 3, 4}, {-5, 6, 7, 8}, {9, 10, -11, 12}});  // 3 x 4
    const ValuePtr b = mat({{1}, {-20}, {3}});
    const ValuePtr nanM = mat({{1, std::nan(""), 2}, {0, 1, 0}, {5, 0, -6}});
    // The values are given column by column: the first column is 1, 100, 100. The largest stored
    // entry is 6.
    auto upper = std::make_shared<brask::DenseMat<double>>(3, 3, std::vector<double>{1, 100, 100, 2, 3, 100, 4, 5, 6});
    upper->triangle = brask::UPPER;  // the 100s lie below the stored triangle
    struct Case {
        const char* label;
        Linear form;
        double want;
    };
    auto product = [](const ValuePtr& m, const Var& v, double c) {
        Linear f;
        f.terms.emplace_back(m, v, c);
        return f;
    };
    // The largest coefficient is 2 * 12 = 24 in the first product and 3 * 9 = 27 in the second.
    // The storages differ, so nothing is summed between them.
    Linear twoStorages = product(B, x, -2.0);
    twoStorages.terms.emplace_back(A, y, 3.0);
    // The constants meet in one entry per row: 1 * b + 0.5 * b + 4 is 5.5, -26 and 8.5. The result
    // 26 is larger than any single piece, so the pieces must be summed before taking the maximum.
    Linear withConstants = product(A, y, 1.0);
    withConstants.terms.emplace_back(b);
    withConstants.terms.emplace_back(b, 0.5);
    withConstants.constant = 4.0;
    // Both products hit the same elements, so the entry -9 counts twice: 18, not 9.
    Linear oneStorageTwice = product(A, xHead, 1.0);
    oneStorageTwice.terms.emplace_back(A, xHead, 1.0);
    Linear plain(y);
    plain.terms[0].coef = -2.5;
    const std::vector<Case> cases = {
        {"dense product", product(B, x, -2.0), 24.0},
        {"two storages", twoStorages, 27.0},
        {"constants summed per entry", withConstants, 26.0},
        {"NaN entries are passed over", product(nanM, y, 2.0), 12.0},
        {"stored triangle only", product(upper, y, 1.0), 6.0},
        {"one storage twice: sums", oneStorageTwice, 18.0},
        {"repeated elements: sums", product(A, xRepeat, 1.0), 0.0},
        {"plain variable", plain, 2.5},
    };
    for (const Case& c : cases) {
        const double table = c.form.toCoefTable().maxAbsCoef();
        EXPECT_EQ(c.form.maxAbsCoefficient(), table) << c.label;
        // A want of 0 means that no number is given and agreement alone is checked. In that case
        // the first row of A gives -9 + 2 = -7 on element 1, so the table's maximum is 7 although
        // A holds a 9.
        if (c.want > 0.0) EXPECT_EQ(table, c.want) << c.label;
    }
}

TEST(FormTables, RoundTripKeepsValues) {
    Memory m("m", 8);
    const Var X(m, RangeList{{0, 6}}, 2, 3);
    const Var y = wholeVar("y", 1, 1);
    // The view covers elements 2 to 7 and is transposed to 2 x 3, so entry (i, j) is element 2 + j
    // + 3 i. It overlaps X, which covers elements 0 to 5.
    Var Xt(m, RangeList{{2, 8}}, 3, 2);
    Xt.view->transpose();
    std::vector<Linear> forms;
    forms.push_back(Linear(X) + 1.5);
    {
        Linear f;
        f.terms.emplace_back(mat({{1, 2}, {3, 4}}), X);
        f.addVar(y, 2.0);
        f.constant = -1.0;
        forms.push_back(f);
    }
    {
        Linear f;
        // At row 0, column 2 both X and Xt name element 4, so the table entry there is the sum 3 -
        // 1 = 2.
        LinTerm t(mat({{1, 2, 3}, {4, 5, 6}}), X);
        t.leftOp = zq::TermOp::Elementwise;
        f.terms.push_back(t);
        f.terms.emplace_back(Xt, -1.0);
        f.terms.emplace_back(mat({{1, 0, 1}, {0, 1, 0}}));
        forms.push_back(f);
    }
    {
        Linear f;
        // With factors on both sides the coefficient of X(i, j) is 2 * left(i) * right(j), so X(1,
        // 2) gets 2 * 2 * 2 = 8. The zero in the right factor removes column 1 of X.
        f.terms.emplace_back(mat({{1, 2}}), zq::TermOp::MatrixProduct, X, zq::TermOp::MatrixProduct, mat({{1}, {0}, {2}}), 2.0);
        f.terms.emplace_back(y);
        forms.push_back(f);
    }
    Values values;
    for (std::size_t k = 0; k < forms.size(); ++k) {
        SCOPED_TRACE(k);
        // The rebuilt form may be split into other terms than the original, so shape, values and
        // equals() are compared rather than the term lists.
        const Linear back = Linear::fromCoefTable(forms[k].toCoefTable());
        EXPECT_EQ(back.rows(), forms[k].rows());
        EXPECT_EQ(back.cols(), forms[k].cols());
        expectNear(values.of(back), values.of(forms[k]));
        EXPECT_TRUE(back.equals(forms[k]));
    }
}

}  // namespace
}  // namespace tables_forms_test
}  // namespace zq

namespace zq {
namespace tables_forms_test {
namespace {

// The table of a form of many terms is built with one normalisation; it is the
// table the terms' own appends (each normalising after its entries) give, down
// to the order of the sums and the zero sums kept.
TEST(FormTable, MatchesTermByTermAppends) {
    std::mt19937 rng(21);
    Memory a("a", 1), b("b", 3), c("c", 1);
    // 1 and -1 give exact zero sums. 0.1, 0.2 and -0.3 leave a tiny remainder that depends on the
    // order of addition, so a changed order shows up in the exact comparison below.
    const double coefs[] = {1.0, -1.0, 0.1, 0.2, -0.3, 2.0};
    auto pick = [&] { return coefs[rng() % 6]; };
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        Linear f;
        f.constant = rng() % 3 == 0 ? pick() : 0.0;
        const int count = 1 + static_cast<int>(rng() % 8);
        for (int k = 0; k < count; ++k) {
            // Few memories with few elements make the up to 8 terms collide often, which is what
            // produces sums to compare.
            const Memory& m = rng() % 3 == 0 ? a : rng() % 2 ? b : c;
            const std::uint64_t e = rng() % static_cast<std::uint64_t>(m.size);
            const Var x(m, RangeList{{e, e + 1}});
            if (rng() % 2)
                f.terms.emplace_back(mat({{pick()}, {pick()}}), x, pick());  // a factor: the append normalises
            else
                f.terms.emplace_back(Var(m, RangeList{{e, e + 1}, {e, e + 1}}, 2, 1), pick());  // no factor: it does not
        }
        // The reference is built in the order the sums depend on: the constant first, then the
        // terms as they stand in the form. The closing normalize is needed because the last append
        // may have been one that does not normalise.
        LinCoefTable reference(2, 1);
        if (f.constant != 0.0)
            for (int r = 0; r < 2; ++r) reference.add(r, 0, emptyMemory(), 0, f.constant);
        for (const LinTerm& t : f.terms) t.appendCoefEntries(reference);
        reference.normalize();
        const LinCoefTable got = f.toCoefTable();
        // Sizes are compared first, so that a zero sum kept on one side and dropped on the other
        // ends the round before the entries are indexed.
        ASSERT_EQ(got.entries.size(), reference.entries.size());
        for (std::size_t k = 0; k < got.entries.size(); ++k) {
            const LinCoefEntry &g = got.entries[k], &r = reference.entries[k];
            EXPECT_EQ(g.row, r.row);
            EXPECT_EQ(g.col, r.col);
            EXPECT_EQ(g.memory, r.memory);
            EXPECT_EQ(g.index, r.index);
            EXPECT_EQ(g.coef, r.coef);  // the same additions in the same order
        }
    }
}

}  // namespace
}  // namespace tables_forms_test
}  // namespace zq
