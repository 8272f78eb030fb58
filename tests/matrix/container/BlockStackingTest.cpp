// Stacking block grids whose block partitions differ: every entry must land
// at its place whatever the kinds of the blocks, and the result must share no
// matrix with its operands.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "matrix/container/BlockMatrix.h"
#include "matrix/container/SolverMatrix.h"
#include "util/MyException.h"

namespace block_stacking_test {

namespace {

using zq::BlockMatrix;
using zq::Matrix;
using zq::MatrixBlock;
using I = std::vector<int>;
using V = std::vector<double>;

// Row-major dense copy of a grid, read entry by entry.
struct Dense {
    int rows = 0, cols = 0;
    V a;
    // Row-major lookup: in a copy with 3 columns, (1, 2) is element 1 * 3 + 2 = 5.
    double operator()(int i, int j) const { return a[size_t(i) * size_t(cols) + size_t(j)]; }
};

// The reference comes from at() on the operands, so it does not rely on the stacking code under
// test.
Dense denseOf(const BlockMatrix& g) {
    Dense d{g.rows(), g.cols(), {}};
    for (int i = 0; i < d.rows; ++i)
        for (int j = 0; j < d.cols; ++j) d.a.push_back(g.at(i, j));
    return d;
}

// With rows stored one after another, stacking is plain appending. It takes the width from the
// upper part, so both must have the same number of columns.
Dense vcat(const Dense& t, const Dense& b) {
    Dense d{t.rows + b.rows, t.cols, t.a};
    d.a.insert(d.a.end(), b.a.begin(), b.a.end());
    return d;
}

// Side by side, each row needs its left piece followed by its right piece, so the parts are
// interleaved row by row. Both must have the same number of rows.
Dense hcat(const Dense& l, const Dense& r) {
    Dense d{l.rows, l.cols + r.cols, {}};
    for (int i = 0; i < l.rows; ++i) {
        for (int j = 0; j < l.cols; ++j) d.a.push_back(l(i, j));
        for (int j = 0; j < r.cols; ++j) d.a.push_back(r(i, j));
    }
    return d;
}

// The grid against the reference, through at() and both dense writes.
void expectEntries(const BlockMatrix& g, const Dense& want) {
    // A failed ASSERT leaves this helper but not the calling test, so the checks after the call
    // still run.
    ASSERT_TRUE(g.isValid());
    ASSERT_EQ(g.rows(), want.rows);
    ASSERT_EQ(g.cols(), want.cols);
    for (int i = 0; i < want.rows; ++i)
        for (int j = 0; j < want.cols; ++j)
            EXPECT_EQ(g.at(i, j), want(i, j)) << "at " << i << "," << j;
    for (bool colMajor : {false, true}) {
        // The buffer starts at 7 rather than 0, so a write that skips zero blocks without clearing
        // their place is noticed.
        V buf(want.a.size(), 7.0);
        g.writeDense(buf.data(), colMajor);
        for (int i = 0; i < want.rows; ++i)
            for (int j = 0; j < want.cols; ++j)
                EXPECT_EQ(buf[colMajor ? size_t(j) * size_t(want.rows) + size_t(i)
                                       : size_t(i) * size_t(want.cols) + size_t(j)],
                          want(i, j))
                    << (colMajor ? "column-major " : "row-major ") << i << "," << j;
    }
}

// The storage forms a block can take in these tests, plus two that lie in the block around a dense
// matrix: a scale of 0 and a transposed flag.
enum class Kind { Dense, Csc, Diagonal, Identity, ScaledIdentity, Zero, ZeroScale, Transposed };

std::string name(Kind k) {
    switch (k) {
        case Kind::Dense:
            return "dense";
        case Kind::Csc:
            return "csc";
        case Kind::Diagonal:
            return "diagonal";
        case Kind::Identity:
            return "identity";
        case Kind::ScaledIdentity:
            return "scaled identity";
        case Kind::Zero:
            return "zero";
        case Kind::ZeroScale:
            return "scale 0";
        default:
            return "transposed dense";
    }
}

// An r x c compressed-column block holding the entries where keep(i, j).
template <typename Keep, typename Entry>
std::shared_ptr<Matrix> cscBlock(int r, int c, Keep keep, Entry entry) {
    // Columns form the outer loop, so the row indices ascend within a column. After column j,
    // colPtr[j + 1] holds the number of entries so far: keeping the diagonal of a 2 x 2 block
    // gives row indices 0, 1 and pointers 0, 1, 2.
    auto m = std::make_shared<Matrix>(Matrix::Csc, r, c);
    for (int j = 0; j < c; ++j) {
        for (int i = 0; i < r; ++i)
            if (keep(i, j)) {
                m->csc.rowIdx.push_back(i);
                m->csc.values.push_back(entry(i, j));
            }
        m->csc.colPtr[size_t(j) + 1] = int(m->csc.rowIdx.size());
    }
    return m;
}

// An r x c block of the kind with entries distinct per seed. Kinds that are
// square by nature stand only on the grid's diagonal; off it a sparse block
// fills in, so splitting cuts through both.
MatrixBlock makeBlock(Kind k, int r, int c, int seed, bool onDiagonal) {
    // Seed, row and column take separate digits, so a misplaced entry shows where it came from:
    // seed 3, row 1, column 0 gives 311.
    auto entry = [&](int i, int j) { return double(seed * 100 + i * 10 + j + 1); };
    // These kinds need r == c, which holds for the diagonal blocks of a grid whose heights equal
    // its widths but not in general beside them.
    const bool square = k == Kind::Diagonal || k == Kind::Identity || k == Kind::ScaledIdentity;
    if (square && !onDiagonal)
        return {cscBlock(
                    r, c, [](int i, int j) { return (i + j) % 2 == 0; }, entry),
                1.0, false};
    switch (k) {
        case Kind::Csc:
            // The scale of -1.5 must reach the result too, so copying the stored values alone
            // would fail the comparison.
            return {cscBlock(
                        r, c, [](int i, int j) { return (i + 2 * j) % 3 == 0; }, entry),
                    -1.5, false};
        case Kind::Diagonal: {
            auto m = std::make_shared<Matrix>(Matrix::Diagonal, r, c);
            for (int i = 0; i < r; ++i) m->diag[size_t(i)] = entry(i, i);
            return {m, 2.0, false};
        }
        case Kind::Identity:
            return MatrixBlock::identity(r);
        case Kind::ScaledIdentity: {
            // The value sits partly in the matrix and partly in the block's scale: seed 1 stores 4
            // and reads as 4 * 0.5 = 2.
            auto m = std::make_shared<Matrix>(Matrix::ScaledIdentity, r, c);
            m->scalar = 3.0 + seed;
            return {m, 0.5, false};
        }
        case Kind::Zero:
            return {std::make_shared<Matrix>(Matrix::Zero, r, c), 1.0, false};
        case Kind::ZeroScale: {
            // The stored 4s must not show anywhere, because the block's scale of 0 makes it read
            // as zero.
            auto m = std::make_shared<Matrix>(Matrix::Dense, r, c);
            std::fill(m->dense.data.begin(), m->dense.data.end(), 4.0);
            return {m, 0.0, false};
        }
        case Kind::Transposed: {
            // Stored as c x r with swapped indices and flagged as transposed, so the block reads
            // as entry(i, j) like the plain dense kind. Code that ignores the flag gets both shape
            // and entries wrong.
            auto m = std::make_shared<Matrix>(Matrix::Dense, c, r);
            for (int i = 0; i < c; ++i)
                for (int j = 0; j < r; ++j) m->setDense(i, j, entry(j, i));
            return {m, 1.0, true};
        }
        default: {
            auto m = std::make_shared<Matrix>(Matrix::Dense, r, c);
            for (int i = 0; i < r; ++i)
                for (int j = 0; j < c; ++j) m->setDense(i, j, entry(i, j));
            return {m, 1.0, false};
        }
    }
}

// A square grid with heights = widths = p, diagonal blocks of the kind.
BlockMatrix makeGrid(Kind k, const I& p, int seed) {
    // The seed rises by one per block, row by row: in a 2 x 2 grid, block (1, 0) gets seed + 2.
    // Callers keep the seeds of two grids apart so that their entries differ too.
    BlockMatrix g(int(p.size()), int(p.size()));
    for (size_t i = 0; i < p.size(); ++i)
        for (size_t j = 0; j < p.size(); ++j)
            g.setBlock(int(i), int(j),
                       makeBlock(k, p[i], p[j], seed + int(i * p.size() + j), i == j));
    return g;
}

// The block sizes of two square grids, used for heights and widths alike.
struct PartitionPair {
    I first, second;
};

// Both partitions of a pair add up to the same total, 3 or 4, or the grids could not be stacked.
// The pairs cover equal partitions, one block against many, cuts that cross, and a block of size
// 0.
const std::vector<PartitionPair> kPairs = {
    {{2, 1}, {1, 2}}, {{3}, {1, 2}},       {{1, 1, 1}, {3}},    {{2, 1}, {2, 1}},
    {{1, 3}, {2, 2}}, {{3, 1}, {1, 1, 2}}, {{2, 0, 1}, {1, 2}}, {{4}, {1, 1, 1, 1}},
};
const std::vector<Kind> kKinds = {
    Kind::Dense,          Kind::Csc,  Kind::Diagonal,  Kind::Identity,
    Kind::ScaledIdentity, Kind::Zero, Kind::ZeroScale, Kind::Transposed};

std::string trace(const PartitionPair& p, Kind k) {
    auto str = [](const I& v) {
        std::string s = "[";
        for (size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + std::to_string(v[i]);
        return s + "]";
    };
    return name(k) + " " + str(p.first) + " with " + str(p.second);
}

// The common refinement, as the stacked grid's partition should be.
I refinement(const I& a, const I& b) {
    // Equal partitions are passed through untouched, which keeps a size 0 such as the one in [2,
    // 0, 1]. Refining would drop it.
    if (a == b) return a;
    std::vector<int> cuts;
    for (const I* p : {&a, &b}) {
        int s = 0;
        // The running sums are the cut positions: [2, 1] cuts at 2 and 3, [1, 2] at 1 and 3.
        // Merged they are 1, 2, 3, so the common widths are 1, 1, 1.
        for (int x : *p) cuts.push_back(s += x);
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    I out;
    int prev = 0;
    for (int c : cuts) {
        if (c > prev) out.push_back(c - prev);
        prev = c;
    }
    return out;
}

TEST(BlockStacking, VerticalStackOfTwoColumnPartitionsMatchesDense) {
    // The grid [2, 1] over [1, 2]: stacking block column by block column
    // would put entries of the lower grid under the wrong columns.
    auto top = std::make_shared<Matrix>(Matrix{{1, 2, 3}, {4, 5, 6}});
    BlockMatrix a(1, 2), b(1, 2);
    // The upper grid splits its columns after the second, the lower one after the first, so no
    // block of one has the width of the block above or below it.
    a.setBlock(0, 0, std::make_shared<Matrix>(Matrix{{1, 2}, {4, 5}}));
    a.setBlock(0, 1, std::make_shared<Matrix>(Matrix{{3}, {6}}));
    b.setBlock(0, 0, std::make_shared<Matrix>(Matrix{{7}}));
    b.setBlock(0, 1, std::make_shared<Matrix>(Matrix{{8, 9}}));
    BlockMatrix g;
    g.vstack(a, b);
    expectEntries(g, {3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}});
    EXPECT_EQ(g.blockColWidths(), (I{1, 1, 1}));
}

TEST(BlockStacking, PartitionPairsTimesKindsMatchDense) {
    for (const PartitionPair& p : kPairs)
        for (Kind k : kKinds) {
            SCOPED_TRACE(trace(p, k));
            const BlockMatrix a = makeGrid(k, p.first, 1), b = makeGrid(k, p.second, 50);
            // The grid is square with equal heights and widths, so its transpose keeps the same
            // partition and can be stacked with b. The scale of -2 adds a factor that has to
            // survive the cutting.
            const BlockMatrix at = a.transposed().scaled(-2.0);
            const Dense da = denseOf(a), db = denseOf(b), dat = denseOf(at);
            const I ref = refinement(p.first, p.second);

            BlockMatrix v;
            v.vstack(a, b);
            expectEntries(v, vcat(da, db));
            EXPECT_EQ(v.blockColWidths(), ref);

            // The default grid in the middle has no rows and must be passed over without
            // disturbing the order of the others.
            std::vector<BlockMatrix> list{b, BlockMatrix(), at, a};
            BlockMatrix v3;
            v3.vstackNonEmpty(list);
            expectEntries(v3, vcat(vcat(db, dat), da));

            const BlockMatrix h = BlockMatrix::hconcat(a, b);
            expectEntries(h, hcat(da, db));
            EXPECT_EQ(h.blockRowHeights(), ref);

            // A grid with 0 rows and 4 columns has to be skipped too: it adds no width, and its
            // height of 0 must not clash with the others.
            std::vector<BlockMatrix> row{at, b, BlockMatrix::zeros(0, 4)};
            BlockMatrix h2;
            h2.hstackNonEmpty(row);
            expectEntries(h2, hcat(dat, db));

            // Quadrants whose four partitions all differ.
            const BlockMatrix c = makeGrid(k, {1, 2, 1}, 90), d = makeGrid(k, {2, 2}, 120);
            BlockMatrix q;
            q.fromQuadrants(a, BlockMatrix::zeros(a.rows(), d.cols()),
                            BlockMatrix::zeros(d.rows(), a.cols()), d);
            expectEntries(q,
                          vcat(hcat(da, denseOf(BlockMatrix::zeros(a.rows(), d.cols()))),
                               hcat(denseOf(BlockMatrix::zeros(d.rows(), a.cols())), denseOf(d))));
            // Rows of a nested layout need the same total width. c and d add up to 4 + 4 = 8, so
            // the pairs with total 3, which add up to 6, stop here.
            if (a.cols() + b.cols() != c.cols() + d.cols()) continue;
            BlockMatrix n;
            // The last row consists of empty grids and must add nothing to the height.
            n.fromNested({{a, b}, {c.transposed(), d.scaled(3.0)}, {BlockMatrix(), BlockMatrix()}});
            expectEntries(
                n, vcat(hcat(da, db), hcat(denseOf(c.transposed()), denseOf(d.scaled(3.0)))));
        }
}

TEST(BlockStacking, AlignedStackingKeepsThePartitionAndBlocks) {
    const BlockMatrix a = makeGrid(Kind::Diagonal, {2, 0, 1}, 1),
                      b = makeGrid(Kind::Csc, {2, 0, 1}, 9);
    BlockMatrix v;
    v.vstack(a, b);
    // Three block rows from either grid, with the ones of height 0 still counted.
    EXPECT_EQ(v.blockRows, 6);
    EXPECT_EQ(v.blockColWidths(), (I{2, 0, 1}));
    EXPECT_EQ(v.block(0, 0).matrix->kind, Matrix::Diagonal);
    // The block rows of b follow the three of a, so block row 4 is block row 1 of b.
    EXPECT_EQ(v.block(4, 1).matrix->kind, b.block(1, 1).matrix->kind);
    expectEntries(v, vcat(denseOf(a), denseOf(b)));
}

TEST(BlockStacking, SplitBlocksKeepTheirKindWhereTheWindowAllows) {
    // A 3 x 3 diagonal cut at row 1 and column 1, each block cut once from
    // its operand: the windows on the diagonal stay diagonal, the others
    // miss it and hold nothing.
    auto diag = std::make_shared<Matrix>(Matrix::Diagonal, 3, 3);
    diag->diag = {1, 2, 3};
    const BlockMatrix d(diag), cut = makeGrid(Kind::Dense, {1, 2}, 3);
    const BlockMatrix side = makeGrid(Kind::Dense, {1, 2}, 5).transposed();
    BlockMatrix sq;
    // The grid below forces a cut of d after column 1 and the grid beside it a cut after row 1, so
    // d falls into four windows.
    sq.fromNested({{d, side}, {cut, cut}});
    expectEntries(sq, vcat(hcat(denseOf(d), denseOf(side)), hcat(denseOf(cut), denseOf(cut))));
    ASSERT_EQ(sq.blockRowHeights(), (I{1, 2, 1, 2}));
    ASSERT_EQ(sq.blockColWidths(), (I{1, 2, 1, 2}));
    EXPECT_EQ(sq.block(0, 0).matrix->kind, Matrix::Diagonal);
    EXPECT_EQ(sq.block(1, 1).matrix->kind, Matrix::Diagonal);
    // The lower right window covers rows and columns 1 to 2 of d, so its own (1, 1) is the third
    // diagonal entry.
    EXPECT_EQ(sq.block(1, 1).at(1, 1), 3.0);
    EXPECT_EQ(sq.block(0, 1).matrix->kind, Matrix::Zero);
    EXPECT_EQ(sq.block(1, 0).matrix->kind, Matrix::Zero);
    // Cut one way only, a window holding part of the diagonal is sparse.
    BlockMatrix v;
    v.vstack(d, cut);
    ASSERT_EQ(v.blockColWidths(), (I{1, 2}));
    EXPECT_EQ(v.block(0, 1).matrix->kind, Matrix::Csc);
    // The window is 3 x 2 and holds the diagonal entries 2 and 3. It is not square, so it can no
    // longer be kept as a diagonal.
    EXPECT_EQ(v.block(0, 1).storedCount(), 2);
    // A scaled identity cut square stays one; blocks left whole keep kind.
    std::vector<BlockMatrix> both{makeGrid(Kind::ScaledIdentity, {1, 2}, 1).transposed(),
                                  makeGrid(Kind::Diagonal, {2, 1}, 1)};
    // The widths [1, 2] over [2, 1] refine to [1, 1, 1], which halves the 2 x 2 diagonal block of
    // either grid into 3-column-grid slices of shape 2 x 1. The 1 x 1 blocks are not cut.
    BlockMatrix s;
    s.vstackNonEmpty(both);
    ASSERT_EQ(s.blockColWidths(), (I{1, 1, 1}));
    EXPECT_EQ(s.block(0, 0).matrix->kind, Matrix::ScaledIdentity);
    EXPECT_EQ(s.block(1, 1).matrix->kind, Matrix::Csc);
    EXPECT_EQ(s.block(2, 0).matrix->kind, Matrix::Csc);
    EXPECT_EQ(s.block(3, 2).matrix->kind, Matrix::Diagonal);
}

TEST(BlockStacking, StackedGridsShareNoMatrixWithTheirOperands) {
    // One pair needs cutting and the other lines up, since blocks taken over whole could share
    // storage where freshly cut ones would not.
    for (const PartitionPair& p : {PartitionPair{{2, 1}, {1, 2}}, PartitionPair{{2, 1}, {2, 1}}})
        for (Kind k : {Kind::Dense, Kind::Csc, Kind::Diagonal, Kind::ScaledIdentity}) {
            SCOPED_TRACE(trace(p, k));
            BlockMatrix a = makeGrid(k, p.first, 1), b = makeGrid(k, p.second, 7);
            // Taken before any scaling, these copies also serve as the reference for a0 and b0,
            // which are built from the same seeds.
            const Dense da = denseOf(a), db = denseOf(b);
            BlockMatrix v;
            v.vstack(a, b);
            BlockMatrix h = BlockMatrix::hconcat(a, b);
            // The stacked grids are recorded before the operands change, so the comparison below
            // shows whether a later write to an operand leaks through.
            const Dense dv = denseOf(v), dh = denseOf(h);
            // Scaling the operands leaves the stacked grids alone...
            a.scaleRows(V{2, 3, 5}.data());
            // The factors differ from column to column, so a shared matrix could not go unnoticed.
            // The temporary list lives until the call returns, which is long enough for the
            // pointer passed in.
            b.scaleColumns(V{7, 11, 13}.data());
            expectEntries(v, dv);
            expectEntries(h, dh);
            // ...and scaling the stacked grids leaves the operands alone.
            BlockMatrix a0 = makeGrid(k, p.first, 1), b0 = makeGrid(k, p.second, 7);
            BlockMatrix v0, n0;
            v0.vstack(a0, b0);
            n0.fromNested({{a0, b0}, {b0, a0}});
            v0.scaleColumns(V{2, 3, 5}.data());
            // One factor per row of the stack: two grids of 3 rows need 6, while the columns still
            // need 3.
            v0.scaleRows(V{2, 3, 5, 7, 11, 13}.data());
            n0.scaleColumns(V{2, 3, 5, 7, 11, 13}.data());
            expectEntries(a0, da);
            expectEntries(b0, db);
            // The same operand twice in one layout still gives separate copies.
            for (size_t x = 0; x < n0.blocks.size(); ++x) {
                for (size_t y = x + 1; y < n0.blocks.size(); ++y) {
                    // Compares matrix pointers, not entries. Zero blocks are not held to having a
                    // matrix of their own.
                    if (!n0.blocks[x].isZero()) {
                        EXPECT_NE(n0.blocks[x].matrix, n0.blocks[y].matrix);
                    }
                }
            }
        }
}

TEST(BlockStacking, ShapesThatCannotMeetAreRefused) {
    const BlockMatrix three = makeGrid(Kind::Dense, {2, 1}, 1),
                      four = makeGrid(Kind::Dense, {1, 3}, 1);
    BlockMatrix g;
    EXPECT_THROW(g.vstack(three, four), zq::DimConsistentException);
    EXPECT_THROW(BlockMatrix::hconcat(three, four), zq::DimConsistentException);
    // The upper pair is 3 + 3 = 6 wide and the lower pair 4 + 4 = 8.
    EXPECT_THROW(g.fromQuadrants(three, three, four, four), zq::DimConsistentException);
    // Blocks of one grid that do not line up among themselves cannot be cut.
    BlockMatrix ragged = makeGrid(Kind::Dense, {1, 2}, 1);
    // The first block row keeps widths 1 and 2 while the second gets 2 and 1. Both still add up to
    // 3, so the total width does not reveal the mismatch and the blocks have to be compared column
    // by column.
    ragged.setBlock(1, 1, MatrixBlock::zero(2, 1));
    ragged.setBlock(1, 0, MatrixBlock::zero(2, 2));
    EXPECT_THROW(g.vstack(ragged, three), zq::DimConsistentException);
    // Empty operands take no part.
    g.vstack(BlockMatrix::zeros(0, 5), three);
    expectEntries(g, denseOf(three));
    // An operand without columns is dropped in the same way, and the result equals the other grid.
    expectEntries(BlockMatrix::hconcat(BlockMatrix::zeros(4, 0), four), denseOf(four));
}

TEST(BlockStacking, MatrixWindowsStayInsideAndMayReplaceTheirSource) {
    Matrix m{{1, 2, 3}, {4, 5, 6}};
    Matrix out;
    // The arguments are first row, row count, first column, column count. Starting at row 1 with 2
    // rows runs past the 2 rows there are; the next call starts at column -1.
    EXPECT_THROW(m.sliceTo(1, 2, 0, 1, out), zq::OUT_BOUNDARY_Exception);
    EXPECT_THROW(m.sliceTo(0, 1, -1, 1, out), zq::OUT_BOUNDARY_Exception);
    // Source and target are the same matrix, so the window has to be read before the target is
    // resized or overwritten. What remains is the row 5, 6.
    m.sliceTo(1, 1, 1, 2, m);
    ASSERT_TRUE(m.isValid());
    EXPECT_EQ(m.rows(), 1);
    EXPECT_EQ(m.cols(), 2);
    EXPECT_EQ(m.at(0, 1), 6.0);
    Matrix ident(Matrix::ScaledIdentity, 4, 4);
    // With scalar 0 even a window that crosses the diagonal, here at (1, 1), holds nothing. It
    // must come out as a valid zero matrix with no stored entries.
    ident.scalar = 0.0;
    ident.sliceTo(0, 2, 1, 3, out);
    EXPECT_TRUE(out.isValid());
    EXPECT_TRUE(out.isZero());
    EXPECT_EQ(out.storedCount(), 0);
}

}  // namespace

}  // namespace block_stacking_test
