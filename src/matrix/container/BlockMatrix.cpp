/*
 * Keeps a matrix as a grid of blocks, each a shared matrix with a scale factor and a transpose
 * flag. Entry and row or column queries first find the block and local index, then ask the block,
 * which swaps row and column roles when its flag is set. Stacking goes through one assembly step
 * that brings differing partitions to common cuts and copies or slices the blocks into a new grid;
 * only side-by-side joining of equal heights bypasses it. Grid sizes are read from the first block
 * column and the first block row alone, so results hold only while blocks line up, which isValid
 * checks.
 */
#include "matrix/container/BlockMatrix.h"

#include <algorithm>
#include <iomanip>
#include <numeric>
#include <ostream>

#include "util/MyException.h"

// The file name this source reports its errors under.
constexpr const char* kBlockMatrixSource = "BlockMatrix.cpp";

namespace zq {

// ---- MatrixBlock -------------------------------------------------------------

MatrixBlock MatrixBlock::makeEmpty() { return {std::make_shared<Matrix>(), 1.0, false}; }
MatrixBlock MatrixBlock::zero(int rows, int cols) {
    // With scale 0 the queries answer without reading entries. The matrix is still needed, because
    // rows() and cols() take the size from it.
    return {std::make_shared<Matrix>(Matrix::Zero, rows, cols), 0.0, false};
}
MatrixBlock MatrixBlock::identity(int n) {
    return {std::make_shared<Matrix>(Matrix::ScaledIdentity, n, n), 1.0, false};
}

MatrixBlock MatrixBlock::clone() const {
    // rows() and cols() already account for the flag, so the fresh zero block is not transposed: a
    // 2 x 3 matrix with the flag set and scale 0 clones to a plain 3 x 2 zero.
    if (scale == 0.0) return zero(rows(), cols());
    auto m = std::make_shared<Matrix>();
    matrix->copyTo(*m);
    return {m, scale, transposed};
}

double MatrixBlock::at(int i, int j) const {
    // Returning early keeps an infinite or NaN entry of the matrix from turning 0 * entry into
    // NaN.
    if (scale == 0.0) return 0.0;
    return scale * (transposed ? matrix->at(j, i) : matrix->at(i, j));
}
int MatrixBlock::colNonzeros(int j) const {
    if (scale == 0.0) return 0;
    return transposed ? matrix->rowNonzeros(j) : matrix->colNonzeros(j);
}
int MatrixBlock::rowNonzeros(int i) const {
    if (scale == 0.0) return 0;
    return transposed ? matrix->colNonzeros(i) : matrix->rowNonzeros(i);
}
bool MatrixBlock::colHasOtherNonzero(int j, int exceptRow) const {
    if (scale == 0.0) return false;
    // Column j of the transposed block is row j of the stored matrix, so the row to be ignored
    // becomes a column to be ignored there.
    return transposed ? matrix->rowHasOtherNonzero(j, exceptRow) : matrix->colHasOtherNonzero(j, exceptRow);
}
bool MatrixBlock::rowHasOtherNonzero(int i, int exceptCol) const {
    if (scale == 0.0) return false;
    return transposed ? matrix->colHasOtherNonzero(i, exceptCol) : matrix->rowHasOtherNonzero(i, exceptCol);
}
bool MatrixBlock::colsAtMostOneNonzero() const {
    if (scale == 0.0) return true;
    return transposed ? matrix->rowsAtMostOneNonzero() : matrix->colsAtMostOneNonzero();
}
bool MatrixBlock::rowsAtMostOneNonzero() const {
    if (scale == 0.0) return true;
    return transposed ? matrix->colsAtMostOneNonzero() : matrix->rowsAtMostOneNonzero();
}
void MatrixBlock::scaleRows(const double* d) {
    if (scale == 0.0) return;
    // Scaling the rows of s * M^T by d is the same as scaling the columns of M by d. This writes
    // into the matrix itself, so every block holding the same handle sees the change, whereas
    // scale and transposed belong to this block alone.
    if (transposed) matrix->scaleCols(d);
    else matrix->scaleRows(d);
}
void MatrixBlock::scaleCols(const double* d) {
    if (scale == 0.0) return;
    if (transposed) matrix->scaleRows(d);
    else matrix->scaleCols(d);
}

void MatrixBlock::writeDense(double* buf, int ld, bool colMajor, bool destZeroed) const {
    // isZero() also catches a matrix that is itself zero under a nonzero scale. Nothing is written
    // when the caller promises a zeroed destination; otherwise the window has to be cleared here.
    if (isZero()) {
        if (!destZeroed) zeroWindow(buf, ld, colMajor, rows(), cols());
        return;
    }
    // Writing M^T in one storage order puts the same numbers in the same places as writing M in
    // the other, with ld unchanged. A 2 x 3 matrix seen as a 3 x 2 block, column-major with ld 3,
    // is M written row-major with rows of 3. If both flags are set they cancel to row-major.
    matrix->writeDense(buf, ld, colMajor != transposed, destZeroed, scale);
}
void MatrixBlock::writeDense(float* buf, int ld, bool colMajor, bool destZeroed) const {
    if (isZero()) {
        if (!destZeroed) zeroWindow(buf, ld, colMajor, rows(), cols());
        return;
    }
    matrix->writeDense(buf, ld, colMajor != transposed, destZeroed, float(scale));
}

namespace {
template <typename T>
int exportBlock(const MatrixBlock& b, int rowOff, int colOff, int* rowsOut, int* colsOut, T* valsOut) {
    if (b.isZero()) return 0;
    // For a transposed block both the offsets and the output arrays trade places, so entry (p, q)
    // of M comes out at (rowOff + q, colOff + p). With offsets 10 and 20, entry (1, 2) lands at
    // row 12, column 21.
    const int n = b.transposed ? b.matrix->exportTriplets(colOff, rowOff, colsOut, rowsOut, valsOut)
                               : b.matrix->exportTriplets(rowOff, colOff, rowsOut, colsOut, valsOut);
    // The matrix exports unscaled values, so the factor is applied afterwards to the n entries
    // just written. The product is formed in double and then converted to T.
    if (b.scale != 1.0)
        for (int k = 0; k < n; ++k) valsOut[k] = T(double(valsOut[k]) * b.scale);
    return n;
}
}  // namespace

int MatrixBlock::exportTriplets(int rowOff, int colOff, int* rowsOut, int* colsOut, double* valsOut) const {
    return exportBlock(*this, rowOff, colOff, rowsOut, colsOut, valsOut);
}
int MatrixBlock::exportTriplets(int rowOff, int colOff, int* rowsOut, int* colsOut, float* valsOut) const {
    return exportBlock(*this, rowOff, colOff, rowsOut, colsOut, valsOut);
}

bool MatrixBlock::operator==(const MatrixBlock& o) const {
    // The handle is compared, not the entries, so a block and its clone are unequal even when they
    // hold the same numbers.
    return matrix == o.matrix && scale == o.scale && transposed == o.transposed;
}

// ---- BlockMatrix -------------------------------------------------------------

BlockMatrix::BlockMatrix(int r, int c)
    : blocks(static_cast<size_t>(static_cast<long long>(r) * c), MatrixBlock{}), blockRows(r), blockCols(c) {
    // A default MatrixBlock has a null handle, which rows() and cols() would dereference. Each
    // slot therefore gets an empty matrix of its own.
    for (MatrixBlock& b : blocks) b = MatrixBlock::makeEmpty();
}
BlockMatrix::BlockMatrix(std::shared_ptr<Matrix> m) : blocks{MatrixBlock{std::move(m), 1.0, false}}, blockRows(1), blockCols(1) {}
BlockMatrix::BlockMatrix(const MatrixBlock& b) : blocks{b}, blockRows(1), blockCols(1) {}
BlockMatrix::BlockMatrix(const std::vector<std::vector<BlockMatrix>>& nested) { fromNested(nested); }

BlockMatrix BlockMatrix::zeros(int rows, int cols) { return BlockMatrix(MatrixBlock::zero(rows, cols)); }
BlockMatrix BlockMatrix::identity(int n) { return BlockMatrix(MatrixBlock::identity(n)); }

void BlockMatrix::assignRow(const std::vector<MatrixBlock>& row) {
    // Copies handles without cloning, so later in-place scalings of this grid also change the
    // matrices the caller passed. Heights are not compared here. An empty row gives a 1 x 0 grid
    // whose rows() is 0.
    blocks = row;
    blockRows = 1;
    blockCols = int(row.size());
}

void BlockMatrix::assignSix(const MatrixBlock& b1, const MatrixBlock& b2, const MatrixBlock& b3,
                            const MatrixBlock& b4, const MatrixBlock& b5, const MatrixBlock& b6) {
    // The order is row by row: b1 b2 on top, b3 b4 in the middle, b5 b6 at the bottom. As in
    // assignRow, the matrices stay shared with the arguments.
    blocks = {b1, b2, b3, b4, b5, b6};
    blockRows = 3;
    blockCols = 2;
}

void BlockMatrix::resetToZero(int rows, int cols) {
    // Unlike MatrixBlock::zero, the block keeps scale 1 and is zero only through its matrix, so
    // queries and scalings do reach that matrix. It is newly made, so grids that shared the old
    // blocks are untouched.
    blocks = {MatrixBlock{std::make_shared<Matrix>(Matrix::Zero, rows, cols), 1.0, false}};
    blockRows = blockCols = 1;
}

void BlockMatrix::clear() {
    blocks.clear();
    blockRows = blockCols = 0;
}

namespace {
// Derived grids own their matrices: the in-place scalings of one grid must
// not reach a grid made from it or a grid it was made from.
void detachMatrices(BlockMatrix& g) {
    // Blocks with a null handle are left as they are, since clone() would dereference it.
    for (MatrixBlock& b : g.blocks)
        if (b.matrix) b = b.clone();
}
}  // namespace

BlockMatrix BlockMatrix::clone() const {
    BlockMatrix g;
    g.blockRows = blockRows;
    g.blockCols = blockCols;
    for (const MatrixBlock& b : blocks) g.blocks.push_back(b.clone());
    return g;
}

BlockMatrix BlockMatrix::scaled(double x) const {
    BlockMatrix g(*this);
    for (MatrixBlock& b : g.blocks) {
        // Replacing the block, rather than multiplying its factor by 0, also gives a true zero
        // when the old factor is infinite.
        if (x == 0.0) b = MatrixBlock::zero(b.rows(), b.cols());
        else b.scale *= x;
    }
    detachMatrices(g);
    return g;
}

BlockMatrix BlockMatrix::transposed() const {
    BlockMatrix g;
    g.blockRows = blockCols;
    g.blockCols = blockRows;
    g.blocks.resize(blocks.size());
    for (int i = 0; i < blockRows; ++i)
        for (int j = 0; j < blockCols; ++j) {
            // Only the handle, factor and flag move here: block (0, 2) of a 2 x 3 grid becomes
            // block (2, 0) of a 3 x 2 grid with its flag flipped. The matrices stay shared with
            // this grid until detachMatrices copies them.
            MatrixBlock b = block(i, j);
            b.transposed = !b.transposed;
            g.block(j, i) = b;
        }
    detachMatrices(g);
    return g;
}

namespace {

// A partition as its cut positions 0, s0, s0 + s1, ...
std::vector<int> cutsOf(const std::vector<int>& sizes) {
    std::vector<int> cuts{0};
    for (int x : sizes) cuts.push_back(cuts.back() + x);
    return cuts;
}

// The coarsest partition all of `parts` (of one total) refine into: every
// cut of any of them, without zero-sized pieces. Partitions that agree are
// kept as they are, zero-sized pieces included, so aligned grids stack
// block for block.
std::vector<int> commonRefinement(const std::vector<const std::vector<int>*>& parts) {
    // parts must hold at least one partition, because front() is read even when all_of has nothing
    // to test. The assembly step keeps to this by never passing a row without grids.
    if (std::all_of(parts.begin(), parts.end(),
                    [&](const std::vector<int>* p) { return *p == *parts.front(); }))
        return *parts.front();
    std::vector<int> cuts;
    for (const std::vector<int>* p : parts) {
        const std::vector<int> c = cutsOf(*p);
        cuts.insert(cuts.end(), c.begin(), c.end());
    }
    // Sorting has to come first because std::unique drops only neighbouring repeats. Sizes {2, 3}
    // and {3, 2} have cuts 0 2 5 and 0 3 5, which merge to 0 2 3 5 and so to sizes {2, 1, 2}.
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    std::vector<int> sizes;
    for (size_t k = 1; k < cuts.size(); ++k) sizes.push_back(cuts[k] - cuts[k - 1]);
    return sizes;
}

// Where each piece of `target` lies in `own`, which it refines: the block of
// `own` and the offset inside it.
struct Piece {
    int block;
    int offset;
};
std::vector<Piece> locatePieces(const std::vector<int>& own, const std::vector<int>& target) {
    std::vector<Piece> pieces;
    // Equal partitions are matched by index because the walk below steps over zero-sized blocks.
    // With {2, 0, 3} on both sides it would assign the middle piece to block 2 instead of block 1.
    if (own == target) {
        for (size_t k = 0; k < own.size(); ++k) pieces.push_back({int(k), 0});
        return pieces;
    }
    const size_t n = own.size();
    size_t s = 0;
    int start = 0, t = 0;
    // s and start follow the block that contains position t, and s stops at the last block. For
    // own {2, 3} and target {2, 1, 2} the pieces are (0, 0), (1, 0) and (1, 1) as block and
    // offset.
    for (int len : target) {
        while (s + 1 < n && start + own[s] <= t) start += own[s++];
        // n == 0 is tested first because own[s] does not exist then. A piece that crosses a cut is
        // refused: own {2, 3} with target {3, 2} fails at once, since 0 + 3 > 0 + 2.
        if (n == 0 || t < start || t + len > start + own[s])
            throw DimConsistentException(kBlockMatrixSource, __LINE__,
                                         "block partition is not a refinement of the grid's own");
        pieces.push_back({int(s), t - start});
        t += len;
    }
    return pieces;
}

// The rows x cols window at (r0, c0) of a block, owning its matrix.
MatrixBlock sliceBlock(const MatrixBlock& b, int r0, int nr, int c0, int nc) {
    if (b.scale == 0.0) return MatrixBlock::zero(nr, nc);
    auto m = std::make_shared<Matrix>();
    if (b.transposed)
        b.matrix->sliceTo(c0, nc, r0, nr, *m);
    else
        b.matrix->sliceTo(r0, nr, c0, nc, *m);
    // For a transposed block the window was cut from M with rows and columns exchanged, so its
    // slice is nc x nr. Keeping the flag turns it back into nr x nc.
    return {m, b.scale, b.transposed};
}

MatrixBlock ownedCopy(const MatrixBlock& b) { return b.matrix ? b.clone() : b; }

// Copies `g` into `out` from block (row0, col0) on, cut to the given block
// heights and widths (a refinement of its own). Uncut blocks are cloned
// whole, cut ones sliced, so `out` shares no matrix with `g`.
void place(const BlockMatrix& g, const std::vector<int>& heights, const std::vector<int>& widths,
           BlockMatrix& out, int row0, int col0) {
    const std::vector<int> ownH = g.blockRowHeights(), ownW = g.blockColWidths();
    const bool cut = ownH != heights || ownW != widths;
    // Offsets come from the first block column and first block row but are applied to every block,
    // so all blocks must share those sizes before any is cut. Without a cut, blocks are copied
    // whole and this check is not made.
    if (cut)
        for (int i = 0; i < g.blockRows; ++i)
            for (int j = 0; j < g.blockCols; ++j)
                if (g.block(i, j).rows() != ownH[size_t(i)] ||
                    g.block(i, j).cols() != ownW[size_t(j)])
                    throw DimConsistentException(
                        kBlockMatrixSource, __LINE__,
                        "blocks of a grid do not line up, so it cannot be split");
    const std::vector<Piece> rp = locatePieces(ownH, heights), cp = locatePieces(ownW, widths);
    for (size_t a = 0; a < rp.size(); ++a)
        for (size_t b = 0; b < cp.size(); ++b) {
            const MatrixBlock& src = g.block(rp[a].block, cp[b].block);
            // With own heights {2, 3} cut to {2, 1, 2}, only the first piece covers its block
            // fully in height. The other two start at offsets 0 and 1 of the second block and are
            // sliced.
            const bool whole = rp[a].offset == 0 && cp[b].offset == 0 &&
                               heights[a] == ownH[size_t(rp[a].block)] &&
                               widths[b] == ownW[size_t(cp[b].block)];
            out.block(row0 + int(a), col0 + int(b)) =
                whole ? ownedCopy(src)
                      : sliceBlock(src, rp[a].offset, heights[a], cp[b].offset, widths[b]);
        }
}

// The non-empty grids of `rows` laid out as one grid: each row's grids side
// by side, the rows top to bottom. Where partitions differ (block heights
// along a row, block widths down the layout) both are cut to their common
// refinement; grids whose sizes cannot meet are refused.
BlockMatrix assemble(const std::vector<std::vector<const BlockMatrix*>>& rows) {
    // At least one row is needed, and each row must hold at least one grid, because row.front()
    // and rowWidths[0] are read unchecked. The callers drop empty grids and empty rows beforehand.
    std::vector<std::vector<int>> heights, rowWidths;
    std::vector<std::vector<std::vector<int>>> ownWidths;
    for (const auto& row : rows) {
        std::vector<std::vector<int>> ownH;
        std::vector<const std::vector<int>*> hp;
        ownWidths.emplace_back();
        std::vector<int> w;
        for (const BlockMatrix* g : row) {
            if (g->rows() != row.front()->rows())
                throw DimConsistentException(kBlockMatrixSource, __LINE__,
                                             "grids side by side have different row counts");
            ownH.push_back(g->blockRowHeights());
            ownWidths.back().push_back(g->blockColWidths());
            w.insert(w.end(), ownWidths.back().back().begin(), ownWidths.back().back().end());
        }
        // The pointers are taken only once ownH is complete, because a later push_back could move
        // its elements and leave them dangling. The pointers into rowWidths wait for the same
        // reason.
        for (const auto& h : ownH) hp.push_back(&h);
        heights.push_back(commonRefinement(hp));
        rowWidths.push_back(std::move(w));
    }
    std::vector<const std::vector<int>*> wp;
    for (const auto& w : rowWidths) {
        // The totals must match before refining, since merging the cuts of partitions with
        // different totals would yield pieces lying outside the narrower row.
        if (std::accumulate(w.begin(), w.end(), 0) !=
            std::accumulate(rowWidths[0].begin(), rowWidths[0].end(), 0))
            throw DimConsistentException(kBlockMatrixSource, __LINE__,
                                         "stacked grids have different column counts");
        wp.push_back(&w);
    }
    const std::vector<int> widths = commonRefinement(wp);
    const bool widthsAgree = std::all_of(rowWidths.begin(), rowWidths.end(),
                                         [&](const std::vector<int>& w) { return w == widths; });

    int blockRows = 0;
    for (const auto& h : heights) blockRows += int(h.size());
    BlockMatrix out;
    out.blockRows = blockRows;
    out.blockCols = int(widths.size());
    // The new slots hold null handles until place() fills them row by row below.
    out.blocks.resize(size_t(blockRows) * widths.size());
    int row0 = 0;
    for (size_t r = 0; r < rows.size(); ++r) {
        size_t piece = 0;
        int offset = 0;
        for (size_t k = 0; k < rows[r].size(); ++k) {
            // The pieces of the common widths over this grid's columns; when
            // the widths agree they are its own, zero widths included.
            std::vector<int> w;
            const size_t first = piece;
            if (widthsAgree) {
                w = ownWidths[r][k];
                piece += w.size();
            } else {
                // Grids of 3 and 2 columns above one with widths {2, 3} give common widths {2, 1,
                // 2}. The first grid takes {2, 1} from block column 0 and the second takes {2}
                // from block column 2. A grid's edge is itself a cut, so offset lands exactly on
                // end.
                const int end = offset + rows[r][k]->cols();
                for (; piece < widths.size() && offset < end; offset += widths[piece++])
                    w.push_back(widths[piece]);
            }
            place(*rows[r][k], heights[r], w, out, row0, int(first));
        }
        row0 += int(heights[r].size());
    }
    return out;
}

// A 0 x 5 grid counts as empty too, so it is dropped before its 5 columns are compared with
// anything.
bool isEmpty(const BlockMatrix& g) { return g.rows() == 0 || g.cols() == 0; }

}  // namespace

BlockMatrix BlockMatrix::hconcat(const BlockMatrix& a, const BlockMatrix& b) {
    // Equal heights need no cutting, so below the blocks are laid side by side one for one, and a
    // grid of zero width keeps its block columns. When heights differ, empty grids are dropped
    // instead.
    if (a.blockRowHeights() != b.blockRowHeights()) {
        std::vector<std::vector<const BlockMatrix*>> rows(1);
        for (const BlockMatrix* g : {&a, &b})
            if (!isEmpty(*g)) rows[0].push_back(g);
        return rows[0].empty() ? BlockMatrix() : assemble(rows);
    }
    BlockMatrix g(a.blockRows, a.blockCols + b.blockCols);
    for (int i = 0; i < a.blockRows; ++i) {
        for (int j = 0; j < a.blockCols; ++j) g.block(i, j) = a.block(i, j);
        for (int j = 0; j < b.blockCols; ++j) g.block(i, a.blockCols + j) = b.block(i, j);
    }
    // The loops above copied only handles. Without this step the result would share its matrices
    // with a and b.
    detachMatrices(g);
    return g;
}

void BlockMatrix::vstackNonEmpty(std::vector<BlockMatrix>& list) {
    // Erasing comes first because the rows built below point into the list. If stacking throws,
    // this grid is unchanged, but the list has already lost its empty grids.
    list.erase(std::remove_if(list.begin(), list.end(), isEmpty), list.end());
    if (list.empty()) {
        clear();
        return;
    }
    std::vector<std::vector<const BlockMatrix*>> rows;
    for (const BlockMatrix& g : list) rows.push_back({&g});
    *this = assemble(rows);
}

void BlockMatrix::hstackNonEmpty(std::vector<BlockMatrix>& list) {
    list.erase(std::remove_if(list.begin(), list.end(), isEmpty), list.end());
    if (list.empty()) {
        clear();
        return;
    }
    // In a single row only block heights have to be refined; the widths are simply strung
    // together.
    std::vector<std::vector<const BlockMatrix*>> rows(1);
    for (const BlockMatrix& g : list) rows[0].push_back(&g);
    *this = assemble(rows);
}

void BlockMatrix::vstack(const BlockMatrix& a, const BlockMatrix& b) {
    // The list holds copies, so a or b may be this very grid.
    std::vector<BlockMatrix> list{a, b};
    vstackNonEmpty(list);
}

void BlockMatrix::fromNested(const std::vector<std::vector<BlockMatrix>>& nested) {
    std::vector<std::vector<const BlockMatrix*>> rows;
    for (const auto& row : nested) {
        std::vector<const BlockMatrix*> parts;
        for (const BlockMatrix& g : row)
            if (!isEmpty(g)) parts.push_back(&g);
        // A row without any non-empty grid disappears, and the remaining rows may hold different
        // numbers of grids as long as their total widths agree.
        if (!parts.empty()) rows.push_back(std::move(parts));
    }
    if (rows.empty())
        clear();
    else
        *this = assemble(rows);
}

void BlockMatrix::fromQuadrants(const BlockMatrix& a, const BlockMatrix& b, const BlockMatrix& c,
                                const BlockMatrix& d) {
    // An empty quadrant reserves no space. If b is empty, a alone must be as wide as c and d
    // together, so a 2 x 2 grid above a 1 x 2 and a 1 x 3 throws for 2 against 5 columns. Pass a
    // zero grid of the right size to keep a gap.
    fromNested({{a, b}, {c, d}});
}
void BlockMatrix::fromRows3x2(const BlockMatrix& g1, const BlockMatrix& g2, const BlockMatrix& g3,
                              const BlockMatrix& g4, const BlockMatrix& g5, const BlockMatrix& g6) {
    fromNested({{g1, g2}, {g3, g4}, {g5, g6}});
}
void BlockMatrix::fromRows4x2(const BlockMatrix& g1, const BlockMatrix& g2, const BlockMatrix& g3,
                              const BlockMatrix& g4, const BlockMatrix& g5, const BlockMatrix& g6,
                              const BlockMatrix& g7, const BlockMatrix& g8) {
    fromNested({{g1, g2}, {g3, g4}, {g5, g6}, {g7, g8}});
}

int BlockMatrix::rows() const {
    int n = 0;
    // The blockCols test keeps a grid with block rows but no blocks from reading block(i, 0).
    for (int i = 0; i < blockRows && blockCols > 0; ++i) n += block(i, 0).rows();
    return n;
}
int BlockMatrix::cols() const {
    int n = 0;
    for (int j = 0; j < blockCols && blockRows > 0; ++j) n += block(0, j).cols();
    return n;
}
std::vector<int> BlockMatrix::blockRowHeights() const {
    std::vector<int> h;
    for (int i = 0; i < blockRows && blockCols > 0; ++i) h.push_back(block(i, 0).rows());
    return h;
}
std::vector<int> BlockMatrix::blockColWidths() const {
    std::vector<int> w;
    for (int j = 0; j < blockCols && blockRows > 0; ++j) w.push_back(block(0, j).cols());
    return w;
}
std::int64_t BlockMatrix::storedCount() const {
    std::int64_t n = 0;
    for (const MatrixBlock& b : blocks) n += b.storedCount();
    return n;
}
// True when more than a tenth of the entries are stored: a 100 x 100 grid needs 1001, as 1000
// gives 10000 > 10000. The 64-bit casts keep rows times columns from overflowing int.
bool BlockMatrix::preferDense() const { return 10 * storedCount() > std::int64_t(rows()) * std::int64_t(cols()); }
bool BlockMatrix::prefersColumnMajor() const {
    // The answer is false only for a lone dense block that is neither transposed nor scaled by 0.
    if (blockRows == 1 && blockCols == 1) {
        const MatrixBlock& b = blocks.front();
        if (!b.transposed && b.isDense()) return false;
    }
    return true;
}

void BlockMatrix::locateRow(int k, int& b, int& local) const {
    local = k;
    // With heights {2, 3}, row 3 fails 3 < 2, becomes 1 and stops in block 1. Blocks of height 0
    // are passed over. k must be below rows(), otherwise the loop ends with b equal to blockRows,
    // which is no block.
    for (b = 0; b < blockRows; ++b) {
        const int h = block(b, 0).rows();
        if (local < h) return;
        local -= h;
    }
}
void BlockMatrix::locateCol(int k, int& b, int& local) const {
    local = k;
    for (b = 0; b < blockCols; ++b) {
        const int w = block(0, b).cols();
        if (local < w) return;
        local -= w;
    }
}

double BlockMatrix::at(int i, int j) const {
    int bi, li, bj, lj;
    locateRow(i, bi, li);
    locateCol(j, bj, lj);
    return block(bi, bj).at(li, lj);
}

std::vector<double> BlockMatrix::diagonal() const {
    std::vector<double> d;
    const int n = std::min(rows(), cols());
    // Every entry is located afresh because the diagonal need not run through the blocks (b, b).
    // With heights {2, 3} and widths {3, 2}, entry (2, 2) lies in block (1, 0).
    for (int i = 0; i < n; ++i) d.push_back(at(i, i));
    return d;
}

int BlockMatrix::colNonzeros(int j) const {
    int bj, lj;
    locateCol(j, bj, lj);
    int n = 0;
    for (int b = 0; b < blockRows; ++b) n += block(b, bj).colNonzeros(lj);
    return n;
}
int BlockMatrix::rowNonzeros(int i) const {
    int bi, li;
    locateRow(i, bi, li);
    int n = 0;
    for (int b = 0; b < blockCols; ++b) n += block(bi, b).rowNonzeros(li);
    return n;
}
bool BlockMatrix::colHasOtherNonzero(int j, int exceptRow) const {
    int c, jl;
    locateCol(j, c, jl);
    int s = 0;
    for (int b = 0; b < blockRows; ++b) {
        // Subtracting s turns the ignored row into the block's own numbering. With heights {2, 3}
        // and exceptRow 3, block 1 ignores its row 1, while block 0 gets 3, which is none of its
        // rows, so nothing in it is exempt.
        if (block(b, c).colHasOtherNonzero(jl, exceptRow - s)) return true;
        s += block(b, c).rows();
    }
    return false;
}
bool BlockMatrix::rowHasOtherNonzero(int i, int exceptCol) const {
    int r, il;
    locateRow(i, r, il);
    int s = 0;
    for (int b = 0; b < blockCols; ++b) {
        if (block(r, b).rowHasOtherNonzero(il, exceptCol - s)) return true;
        s += block(r, b).cols();
    }
    return false;
}
bool BlockMatrix::hasNoOffDiagonal() const {
    const int n = std::min(rows(), cols());
    const bool byRows = preferDense();
    for (int i = 0; i < n; ++i)
        if (byRows ? rowHasOtherNonzero(i, i) : colHasOtherNonzero(i, i)) return false;
    return true;
}
bool BlockMatrix::isNonsingularDiagonal() const {
    if (!hasNoOffDiagonal()) return false;
    const int n = std::min(rows(), cols());
    for (int i = 0; i < n; ++i)
        if (at(i, i) == 0.0) return false;
    return true;
}
// The cols() > 0 test is needed because a grid without columns would pass the diagonal checks with
// nothing to look at. A square diagonal grid is both tall and wide.
bool BlockMatrix::isTallDiagonal() const { return cols() > 0 && rows() >= cols() && isNonsingularDiagonal(); }
bool BlockMatrix::isWideDiagonal() const { return rows() > 0 && cols() >= rows() && isNonsingularDiagonal(); }

bool BlockMatrix::colsAtMostOneNonzero() const {
    if (rows() == 0 || cols() == 0) return true;
    if (blockRows == 1 && blockCols == 1) return blocks.front().colsAtMostOneNonzero();
    // Testing the blocks one by one would not do: two stacked blocks can each have a single
    // nonzero in the same column, so counts are summed over the block column.
    for (int j = 0; j < cols(); ++j)
        if (colNonzeros(j) > 1) return false;
    return true;
}
bool BlockMatrix::rowsAtMostOneNonzero() const {
    if (rows() == 0 || cols() == 0) return true;
    if (blockRows == 1 && blockCols == 1) return blocks.front().rowsAtMostOneNonzero();
    for (int i = 0; i < rows(); ++i)
        if (rowNonzeros(i) > 1) return false;
    return true;
}
bool BlockMatrix::isZero() const {
    if (rows() == 0 || cols() == 0) return true;
    return std::all_of(blocks.begin(), blocks.end(), [](const MatrixBlock& b) { return b.isZero(); });
}

bool BlockMatrix::isValid() const {
    // This loop must run first, because the size sums below dereference every matrix and a null
    // handle has to be rejected before that.
    for (const MatrixBlock& b : blocks)
        if (!b.isValid()) return false;
    const int R = rows(), C = cols();
    if (blockCols > 1)
        for (int j = 1; j < blockCols; ++j) {
            int h = 0;
            for (int i = 0; i < blockRows; ++i) h += block(i, j).rows();
            if (h != R) return false;
        }
    if (blockRows > 1)
        for (int i = 1; i < blockRows; ++i) {
            int w = 0;
            for (int j = 0; j < blockCols; ++j) w += block(i, j).cols();
            if (w != C) return false;
        }
    // Equal totals are not enough: block columns with heights {2, 3} and {3, 2} both sum to 5 yet
    // do not line up, so each block is compared with the first of its row.
    if (blockCols > 1)
        for (int i = 0; i < blockRows; ++i)
            for (int j = 1; j < blockCols; ++j)
                if (block(i, j).rows() != block(i, 0).rows()) return false;
    if (blockRows > 1)
        for (int j = 0; j < blockCols; ++j)
            for (int i = 1; i < blockRows; ++i)
                if (block(i, j).cols() != block(0, j).cols()) return false;
    return true;
}

void BlockMatrix::scaleRows(const double* d) {
    if (blockRows <= 0 || blockCols <= 0) return;
    int off = 0;
    for (int i = 0; i < blockRows; ++i) {
        // d needs rows() entries, and each block row reads its part starting at off. Blocks of one
        // grid should not share a matrix, as it would be scaled once for each of them.
        for (int j = 0; j < blockCols; ++j) block(i, j).scaleRows(d + off);
        off += block(i, 0).rows();
    }
}
void BlockMatrix::scaleColumns(const double* d) {
    if (blockRows <= 0 || blockCols <= 0) return;
    int off = 0;
    for (int j = 0; j < blockCols; ++j) {
        for (int i = 0; i < blockRows; ++i) block(i, j).scaleCols(d + off);
        off += block(0, j).cols();
    }
}

void BlockMatrix::writeDense(double* buf, bool colMajor) const {
    const int R = rows(), C = cols();
    // Clearing the whole array first allows destZeroed to be passed as true, so zero blocks cost
    // nothing more.
    std::fill(buf, buf + size_t(R) * size_t(C), 0.0);
    const int ld = colMajor ? R : C;
    int ro = 0;
    for (int i = 0; i < blockRows; ++i) {
        int co = 0;
        for (int j = 0; j < blockCols; ++j) {
            // Position of the block's top left entry. For ro = 2 and co = 3 it is 3 * 5 + 2 = 17
            // column-major with 5 rows, and 2 * 4 + 3 = 11 row-major with 4 columns.
            const size_t first = colMajor ? size_t(co) * size_t(ld) + size_t(ro) : size_t(ro) * size_t(ld) + size_t(co);
            block(i, j).writeDense(buf + first, ld, colMajor, true);
            co += block(0, j).cols();
        }
        ro += block(i, 0).rows();
    }
}

bool BlockMatrix::operator==(const BlockMatrix& o) const {
    // Blocks compare by matrix handle, so a plain copy of a grid equals it, but a clone of a grid
    // with blocks does not.
    return blockRows == o.blockRows && blockCols == o.blockCols && blocks == o.blocks;
}

bool BlockMatrix::sameBlockRowHeights(const std::vector<BlockMatrix>& list) {
    // Lists of no or one grid pass. The partitions themselves must match, so {2, 3} and {5} differ
    // although stacking could refine them.
    for (size_t k = 1; k < list.size(); ++k)
        if (list[k].blockRowHeights() != list[0].blockRowHeights()) return false;
    return true;
}
bool BlockMatrix::sameBlockColWidths(const std::vector<BlockMatrix>& list) {
    for (size_t k = 1; k < list.size(); ++k)
        if (list[k].blockColWidths() != list[0].blockColWidths()) return false;
    return true;
}
bool BlockMatrix::isNestedConsistent(const std::vector<std::vector<BlockMatrix>>& nested) {
    if (nested.empty()) return true;
    if (nested.size() == 1) return sameBlockRowHeights(nested[0]);
    // Stricter than fromNested, which accepts rows with differing numbers of grids and cuts
    // unequal partitions.
    for (const auto& row : nested)
        if (row.size() != nested[0].size() || !sameBlockRowHeights(row)) return false;
    for (size_t k = 0; k < nested[0].size(); ++k) {
        std::vector<BlockMatrix> column;
        for (const auto& row : nested) column.push_back(row[k]);
        if (!sameBlockColWidths(column)) return false;
    }
    return true;
}

std::ostream& operator<<(std::ostream& os, const BlockMatrix& m) {
    os << "[";
    const int R = m.rows(), C = m.cols();
    for (int i = 0; i < R; ++i) {
        if (i > 0) os << " ";
        // setw affects only the next output, so it is repeated for each entry.
        for (int j = 0; j < C; ++j) os << " " << std::setw(7) << m.at(i, j);
        os << "\n";
    }
    return os << "]";
}

}  // namespace zq
