// Worked examples of the kinds' rules: stored zeros, triangle selection, kind
// choices of the results, print forms, and the corner cases where a zero or
// empty matrix must still work.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "MatrixTestUtil.h"
#include "matrix/MatrixConstruction.h"
#include "matrix/MatrixFunctions.h"
#include "matrix/MatrixProduct.h"
#include "matrix/MatrixSum.h"
#include "util/WorkLimit.h"

namespace matrix_examples_test {

namespace {

using namespace brask;
using sparse::COO;
using sparse::VecCSC;
using V = std::vector<double>;
using I = std::vector<int>;

// NaN compares unequal to everything, itself included, so one NaN left in a buffer makes a whole
// vector comparison below fail.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Column j owns the positions colPtr[j] up to, not including, colPtr[j + 1] of rowIdx and values,
// so colPtr has one more element than there are columns.
struct Csc {
    I colPtr, rowIdx;
    V values;
};
// The part is a plain int, so the tests can also pass codes other than FULL, UPPER and LOWER and
// see how a kind treats them.
Csc cscOf(const Matrix& m, int part) {
    Csc c;
    m.toCSCArrays(c.colPtr, c.rowIdx, c.values, part);
    return c;
}
// Each call prints into a fresh stream, because a dump changes the stream's precision and that
// would carry over into the next text.
std::string text(const Matrix& m, zq::DumpContext ctx = 0) {
    std::ostringstream os;
    m.dump(os, ctx);
    return os.str();
}

TEST(MatrixExamples, StructuredKindsCountsTrianglesAndGrams) {
    // A constant column counts its rows without looking at the value, so three zeros count as
    // three. The one-value matrix below does look, and counts none.
    ConsVec zeroCol(3, 0.0);
    EXPECT_EQ(zeroCol.nonZeroCount(), 3);
    EXPECT_EQ(zeroCol.rowNonZeroCount(0), 1);
    OneValueMatrix zeros(3, 2, 0.0);
    EXPECT_EQ(zeros.nonZeroCount(), 0);
    EXPECT_EQ(zeros.rowNonZeroCount(0), 0);
    // Two columns of 3.0 put two nonzeros in each row. The answer turns true once the value is
    // zero or there is a single column.
    EXPECT_FALSE(OneValueMatrix(5, 2, 3.0).hasAtMostOneNonzeroPerRow());
    EXPECT_TRUE(OneValueMatrix(5, 2, 0.0).hasAtMostOneNonzeroPerRow());
    EXPECT_TRUE(OneValueMatrix(5, 1, 3.0).hasAtMostOneNonzeroPerRow());

    // How a zero scaled identity shows its diagonal depends on the way out: compressed columns and
    // the vectorised form drop the zeros, while emitTriplets still hands out all three.
    ScaleMatrix zeroScale(3, 0.0);
    EXPECT_EQ(cscOf(zeroScale, FULL).colPtr, (I{0, 0, 0, 0}));
    MatrixPtr v = zeroScale.vectorize(true);
    EXPECT_TRUE(isKind(*v, MatrixKind::COO));
    EXPECT_EQ(v->rows, 9);
    EXPECT_TRUE(static_cast<COO<double>&>(*v).entries.empty());
    I r, c;
    V vals;
    zeroScale.emitTriplets(r, c, vals);
    EXPECT_EQ(vals, (V{0, 0, 0}));

    ConsVec two(4, 2.0);
    // In a 4 x 1 column only row 0 lies on or above the diagonal, so the upper part is one entry
    // of the four.
    Csc upper = cscOf(two, UPPER);
    EXPECT_EQ(upper.colPtr, (I{0, 1}));
    EXPECT_EQ(upper.rowIdx, (I{0}));
    EXPECT_EQ(upper.values, (V{2}));
    EXPECT_EQ(cscOf(two, FULL).values.size(), 4u);

    OneValueMatrix ones(3, 3, 1.0);
    // In a 3 x 3 matrix the upper part of column j has j + 1 entries, so the pointers run 0, 1, 3,
    // 6. The lower part has 3, 2 and 1 entries, giving 0, 3, 5, 6.
    EXPECT_EQ(cscOf(ones, UPPER).colPtr, (I{0, 1, 3, 6}));
    EXPECT_EQ(cscOf(ones, UPPER).rowIdx, (I{0, 0, 1, 0, 1, 2}));
    EXPECT_EQ(cscOf(ones, LOWER).colPtr, (I{0, 3, 5, 6}));
    EXPECT_EQ(cscOf(ones, LOWER).rowIdx, (I{0, 1, 2, 1, 2, 2}));

    MatrixPtr fives = OneValueMatrix(2, 3, 5.0).vectorize(true);
    ASSERT_TRUE(isKind(*fives, MatrixKind::OneValueMatrix));
    EXPECT_EQ(fives->rows, 6);
    EXPECT_EQ(fives->get(5, 0), 5.0);

    ConsVec col(3, 2.0);
    // For three rows of 2 the inner product is the single number 3 * 2 * 2 = 12, while the outer
    // product is 2 * 2 = 4 in each cell of a 3 x 3 matrix. Both fit a structured kind, so no
    // entries need storing.
    MatrixPtr ata = col.gramAtA(FULL), aat = col.gramAAt(FULL);
    ASSERT_TRUE(isKind(*ata, MatrixKind::ScaleMatrix));
    EXPECT_EQ(ata->rows, 1);
    EXPECT_EQ(ata->get(0, 0), 12.0);
    ASSERT_TRUE(isKind(*aat, MatrixKind::OneValueMatrix));
    EXPECT_EQ(aat->rows, 3);
    EXPECT_EQ(aat->get(2, 1), 4.0);

    ScaleMatrix grow(2, 1.0);
    // A scaled identity stays square: asking for four rows gives four columns too.
    grow.expandRows(4);
    EXPECT_EQ(grow.rows, 4);
    EXPECT_EQ(grow.cols, 4);
    OneValueMatrix wide(2, 3, 1.0);
    wide.expandRows(4);
    // Expanding to fewer rows than there are leaves the shape alone; it does not shrink.
    wide.expandRows(1);
    EXPECT_EQ(wide.rows, 4);
    EXPECT_EQ(wide.cols, 3);
}

// The dense scan stops once every row has shown a nonzero; the answers are
// those of the row counts, signed zeros and NaN included.
TEST(MatrixExamples, DenseRowsWithoutANonzero) {
    // The values are listed column by column. In the second case, 3 x 4, row 1 is zero in the
    // first three columns and has its 5 in the last, so a scan that stopped early would give the
    // wrong answer.
    const struct {
        const char* what;
        int rows, cols;
        V columnMajor;
        bool every;
    } cases[] = {
        {"first column full", 3, 4, V{1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
        {"a row reached only in the last column", 3, 4, V{1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 5, 0}, true},
        {"a row of signed zeros", 2, 3, V{1, -0.0, 2, 0.0, 3, -0.0}, false},
        {"a row holding only NaN", 2, 2, V{1, kNaN, 0, 0}, true},
        {"all zeros", 2, 2, V{0, 0, 0, 0}, false},
        {"one column", 4, 1, V{1, 2, 0, 3}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto m = makeDenseMat(c.rows, c.cols, c.columnMajor);
        EXPECT_EQ(m->hasNonZeroInEveryRow(), c.every);
    }
}

TEST(MatrixExamples, StructuredAccumulationOverwritesWithZeroCoefficient) {
    // b == 0 writes without reading: a NaN already in the buffer is gone.
    V buf{kNaN, kNaN};
    // The last two arguments are the factor on the column and the factor b on the buffer.
    // Multiplying the old NaN by 0 would still give NaN, so zeros here show that the buffer was
    // not read.
    ZeroMat(2, 3).colAxpy(0, buf.data(), 1.0, 0.0);
    EXPECT_EQ(buf, (V{0, 0}));
    buf = {kNaN, kNaN, kNaN};
    ConsVec(3, 2.0).colAxpy(0, buf.data(), 1.5, 0.0);
    EXPECT_EQ(buf, (V{3, 3, 3}));
    V y{7, 8};
    V x{1, 1, 1};
    // With a factor of 1 on y, a zero matrix must leave y as it was.
    ZeroMat(2, 3).gemv(x.data(), y.data(), false, 1.0, 1.0);
    EXPECT_EQ(y, (V{7, 8}));
}

TEST(MatrixExamples, PrintForms) {
    EXPECT_EQ(text(ZeroMat(2, 3)), "zero(2,3)");
    // A 1 x 1 matrix prints as the bare number, without the shape that larger ones carry.
    EXPECT_EQ(text(ScaleMatrix(1, 2.0)), "2");
    EXPECT_EQ(text(ScaleMatrix(3, 2.0)), "2@[3*3]");
    EXPECT_EQ(text(ConsVec(3, 2.0)), "2@[3*1]");
    EXPECT_EQ(text(ConsVec(1, 2.5)), "2.5");
    EXPECT_EQ(text(OneValueMatrix(2, 2, 1.5)), "all(1.5)@[2*2]");
    EXPECT_EQ(text(OneValueMatrix(1, 1, 4.0)), "4");
    auto d = makeDenseMat(2, 2, V{1, 3, 2, 4});
    // The brief form names the matrix by its id in place of its entries, so the expected text has
    // to be built from this object's id.
    EXPECT_EQ(text(*d, zq::kDumpBrief), "Value@" + std::to_string(d->id) + "[2 * 2]");
    // Storage is by columns, {1, 3, 2, 4}, but the print goes row by row: 1 2, then 3 4, each
    // number right-aligned in eight characters.
    EXPECT_EQ(text(*d), "[\n       1       2\n       3       4\n]");
    std::ostringstream os;
    d->dump(os);
    // The dump leaves its precision of 3 set on the caller's stream, so numbers printed there
    // afterwards are shortened too.
    EXPECT_EQ(os.precision(), 3);
}

TEST(MatrixExamples, ValueAnswersOfMatrices) {
    // The key of a 1 x 1 scaled identity has a kind of its own, 0, apart from the 1 of a larger
    // one.
    EXPECT_EQ(ScaleMatrix(1, 2.0).key().kind(), 0u);
    EXPECT_EQ(ScaleMatrix(2, 2.0).key().kind(), 1u);
    EXPECT_FALSE(ScaleMatrix(2, kNaN).isZero());
    EXPECT_TRUE(OneValueMatrix(2, 3, 0.0).isZero());
    // These codes select no single triangle here: a position and its mirror image are both inside.
    for (int code : {10, 42, -1}) EXPECT_TRUE(inTrianglePart(code, 3, 1) && inTrianglePart(code, 1, 3));
    EXPECT_THROW(ZeroMat(0, 2), zq::DimConsistentException);
    try {
        OneValueMatrix(3, 0, 1.0);
        FAIL();
    } catch (const zq::DimConsistentException& e) {
        // The reported line is part of the expected result, so a change that makes this shape
        // check report another number than 91 fails here.
        EXPECT_EQ(e.line(), 91);
    }
    EXPECT_THROW(DiagMatrix(V{}), zq::DimConsistentException);
}

TEST(MatrixExamples, RowPermutationAndDiagonal) {
    // Element i of the list is row i, given as its column and value. Two rows may name the same
    // column, as rows 0 and 2 do with column 2, and a row may store a zero, as row 1 does; the
    // counts below include that zero.
    RowPermutationMatrix p({{2, 1.5}, {0, 0.0}, {2, -1.0}}, 4);
    EXPECT_EQ(p.get(0, 2), 1.5);
    EXPECT_EQ(p.colNonZeroCount(2), 2);
    EXPECT_EQ(p.colNonZeroCount(0), 1);
    EXPECT_EQ(p.nonZeroCount(), 3);
    // Compressed columns leave out row 1's stored zero, so only column 2 has entries, from rows 0
    // and 2.
    Csc c = cscOf(p, FULL);
    EXPECT_EQ(c.colPtr, (I{0, 0, 0, 2, 2}));
    EXPECT_EQ(c.rowIdx, (I{0, 2}));
    EXPECT_EQ(c.values, (V{1.5, -1.0}));
    // With true the vector runs down the columns, so (i, j) goes to i + 3j: (0, 2) to 6 and (2, 2)
    // to 8. With false it runs along the rows, to 4i + j: 2 and 10.
    MatrixPtr vc = p.vectorize(true), vr = p.vectorize(false);
    EXPECT_EQ(vc->rows, 12);
    EXPECT_EQ(vc->get(6, 0), 1.5);
    EXPECT_EQ(vc->get(8, 0), -1.0);
    EXPECT_EQ(vr->get(2, 0), 1.5);
    EXPECT_EQ(vr->get(10, 0), -1.0);
    // One entry per row means no row pairs two different columns, so this product is diagonal.
    // Column 2 collects 1.5 * 1.5 + 1 * 1 = 3.25.
    MatrixPtr ata = p.gramAtA(FULL);
    ASSERT_TRUE(isKind(*ata, MatrixKind::DiagMatrix));
    EXPECT_EQ(static_cast<DiagMatrix&>(*ata).d, (V{0, 0, 3.25, 0}));
    // Rows 0 and 2 share column 2, which gives the off-diagonal 1.5 * -1 = -1.5. The upper part
    // keeps it at (0, 2) only, and (2, 0) reads as zero.
    MatrixPtr full = p.gramAAt(FULL), up = p.gramAAt(UPPER);
    ASSERT_TRUE(isKind(*full, MatrixKind::VecCSC));
    EXPECT_EQ(full->get(0, 0), 2.25);
    EXPECT_EQ(full->get(0, 2), -1.5);
    EXPECT_EQ(full->get(2, 0), -1.5);
    EXPECT_EQ(full->get(2, 2), 1.0);
    EXPECT_EQ(up->get(0, 2), -1.5);
    EXPECT_EQ(up->get(2, 0), 0.0);
    EXPECT_EQ(up->rows, 3);

    // The inverse is trivial only if the rows use different columns and no value is zero; the next
    // two lines break one condition each.
    EXPECT_TRUE(RowPermutationMatrix({{1, 2.0}, {0, 3.0}}, 2).isTriviallyInvertible());
    EXPECT_FALSE(RowPermutationMatrix({{1, 2.0}, {1, 3.0}}, 2).isTriviallyInvertible());
    EXPECT_FALSE(RowPermutationMatrix({{1, 2.0}, {0, 0.0}}, 2).isTriviallyInvertible());

    RowPermutationMatrix grown({{2, 1.5}, {0, 0.0}, {2, -1.0}}, 4);
    // Each added row stores one entry, which raises the count from 3 to 5. These entries are
    // zeros, so the compressed columns still hold two values.
    grown.expandRows(5);
    EXPECT_EQ(grown.nonZeroCount(), 5);
    EXPECT_EQ(grown.rowNonZeroCount(4), 1);
    EXPECT_EQ(cscOf(grown, FULL).values.size(), 2u);

    V y{1, 1, 1, 1};
    V x{1, 2, 3};
    // The flag true means add to y, and the factor 5.0 is then ignored: y[2] becomes 1 + 1.5 * 1 -
    // 1 * 3 = -0.5, and the others stay 1. With false, as below, the factor applies, and 0
    // overwrites the NaNs.
    p.gemvT(x.data(), y.data(), true, 1.0, 5.0);
    EXPECT_EQ(y, (V{1, 1, 1 + 1.5 - 3.0, 1}));
    y = {kNaN, kNaN, kNaN, kNaN};
    p.gemvT(x.data(), y.data(), false, 1.0, 0.0);
    EXPECT_EQ(y, (V{0, 0, 1.5 - 3.0, 0}));

    DiagMatrix d(V{1, 0, 2});
    EXPECT_FALSE(d.isTriviallyInvertible());
    // The row count looks at the value and finds none in row 1, but the total count and the
    // compressed columns keep the diagonal's stored zero.
    EXPECT_EQ(d.rowNonZeroCount(1), 0);
    EXPECT_EQ(d.nonZeroCount(), 3);
    EXPECT_EQ(cscOf(d, UPPER).values, (V{1, 0, 2}));
    // Each diagonal value is multiplied by its row's factor and by 2: 1 * 1 * 2 = 2 and 2 * 3 * 2
    // = 12. The result is a new matrix; d itself must stay unchanged.
    MatrixPtr scaled = rowScaled(V{1, 2, 3}.data(), d, 2.0);
    ASSERT_TRUE(isKind(*scaled, MatrixKind::DiagMatrix));
    EXPECT_EQ(static_cast<DiagMatrix&>(*scaled).d, (V{2, 0, 12}));
    EXPECT_EQ(d.d, (V{1, 0, 2}));
    d.expandRows(5);
    EXPECT_EQ(d.d, (V{1, 0, 2, 0, 0}));
}

TEST(MatrixExamples, FreeFunctions) {
    // Kinds that scaling would change become compressed columns of the same shape.
    auto p = std::make_shared<RowPermutationMatrix>(std::vector<RowEntry>{{0, 1.0}, {1, 0.0}, {1, 0.0}}, 2);
    MatrixPtr s = rowScaled(V{2, 2, 2}.data(), *p, 1.0);
    ASSERT_TRUE(isKind(*s, MatrixKind::VecCSC));
    EXPECT_EQ(s->rows, 3);
    EXPECT_EQ(s->cols, 2);
    EXPECT_EQ(s->get(0, 0), 2.0);
    // Row 2 holds just a stored zero, which this count passes over, yet the converted matrix must
    // still have its three rows.
    EXPECT_EQ(s->rowNonZeroCount(2), 0);
    // A zero scaled identity stores nothing, and still converts.
    MatrixPtr z = rowScaled(V{1, 2, 3}.data(), ScaleMatrix(3, 0.0), 1.0);
    EXPECT_EQ(z->rows, 3);
    EXPECT_EQ(z->cols, 3);
    EXPECT_TRUE(z->isZero());
    EXPECT_TRUE(isKind(*rowScaled(V{1, 2}.data(), ZeroMat(2, 2), 3.0), MatrixKind::ZeroMat));
    MatrixPtr cs = colScaled(OneValueMatrix(2, 3, 1.0), V{1, 2, 3}.data(), 2.0);
    EXPECT_EQ(cs->get(1, 2), 6.0);

    // By columns this is {0, 0, 5} and {7, 0, 0}: row 0 has 7 in column 1, row 2 has 5 in column
    // 0, and row 1 has nothing. An empty row becomes a zero in column 0, since each row needs one
    // entry.
    auto dense = makeDenseMat(3, 2, V{0, 0, 5, 7, 0, 0});
    MatrixPtr rp = asRowPermutationAble(dense);
    ASSERT_TRUE(isKind(*rp, MatrixKind::RowPermutationMatrix));
    const auto& e = static_cast<RowPermutationMatrix&>(*rp).entries;
    EXPECT_EQ(e[0].column, 1);
    EXPECT_EQ(e[0].value, 7.0);
    EXPECT_EQ(e[1].column, 0);
    EXPECT_EQ(e[1].value, 0.0);
    EXPECT_EQ(e[2].column, 0);
    EXPECT_EQ(e[2].value, 5.0);
    MatrixPtr diag = zq::makeDiagMatrix(V{1, 2});
    // A diagonal matrix already serves as it is, so the same pointer comes back and nothing is
    // converted.
    EXPECT_EQ(asRowPermutationAble(diag), diag);

    EXPECT_TRUE(isIdentity(RowPermutationMatrix({{0, 1.0}, {1, 1.0}, {2, 1.0}}, 3)));
    // All the values are 1, but rows 0 and 1 both point at column 0, so the columns have to be
    // checked as well.
    EXPECT_FALSE(isIdentity(RowPermutationMatrix({{0, 1.0}, {0, 1.0}, {2, 1.0}}, 3)));
    EXPECT_TRUE(isIdentity(ScaleMatrix(4, 1.0)));
    EXPECT_TRUE(isDiagonal(zq::makeDiagMatrix(V{1, 2})));
    EXPECT_FALSE(isDiagonal(makeDenseMat(2, 2, V{1, kNaN, 0, 1})));
    EXPECT_TRUE(isScaledIdentity(makeDenseMat(2, 2, V{3, 0, 0, 3})));
    // The two diagonal values must compare equal, and NaN never does, even with itself.
    EXPECT_FALSE(isScaledIdentity(makeDenseMat(2, 2, V{kNaN, 0, 0, kNaN})));
    EXPECT_TRUE(ZeroMat(1, 1).preservesKindUnderRowScaling());
    EXPECT_FALSE(ConsVec(2, 1.0).preservesKindUnderColScaling());
    // The refusal depends on the kind and not on the factors: scaling by ones would change nothing
    // and still throws.
    EXPECT_THROW(ConsVec(2, 1.0).scaleRows(V{1, 1}.data(), 1.0), zq::OpMisMatchException);
}

TEST(MatrixExamples, DenseRules) {
    // NaN counts as a nonzero. Row 0 holds NaN and 1, so it has two entries and the one-per-row
    // test fails.
    auto m = makeDenseMat(2, 2, V{kNaN, 0, 1, 0});
    EXPECT_EQ(m->nonZeroCount(), 2);
    EXPECT_TRUE(m->hasAtMostOneNonzeroPerRow() == false);
    EXPECT_EQ(cscOf(*m, FULL).values.size(), 2u);

    // Same shape, beta 0: Y is overwritten, NaN included; another shape with
    // beta 1 touches only the top-left corner.
    auto a = makeDenseMat(2, 2, V{1, 2, 3, 4});
    auto y = makeDenseMat(2, 2, V{kNaN, kNaN, kNaN, kNaN});
    a->addTo(*y, 1.0, 0.0);
    EXPECT_EQ(matrixtest::stored(*y), (V{1, 2, 3, 4}));
    auto big = makeDenseMat(3, 3, V(9, 1.0));
    a->addTo(*big, 1.0, 1.0);
    EXPECT_EQ(matrixtest::stored(*big), (V{2, 3, 1, 4, 5, 1, 1, 1, 1}));

    auto b = makeDenseMat(3, 2, V{1, 2, 3, 4, 5, 6});
    // The columns are (1, 2, 3) and (4, 5, 6), so the off-diagonal product is 4 + 10 + 18 = 32. A
    // dense Gram matrix holds just the requested half, records which one in its triangle field,
    // and gives zero for the other half in get and in its triplets.
    MatrixPtr g = b->gramAtA(UPPER);
    EXPECT_EQ(g->get(1, 0), 0.0);
    EXPECT_EQ(g->get(0, 1), 32.0);
    EXPECT_EQ(static_cast<Matrix&>(*g).triangle, int(UPPER));
    I r, c;
    V v;
    g->emitTriplets(r, c, v);
    EXPECT_EQ(r, (I{0, 0, 1}));
    EXPECT_EQ(c, (I{0, 1, 1}));
    MatrixPtr gl = b->gramAtA(LOWER), gf = b->gramAtA(FULL);
    EXPECT_EQ(gl->get(1, 0), 32.0);
    EXPECT_EQ(static_cast<Matrix&>(*gl).triangle, int(LOWER));
    EXPECT_EQ(gf->get(1, 0), 32.0);
    EXPECT_EQ(static_cast<Matrix&>(*gf).triangle, int(FULL));
    // Code 9 acts as the upper part here: the 2 below the diagonal is left out.
    EXPECT_EQ(cscOf(*a, 9).values, (V{1, 3, 4}));

    MatrixPtr v1 = makeDenseMat(2, 2, V{1, 0, 0, 2})->vectorize(true);
    EXPECT_EQ(v1->get(0, 0), 1.0);
    EXPECT_EQ(v1->get(3, 0), 2.0);
    // Row by row, 3 at (0, 1) goes to index 1 and 4 at (1, 0) goes to index 2.
    MatrixPtr v2 = makeDenseMat(2, 2, V{0, 4, 3, 0})->vectorize(false);
    EXPECT_EQ(v2->get(1, 0), 3.0);
    EXPECT_EQ(v2->get(2, 0), 4.0);

    // Growing a dense matrix adds zero rows and columns.
    auto grow = makeDenseMat(2, 2, V{1, 2, 3, 4});
    grow->expandRows(3);
    grow->expandCols(4);
    EXPECT_EQ(grow->rows, 3);
    EXPECT_EQ(grow->cols, 4);
    // The leading dimension grows with the rows, so entries move in storage: the 4 at (1, 1) was
    // at index 1 + 1 * 2 = 3 and is now at 1 + 1 * 3 = 4.
    EXPECT_EQ(grow->leadingDim, 3);
    EXPECT_EQ(grow->get(1, 1), 4.0);
    EXPECT_EQ(grow->get(2, 3), 0.0);
    EXPECT_FALSE(makeDenseMat(1, 1, V{5})->isTriviallyInvertible());

    auto row = makeDenseMat(1, 2, V{0.5, 0.25});
    std::vector<float> xf{2, 4}, yf{99};
    // Float vectors meet a double matrix here, and double vectors a float matrix below. Both give
    // 0.5 * 2 + 0.25 * 4 = 2, which float holds exactly, and the factor 0 discards the 99.
    row->sgemv(xf.data(), yf.data(), false, 1.0f, 0.0f);
    EXPECT_EQ(yf[0], 2.0f);
    auto rowF = makeDenseMat(1, 2, std::vector<float>{0.5f, 0.25f});
    V x{2, 4}, yd{99};
    rowF->gemv(x.data(), yd.data(), false, 1.0, 0.0);
    EXPECT_EQ(yd[0], 2.0);

    MatrixPtr copy = a->clone();
    // A clone keeps the id but owns its entries, so equal ids do not mean shared storage.
    EXPECT_EQ(copy->id, a->id);
    copy->set(0, 0, 9.0);
    EXPECT_EQ(a->get(0, 0), 1.0);
    // Data shorter than the shape is padded, never read past its end.
    auto padded = makeDenseMat(2, 2, V{1});
    EXPECT_EQ(matrixtest::stored(*padded), (V{1, 0, 0, 0}));
}

TEST(MatrixExamples, CoordinateRules) {
    // The two entries at (1, 2) cancel and are dropped, but the shape still comes from all the
    // given indices, 2 x 3. The constructor that takes a list of entries, below, sizes itself by
    // what is left, 1 x 1.
    COO<double> a(I{1, 0, 1}, I{2, 0, 2}, V{3.0, 5.0, -3.0});
    ASSERT_EQ(a.entries.size(), 1u);
    EXPECT_EQ(a.rows, 2);
    EXPECT_EQ(a.cols, 3);
    COO<double> moved(std::vector<sparse::CooEntry>{{1, 2, 3.0}, {0, 0, 5.0}, {1, 2, -3.0}});
    EXPECT_EQ(moved.rows, 1);
    EXPECT_EQ(moved.cols, 1);

    // A lone zero is kept as an entry. The total count goes by value and finds none, while the row
    // count and the compressed columns go by what is stored and find one.
    COO<double> single(I{4}, I{4}, V{0.0});
    EXPECT_EQ(single.rows, 5);
    EXPECT_EQ(single.nonZeroCount(), 0);
    EXPECT_EQ(single.rowNonZeroCount(4), 1);
    EXPECT_EQ(cscOf(single, FULL).values, (V{0.0}));

    // Added from left to right these would give 2 and 1, so the result must not depend on the
    // given order. Doubles near 1e16 are 2 apart, so a sum that starts from either extreme loses
    // both ones to rounding and ends at exactly 0.
    for (V order : {V{1.0, 1.0, 1e16, -1e16}, V{1e16, 1.0, -1e16, 1.0}}) {
        COO<double> cancel(I{0, 0, 0, 0}, I{0, 0, 0, 0}, order);
        EXPECT_TRUE(cancel.entries.empty());
    }

    COO<double> s(I{0, 0}, I{0, 1}, V{1.0, 2.0});
    // In coordinate form set leaves the entry as it was: (0, 0) still reads 1. A read outside the
    // shape, as below, gives 0.
    s.set(0, 0, 7.0);
    EXPECT_EQ(s.get(0, 0), 1.0);
    EXPECT_EQ(s.get(1, 1), 0.0);
    // Scaling by 0 leaves the entry stored, so the two kinds of count part here: one nonzero by
    // value, two stored in the row. Only simplify drops the zeros.
    s.scaleCols(V{1, 0}.data(), 1.0);
    EXPECT_EQ(s.entries.size(), 2u);
    EXPECT_TRUE(s.hasAtMostOneNonzeroPerRow());
    EXPECT_EQ(s.nonZeroCount(), 1);
    EXPECT_EQ(s.rowNonZeroCount(0), 2);
    s.scale(0.0);
    EXPECT_EQ(s.nonZeroCount(), 0);
    s.simplify();
    EXPECT_TRUE(s.entries.empty());

    // As rows this is (1, 2) and (0, 3), so its Gram matrix has 1, then 2 off the diagonal, then 2
    // * 2 + 3 * 3 = 13.
    COO<double> tri(I{0, 0, 1}, I{0, 1, 1}, V{1, 2, 3});
    struct GramCase {
        int part;
        std::vector<std::array<double, 3>> want;
    };
    for (const GramCase& gc : {GramCase{UPPER, {{0, 0, 1}, {0, 1, 2}, {1, 1, 13}}},
                               GramCase{0, {{0, 0, 1}, {0, 1, 2}, {1, 0, 2}, {1, 1, 13}}},
                               GramCase{8, {{0, 0, 1}, {1, 0, 2}, {1, 1, 13}}},
                               GramCase{42, {{0, 0, 1}, {0, 1, 2}, {1, 1, 13}}}}) {
        SCOPED_TRACE(gc.part);
        MatrixPtr g = tri.gramAtA(gc.part);
        ASSERT_TRUE(isKind(*g, MatrixKind::COO));
        // Unlike the dense kind, a coordinate Gram matrix of one half is marked FULL, so nothing
        // in it tells that the other half was left out.
        EXPECT_EQ(static_cast<Matrix&>(*g).triangle, int(FULL));
        const auto& e = static_cast<COO<double>&>(*g).entries;
        ASSERT_EQ(e.size(), gc.want.size());
        for (size_t k = 0; k < e.size(); ++k) {
            EXPECT_EQ(e[k].row, gc.want[k][0]);
            EXPECT_EQ(e[k].col, gc.want[k][1]);
            EXPECT_EQ(e[k].value, gc.want[k][2]);
        }
    }
    EXPECT_EQ(cscOf(tri, 42).values.size(), 3u);

    COO<double> vec(I{1, 0}, I{0, 2}, V{4, 7});
    MatrixPtr vt = vec.vectorize(true), vf = vec.vectorize(false);
    EXPECT_EQ(vt->rows, 6);
    EXPECT_EQ(vt->get(1, 0), 4.0);
    EXPECT_EQ(vt->get(4, 0), 7.0);
    EXPECT_EQ(vf->get(3, 0), 4.0);
    EXPECT_EQ(vf->get(2, 0), 7.0);

    V y{kNaN, 2.0};
    V x{1, 1, 1};
    vec.gemv(x.data(), y.data(), false, 0.0, 0.0);
    EXPECT_EQ(y, (V{0, 0}));
    y = {3, 4};
    // The flag true adds to y and ignores the factor on it, so y survives although that factor is
    // 0.
    vec.gemv(x.data(), y.data(), true, 0.0, 0.0);
    EXPECT_EQ(y, (V{3, 4}));
    V buf{kNaN, kNaN};
    vec.colAxpy(0, buf.data(), 1.0, 0.0);
    EXPECT_EQ(buf, (V{0, 4}));
    buf = {kNaN, 1};
    vec.colAxpy(0, buf.data(), 1.0, 1.0);
    EXPECT_TRUE(std::isnan(buf[0]));
}

TEST(MatrixExamples, CompressedColumnRules) {
    // Entries given twice are summed, 1 + 3 = 4 at (2, 1), and rows are sorted within their
    // column. Column 0 is empty, so its two pointers are equal.
    VecCSC<double> a(I{2, 0, 2}, I{1, 1, 1}, V{1, 2, 3});
    EXPECT_EQ(a.colPtrStore, (I{0, 0, 2}));
    EXPECT_EQ(a.rowIdxStore, (I{0, 2}));
    EXPECT_EQ(a.valuesStore, (V{2, 4}));
    EXPECT_EQ(a.rows, 3);
    EXPECT_EQ(a.cols, 2);

    // Here the total and column counts include a stored zero, while the row count and the exported
    // arrays leave it out. The coordinate kind above exports it.
    VecCSC<double> z(I{0}, I{0}, V{0.0});
    EXPECT_EQ(z.nonZeroCount(), 1);
    EXPECT_EQ(z.colNonZeroCount(0), 1);
    EXPECT_EQ(z.rowNonZeroCount(0), 0);
    EXPECT_TRUE(z.hasAtMostOneNonzeroPerRow());
    EXPECT_EQ(cscOf(z, FULL).colPtr, (I{0, 0}));

    VecCSC<double> col(5, I{1}, V{2.0});
    EXPECT_EQ(col.rows, 5);
    // The constructor adds an entry in the last row, 4, when the data stop short of it. Growing to
    // ten rows adds one at row 9 and keeps the one at 4, so the stored count rises with the shape.
    EXPECT_EQ(col.rowIdxStore, (I{1, 4}));
    EXPECT_EQ(col.nonZeroCount(), 2);
    col.expandRows(10);
    EXPECT_EQ(col.rowIdxStore, (I{1, 4, 9}));
    col.expandCols(3);
    EXPECT_EQ(col.rows, 10);
    // New columns only repeat the last pointer; no entry is added for them.
    EXPECT_EQ(col.colPtrStore, (I{0, 3, 3, 3}));

    VecCSC<double> raw;
    raw.setFromRawCSC(4, 2, I{0, 1, 2}.data(), I{0, 1}.data(), V{1, 1}.data());
    EXPECT_EQ(raw.rows, 4);
    // The data end at row 1 of four, so an entry in row 3 is added. With two rows, below, the data
    // already reach the last one and nothing is added; the second call also replaces all that the
    // first one stored.
    EXPECT_EQ(raw.rowIdxStore, (I{0, 1, 3}));
    raw.setFromRawCSC(2, 2, I{0, 1, 2}.data(), I{0, 1}.data(), V{1, 1}.data());
    EXPECT_EQ(raw.rowIdxStore, (I{0, 1}));

    VecCSC<double> sq(I{0, 1, 0, 1}, I{0, 0, 1, 1}, V{1, 3, 2, 4});
    // As rows the matrix is (1, 2) and (3, 4). Code 9 drops the 3 below the diagonal, code 8 drops
    // the 2 above it, and code 0 keeps all four.
    EXPECT_EQ(cscOf(sq, 9).colPtr, (I{0, 1, 3}));
    EXPECT_EQ(cscOf(sq, 9).values, (V{1, 2, 4}));
    EXPECT_EQ(cscOf(sq, 8).colPtr, (I{0, 2, 3}));
    EXPECT_EQ(cscOf(sq, 8).values, (V{1, 3, 4}));
    EXPECT_EQ(cscOf(sq, 0).values.size(), 4u);

    V y{10, 20};
    V x{1, 1};
    sq.gemvT(x.data(), y.data(), true, 1.0, 0.0);
    EXPECT_EQ(y, (V{14, 26}));

    // sgemv of a double matrix rounds after every update.
    VecCSC<double> r(I{0, 0}, I{0, 1}, V{1.0, 1e-8});
    std::vector<float> xf{1.0f, 1.0f}, yf{0.0f};
    r.sgemv(xf.data(), yf.data(), false, 1.0f, 0.0f);
    EXPECT_EQ(yf[0], 1.0f);

    VecCSC<double> bad;
    // A repeated or negative row is stored without complaint and found only by the two checks. A
    // pointer beyond the entries, as in the last call on this object, is refused at once.
    bad.setFromCSCArrays(I{0, 2}, I{2, 2}, V{1, 1});
    EXPECT_FALSE(bad.checkShape());
    EXPECT_FALSE(bad.isConsistent());
    bad.setFromCSCArrays(I{0, 2}, I{-1, 2}, V{1, 1});
    EXPECT_FALSE(bad.checkShape());
    EXPECT_FALSE(bad.isConsistent());
    VecCSC<double> gaps(I{0, 3}, I{0, 2}, V{1, 1});
    EXPECT_TRUE(gaps.checkShape());
    EXPECT_TRUE(gaps.isConsistent());
    EXPECT_FALSE(VecCSC<double>().isConsistent());
    EXPECT_FALSE(VecCSC<double>().checkShape());
    EXPECT_THROW(bad.setFromCSCArrays(I{0, 3}, I{0, 1}, V{1, 1}), zq::OUT_BOUNDARY_Exception);

    MatrixPtr copy = sq.clone();
    EXPECT_EQ(copy->id, sq.id);
    copy->scale(2.0);
    EXPECT_EQ(sq.get(1, 1), 4.0);
}

TEST(MatrixExamples, CompressedColumnTransposeGramAndVectorize) {
    VecCSC<double> tri(I{0, 0, 1}, I{0, 1, 1}, V{1, 2, 3});
    auto gu = tri.newGramAtA(UPPER);
    EXPECT_EQ(gu->colPtrStore, (I{0, 1, 3}));
    EXPECT_EQ(gu->rowIdxStore, (I{0, 0, 1}));
    EXPECT_EQ(gu->valuesStore, (V{1, 2, 13}));
    auto gl = tri.newGramAtA(8);
    EXPECT_EQ(gl->colPtrStore, (I{0, 2, 3}));
    EXPECT_EQ(gl->rowIdxStore, (I{0, 1, 1}));
    // For compressed columns code 42 gives both halves of the Gram matrix, while the coordinate
    // kind gives the upper half for the same code.
    EXPECT_EQ(tri.newGramAtA(42)->valuesStore, (V{1, 2, 2, 13}));

    // The two columns share no row, so their product gets no entry at all and only the squares 1
    // and 4 are stored.
    VecCSC<double> apart(I{0, 2}, I{0, 1}, V{1, 2});
    EXPECT_EQ(apart.newGramAtA(FULL)->valuesStore, (V{1, 4}));

    // A Gram product that is exactly zero is a matrix without entries.
    VecCSC<double> zero(I{0}, I{0}, V{0.0});
    auto gz = zero.newGramAtA(FULL);
    EXPECT_EQ(gz->rows, 1);
    EXPECT_EQ(gz->nonZeroCount(), 0);
    VecCSC<double> zeroWide(I{0, 1}, I{0, 2}, V{0.0, 0.0});
    auto gzw = zeroWide.newGramAtA(FULL);
    EXPECT_EQ(gzw->rows, 3);
    EXPECT_EQ(gzw->cols, 3);
    EXPECT_TRUE(gzw->isZero());

    // Row 2 holds only a stored zero, yet it counts towards the shape, so the outer product is 3 x
    // 3.
    VecCSC<double> lastZero(I{0, 1, 2}, I{0, 1, 1}, V{1, 2, 0});
    MatrixPtr aat = lastZero.gramAAt(FULL);
    EXPECT_EQ(aat->rows, 3);
    EXPECT_EQ(aat->cols, 3);
    EXPECT_EQ(aat->get(2, 2), 0.0);

    VecCSC<double> wide(I{0, 1}, I{0, 1}, V{1, 2});
    wide.expandCols(3);
    auto t = wide.transposed();
    EXPECT_EQ(t->rows, 3);
    EXPECT_EQ(t->cols, 2);
    // The empty third column becomes an empty third row. A zero stored in row 2 stands for it, the
    // same way the last row is marked above.
    EXPECT_EQ(t->rowIdxStore, (I{0, 1, 2}));
    EXPECT_EQ(t->valuesStore, (V{1, 2, 0}));
    MatrixPtr vf = wide.vectorize(false), vt = wide.vectorize(true);
    EXPECT_EQ(vf->get(0, 0), 1.0);
    EXPECT_EQ(vf->get(4, 0), 2.0);
    EXPECT_EQ(vf->rows, 6);
    EXPECT_EQ(vt->get(3, 0), 2.0);
    EXPECT_EQ(vt->rows, 6);

    VecCSC<double> col4(4, I{1}, V{2.0});
    // Vectorising a single column gives a result with the same id as the column itself.
    EXPECT_EQ(col4.vectorize(false)->id, col4.id);
    VecCSC<float> rowF(I{0, 0, 0}, I{0, 1, 2}, V{1, 2, 3});
    MatrixPtr asCol = rowF.vectorize(true), asRow = rowF.vectorize(false);
    // The two directions differ in precision for a float row: down the columns gives double
    // values, along the row keeps float.
    EXPECT_TRUE(static_cast<sparse::CSCData&>(*asCol).isDouble());
    EXPECT_FALSE(static_cast<sparse::CSCData&>(*asRow).isDouble());
    EXPECT_EQ(asRow->rows, 3);

    // Float Gram entries: float products summed in double, rounded once.
    const float p = 0.1f, q = 0.3f;
    VecCSC<float> f(I{0, 1}, I{0, 0}, V{p, q});
    auto gf = f.newGramAtA(FULL);
    EXPECT_EQ(gf->valuesStore[0], float(double(p * p) + double(q * q)));
}

TEST(MatrixExamples, EmptyAndHugeMatricesNeedNoDenseStorage) {
    // Compressed columns without any stored entry.
    VecCSC<double> empty(I{}, I{}, V{});
    EXPECT_EQ(empty.rows, 1);
    EXPECT_EQ(empty.cols, 1);
    EXPECT_EQ(empty.nonZeroCount(), 0);
    EXPECT_TRUE(empty.isZero());
    EXPECT_TRUE(empty.isConsistent());
    empty.expandCols(4);
    V x{1, 2, 3, 4}, y{kNaN};
    empty.gemv(x.data(), y.data(), false, 1.0, 0.0);
    EXPECT_EQ(y[0], 0.0);
    EXPECT_EQ(empty.transposed()->rows, 4);
    EXPECT_EQ(empty.gramAtA(UPPER)->rows, 4);
    EXPECT_EQ(empty.vectorize(true)->rows, 4);
    EXPECT_TRUE(fromCSCArrays(3, 4, I{0, 0, 0, 0, 0}, I{}, V{})->isZero());
    MatrixPtr stacked = stackCols({std::make_shared<ZeroMat>(2, 2), std::make_shared<ZeroMat>(2, 3)});
    EXPECT_EQ(stacked->rows, 2);
    EXPECT_EQ(stacked->cols, 5);
    EXPECT_TRUE(stacked->isZero());
    EXPECT_TRUE(makeDenseMat(2, 2, V(4, 0.0))->vectorize(true)->isZero());

    // One entry in a million-by-million shape stays coordinate form.
    const int n = 1000000;
    MatrixPtr huge = fromTriplets(I{5}, I{7}, V{2.5}, n, n);
    ASSERT_TRUE(isKind(*huge, MatrixKind::COO));
    EXPECT_EQ(huge->rows, n);
    EXPECT_EQ(huge->cols, n);
    std::vector<double> hx(size_t(n), 1.0), hy(size_t(n), 3.0);
    huge->gemv(hx.data(), hy.data(), false, 2.0, 0.0);
    // Row 5 gets 2 * 2.5 * 1 = 5. The 3 in the other rows must go as well, because the factor on y
    // is 0, even where the matrix stores nothing.
    EXPECT_EQ(hy[5], 5.0);
    EXPECT_EQ(hy[6], 0.0);
    MatrixPtr prod = multiplyD(huge, huge->gramAtA(FULL));
    EXPECT_EQ(prod->rows, n);
    EXPECT_FALSE(isKind(*prod, MatrixKind::DenseMat));
    MatrixPtr sum = addScaled(huge, huge, FULL, 1.0, 1.0);
    EXPECT_EQ(sum->get(5, 7), 5.0);
    EXPECT_FALSE(isKind(*sum, MatrixKind::DenseMat));
    // The vector would need 10^12 rows, more than an int can count.
    EXPECT_THROW(huge->vectorize(true), zq::DimConsistentException);
}

TEST(MatrixExamples, ConstructionKindChoices) {
    MatrixPtr z = fromTriplets(I{}, I{}, V{}, 3, 4);
    EXPECT_TRUE(isKind(*z, MatrixKind::ZeroMat));
    EXPECT_EQ(z->cols, 4);
    try {
        fromTriplets(I{}, I{}, V{}, 0, 4);
        FAIL();
    } catch (const zq::DimConsistentException& e) {
        EXPECT_EQ(e.line(), 84);
    }
    // Density is measured over the requested shape, not the entries' bounding box.
    MatrixPtr merged = fromTriplets(I{0, 0}, I{0, 0}, V{1, 2}, 5, 5);
    EXPECT_TRUE(isKind(*merged, MatrixKind::COO));
    EXPECT_EQ(merged->get(0, 0), 3.0);
    EXPECT_EQ(merged->rows, 5);
    MatrixPtr cancelled = fromTriplets(I{1, 1}, I{1, 1}, V{2, -2}, 2, 2);
    // Entries that cancel do not turn the result into a ZeroMat; that kind is for a list without
    // triplets, as at the top.
    EXPECT_TRUE(isKind(*cancelled, MatrixKind::DenseMat));
    EXPECT_EQ(cancelled->get(1, 1), 0.0);
    I r, c;
    // Ten entries on the antidiagonal fit both shapes below, so only the shape decides: 10 of 100
    // cells is dense, 10 of a million is not.
    for (int k = 0; k < 10; ++k) {
        r.push_back(k);
        c.push_back(9 - k);
    }
    EXPECT_TRUE(isKind(*fromTriplets(r, c, V(10, 1.0), 1000, 1000), MatrixKind::COO));
    EXPECT_TRUE(isKind(*fromTriplets(r, c, V(10, 1.0), 10, 10), MatrixKind::DenseMat));
    r.clear();
    c.clear();
    // The last entry sits at (199, 199), away from the pattern. With all 30 entries the result is
    // in compressed columns; taking that one off leaves 29 and coordinate form.
    for (int k = 0; k < 30; ++k) {
        r.push_back(k == 29 ? 199 : k);
        c.push_back(k == 29 ? 199 : 2 * k);
    }
    MatrixPtr csc = fromTriplets(r, c, V(30, 1.0), 300, 250);
    EXPECT_TRUE(isKind(*csc, MatrixKind::VecCSC));
    EXPECT_EQ(csc->rows, 300);
    EXPECT_EQ(csc->cols, 250);
    r.pop_back();
    c.pop_back();
    EXPECT_TRUE(isKind(*fromTriplets(r, c, V(29, 1.0), 300, 250), MatrixKind::COO));
    // Indices beyond the requested shape grow it; negative ones are refused.
    EXPECT_EQ(fromTriplets(I{6}, I{0}, V{1}, 2, 2)->rows, 7);
    EXPECT_THROW(fromTriplets(I{-1}, I{0}, V{1}, 2, 2), zq::OUT_BOUNDARY_Exception);

    I cp{0}, ri;
    for (int j = 0; j < 20; ++j) {
        ri.push_back(j);
        ri.push_back((j + 3) % 20);
        // Rows must ascend within a column, and (j + 3) % 20 wraps for the last three columns:
        // column 18 gets 18 and 1, which are swapped to 1 and 18.
        if (ri[ri.size() - 2] > ri.back()) std::swap(ri[ri.size() - 2], ri.back());
        cp.push_back(int(ri.size()));
    }
    EXPECT_TRUE(isKind(*fromCSCArrays(20, 20, cp, ri, V(40, 1.0)), MatrixKind::VecCSC));
    // The last column changes from {2, 19} to {0, 18, 19}, still ascending. That makes 41 entries
    // in 400 cells: 40, exactly a tenth, stayed compressed, and one more turns the result dense.
    cp.back() += 1;
    ri.push_back(19);
    ri[38] = 0;
    ri[39] = 18;
    EXPECT_TRUE(isKind(*fromCSCArrays(20, 20, cp, ri, V(41, 1.0)), MatrixKind::DenseMat));

    auto top = makeDenseMat(2, 3, V(6, 1.0));
    auto bottom = std::make_shared<OneValueMatrix>(4, 3, 2.0);
    MatrixPtr rowsStacked = stackRows({top, bottom});
    EXPECT_EQ(rowsStacked->rows, 6);
    EXPECT_EQ(rowsStacked->get(5, 2), 2.0);
    EXPECT_EQ(rowsStacked->get(1, 2), 1.0);
    MatrixPtr colsStacked = stackCols({makeDenseMat(3, 2, V(6, 1.0)), std::make_shared<ZeroMat>(3, 5)});
    EXPECT_EQ(colsStacked->cols, 7);
    // An empty list gives a null pointer and not an empty matrix, so a caller has to check before
    // using the result.
    EXPECT_EQ(stackRows({}), nullptr);
    EXPECT_EQ(stackCols({}), nullptr);
    EXPECT_TRUE(isKind(*stackRows({std::make_shared<ZeroMat>(2, 2), std::make_shared<ZeroMat>(1, 2)}),
                       MatrixKind::ZeroMat));
}

// Stacked rows hold every block's entries at its row offset, dense when
// 5% of the result is stored; a block's stored triangle is all it gives, and
// a negative zero is no entry.
TEST(MatrixExamples, StackedRowsKeepEveryBlocksEntries) {
    // By columns, the three 9s lie below the diagonal. Once the triangle is set to UPPER they are
    // leftovers in storage, and one that shows up in the stack gives itself away.
    auto upper = makeDenseMat(3, 3, V{1, 9, 9, 2, 3, 9, 4, 5, 6});
    upper->triangle = UPPER;
    V sparseColumn(30, 0.0);
    sparseColumn[7] = 2.5;
    struct Case {
        const char* label;
        std::vector<MatrixPtr> blocks;
        bool dense;
    };
    const std::vector<Case> cases = {
        {"full dense blocks", {makeDenseMat(2, 3, V{1, 0, -2, -0.0, 3, 4}), makeDenseMat(1, 3, V{5, 6, 7})}, true},
        {"dense blocks mostly zero", {makeDenseMat(10, 3, sparseColumn), makeDenseMat(10, 3, V(30, 0.0))}, false},
        {"dense and coordinate blocks", {makeDenseMat(2, 3, V(6, 1.5)), std::make_shared<COO<double>>(I{0}, I{2}, V{-1})}, true},
        {"a triangle-stored block", {upper, makeDenseMat(1, 3, V{7, 8, 9})}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const MatrixPtr out = stackRows(c.blocks);
        int rows = 0;
        for (const MatrixPtr& b : c.blocks) rows += b->rows;
        ASSERT_EQ(out->rows, rows);
        ASSERT_EQ(out->cols, 3);
        EXPECT_EQ(isKind(*out, MatrixKind::DenseMat), c.dense);
        int offset = 0;
        for (const MatrixPtr& b : c.blocks) {
            for (int i = 0; i < b->rows; ++i)
                for (int j = 0; j < 3; ++j) {
                    // The zero below the diagonal is spelled out here, so the expected value does
                    // not depend on what get returns for that half.
                    const double want = b->triangle == UPPER && i > j ? 0.0 : b->get(i, j);
                    const double got = out->get(offset + i, j);
                    EXPECT_EQ(got, want) << offset + i << "," << j;
                    // -0.0 and 0.0 compare equal, so the comparison above cannot see a negative
                    // zero; the sign bit can.
                    EXPECT_FALSE(std::signbit(got) && got == 0.0) << offset + i << "," << j;
                }
            offset += b->rows;
        }
    }
}

// Wide dense blocks: whatever their first columns suggest, the kind follows
// the count over every entry (dense from 5% of the 400 cells, 20 entries),
// and the entries are kept wherever they lie.
TEST(MatrixExamples, StackedWideDenseBlocksFollowTheirFullCount) {
    const int rows = 10, cols = 20;
    // Block entries set at column-major positions [from, from + count).
    auto block = [&](int from, int count) {
        V v(static_cast<size_t>(rows * cols), 0.0);
        // No value here is zero and no two in a block are alike, so a block has exactly count
        // entries, and one written to the wrong place shows up.
        for (int k = from; k < from + count; ++k) v[static_cast<size_t>(k)] = k % 3 ? 1.0 + k : -2.0 * (k + 1);
        return makeDenseMat(rows, cols, v);
    };
    struct Case {
        const char* label;
        std::vector<MatrixPtr> blocks;
        bool dense;
    };
    const std::vector<Case> cases = {
        {"full first columns", {block(0, 80), block(0, 0)}, true},
        {"first columns only a few entries short", {block(0, 10), block(5, 9)}, false},
        {"twenty entries in the first columns", {block(0, 10), block(5, 10)}, true},
        {"empty first columns, full last", {block(0, 0), block(100, 100)}, true},
        {"empty first columns, few last", {block(150, 19), block(0, 0)}, false},
        {"empty first columns, twenty last", {block(150, 20), block(0, 0)}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const MatrixPtr out = stackRows(c.blocks);
        ASSERT_EQ(out->rows, 2 * rows);
        ASSERT_EQ(out->cols, cols);
        EXPECT_EQ(isKind(*out, MatrixKind::DenseMat), c.dense);
        for (int b = 0; b < 2; ++b)
            for (int i = 0; i < rows; ++i)
                for (int j = 0; j < cols; ++j) EXPECT_EQ(out->get(b * rows + i, j), c.blocks[b]->get(i, j));
    }
}

// Stacked extents are summed without overflow and refused past INT_MAX
// before anything is built; zero blocks side by side cost nothing per column.
TEST(MatrixExamples, StackingCountsItsExtentsFirst) {
    // Two of these make 2^31, one more than an int can hold. With one less, as in the wide and
    // tall stacks below, the sum is exactly INT_MAX and must be accepted.
    const int half = 1 << 30;
    auto zeros = [](int r, int c) { return std::make_shared<ZeroMat>(r, c); };
    EXPECT_THROW(stackRows({zeros(half, 1), zeros(half, 1)}), zq::DimConsistentException);
    EXPECT_THROW(stackCols({zeros(1, half), zeros(1, half)}), zq::DimConsistentException);
    EXPECT_THROW(stackCols({makeDenseMat(1, 1, V{1}), zeros(1, half), zeros(1, half)}), zq::DimConsistentException);
    MatrixPtr wide = stackCols({zeros(2, half), zeros(2, half - 1)});
    ASSERT_TRUE(isKind(*wide, MatrixKind::ZeroMat));
    EXPECT_EQ(wide->rows, 2);
    EXPECT_EQ(wide->cols, std::numeric_limits<int>::max());
    MatrixPtr tall = stackRows({zeros(half, 3), zeros(half - 1, 3)});
    EXPECT_EQ(tall->rows, std::numeric_limits<int>::max());
    EXPECT_EQ(tall->cols, 3);
}

// Side by side across many columns the work follows the entries: a few of
// them keep coordinate form, with no array per column; more of them need
// compressed columns, whose pointer array obeys the size rule.
TEST(MatrixExamples, StackingManyColumnsCostsTheEntries) {
    // The lambda below captures cols by reference, so the later assignment also moves the entries
    // of the matrices it builds afterwards.
    int cols = 1 << 26;
    auto coo = [&](int entries) {
        I r, c;
        // Entry 0 is in the last column, which gives the matrix its full width, and the rows
        // alternate between 0 and 1.
        for (int k = 0; k < entries; ++k) r.push_back(k % 2), c.push_back(cols - 1 - 3 * k);
        return std::make_shared<sparse::COO<double>>(r, c, V(r.size(), 2.0));
    };
    MatrixPtr few =
        stackCols({makeDenseMat(2, 1, V{1, 0}), coo(4), std::make_shared<ZeroMat>(2, cols)});
    ASSERT_TRUE(isKind(*few, MatrixKind::COO));
    EXPECT_EQ(few->rows, 2);
    EXPECT_EQ(few->cols, 2 * cols + 1);
    EXPECT_EQ(few->nonZeroCount(), 5);
    EXPECT_EQ(few->get(0, 0), 1.0);
    EXPECT_EQ(few->get(1, cols - 3), 2.0);  // the COO's (1, cols - 4), one column on
    EXPECT_EQ(few->get(0, cols), 2.0);
    // The call hands back the limit it replaces, which is set again below once both large stacks
    // have been tried.
    const uint64_t saved = util::setWorkLimitBytes(uint64_t{1} << 26);  // 64 MB: 2^24 pointers
    // With 42 entries the stack wants compressed columns, and 2^26 + 2 pointers of four bytes are
    // about 256 MB, over the limit. With 2^20 columns they take about 4 MB and pass.
    EXPECT_THROW(stackCols({coo(40), makeDenseMat(2, 1, V{1, 1})}), util::TooLargeError);
    cols = 1 << 20;
    MatrixPtr many = stackCols({coo(40), makeDenseMat(2, 1, V{1, 1})});
    util::setWorkLimitBytes(saved);
    EXPECT_EQ(many->cols, cols + 1);
    EXPECT_EQ(many->nonZeroCount(), 42);
}

TEST(MatrixExamples, ProductAndSumKinds) {
    auto a = makeDenseMat(2, 3, V{1, 4, 2, 5, 3, 6});
    auto b = makeDenseMat(3, 2, V{7, 9, 11, 8, 10, 12});
    // The two products differ in the precision of their result, double for multiplyD and float for
    // multiplyS, and the casts below depend on it. The first entry is 1 * 7 + 2 * 9 + 3 * 11 = 58.
    MatrixPtr d = multiplyD(a, b), s = multiplyS(a, b);
    EXPECT_EQ(matrixtest::stored(static_cast<DenseMat<double>&>(*d)), (V{58, 139, 64, 154}));
    EXPECT_EQ(matrixtest::stored(static_cast<DenseMat<float>&>(*s)), (std::vector<float>{58, 139, 64, 154}));
    MatrixPtr dz = multiplyD(a, std::make_shared<ZeroMat>(3, 4));
    EXPECT_TRUE(isKind(*dz, MatrixKind::ZeroMat));
    EXPECT_EQ(dz->cols, 4);
    auto b34 = makeDenseMat(3, 4, V{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    MatrixPtr twice = multiplyD(std::make_shared<ScaleMatrix>(3, 2.0), b34);
    EXPECT_TRUE(isKind(*twice, MatrixKind::DenseMat));
    EXPECT_EQ(twice->get(2, 3), 24.0);
    auto left = std::make_shared<COO<double>>(I{0, 0}, I{0, 1}, V{1, -1});
    auto right = std::make_shared<COO<double>>(I{0, 1}, I{0, 0}, V{1, 1});
    EXPECT_EQ(multiplyD(left, right)->get(0, 0), 0.0);

    auto a34 = makeDenseMat(3, 4, V(12, 1.0));
    // With both factors 0 the entries play no part, and the sum is a one-value matrix of zero.
    MatrixPtr none = addScaled(a34, b34, FULL, 0, 0);
    EXPECT_TRUE(isKind(*none, MatrixKind::OneValueMatrix));
    EXPECT_TRUE(none->isZero());
    auto diag = zq::makeDiagMatrix(V{1, 2, 3});
    MatrixPtr onlyB = addScaled(a34->clone(), std::make_shared<OneValueMatrix>(3, 4, 1.5), FULL, 0, 2);
    EXPECT_TRUE(isKind(*onlyB, MatrixKind::OneValueMatrix));
    EXPECT_EQ(onlyB->get(0, 0), 3.0);

    auto p = makeDenseMat(2, 2, V{1, 3, 2, 4}), q = makeDenseMat(2, 2, V{10, 30, 20, 40});
    // The lower entry is written as a real 0 and the result is marked FULL, unlike a dense Gram
    // matrix, which records its half.
    MatrixPtr up = addScaled(p, q, UPPER, 1, 1);
    EXPECT_EQ(matrixtest::stored(static_cast<DenseMat<double>&>(*up)), (V{11, 0, 22, 44}));
    EXPECT_EQ(static_cast<Matrix&>(*up).triangle, int(FULL));
    auto d33 = makeDenseMat(3, 3, V(9, 1.0));
    MatrixPtr withDiag = addScaled(d33, diag, UPPER, 2, 3);
    EXPECT_EQ(withDiag->get(2, 2), 11.0);
    // Adding a diagonal to a dense matrix does not apply the requested part: (2, 0) lies below the
    // diagonal and still holds 2 * 1.
    EXPECT_EQ(withDiag->get(2, 0), 2.0);

    auto coo = [](int n, int count, int offset) {
        I r, c;
        for (int k = 0; k < count; ++k) {
            r.push_back((k + offset) % n);
            c.push_back((k * 7 + offset) % n);
        }
        auto m = std::make_shared<COO<double>>(r, c, V(size_t(count), 1.0));
        // The constructor sizes the matrix by its largest indices, which may fall short of n, so
        // both extents are set here.
        m->expandRows(n);
        m->expandCols(n);
        return m;
    };
    EXPECT_TRUE(isKind(*addScaled(coo(10, 4, 0), coo(10, 5, 1), FULL, 1, 1), MatrixKind::COO));
    auto csc = [](int n, int count, unsigned seed) {
        std::mt19937 gen(seed);
        std::uniform_int_distribution<int> u(0, n - 1);
        I r, c;
        for (int k = 0; k < count; ++k) {
            r.push_back(u(gen));
            c.push_back(u(gen));
        }
        // The corner entry fixes the shape at n x n, and dropping the first random one keeps the
        // list at count. Repeated positions are merged, so the stored number can be lower.
        r.push_back(n - 1);
        c.push_back(n - 1);
        r.erase(r.begin());
        c.erase(c.begin());
        return std::make_shared<VecCSC<double>>(r, c, V(size_t(count), 1.0));
    };
    auto c300 = csc(100, 300, 1), c400 = csc(100, 400, 2), c600 = csc(100, 600, 3);
    ASSERT_EQ(c300->nonZeroCount() + c400->nonZeroCount() < 1000, true);
    EXPECT_TRUE(isKind(*addScaled(c300, c400, FULL, 1, 1), MatrixKind::VecCSC));
    // Adding c600 to itself gives at most 600 different positions, 6% of the cells, and still
    // comes out dense: the two operands' counts weigh in, not just the entries of the result.
    EXPECT_TRUE(isKind(*addScaled(c600, c600, FULL, 1, 1), MatrixKind::DenseMat));

    auto y = makeDenseMat(2, 2, V{4, 4, 4, 4});
    // Only the upper part of y is touched: 1 + 0.5 * 4 = 3 at (0, 0), while (1, 0) keeps its 4 and
    // is not even halved. With FULL, below, the cells outside the smaller matrix are halved too.
    addIntoDense(*p, *y, UPPER, 1.0, 0.5);
    EXPECT_EQ(matrixtest::stored(*y), (V{3, 4, 4, 6}));
    auto y3 = makeDenseMat(3, 3, V(9, 2.0));
    addIntoDense(*p, *y3, FULL, 1.0, 0.5);
    EXPECT_EQ(matrixtest::stored(*y3), (V{2, 4, 1, 3, 5, 1, 1, 1, 1}));
    auto below = std::make_shared<COO<double>>(I{1}, I{0}, V{5});
    auto yc = makeDenseMat(2, 2, V(4, 0.0));
    // A coordinate matrix adds its entries whatever part is asked for, so the 5 below the diagonal
    // arrives; compressed columns, next, leave it out.
    addIntoDense(*below, *yc, UPPER, 1.0, 1.0);
    EXPECT_EQ(yc->get(1, 0), 5.0);
    auto belowCsc = std::make_shared<VecCSC<double>>(I{1}, I{0}, V{5});
    auto ycsc = makeDenseMat(2, 2, V(4, 0.0));
    addIntoDense(*belowCsc, *ycsc, UPPER, 1.0, 1.0);
    EXPECT_EQ(ycsc->get(1, 0), 0.0);
    auto y0 = makeDenseMat(2, 2, V{1, 2, 3, 4});
    addIntoDense(*p, *y0, FULL, 0.0, 0.0);
    EXPECT_EQ(matrixtest::stored(*y0), (V{0, 0, 0, 0}));
}

}  // namespace

}  // namespace matrix_examples_test
