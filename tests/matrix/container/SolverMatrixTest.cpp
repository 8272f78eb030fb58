// The graph-form side's matrix container, block grids, block vectors and the
// consistency check of its data record.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "rawmodel/ObjLAModelData.h"
#include "matrix/container/BlockMatrix.h"
#include "matrix/container/BlockVector.h"
#include "matrix/container/SolverMatrix.h"
#include "util/MyException.h"

namespace solver_matrix_test {

namespace {

using zq::BlockMatrix;
using zq::BlockVector;
using zq::Matrix;
using zq::MatrixBlock;
using I = std::vector<int>;
using V = std::vector<double>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Renders through the type's own operator<<, so the expectations below pin down the exact spacing
// and line breaks.
std::string text(const auto& x) {
    std::ostringstream os;
    os << x;
    return os.str();
}

// One matrix of each kind with the same 3 x 3 entries where the kind allows.
struct Kinds {
    // Built from the triplets (0,0)=2 and (2,2)=5. This constructor picks the storage itself, so
    // the kind here is its choice and not something the member's name settles.
    Matrix csc{3, 3, I{0, 2}, I{0, 2}, V{2, 5}};
    Matrix dense{{2, 0, 0}, {0, 0, 0}, {0, 0, 5}};
    Matrix diag{Matrix::Diagonal, 3, 3};
    // Its diagonal is all ones, so it can't share the value checks of the first three members and
    // is used for counts and triplets instead.
    Matrix ident{Matrix::ScaledIdentity, 3, 3};
    Matrix zero{Matrix::Zero, 3, 3};
    // The Diagonal constructor takes just a shape, so the entries are filled in here; the middle
    // one is a stored zero.
    Kinds() { diag.diag = {2, 0, 5}; }
};

TEST(SolverMatrix, ConstructionChoosesStorageAndSumsRepeatedPositions) {
    I r, c;
    for (int k = 0; k < 20; ++k) {
        // The pairs (k % 10, k / 2) are all different: k = 3 gives (3, 1) and k = 13 gives (3, 6).
        // No entries merge, so the triplet count is also the entry count.
        r.push_back(k % 10);
        c.push_back(k / 2);
    }
    // Ten entries in 100 positions, a tenth of the matrix, still go to compressed columns; the
    // next line's twenty are stored densely.
    EXPECT_EQ(Matrix(10, 10, I(r.begin(), r.begin() + 10), I(c.begin(), c.begin() + 10), V(10, 1)).kind, Matrix::Csc);
    EXPECT_EQ(Matrix(10, 10, r, c, V(20, 1)).kind, Matrix::Dense);
    // The given shape is a minimum: row index 7 raises the row count from 3 to 8.
    EXPECT_EQ(Matrix(3, 1, I{7}, I{0}, V{1}).rows(), 8);
    Matrix id(Matrix::ScaledIdentity, 2, 5);
    EXPECT_EQ(id.kind, Matrix::ScaledIdentity);
    // Two rows were asked for, but the scaled identity grows to 5, and entry (4, 4) exists.
    EXPECT_EQ(id.rows(), 5);
    EXPECT_EQ(id.at(4, 4), 1.0);
    // Dense and diagonal skeletons are zero, never uninitialised.
    Matrix d(Matrix::Dense, 2, 3);
    EXPECT_TRUE(d.isZero());
    // The count is of stored slots, not nonzeros, so an all-zero 2 x 3 dense matrix reports 6.
    EXPECT_EQ(d.storedCount(), 6);
    Matrix skeleton(Matrix::Csc, 4, 3);
    // A compressed-column skeleton must already be well formed with no entries added.
    EXPECT_TRUE(skeleton.isValid());
    EXPECT_TRUE(skeleton.isZero());
    // A repeated position is one entry holding the sum, in every storage.
    for (int rows : {1000, 2}) {
        Matrix m(rows, 2, I{1, 1}, I{0, 0}, V{2, 3});
        SCOPED_TRACE(m.kind);
        EXPECT_EQ(m.at(1, 0), 5.0);
        int ro[4], co[4];
        double vo[4];
        // One triplet comes back, not two: the repeated position was merged and zeros are not
        // exported.
        EXPECT_EQ(m.exportTriplets(0, 0, ro, co, vo), 1);
        EXPECT_EQ(vo[0], 5.0);
        std::vector<double> buf(size_t(rows) * 2, 9.0);
        m.writeDense(buf.data(), 2, false, false, 1.0);
        // Row-major with leading dimension 2 puts entry (1, 0) at 1 * 2 + 0 = 2.
        EXPECT_EQ(buf[2], 5.0);
    }
    // A huge shape takes compressed columns without overflowing the choice.
    Matrix huge(50000, 50000, I{1}, I{1}, V{1});
    // The shape has 2,500,000,000 positions, more than a 32-bit int can hold, so the density test
    // needs wider arithmetic.
    EXPECT_EQ(huge.kind, Matrix::Csc);
    EXPECT_THROW(Matrix(I{-1}, I{0}, V{1}), zq::OUT_BOUNDARY_Exception);
}

TEST(SolverMatrix, QueriesAgreeAcrossKinds) {
    Kinds k;
    for (const Matrix* m : {&k.csc, &k.dense, &k.diag}) {
        SCOPED_TRACE(m->kind);
        EXPECT_TRUE(m->isValid());
        EXPECT_EQ(m->at(0, 0), 2.0);
        EXPECT_EQ(m->at(2, 2), 5.0);
        EXPECT_EQ(m->at(0, 2), 0.0);
        EXPECT_EQ(m->colNonzeros(1), 0);
        EXPECT_EQ(m->rowNonzeros(2), 1);
        // The entry at (2, 2) is alone in its column, so leaving it out finds nothing. The next
        // line names a zero position instead, and the column's real entry then counts as another
        // one.
        EXPECT_FALSE(m->colHasOtherNonzero(2, 2));
        EXPECT_TRUE(m->colHasOtherNonzero(2, 0));
        EXPECT_FALSE(m->rowHasOtherNonzero(0, 0));
        EXPECT_TRUE(m->colsAtMostOneNonzero());
        EXPECT_TRUE(m->rowsAtMostOneNonzero());
        EXPECT_FALSE(m->isZero());
    }
    // Stored counts follow the kind: the diagonal length for the identity and the diagonal matrix,
    // including the latter's zero, and all nine slots for the dense one.
    EXPECT_EQ(k.ident.storedCount(), 3);
    EXPECT_EQ(k.diag.storedCount(), 3);
    EXPECT_EQ(k.dense.storedCount(), 9);
    EXPECT_TRUE(k.zero.isZero());
    // Row 0 holds two nonzeros while each column holds one, which separates the row test from the
    // column test.
    Matrix two{{1, 1}, {0, 0}};
    EXPECT_FALSE(two.rowsAtMostOneNonzero());
    EXPECT_TRUE(two.colsAtMostOneNonzero());
    Matrix nanScale(Matrix::ScaledIdentity, 2, 2);
    nanScale.scalar = kNaN;
    // NaN is not equal to zero, so a NaN scale must not pass as a zero matrix.
    EXPECT_FALSE(nanScale.isZero());
    EXPECT_TRUE(nanScale == nanScale);  // the same object
    Matrix other(Matrix::ScaledIdentity, 2, 2);
    other.scalar = kNaN;
    // Two separate objects are compared by value, and NaN never equals NaN; the check above
    // succeeds because both sides are one object.
    EXPECT_FALSE(nanScale == other);
    Matrix s2(Matrix::ScaledIdentity, 3, 3), s3(Matrix::ScaledIdentity, 3, 3);
    s2.scalar = 2;
    s3.scalar = 3;
    EXPECT_FALSE(s2 == s3);
    EXPECT_TRUE(Matrix(Matrix::Zero, 2, 2) == Matrix(Matrix::Zero, 2, 2));
    Matrix copy;
    k.csc.copyTo(copy);
    EXPECT_TRUE(copy == k.csc);
    // Scaling the copy must leave the source at 2, which shows that copyTo gives the copy its own
    // values.
    copy.scale(2.0);
    EXPECT_EQ(k.csc.at(0, 0), 2.0);
    Matrix bad(Matrix::Csc, 2, 2);
    // Row index 5 lies outside a matrix of two rows. The column pointers {0, 1, 1} are well formed
    // for two columns, so the row index is what makes it invalid.
    bad.csc.rowIdx = {5};
    bad.csc.values = {1};
    bad.csc.colPtr = {0, 1, 1};
    EXPECT_FALSE(bad.isValid());
}

TEST(SolverMatrix, ScalingAndKindChanges) {
    Matrix s(Matrix::ScaledIdentity, 3, 3);
    s.scalar = 2;
    const V d{1, 2, 3};
    // Different factors per row can't be held in one scalar, so the matrix turns into a diagonal
    // one: 2 * {1, 2, 3} = {2, 4, 6}.
    s.scaleRows(d.data());
    EXPECT_EQ(s.kind, Matrix::Diagonal);
    EXPECT_EQ(s.diag, (V{2, 4, 6}));
    Kinds k;
    // Entry (2, 2) is on the diagonal, so scaling columns here and rows on the next line both give
    // 5 * 3 = 15.
    k.csc.scaleCols(d.data());
    k.dense.scaleRows(d.data());
    EXPECT_EQ(k.csc.at(2, 2), 15.0);
    EXPECT_EQ(k.dense.at(2, 2), 15.0);
    // A zero factor changes the kind to Zero but keeps the shape, whereas release() below also
    // drops the shape.
    k.dense.scale(0.0);
    EXPECT_EQ(k.dense.kind, Matrix::Zero);
    EXPECT_EQ(k.dense.rows(), 3);
    k.csc.release();
    EXPECT_EQ(k.csc.rows(), 0);
    EXPECT_EQ(k.csc.kind, Matrix::Zero);
}

TEST(SolverMatrix, DenseWritesAndTextForms) {
    Kinds k;
    for (bool colMajor : {false, true})
        for (const Matrix* m : {&k.csc, &k.dense, &k.diag}) {
            SCOPED_TRACE(testing::Message() << m->kind << " " << colMajor);
            std::vector<double> buf(20, 9.0);  // 3 x 3 window, leading dimension 4
            m->writeDense(buf.data(), 4, colMajor, false, -1.0);
            EXPECT_EQ(buf[0], -2.0);
            // A diagonal entry has the same index in both layouts, here 2 * 4 + 2 = 10, so one
            // expectation serves both passes.
            EXPECT_EQ(buf[2 * 4 + 2], -5.0);
            // Zeros inside the window are written too, replacing the 9 that was there.
            EXPECT_EQ(buf[1], 0.0);
            EXPECT_EQ(buf[3], 9.0);  // outside the window
            std::vector<float> fbuf(9, 9.0f);
            m->writeDense(fbuf.data(), 3, colMajor, false, 0.5f);
            EXPECT_EQ(fbuf[8], 2.5f);
        }
    std::vector<double> untouched(4, 7.0);
    // With the fourth argument true a zero matrix leaves the buffer alone; with false, as below,
    // it overwrites it with zeros.
    Matrix(Matrix::Zero, 2, 2).writeDense(untouched.data(), 2, false, true, 1.0);
    EXPECT_EQ(untouched, V(4, 7.0));
    Matrix(Matrix::Zero, 2, 2).writeDense(untouched.data(), 2, false, false, 1.0);
    EXPECT_EQ(untouched, V(4, 0.0));
    int r[3], c[3];
    double v[3];
    EXPECT_EQ(k.ident.exportTriplets(10, 20, r, c, v), 3);
    // The offsets 10 and 20 are added to the indices, so the third diagonal entry (2, 2) is
    // exported as (12, 22).
    EXPECT_EQ(r[2], 12);
    EXPECT_EQ(c[2], 22);
    // Numbers are padded to eight characters, and the second row starts with one more space to
    // line up under the opening bracket.
    EXPECT_EQ(text(Matrix{{1, 2}, {3, 4}}), "[       1       2\n        3       4\n]");
    EXPECT_EQ(text(Matrix()), "[]");
    std::ostringstream os;
    zq::printScalarTerms(os, "x", 2, 3, 4);
    EXPECT_EQ(os.str(), "2*x3x2*x^2");
    std::ostringstream one;
    zq::printScalarTerms(one, "y", 1, 0, 0);
    EXPECT_EQ(one.str(), "y");
}

TEST(BlockMatrix, AssemblyTranspositionAndLocation) {
    auto top = std::make_shared<Matrix>(Matrix{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}});
    auto bottom = std::make_shared<Matrix>(Matrix{{13, 14, 15, 16}, {17, 18, 19, 20}});
    BlockMatrix g;
    g.vstack(BlockMatrix(top), BlockMatrix(bottom));
    EXPECT_EQ(g.blockRows, 2);
    EXPECT_EQ(g.rows(), 5);
    EXPECT_EQ(g.cols(), 4);
    // The top block has three rows, so row 3 of the grid is the first row of the bottom block.
    EXPECT_EQ(g.at(3, 1), 14.0);
    EXPECT_TRUE(g.isValid());
    BlockMatrix t = g.transposed();
    EXPECT_EQ(t.blockRows, 1);
    EXPECT_EQ(t.blockCols, 2);
    // Transposing swaps the grid positions and sets a flag on the blocks; transposing again clears
    // it.
    EXPECT_TRUE(t.block(0, 0).transposed && t.block(0, 1).transposed);
    EXPECT_EQ(t.rows(), 4);
    EXPECT_EQ(t.cols(), 5);
    EXPECT_EQ(t.at(1, 3), 14.0);
    EXPECT_FALSE(t.transposed().block(1, 0).transposed);

