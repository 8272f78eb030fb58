// Row blocks of a dense matrix (DenseRowBlock) and the stacks written into
// one (stackRowsInto): the entries a stack gets, where it writes them, and a
// block that reads, multiplies and copies like the separate matrix it stands
// for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "MatrixTestUtil.h"
#include "matrix/COO.h"
#include "matrix/DenseMat.h"
#include "matrix/MatrixConstruction.h"
#include "matrix/MatrixFunctions.h"
#include "matrix/SplitProduct.h"

namespace dense_row_block_test {

namespace {

using namespace brask;
using V = std::vector<double>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMark = 12345.0;  // what the shared matrix holds where nothing was written

std::shared_ptr<DenseMat<double>> marked(int rows, int cols) { return std::make_shared<DenseMat<double>>(rows, cols, kMark); }

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Column-major values of a rows x cols block: entry (i, j) = f(i, j).
template <typename F>
std::shared_ptr<DenseMat<double>> denseOf(int rows, int cols, F&& f) {
    V v(static_cast<size_t>(rows) * cols);
    for (int j = 0; j < cols; ++j)
        for (int i = 0; i < rows; ++i) v[static_cast<size_t>(i + j * rows)] = f(i, j);
    return makeDenseMat(rows, cols, v);
}

// The blocks of each case stacked into rows `first`.. of a marked matrix:
// a block of that matrix holding every block's entries in order (a negative
// zero written as zero, as stackRows writes it), the other rows untouched;
// or null for blocks that are not all dense, a stack that is sparse by
// stackRows's rule, or rows that do not fit (every row untouched unless the
// stack looked dense until its full count).
TEST(DenseRowBlock, RowsStackedInPlaceHoldEveryBlocksEntriesAndNothingElse) {
    V sparseColumn(30, 0.0);
    sparseColumn[7] = 2.5;
    // 10 x 20 with its entries in the first two columns: these look dense,
    // the full count says sparse.
    V leading(200, 0.0);
    for (int k = 0; k < 12; ++k) leading[static_cast<size_t>(k)] = 1.0 + k;
    // 2 x 10 x 20 holding exactly the 5% of entries that make a stack dense.
    V threshold(200, 0.0);
    for (int j = 0; j < 8; ++j) threshold[static_cast<size_t>(j * 10 + 2)] = threshold[static_cast<size_t>(j * 10 + 3)] = 1.0 + j;
    for (int j = 10; j < 12; ++j) threshold[static_cast<size_t>(j * 10 + 6)] = threshold[static_cast<size_t>(j * 10 + 7)] = -2.0 - j;
    struct Case {
        std::string label;
        std::vector<MatrixPtr> blocks;
        int wholeRows, wholeCols, first;
        bool written;
        bool untouched = true;  // when not written: whether no row changed
    };
    const std::vector<Case> cases = {
        {"two blocks", {makeDenseMat(2, 3, V{1, 0, -2, -0.0, 3, 4}), makeDenseMat(3, 3, V{5, 6, 7, 8, 9, 10, 11, 12, 13})}, 9, 3, 2, true},
        {"one block at the top", {makeDenseMat(4, 2, V{1, 2, 3, 4, 5, 6, 7, 8})}, 4, 2, 0, true},
        {"special values", {makeDenseMat(2, 2, V{kNaN, -kInf, kInf, -0.0}), makeDenseMat(2, 2, V{1, kNaN, 0, 3})}, 6, 2, 1, true},
        {"special values in long columns",
         {makeDenseMat(9, 2, V{-0.0, 1, kNaN, -0.0, 0, -kInf, 3, -0.0, 2.5, 4, -0.0, -0.0, kInf, -kNaN, 0, 5, -0.0, 6}),
          makeDenseMat(6, 2, V{-0.0, -0.0, 7, -0.0, kNaN, 8, 9, -0.0, 0, 0, -1, -0.0})},
         17, 2, 1, true},
        {"mostly zero blocks", {makeDenseMat(10, 3, sparseColumn), makeDenseMat(10, 3, V(30, 0.0))}, 22, 3, 1, false},
        {"a coordinate block", {makeDenseMat(2, 3, V(6, 1.5)), std::make_shared<sparse::COO<double>>(std::vector<int>{0}, std::vector<int>{2}, V{-1})}, 5, 3, 0, false},
        {"too many rows", {makeDenseMat(2, 3, V(6, 1.5)), makeDenseMat(2, 3, V(6, 2.5))}, 5, 3, 2, false},
        {"another width", {makeDenseMat(2, 3, V(6, 1.5))}, 4, 4, 0, false},
        {"dense at the rule's bound", {makeDenseMat(10, 20, threshold), makeDenseMat(10, 20, V(200, 0.0))}, 20, 20, 0, true},
        {"sparse past its first columns", {makeDenseMat(10, 20, leading), makeDenseMat(10, 20, V(200, 0.0))}, 20, 20, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto whole = marked(c.wholeRows, c.wholeCols);
        const MatrixPtr out = stackRowsInto(c.blocks, whole, c.first);
        int rows = 0;
        for (const MatrixPtr& b : c.blocks) rows += b->rows;
        if (!c.written) {
            EXPECT_EQ(out, nullptr);
            if (c.untouched)
                for (double v : whole->storage) EXPECT_EQ(v, kMark);
            continue;
        }
        ASSERT_NE(out, nullptr);
        const auto* block = dynamic_cast<const DenseRowBlock*>(out.get());
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(block->whole(), whole);
        EXPECT_EQ(block->firstRow(), c.first);
        ASSERT_EQ(out->rows, rows);
        ASSERT_EQ(out->cols, c.wholeCols);
        int offset = 0;
        for (const MatrixPtr& b : c.blocks) {
            for (int i = 0; i < b->rows; ++i)
                for (int j = 0; j < b->cols; ++j) {
                    const double given = b->get(i, j);
                    const double want = given == 0.0 ? 0.0 : given;
                    EXPECT_TRUE(sameBits(out->get(offset + i, j), want)) << offset + i << "," << j;
                    EXPECT_TRUE(sameBits(whole->get(c.first + offset + i, j), want)) << offset + i << "," << j;
                }
            offset += b->rows;
        }
        for (int i = 0; i < c.wholeRows; ++i)
            if (i < c.first || i >= c.first + rows)
                for (int j = 0; j < c.wholeCols; ++j) EXPECT_EQ(whole->get(i, j), kMark) << i << "," << j;
    }
    EXPECT_EQ(stackRowsInto({}, marked(2, 2), 0), nullptr);
    EXPECT_EQ(stackRowsInto({makeDenseMat(1, 2, V{1, 2})}, nullptr, 0), nullptr);
}

// A stack notes, as it copies, each column's largest |entry| over all its
// blocks, NaNs passed over (0 for a column of zeros or NaNs only): columns
// short and long (the copy takes four entries a step), the largest in any
// block and at any row, infinities; every change through the block forgets it.
TEST(DenseRowBlock, StacksNoteTheirColumnsLargestMagnitudes) {
    struct Case {
        std::string label;
        std::vector<MatrixPtr> blocks;
    };
    const std::vector<Case> cases = {
        {"short columns",
         {makeDenseMat(2, 3, V{1, -5, -2, 0.5, 3, -4}), makeDenseMat(1, 3, V{-7, 6, 0})}},
        {"long columns, the largest at every row",
         {denseOf(9, 4, [](int i, int j) { return (i == 2 * j ? -100.0 : 1.0) * (0.5 + i + j); }),
          denseOf(7, 4, [](int i, int j) { return j == 3 && i == 6 ? 1e300 : -0.25 * i; })}},
        {"special values",
         {makeDenseMat(5, 2, V{kNaN, -0.0, 2, kNaN, -3, -kInf, 1, kNaN, 0, 4}),
          makeDenseMat(6, 2, V{-kNaN, 1.5, -2.5, 0, 0, 0, kNaN, kNaN, -0.0, -0.0, kNaN, 0.0})}},
        {"zeros and NaNs only",
         {makeDenseMat(6, 2, V{0, -0.0, kNaN, 0, 0, 0, kNaN, kNaN, kNaN, -kNaN, kNaN, kNaN}),
          makeDenseMat(1, 2, V{-0.0, 7})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        int rows = 0;
        for (const MatrixPtr& b : c.blocks) rows += b->rows;
        const int cols = c.blocks.front()->cols;
        const MatrixPtr out = stackRowsInto(c.blocks, marked(rows + 3, cols), 1);
        const auto* block = dynamic_cast<const DenseRowBlock*>(out.get());
        ASSERT_NE(block, nullptr);
        ASSERT_EQ(block->knownColumnMaxima().size(), static_cast<size_t>(cols));
        for (int j = 0; j < cols; ++j) {
            double want = 0.0;
            for (const MatrixPtr& b : c.blocks)
                for (int i = 0; i < b->rows; ++i)
                    if (!std::isnan(b->get(i, j))) want = std::max(want, std::fabs(b->get(i, j)));
            EXPECT_TRUE(sameBits(block->knownColumnMaxima()[static_cast<size_t>(j)], want))
                << "column " << j;
        }
    }
    const double v[] = {2, 3, 4};
    struct Change {
        const char* what;
        void (*apply)(DenseRowBlock&, const double*);
    };
    const std::vector<Change> changes = {
        {"set", [](DenseRowBlock& b, const double*) { b.set(0, 0, 9.0); }},
        {"scale", [](DenseRowBlock& b, const double*) { b.scale(3.0); }},
        {"scaleRows", [](DenseRowBlock& b, const double* f) { b.scaleRows(f, 1.0); }},
        {"scaleCols", [](DenseRowBlock& b, const double* f) { b.scaleCols(f, 1.0); }},
        {"data", [](DenseRowBlock& b, const double*) { static_cast<double*>(b.data())[0] = -9.0; }},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        const MatrixPtr out =
            stackRowsInto({makeDenseMat(3, 3, V{1, -2, 3, 4, 5, -6, 7, 8, 9})}, marked(3, 3), 0);
        auto* block = dynamic_cast<DenseRowBlock*>(out.get());
        ASSERT_NE(block, nullptr);
        ASSERT_EQ(block->knownColumnMaxima(), (V{3, 6, 9}));
        c.apply(*block, v);
        EXPECT_TRUE(block->knownColumnMaxima().empty());
    }
}

// A block of rows first.. of a larger matrix answers like a copy of those
// rows standing alone: entries, counts, compressed columns; products through
// the matrix interface and the split products, against a dense computation
// and to the bit against the copy's (blocks of four rows and more); its
// Gram matrices and row-scaled copies likewise. Writes through the block
// reach only its rows of the matrix; a clone owns its entries.
TEST(DenseRowBlock, ReadsMultipliesAndCopiesLikeTheRowsItHolds) {
    for (int rows : {4, 5, 7, 8, 13, 33}) {
        for (int cols : {1, 3, 17, 64}) {
            SCOPED_TRACE(std::to_string(rows) + " x " + std::to_string(cols));
            std::mt19937 gen(static_cast<unsigned>(rows * 131 + cols));
            std::uniform_real_distribution<double> u(-2.0, 2.0);
            const int first = 3, total = first + rows + 2;
            const auto whole = denseOf(total, cols, [&](int i, int j) { return (i + 2 * j) % 5 == 1 ? 0.0 : u(gen); });
            const DenseRowBlock block(whole, first, rows);
            const MatrixPtr copy = block.clone();
            ASSERT_TRUE(isKind(*copy, MatrixKind::DenseMat));
            ASSERT_NE(dynamic_cast<const DenseMat<double>*>(copy.get()), nullptr);
            const matrixtest::Ref ref = matrixtest::refOf(*copy);
            for (int j = 0; j < cols; ++j)
                for (int i = 0; i < rows; ++i) {
                    EXPECT_EQ(block.get(i, j), whole->get(first + i, j));
                    EXPECT_EQ(ref(i, j), whole->get(first + i, j));
                }
            EXPECT_EQ(block.nonZeroCount(), copy->nonZeroCount());
            EXPECT_EQ(block.hasAtMostOneNonzeroPerRow(), copy->hasAtMostOneNonzeroPerRow());
            EXPECT_EQ(block.hasNonZeroInEveryRow(), copy->hasNonZeroInEveryRow());
            std::vector<int> p1, r1, p2, r2;
            V v1, v2;
            block.toCSCArrays(p1, r1, v1, FULL);
            copy->toCSCArrays(p2, r2, v2, FULL);
            EXPECT_EQ(p1, p2);
            EXPECT_EQ(r1, r2);
            EXPECT_EQ(v1, v2);

            V x(static_cast<size_t>(cols)), y(static_cast<size_t>(rows));
            for (double& e : x) e = u(gen);
            for (double& e : y) e = u(gen);
            V ax(static_cast<size_t>(rows), 0.0), aty(static_cast<size_t>(cols), 0.0);
            for (int j = 0; j < cols; ++j)
                for (int i = 0; i < rows; ++i) {
                    ax[static_cast<size_t>(i)] += ref(i, j) * x[static_cast<size_t>(j)];
                    aty[static_cast<size_t>(j)] += ref(i, j) * y[static_cast<size_t>(i)];
                }
            auto products = [&](const Matrix& m) {
                std::vector<V> out(4);
                out[0].assign(static_cast<size_t>(rows), 0.5);
                out[1].assign(static_cast<size_t>(cols), 0.5);
                out[2].assign(static_cast<size_t>(rows), 0.5);
                out[3].assign(static_cast<size_t>(cols), 0.5);
                m.gemv(x.data(), out[0].data(), false, 1.0, 1.0);
                m.gemvT(y.data(), out[1].data(), false, 1.0, 1.0);
                splitProduct(m, x.data(), out[2].data(), 1.0, 1.0, 1);
                splitProductT(m, y.data(), out[3].data(), 1.0, 1.0, 1);
                return out;
            };
            const std::vector<V> fromBlock = products(block), fromCopy = products(*copy);
            for (size_t k = 0; k < fromBlock.size(); ++k) {
                const V& want = k % 2 == 0 ? ax : aty;
                for (size_t i = 0; i < want.size(); ++i) {
                    EXPECT_NEAR(fromBlock[k][i], want[i] + 0.5, 1e-12 * (1.0 + cols + rows)) << k << ", " << i;
                    EXPECT_TRUE(sameBits(fromBlock[k][i], fromCopy[k][i])) << k << ", " << i;
                }
            }
            for (int part : {FULL, UPPER, LOWER}) {
                const matrixtest::Ref g1 = matrixtest::refOf(*block.gramAtA(part)), g2 = matrixtest::refOf(*copy->gramAtA(part));
                const matrixtest::Ref h1 = matrixtest::refOf(*block.gramAAt(part)), h2 = matrixtest::refOf(*copy->gramAAt(part));
                for (size_t k = 0; k < g1.a.size(); ++k) EXPECT_TRUE(sameBits(g1.a[k], g2.a[k])) << part << ", " << k;
                for (size_t k = 0; k < h1.a.size(); ++k) EXPECT_TRUE(sameBits(h1.a[k], h2.a[k])) << part << ", " << k;
            }
            const matrixtest::Ref gram = matrixtest::refOf(*block.gramAtA(FULL));
            const matrixtest::Ref want = matrixtest::product(matrixtest::transpose(ref), ref);
            for (size_t k = 0; k < gram.a.size(); ++k) EXPECT_NEAR(gram.a[k], want.a[k], 1e-12 * (1.0 + rows));
            V d(static_cast<size_t>(rows));
            for (double& e : d) e = u(gen);
            const matrixtest::Ref s1 = matrixtest::refOf(*rowScaled(d.data(), block, 0.75));
            const matrixtest::Ref s2 = matrixtest::refOf(*rowScaled(d.data(), *copy, 0.75));
            for (size_t k = 0; k < s1.a.size(); ++k) EXPECT_TRUE(sameBits(s1.a[k], s2.a[k])) << k;

            // Writes: the clone is its own; the block writes its own rows only.
            copy->set(0, 0, 99.0);
            EXPECT_EQ(whole->get(first, 0), ref(0, 0));
            DenseRowBlock writable(whole, first, rows);
            const V before(whole->storage.begin(), whole->storage.end());
            writable.set(rows - 1, cols - 1, -7.0);
            writable.scale(2.0);
            for (int j = 0; j < cols; ++j)
                for (int i = 0; i < total; ++i) {
                    const double was = before[static_cast<size_t>(i + j * total)];
                    const bool inside = i >= first && i < first + rows;
                    const double expected = !inside ? was : (i == first + rows - 1 && j == cols - 1 ? -14.0 : 2.0 * was);
                    EXPECT_EQ(whole->get(i, j), expected) << i << "," << j;
                }
            writable.expandRows(rows);
            writable.expandCols(cols);
            EXPECT_ANY_THROW(writable.expandRows(rows + 1));
            EXPECT_ANY_THROW(writable.expandCols(cols + 1));
        }
    }
    EXPECT_ANY_THROW(DenseRowBlock(marked(4, 2), 2, 3));
    EXPECT_ANY_THROW(DenseRowBlock(marked(4, 2), -1, 2));
    EXPECT_ANY_THROW(DenseRowBlock(nullptr, 0, 1));
}

}  // namespace

}  // namespace dense_row_block_test
