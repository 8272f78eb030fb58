#include "matrix/container/BlockMatrix.h"

#include <algorithm>
#include <iomanip>
#include <ostream>

namespace zq {

// ---- MatrixBlock -------------------------------------------------------------

MatrixBlock MatrixBlock::makeEmpty() { return {std::make_shared<Matrix>(), 1.0, false}; }
MatrixBlock MatrixBlock::zero(int rows, int cols) {
    return {std::make_shared<Matrix>(Matrix::Zero, rows, cols), 0.0, false};
}
MatrixBlock MatrixBlock::identity(int n) {
    return {std::make_shared<Matrix>(Matrix::ScaledIdentity, n, n), 1.0, false};
}

MatrixBlock MatrixBlock::clone() const {
    if (scale == 0.0) return zero(rows(), cols());
    auto m = std::make_shared<Matrix>();
    matrix->copyTo(*m);
    return {m, scale, transposed};
}

double MatrixBlock::at(int i, int j) const {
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
    if (transposed) matrix->scaleCols(d);
    else matrix->scaleRows(d);
}
void MatrixBlock::scaleCols(const double* d) {
    if (scale == 0.0) return;
    if (transposed) matrix->scaleRows(d);
    else matrix->scaleCols(d);
}

void MatrixBlock::writeDense(double* buf, int ld, bool colMajor, bool destZeroed) const {
    if (isZero()) {
        if (!destZeroed) zeroWindow(buf, ld, colMajor, rows(), cols());
        return;
    }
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
    const int n = b.transposed ? b.matrix->exportTriplets(colOff, rowOff, colsOut, rowsOut, valsOut)
                               : b.matrix->exportTriplets(rowOff, colOff, rowsOut, colsOut, valsOut);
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
    return matrix == o.matrix && scale == o.scale && transposed == o.transposed;
}

// ---- BlockMatrix -------------------------------------------------------------

BlockMatrix::BlockMatrix(int r, int c)
    : blocks(static_cast<size_t>(static_cast<long long>(r) * c), MatrixBlock{}), blockRows(r), blockCols(c) {
    for (MatrixBlock& b : blocks) b = MatrixBlock::makeEmpty();
}
BlockMatrix::BlockMatrix(std::shared_ptr<Matrix> m) : blocks{MatrixBlock{std::move(m), 1.0, false}}, blockRows(1), blockCols(1) {}
BlockMatrix::BlockMatrix(const MatrixBlock& b) : blocks{b}, blockRows(1), blockCols(1) {}
BlockMatrix::BlockMatrix(const std::vector<std::vector<BlockMatrix>>& nested) { fromNested(nested); }

BlockMatrix BlockMatrix::zeros(int rows, int cols) { return BlockMatrix(MatrixBlock::zero(rows, cols)); }
BlockMatrix BlockMatrix::identity(int n) { return BlockMatrix(MatrixBlock::identity(n)); }

void BlockMatrix::assignRow(const std::vector<MatrixBlock>& row) {
    blocks = row;
    blockRows = 1;
    blockCols = int(row.size());
}

void BlockMatrix::assignSix(const MatrixBlock& b1, const MatrixBlock& b2, const MatrixBlock& b3,
                            const MatrixBlock& b4, const MatrixBlock& b5, const MatrixBlock& b6) {
    blocks = {b1, b2, b3, b4, b5, b6};
    blockRows = 3;
    blockCols = 2;
}

void BlockMatrix::resetToZero(int rows, int cols) {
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
            MatrixBlock b = block(i, j);
            b.transposed = !b.transposed;
            g.block(j, i) = b;
        }
    detachMatrices(g);
    return g;
}

BlockMatrix BlockMatrix::hconcat(const BlockMatrix& a, const BlockMatrix& b) {
    BlockMatrix g(a.blockRows, a.blockCols + b.blockCols);
    for (int i = 0; i < a.blockRows; ++i) {
        for (int j = 0; j < a.blockCols; ++j) g.block(i, j) = a.block(i, j);
        for (int j = 0; j < b.blockCols; ++j) g.block(i, a.blockCols + j) = b.block(i, j);
    }
    detachMatrices(g);
    return g;
}