    // A scaled grid owns its matrices: scaling its source later leaves it
    // as it was. A zero factor gives zero blocks.
    BlockMatrix neg = g.scaled(-1.0);
    const V d{1, 10, 1, 1};
    // This writes through to the shared matrices: entry (0, 1) goes from 2 to 20, and top and
    // bottom keep the scaled values for the rest of the test.
    g.scaleColumns(d.data());
    EXPECT_EQ(g.at(0, 1), 20.0);
    EXPECT_EQ(neg.at(0, 1), -2.0);
    BlockMatrix none = g.scaled(0.0);
    EXPECT_EQ(none.block(1, 0).scale, 0.0);
    EXPECT_EQ(none.block(1, 0).rows(), 2);
    EXPECT_TRUE(none.isZero());
    // A clone does not share.
    BlockMatrix own = g.clone();
    g.scaleRows(V{2, 2, 2, 2, 2}.data());
    EXPECT_EQ(own.at(0, 0), 1.0);

    std::vector<BlockMatrix> list{BlockMatrix(), g};
    BlockMatrix copy;
    copy.vstackNonEmpty(list);
    // The caller's list is changed as well: its empty grid is removed, leaving one.
    EXPECT_EQ(list.size(), 1u);
    EXPECT_EQ(copy.rows(), 5);
    BlockMatrix quad;
    // The right-hand quadrants have no columns, so no second block column is made.
    quad.fromQuadrants(BlockMatrix(top), BlockMatrix::zeros(3, 0), BlockMatrix(bottom), BlockMatrix());
    EXPECT_EQ(quad.blockRows, 2);
    EXPECT_EQ(quad.blockCols, 1);
    EXPECT_EQ(quad.rows(), 5);
    EXPECT_TRUE(BlockMatrix::isNestedConsistent({{BlockMatrix(top)}, {BlockMatrix(bottom)}}));
    // The first row has two grids and the second has one, so the rows don't form a rectangle.
    EXPECT_FALSE(BlockMatrix::isNestedConsistent({{BlockMatrix(top), BlockMatrix(top)}, {BlockMatrix(bottom)}}));
    BlockMatrix h = BlockMatrix::hconcat(BlockMatrix(top), BlockMatrix::identity(3));
    EXPECT_EQ(h.cols(), 7);
    // The first block has four columns, so column 6 is column 2 of the identity.
    EXPECT_EQ(h.at(2, 6), 1.0);
}

TEST(BlockMatrix, DensityLayoutDiagonalTestsAndDenseWrites) {
    std::vector<int> r, c;
    for (int k = 0; k < 1000; ++k) {
        r.push_back(k % 100);
        c.push_back(k / 10);
    }
    auto sparse1000 = std::make_shared<Matrix>(100, 100, r, c, V(1000, 1.0));
    // Exactly 1000 of 10000 entries, a tenth, is not yet dense. The added position (0, 99) is new,
    // since column 99 held rows 90 to 99, and the 1001st entry tips the choice.
    EXPECT_FALSE(BlockMatrix(sparse1000).preferDense());
    r.push_back(0);
    c.push_back(99);
    EXPECT_TRUE(BlockMatrix(std::make_shared<Matrix>(100, 100, r, c, V(1001, 1.0))).preferDense());
    auto zerosDense = std::make_shared<Matrix>(Matrix::Dense, 2, 2);
    EXPECT_EQ(BlockMatrix(zerosDense).storedCount(), 4);

    EXPECT_FALSE(BlockMatrix(MatrixBlock{zerosDense, 2.0, false}).prefersColumnMajor());
    EXPECT_TRUE(BlockMatrix(MatrixBlock{zerosDense, 2.0, true}).prefersColumnMajor());
    // Blocks placed side by side occupy whole runs of columns, which are contiguous in a
    // column-major buffer.
    EXPECT_TRUE(BlockMatrix::hconcat(BlockMatrix(zerosDense), BlockMatrix(zerosDense)).prefersColumnMajor());

    BlockMatrix iz = BlockMatrix::hconcat(BlockMatrix::identity(2), BlockMatrix::zeros(2, 1));
    EXPECT_TRUE(iz.isWideDiagonal());
    EXPECT_FALSE(iz.isTallDiagonal());
    BlockMatrix zi = BlockMatrix::hconcat(BlockMatrix::zeros(2, 1), BlockMatrix::identity(2));
    // The shape matches the grid above, but the ones sit one column to the right of the main
    // diagonal.
    EXPECT_FALSE(zi.isWideDiagonal());
    BlockMatrix tall;
    tall.vstack(BlockMatrix::identity(2), BlockMatrix::zeros(1, 2));
    EXPECT_EQ(tall.diagonal().size(), 2u);
    EXPECT_TRUE(tall.isTallDiagonal());

    // Whole-grid dense writes in both layouts, with a transposed block.
    auto m = std::make_shared<Matrix>(Matrix{{1, 2, 3}, {4, 5, 6}});
    BlockMatrix grid = BlockMatrix::hconcat(BlockMatrix(MatrixBlock{m, 1.0, true}), BlockMatrix::identity(3));
    // The buffer of 15 and the loops below rely on this shape, so a mismatch stops the test here.
    ASSERT_EQ(grid.rows(), 3);
    ASSERT_EQ(grid.cols(), 5);
    for (bool colMajor : {false, true}) {
        std::vector<double> buf(15, 9.0);
        grid.writeDense(buf.data(), colMajor);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 5; ++j)
                EXPECT_EQ(buf[colMajor ? size_t(j * 3 + i) : size_t(i * 5 + j)], grid.at(i, j)) << i << "," << j;
    }
    // Triplets of a transposed block land transposed at the offsets.
    int ro[6], co[6];
    double vo[6];
    EXPECT_EQ(grid.block(0, 0).exportTriplets(10, 20, ro, co, vo), 6);
    EXPECT_EQ(ro[0], 10);
    EXPECT_EQ(co[0], 20);
    // Removing the offsets and looking the entry up in the grid checks each triplet without
    // assuming an order beyond the first.
    for (int k = 0; k < 6; ++k) EXPECT_EQ(vo[k], grid.at(ro[k] - 10, co[k] - 20));
    // Scaling rows of a transposed block scales the matrix's columns.
    BlockMatrix tb(MatrixBlock{m, 1.0, true});
    tb.scaleRows(V{1, 10, 100}.data());
    // The third row factor reaches the third column of m through the shared pointer: 6 * 100 =
    // 600.
    EXPECT_EQ(m->at(1, 2), 600.0);
    EXPECT_EQ(text(BlockMatrix()), "[]");
}

