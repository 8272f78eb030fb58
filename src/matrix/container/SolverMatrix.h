// The matrix value of the graph-form side of the solver: one concrete class
// with storage for five representations and a kind tag saying which is live
// (zero, compressed columns, row-major dense, diagonal, scaled identity). Not
// a brask::Matrix; shared through std::shared_ptr and copied only by copyTo.
#pragma once

#include <initializer_list>
#include <iosfwd>
#include <string>
#include <vector>

namespace zq {

class Matrix {
public:
    enum Kind : int { Zero = 0, Csc = 1, Dense = 2, Diagonal = 3, ScaledIdentity = 4 };

    struct CscPart {
        int rows = 0;
        int cols = 0;
        std::vector<int> colPtr;  // cols + 1 entries when live
        std::vector<int> rowIdx;
        std::vector<double> values;
    };
    struct DensePart {
        int rows = 0;
        int cols = 0;
        std::vector<double> data;  // row-major: (i, j) at i*cols + j
    };

    CscPart csc;
    DensePart dense;
    std::vector<double> diag;  // Diagonal: n entries
    int numRows = 0;
    int numCols = 0;
    Kind kind = Zero;
    double scalar = 0.0;  // ScaledIdentity factor

    // 0 x 0 Zero.
    Matrix() = default;
    // Zero keeps the sizes; ScaledIdentity and Diagonal are cols x cols
    // (identity, zero diagonal); Dense is zero-filled; Csc an empty
    // compressed-column matrix.
    Matrix(Kind kind, int rows, int cols);
    // From triplets, sizes raised to cover every index: compressed columns
    // when 5*nnz < rows*cols (64-bit), dense otherwise. Repeated positions are
    // summed (in ascending order of their values), as the brask builders do.
    Matrix(int rows, int cols, const std::vector<int>& rowIdx, const std::vector<int>& colIdx,
           const std::vector<double>& values);
    Matrix(const std::vector<int>& rowIdx, const std::vector<int>& colIdx, const std::vector<double>& values);
    // A dense matrix of the given rows (each as long as the first).
    Matrix(std::initializer_list<std::initializer_list<double>> rowList);

    Matrix(const Matrix&) = delete;
    Matrix& operator=(const Matrix&) = delete;
    Matrix(Matrix&&) noexcept = default;
    Matrix& operator=(Matrix&&) noexcept = default;

    void copyTo(Matrix& out) const;
    // The rows x cols window at (row0, col0) as a matrix of its own. Kinds are
    // kept where the window allows: a diagonal or scaled identity cut square
    // along its diagonal stays one, other cuts of them become compressed
    // columns (zero when they miss the diagonal). The window must lie inside.
    void sliceTo(int row0, int rows, int col0, int cols, Matrix& out) const;
    // Frees the storage: a 0 x 0 Zero matrix.
    void release();

    int rows() const { return numRows; }
    int cols() const { return numCols; }
    int storedCount() const;
    bool isZero() const;
    bool isValid() const;
    double at(int row, int col) const;
    int colNonzeros(int col) const;
    int rowNonzeros(int row) const;
    bool colHasOtherNonzero(int col, int exceptRow) const;
    bool rowHasOtherNonzero(int row, int exceptCol) const;
    bool colsAtMostOneNonzero() const;
    bool rowsAtMostOneNonzero() const;
    bool operator==(const Matrix& o) const;

    void scaleRows(const double* d);
    void scaleCols(const double* d);
    // x == 0 leaves a Zero matrix of the same size.
    void scale(double x);
    void setDense(int row, int col, double v) { dense.data[size_t(row) * size_t(dense.cols) + size_t(col)] = v; }

    // alpha*A into the rows x cols window of buf (leading dimension ld),
    // (i, j) at i*ld + j (row-major) or j*ld + i (column-major). With
    // destZeroed the window is known to hold zeros already.
    void writeDense(double* buf, int ld, bool colMajor, bool destZeroed, double alpha) const;
    void writeDense(float* buf, int ld, bool colMajor, bool destZeroed, float alpha) const;
    // The nonzeros as (rowOff + i, colOff + j, value); returns their count.
    int exportTriplets(int rowOff, int colOff, int* rowsOut, int* colsOut, double* valsOut) const;
    int exportTriplets(int rowOff, int colOff, int* rowsOut, int* colsOut, float* valsOut) const;

private:
    template <typename T>
    void writeDenseImpl(T* buf, int ld, bool colMajor, bool destZeroed, T alpha) const;
    template <typename T>
    int exportImpl(int rowOff, int colOff, int* rowsOut, int* colsOut, T* valsOut) const;
    void buildFromTriplets(int rows, int cols, const std::vector<int>& r, const std::vector<int>& c,
                           const std::vector<double>& v);
};

// "[", rows with a leading blank after the first, each entry " " + width 7,
// "\n" after each row, "]"; a matrix without rows prints "[]".
std::ostream& operator<<(std::ostream& os, const Matrix& m);

// Zero-fills the rows x cols window of a dense buffer.
template <typename T>
void zeroWindow(T* buf, int ld, bool colMajor, int rows, int cols);

// a*name + b x + c*0.5*x^2, each part only when its coefficient is nonzero.
std::ostream& printScalarTerms(std::ostream& os, const std::string& name, double a, double b, double c);

}  // namespace zq
