// The matrix builders at the ends of int: indices that leave no room for a
// size, and entries far outside the requested shape.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "matrix/MatrixConstruction.h"
#include "util/MyException.h"

namespace matrix_builder_limits_test {

using namespace brask;
using V = std::vector<double>;
using I = std::vector<int>;

TEST(MatrixBuilderLimits, IndexOfIntMaxIsRefused) {
    struct Case {
        const char* name;
        I rows, cols;
        int r, c;
    };
    const std::vector<Case> cases = {
        {"row INT_MAX, sparse shape", {INT_MAX}, {0}, 1, 1},
        {"column INT_MAX, sparse shape", {0}, {INT_MAX}, 1, 1},
        {"row INT_MAX among others", {0, 1, INT_MAX}, {0, 1, 0}, 2, 2},
        {"both INT_MAX", {INT_MAX}, {INT_MAX}, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(fromTriplets(c.rows, c.cols, V(c.rows.size(), 1.0), c.r, c.c), zq::OUT_BOUNDARY_Exception);
    }
    EXPECT_THROW(fromCSCArrays(1, 1, I{0, 1}, I{INT_MAX}, V{1.0}), zq::OUT_BOUNDARY_Exception);
    EXPECT_THROW(fromCSCArrays(2, 2, I{0, 1, 2}, I{1, INT_MAX}, V{1.0, 2.0}), zq::OUT_BOUNDARY_Exception);
    // The largest index that leaves room for a size still builds.
    MatrixPtr edge = fromTriplets(I{INT_MAX - 1}, I{0}, V{3.0}, 1, 1);
    EXPECT_EQ(edge->rows, INT_MAX);
    EXPECT_EQ(edge->get(INT_MAX - 1, 0), 3.0);
}

TEST(MatrixBuilderLimits, CompressedColumnsDecideDensityOnTheGrownShape) {
    // One entry far below a 1 x 1 shape: a sparse column, as triplets give it.
    const int far = 1 << 28;
    MatrixPtr csc = fromCSCArrays(1, 1, I{0, 1}, I{far}, V{2.5});
    MatrixPtr triplets = fromTriplets(I{far}, I{0}, V{2.5}, 1, 1);
    for (const MatrixPtr& m : {csc, triplets}) {
        EXPECT_FALSE(isKind(*m, MatrixKind::DenseMat));
        EXPECT_EQ(m->rows, far + 1);
        EXPECT_EQ(m->cols, 1);
        EXPECT_EQ(m->get(far, 0), 2.5);
        EXPECT_EQ(m->nonZeroCount(), 1);
    }
    // Dense where the grown shape is well filled.
    MatrixPtr dense = fromCSCArrays(1, 2, I{0, 2, 3}, I{0, 2, 1}, V{1, 2, 3});
    EXPECT_TRUE(isKind(*dense, MatrixKind::DenseMat));
    EXPECT_EQ(dense->rows, 3);
    EXPECT_EQ(dense->get(2, 0), 2.0);
    EXPECT_EQ(dense->get(1, 1), 3.0);
    EXPECT_THROW(fromCSCArrays(3, 1, I{0, 2}, I{0, -1}, V{1, 2}), zq::OUT_BOUNDARY_Exception);
}

// Compressed columns from outside are checked once, where they enter: every
// defect is refused with a text that names it, before anything reads the
// arrays (a matrix built from pointers that go down once wrote past its
// transpose's arrays). Rows beyond the shape still grow it.
TEST(MatrixBuilderLimits, CompressedColumnsAreCheckedWhereTheyEnter) {
    struct Case {
        const char* name;
        int rows, cols;
        I colPtr, rowIdx;
        const char* defect;  // null: accepted
    };
    const std::vector<Case> cases = {
        {"pointers that go down", 1, 4, {0, 0, 2, 1, 2}, {0, 4}, "column pointers that go down"},
        {"pointers not from 0", 3, 2, {1, 2, 3}, {0, 1, 2}, "do not start at 0"},
        {"pointers past the entries", 3, 2, {0, 1, 4}, {0, 1, 2}, "beyond the entry arrays"},
        {"too few pointers", 3, 3, {0, 1, 2}, {0, 1}, "fewer column pointers"},
        {"rows repeated in a column", 3, 1, {0, 2}, {1, 1}, "do not ascend"},
        {"rows descending in a column", 3, 1, {0, 2}, {2, 0}, "do not ascend"},
        {"a negative row", 3, 1, {0, 2}, {-1, 2}, "negative row index"},
        {"rows beyond the shape grow it", 1, 4, {0, 0, 2, 2, 2}, {0, 4}, nullptr},
        {"empty columns", 5, 3, {0, 0, 1, 1}, {2}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const V values(c.rowIdx.size(), 1.5);
        if (!c.defect) {
            MatrixPtr m = fromCSCArrays(c.rows, c.cols, c.colPtr, c.rowIdx, values);
            int maxRow = c.rows - 1;
            for (int r : c.rowIdx) maxRow = std::max(maxRow, r);
            EXPECT_EQ(m->rows, maxRow + 1);
            EXPECT_EQ(m->cols, c.cols);
            // Row-major vectorising goes through the transpose.
            MatrixPtr v = m->vectorize(false);
            double sum = 0.0;
            for (int j = 0; j < c.cols; ++j)
                for (int k = c.colPtr[size_t(j)]; k < c.colPtr[size_t(j) + 1]; ++k) {
                    EXPECT_EQ(m->get(c.rowIdx[size_t(k)], j), 1.5);
                    EXPECT_EQ(v->get(c.rowIdx[size_t(k)] * c.cols + j, 0), 1.5);
                    sum += 1.5;
                }
            std::vector<int> r, cc;
            V vals;
            v->emitTriplets(r, cc, vals);
            double all = 0.0;
            for (double x : vals) all += x;
            EXPECT_EQ(all, sum);
            continue;
        }
        try {
            fromCSCArrays(c.rows, c.cols, c.colPtr, c.rowIdx, values);
            ADD_FAILURE() << "accepted";
        } catch (const zq::OUT_BOUNDARY_Exception& e) {
            EXPECT_NE(e.describe().find(c.defect), std::string::npos) << e.describe();
        }
    }
}

}  // namespace matrix_builder_limits_test