TEST(BlockVector, SegmentsElementsAndTests) {
    BlockVector empty(3);
    // A lone count adds no elements, and reading past the end gives 0.
    EXPECT_EQ(empty.size(), 0);
    EXPECT_EQ(empty.at(0), 0.0);
    const V data{5, 6};
    BlockVector a(2, data.data());
    BlockVector b(0);
    // A constant segment needs no data pointer: this one stands for three sevens.
    b.segments.push_back({BlockVector::Constant, 3, nullptr, 7.0});
    BlockVector ab(a, b);
    EXPECT_EQ(ab.size(), 5);
    V got;
    // Runs one index past the five elements, so the last value collected is the 0 returned beyond
    // the end.
    for (int k = 0; k < 6; ++k) got.push_back(ab.at(k));
    EXPECT_EQ(got, (V{5, 6, 7, 7, 7, 0}));
    EXPECT_TRUE(ab.isValid());
    EXPECT_FALSE(ab.isZero());
    BlockVector nan(0);
    nan.segments.push_back({BlockVector::Constant, 1, nullptr, kNaN});
    EXPECT_FALSE(nan.isZero());
    // Unlike Matrix, a vector holding NaN is unequal even to itself.
    EXPECT_FALSE(nan == nan);
    EXPECT_EQ(text(BlockVector(BlockVector(a, b), BlockVector(0))), "[5\n 6\n 7\n 7\n 7\n]");
    EXPECT_EQ(text(empty), "[]");
    EXPECT_THROW(BlockVector(-1), std::length_error);
}

