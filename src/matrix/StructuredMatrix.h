// Matrices that hold at most one number: zero, constant column, scaled
// identity and constant-filled. Products cost one pass over the output and
// Gram products stay in closed form.
#pragma once

#include "matrix/Matrix.h"

namespace brask {

// The matrix operations every kind of this header and RowPermutationMatrix.h
// declares.
#define BRASK_STRUCTURED_MATRIX_OPS                                                              \
    MatrixPtr clone() const override;                                                            \
    MatrixPtr vectorize(bool columnMajor) const override;                                        \
    void emitTriplets(std::vector<int>& rows, std::vector<int>& cols,                            \
                      std::vector<double>& values) const override;                               \
    void toCSCArrays(std::vector<int>& colPtr, std::vector<int>& rowIdx,                         \
                     std::vector<double>& values, int trianglePart) const override;              \
    void expandRows(int n) override;                                                             \
    void expandCols(int n) override;                                                             \
    void scale(double a) override;                                                               \
    bool isTriviallyInvertible() const override;                                                 \
    int nonZeroCount() const override;                                                           \
    bool hasAtMostOneNonzeroPerRow() const override;                                             \
    int rowNonZeroCount(int i) const override;                                                   \
    int colNonZeroCount(int j) const override;                                                   \
    void addTo(DenseData& y, double alpha, double beta) const override;                          \
    void colAxpy(int k, double* buf, double a, double b) const override;                         \
    void rowAxpy(int k, double* buf, double a, double b) const override;                         \
    void gemv(const double* x, double* y, bool keepY, double alpha, double beta) const override; \
    void gemvT(const double* x, double* y, bool keepY, double alpha, double beta) const override; \
    void sgemv(const float* x, float* y, bool keepY, float alpha, float beta) const override;    \
    void sgemvT(const float* x, float* y, bool keepY, float alpha, float beta) const override;   \
    MatrixPtr gramAtA(int trianglePart) const override;                                          \
    MatrixPtr gramAAt(int trianglePart) const override;

// Every entry 0. Prints "zero(rows,cols)".
class ZeroMat final : public Matrix {
public:
    // Stores nothing beyond the shape, so its operations depend on rows and cols alone.
    ZeroMat(int rows, int cols);
    ZeroMat(const ZeroMat&) = default;  // keeps the id

    bool isZero() const override { return true; }
    // The indices are not checked against the shape, here or in the other get methods of this
    // header.
    double get(int, int) const override { return 0.0; }
    std::ostream& dump(std::ostream& os, zq::DumpContext ctx = 0) const override;
    BRASK_STRUCTURED_MATRIX_OPS
};

// An n x 1 column whose entries all equal v.
class ConsVec final : public Matrix, public zq::ValueCommonCRTP<ConsVec> {
public:
    // The value shared by all entries. scale multiplies it in place, so scaling costs the same for
    // any length.
    double v;

    // The width is fixed at one column, and only expandRows changes the shape.
    ConsVec(int n, double v);
    ConsVec(const ConsVec&) = default;  // keeps the id

    // An exact comparison: -0.0 counts as zero, while a tiny value or NaN does not.
    bool isZero() const override { return v == 0.0; }
    // The column index has no meaning here and the row makes no difference, so both are ignored.
    double get(int, int) const override { return v; }
    std::ostream& dump(std::ostream& os, zq::DumpContext ctx = 0) const override;
    BRASK_STRUCTURED_MATRIX_OPS
};

// s times the n x n identity.
class ScaleMatrix final : public Matrix,
                          public RowPermutationAble,
                          public zq::ValueCommonCRTP<ScaleMatrix> {
public:
    // The diagonal value. It may be 0, in which case the counts and the CSC form report no entries
    // although get still works.
    double s;

    // A single n sets both dimensions. expandRows and expandCols keep them equal, and the products
    // rely on that by looping over rows alone.
    ScaleMatrix(int n, double s);

    // Tests s only, so the size plays no part.
    bool isZero() const override { return s == 0.0; }
    double get(int i, int j) const override { return i == j ? s : 0.0; }
    // The one possible nonzero of a row sits in the column with the same number: row 2 gives
    // column 2 and value s. The entry is returned even when s is 0.
    RowEntry rowEntry(int row) const override { return {row, s}; }
    std::ostream& dump(std::ostream& os, zq::DumpContext ctx = 0) const override;
    BRASK_STRUCTURED_MATRIX_OPS
};

// A rows x cols matrix whose entries all equal v.
class OneValueMatrix final : public Matrix {
public:
    // The value of all entries. Because one number describes the whole matrix, growing it extends
    // the fill: a 2 x 2 of 5 expanded to 3 rows has 5 in the new row too.
    double v;

    // Unlike ScaleMatrix, rows and cols are independent and grow separately.
    OneValueMatrix(int rows, int cols, double v);

    // One comparison settles it for the whole matrix.
    bool isZero() const override { return v == 0.0; }
    double get(int, int) const override { return v; }
    std::ostream& dump(std::ostream& os, zq::DumpContext ctx = 0) const override;
    BRASK_STRUCTURED_MATRIX_OPS
};

}  // namespace brask
