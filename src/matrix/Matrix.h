// The polymorphic matrix family used by every numerical layer. A matrix is
// also a constant leaf value: it has an id, a shape and the value flags, and
// it answers entry access, printing and the zero test.
#pragma once

#include <memory>
#include <vector>

#include "expr/Value.h"
#include "kernel/TrianglePart.h"

namespace brask {

// The kind code of every concrete matrix class; both precisions of the dense
// and compressed-column families share one code.
enum class MatrixKind : int {
    ZeroMat = 0,
    ConsVec = 1,
    ScaleMatrix = 2,
    OneValueMatrix = 3,
    RowPermutationMatrix = 4,
    DiagMatrix = 5,
    DenseMat = 6,
    COO = 7,
    VecCSC = 8,
};

// The one entry of a row of a matrix that has at most one per row.
struct RowEntry {
    int column;
    double value;
};

// Matrices that can be walked row by row, one entry per row.
class RowPermutationAble {
public:
    virtual ~RowPermutationAble() = default;
    virtual RowEntry rowEntry(int row) const = 0;
};

// Three parallel vectors of (row, column, value) entries.
struct Triplets {
    std::vector<int> rows;
    std::vector<int> cols;
    std::vector<double> values;
};

// Compressed-column arrays of a whole matrix.
struct CSCArrays {
    std::vector<double> values;
    std::vector<int> rowIdx;
    std::vector<int> colPtr;
};

class DenseData;
class Matrix;
using MatrixPtr = std::shared_ptr<Matrix>;

class Matrix : public zq::Value {
public:
    const MatrixKind kind;  // fixed by the concrete class
    int triangle = FULL;  // part of a symmetric matrix that is stored

    // Shape through the checked setters: rows first ("MatrixShape.h", 84),
    // then cols (91). Numeric and writable, a fresh id.
    Matrix(MatrixKind kind, int rows, int cols);
    Matrix(const Matrix&) = default;  // member-wise copy keeps the id

    MatrixKind matrixKind() const { return kind; }

    // Value operations as matrices answer them.
    zq::ID key() const override;
    bool checkShape() const override { return true; }
    // Brief form (bit kDumpBrief): "Value@" id and shape; full form: every
    // entry row by row, precision 3, width 7.
    std::ostream& dump(std::ostream& os, zq::DumpContext ctx = 0) const override;

    // Same kind, shape and entries (some kinds keep the id, see each class).
    virtual MatrixPtr clone() const = 0;
    // (rows*cols) x 1: entry (i, j) at i + j*rows when columnMajor, else
    // i*cols + j.
    virtual MatrixPtr vectorize(bool columnMajor) const = 0;
    // Appends one (row, column, value) per stored entry; clears nothing.
    virtual void emitTriplets(std::vector<int>& rows, std::vector<int>& cols,
                              std::vector<double>& values) const = 0;
    // Replaces the vectors by the compressed columns of the selected part.
    virtual void toCSCArrays(std::vector<int>& colPtr, std::vector<int>& rowIdx,
                             std::vector<double>& values, int trianglePart) const = 0;
    // Grow (never shrink) the row or column count.
    virtual void expandRows(int n) = 0;
    virtual void expandCols(int n) = 0;
    virtual void scale(double a) = 0;
    virtual bool isTriviallyInvertible() const = 0;
    virtual int nonZeroCount() const = 0;
    virtual bool hasAtMostOneNonzeroPerRow() const = 0;
    virtual int rowNonZeroCount(int i) const = 0;
    virtual int colNonZeroCount(int j) const = 0;
    // Whether no row is all zeros (by rowNonZeroCount unless a storage
    // answers it in one pass).
    virtual bool hasNonZeroInEveryRow() const;
    // Y := beta*Y + alpha*A over A's rows and columns; Y at least as large.
    virtual void addTo(DenseData& y, double alpha, double beta) const = 0;
    // buf (rows entries) := b*buf + a*A(:, k); rowAxpy over cols entries.
    virtual void colAxpy(int k, double* buf, double a, double b) const = 0;
    virtual void rowAxpy(int k, double* buf, double a, double b) const = 0;
    // y := alpha*op(A)*x + beta*y. keepY (only with beta == 0 over a zeroed
    // output) asks the sparse kinds to add onto y without scaling it.
    virtual void gemv(const double* x, double* y, bool keepY, double alpha, double beta) const = 0;
    virtual void gemvT(const double* x, double* y, bool keepY, double alpha, double beta) const = 0;
    virtual void sgemv(const float* x, float* y, bool keepY, float alpha, float beta) const = 0;
    virtual void sgemvT(const float* x, float* y, bool keepY, float alpha, float beta) const = 0;
    // A^T*A (cols x cols) and A*A^T (rows x rows).
    virtual MatrixPtr gramAtA(int trianglePart) const = 0;
    virtual MatrixPtr gramAAt(int trianglePart) const = 0;
    // A := diag(a*v)*A and A := A*diag(a*v). Only the dense and sparse kinds
    // scale themselves; the others refuse (scaleRowsInPlace handles them).
    virtual void scaleRows(const double* v, double a);
    virtual void scaleCols(const double* v, double a);

    // Kinds that row (column) scaling leaves of the same kind: zero, diagonal,
    // dense, coordinate and compressed column.
    bool preservesKindUnderRowScaling() const;
    bool preservesKindUnderColScaling() const;
};

// Whether `m` is of the given kind.
inline bool isKind(const Matrix& m, MatrixKind k) { return m.kind == k; }

}  // namespace brask