TEST(ObjLAModelData, ConsistencyChecksInOrder) {
    zq::ObjLAModelData d;
    EXPECT_TRUE(d.isConsistent());  // all empty
    d.A = std::make_shared<Matrix>(2, 3, I{0, 1}, I{0, 2}, V{1, 1});
    EXPECT_FALSE(d.isConsistent());  // w has no entries for A's rows
    // Two entries match the two rows of A.
    d.w = {1, 2};
    EXPECT_TRUE(d.isConsistent());
    d.Q = std::make_shared<Matrix>(Matrix::ScaledIdentity, 4, 4);
    EXPECT_FALSE(d.isConsistent());  // cols(A) != rows(Q)
    d.Q = std::make_shared<Matrix>(Matrix::ScaledIdentity, 3, 3);
    EXPECT_FALSE(d.isConsistent());  // three columns of Q, no f terms
    // An empty Q takes its checks out of play, so the steps below depend on C and its bounds.
    d.Q = std::make_shared<Matrix>();
    d.C = std::make_shared<Matrix>(1, 3, I{0}, I{1}, V{1});
    d.l = {0};
    EXPECT_FALSE(d.isConsistent());  // u shorter than l
    d.u = {1};
    EXPECT_TRUE(d.isConsistent());
    // The single row still fits l and u, so the column count, 4 against A's 3, is what fails.
    d.C = std::make_shared<Matrix>(1, 4, I{0}, I{1}, V{1});
    EXPECT_FALSE(d.isConsistent());  // cols(A) != cols(C)
}

}  // namespace

}  // namespace solver_matrix_test