namespace {

// The part both stackings share: empty grids take no part, and no grid or one
// grid needs no stacking. True when the result is already in `out`.
bool stackTrivially(std::vector<BlockMatrix>& list, BlockMatrix& out) {
    list.erase(std::remove_if(list.begin(), list.end(),
                              [](const BlockMatrix& g) { return g.rows() == 0 || g.cols() == 0; }),
               list.end());
    if (list.empty()) {
        out.clear();
        return true;
    }
    if (list.size() == 1) {
        out = list.front();
        detachMatrices(out);
        return true;
    }
    return false;
}

}  // namespace

void BlockMatrix::vstackNonEmpty(std::vector<BlockMatrix>& list) {
    if (stackTrivially(list, *this)) return;
    const int bc = list.front().blockCols;
    int br = 0;
    for (const BlockMatrix& g : list) br += g.blockRows;
    BlockMatrix out(br, bc);
    for (int c = 0; c < bc; ++c) {
        int s = 0;
        for (const BlockMatrix& g : list) {
            for (int r = 0; r < g.blockRows; ++r) out.setBlock(s + r, c, g.block(r, c));
            s += g.blockRows;
        }
    }
    detachMatrices(out);
    *this = std::move(out);
}

void BlockMatrix::hstackNonEmpty(std::vector<BlockMatrix>& list) {
    if (stackTrivially(list, *this)) return;
    const int br = list.front().blockRows;
    int bc = 0;
    for (const BlockMatrix& g : list) bc += g.blockCols;
    BlockMatrix out(br, bc);
    for (int r = 0; r < br; ++r) {
        int s = 0;
        for (const BlockMatrix& g : list) {
            for (int c = 0; c < g.blockCols; ++c) out.setBlock(r, s + c, g.block(r, c));
            s += g.blockCols;
        }
    }
    detachMatrices(out);
    *this = std::move(out);
}

void BlockMatrix::vstack(const BlockMatrix& a, const BlockMatrix& b) {
    std::vector<BlockMatrix> list{a, b};
    vstackNonEmpty(list);
}

void BlockMatrix::fromNested(const std::vector<std::vector<BlockMatrix>>& nested) {
    std::vector<BlockMatrix> rowGrids;
    for (const auto& row : nested) {
        std::vector<BlockMatrix> copy(row);
        BlockMatrix g;
        g.hstackNonEmpty(copy);
        rowGrids.push_back(std::move(g));
    }
    vstackNonEmpty(rowGrids);
}

void BlockMatrix::fromQuadrants(const BlockMatrix& a, const BlockMatrix& b, const BlockMatrix& c,
                                const BlockMatrix& d) {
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
bool BlockMatrix::preferDense() const { return 10 * storedCount() > std::int64_t(rows()) * std::int64_t(cols()); }
bool BlockMatrix::prefersColumnMajor() const {
    if (blockRows == 1 && blockCols == 1) {
        const MatrixBlock& b = blocks.front();
        if (!b.transposed && b.isDense()) return false;
    }
    return true;
}

void BlockMatrix::locateRow(int k, int& b, int& local) const {
    local = k;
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
bool BlockMatrix::isTallDiagonal() const { return cols() > 0 && rows() >= cols() && isNonsingularDiagonal(); }
bool BlockMatrix::isWideDiagonal() const { return rows() > 0 && cols() >= rows() && isNonsingularDiagonal(); }

bool BlockMatrix::colsAtMostOneNonzero() const {
    if (rows() == 0 || cols() == 0) return true;
    if (blockRows == 1 && blockCols == 1) return blocks.front().colsAtMostOneNonzero();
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
    std::fill(buf, buf + size_t(R) * size_t(C), 0.0);
    const int ld = colMajor ? R : C;
    int ro = 0;
    for (int i = 0; i < blockRows; ++i) {
        int co = 0;
        for (int j = 0; j < blockCols; ++j) {
            const size_t first = colMajor ? size_t(co) * size_t(ld) + size_t(ro) : size_t(ro) * size_t(ld) + size_t(co);
            block(i, j).writeDense(buf + first, ld, colMajor, true);
            co += block(0, j).cols();
        }
        ro += block(i, 0).rows();
    }
}

bool BlockMatrix::operator==(const BlockMatrix& o) const {
    return blockRows == o.blockRows && blockCols == o.blockCols && blocks == o.blocks;
}

bool BlockMatrix::sameBlockRowHeights(const std::vector<BlockMatrix>& list) {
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
        for (int j = 0; j < C; ++j) os << " " << std::setw(7) << m.at(i, j);
        os << "\n";
    }
    return os << "]";
}

}  // namespace zq
