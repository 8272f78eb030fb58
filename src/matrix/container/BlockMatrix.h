// Grids of blocks over solver matrices: transposition flips flags, scaling
// multiplies factors. Every grid derived from others (scaled, transposed,
// stacked) holds its own copies of their matrices, so the in-place row and
// column scalings of one grid never reach another derived from it or one it
// was derived from. A grid built directly from a matrix handle shares that
// matrix with the caller, and its in-place scalings change it.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

#include "matrix/container/SolverMatrix.h"

namespace zq {

// s * M, or s * M^T when transposed. A scale of 0 is a zero block of M's size
// whatever M holds.
struct MatrixBlock {
    std::shared_ptr<Matrix> matrix;
    double scale = 1.0;
    bool transposed = false;

    static MatrixBlock makeEmpty();
    static MatrixBlock zero(int rows, int cols);
    static MatrixBlock identity(int n);

    MatrixBlock clone() const;
    int rows() const { return transposed ? matrix->cols() : matrix->rows(); }
    int cols() const { return transposed ? matrix->rows() : matrix->cols(); }
    bool isZero() const { return scale == 0.0 || matrix->isZero(); }
    bool isDense() const { return scale != 0.0 && matrix->kind == Matrix::Dense; }
    int storedCount() const { return scale == 0.0 ? 0 : matrix->storedCount(); }
    bool isValid() const { return matrix && matrix->isValid(); }
    double at(int i, int j) const;
    int colNonzeros(int j) const;
    int rowNonzeros(int i) const;
    bool colHasOtherNonzero(int j, int exceptRow) const;
    bool rowHasOtherNonzero(int i, int exceptCol) const;
    bool colsAtMostOneNonzero() const;
    bool rowsAtMostOneNonzero() const;
    void scaleRows(const double* d);
    void scaleCols(const double* d);
    void writeDense(double* buf, int ld, bool colMajor, bool destZeroed) const;
    void writeDense(float* buf, int ld, bool colMajor, bool destZeroed) const;
    int exportTriplets(int rowOff, int colOff, int* rowsOut, int* colsOut, double* valsOut) const;
    int exportTriplets(int rowOff, int colOff, int* rowsOut, int* colsOut, float* valsOut) const;
    // Same matrix object, scale and flag.
    bool operator==(const MatrixBlock& o) const;
};

class BlockMatrix {
public:
    std::vector<MatrixBlock> blocks;  // row-major, blockRows x blockCols
    int blockRows = 0;
    int blockCols = 0;

    BlockMatrix() = default;
    BlockMatrix(int blockRows, int blockCols);
    explicit BlockMatrix(std::shared_ptr<Matrix> m);
    explicit BlockMatrix(const MatrixBlock& b);
    explicit BlockMatrix(const std::vector<std::vector<BlockMatrix>>& nested);

    static BlockMatrix zeros(int rows, int cols);
    static BlockMatrix identity(int n);

    MatrixBlock& block(int i, int j) { return blocks[size_t(i) * size_t(blockCols) + size_t(j)]; }
    const MatrixBlock& block(int i, int j) const { return blocks[size_t(i) * size_t(blockCols) + size_t(j)]; }
    void setBlock(int i, int j, const MatrixBlock& b) { block(i, j) = b; }
    void setBlock(int i, int j, std::shared_ptr<Matrix> m) { block(i, j) = MatrixBlock{std::move(m), 1.0, false}; }
    void assignRow(const std::vector<MatrixBlock>& row);
    void assignSix(const MatrixBlock& b1, const MatrixBlock& b2, const MatrixBlock& b3, const MatrixBlock& b4,
                   const MatrixBlock& b5, const MatrixBlock& b6);
    void resetToZero(int rows, int cols);
    void clear();
    BlockMatrix clone() const;
    BlockMatrix scaled(double x) const;
    BlockMatrix transposed() const;
    // Stacking of grids whose block partitions differ (block heights side by
    // side, block widths one above the other) cuts the blocks to the common
    // refinement of the partitions; where they agree blocks are copied whole.
    // Grids whose row (column) counts cannot meet throw
    // DimConsistentException, as does a grid to be cut whose own blocks do
    // not line up.
    static BlockMatrix hconcat(const BlockMatrix& a, const BlockMatrix& b);
    // This grid := the non-empty grids of the list (which loses the empty
    // ones) stacked vertically / side by side.
    void vstackNonEmpty(std::vector<BlockMatrix>& list);
    void hstackNonEmpty(std::vector<BlockMatrix>& list);
    void vstack(const BlockMatrix& a, const BlockMatrix& b);
    // The non-empty grids of each row side by side, the rows top to bottom.
    void fromNested(const std::vector<std::vector<BlockMatrix>>& nested);
    void fromQuadrants(const BlockMatrix& a, const BlockMatrix& b, const BlockMatrix& c, const BlockMatrix& d);
    void fromRows3x2(const BlockMatrix& g1, const BlockMatrix& g2, const BlockMatrix& g3, const BlockMatrix& g4,
                     const BlockMatrix& g5, const BlockMatrix& g6);
    void fromRows4x2(const BlockMatrix& g1, const BlockMatrix& g2, const BlockMatrix& g3, const BlockMatrix& g4,
                     const BlockMatrix& g5, const BlockMatrix& g6, const BlockMatrix& g7, const BlockMatrix& g8);

    int rows() const;
    int cols() const;
    std::vector<int> blockRowHeights() const;
    std::vector<int> blockColWidths() const;
    std::int64_t storedCount() const;
    bool preferDense() const;
    bool prefersColumnMajor() const;
    double at(int i, int j) const;
    std::vector<double> diagonal() const;
    int colNonzeros(int j) const;
    int rowNonzeros(int i) const;
    bool colHasOtherNonzero(int j, int exceptRow) const;
    bool rowHasOtherNonzero(int i, int exceptCol) const;
    bool hasNoOffDiagonal() const;
    bool isNonsingularDiagonal() const;
    bool isTallDiagonal() const;
    bool isWideDiagonal() const;
    bool colsAtMostOneNonzero() const;
    bool rowsAtMostOneNonzero() const;
    bool isZero() const;
    bool isValid() const;
    void scaleRows(const double* d);
    void scaleColumns(const double* d);
    // The whole grid into a zeroed rows() x cols() array (ld = cols() row-major,
    // rows() column-major).
    void writeDense(double* buf, bool colMajor) const;
    bool operator==(const BlockMatrix& o) const;

    static bool isNestedConsistent(const std::vector<std::vector<BlockMatrix>>& nested);
    static bool sameBlockRowHeights(const std::vector<BlockMatrix>& list);
    static bool sameBlockColWidths(const std::vector<BlockMatrix>& list);

private:
    // Block row (column) holding global row (column) k and the local index.
    void locateRow(int k, int& block, int& local) const;
    void locateCol(int k, int& block, int& local) const;
};

std::ostream& operator<<(std::ostream& os, const BlockMatrix& m);

}  // namespace zq
