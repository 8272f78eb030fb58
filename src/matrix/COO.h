// Coordinate sparse matrices: a short list of (row, column, value) entries kept
// ordered by row and column, each position once, no stored zero.
#pragma once

#include <vector>

#include "matrix/Matrix.h"

namespace brask::sparse {

struct CooEntry {
    int row;
    int col;
    double value;
};

// Lexicographic by (row, column, value); NaN values sort last.
bool operator<(const CooEntry& a, const CooEntry& b);

// Sorts, sums repeated positions in ascending order of their values and drops
// entries equal to 0.0 (NaN stays). A list of 0 or 1 entries is left as is.
void normalizeEntries(std::vector<CooEntry>& entries);

template <typename T>
class COO;

template <>
class COO<double> final : public Matrix {
public:
    std::vector<CooEntry> entries;

    // Entry k for every k below rowIdx.size(); the shape covers every index
    // given, also of entries that cancel (1 x 1 without entries).
    COO(const std::vector<int>& rowIdx, const std::vector<int>& colIdx,
        const std::vector<double>& values);
    // Takes the list over; the shape covers the entries that survive.
    explicit COO(std::vector<CooEntry>&& entries);
    COO(const COO&) = default;  // keeps the id

    void simplify() override;
    bool isZero() const override;
    double get(int i, int j) const override;

    MatrixPtr clone() const override;
    MatrixPtr vectorize(bool columnMajor) const override;
    void emitTriplets(std::vector<int>& rows, std::vector<int>& cols,
                      std::vector<double>& values) const override;
    void toCSCArrays(std::vector<int>& colPtr, std::vector<int>& rowIdx,
                     std::vector<double>& values, int trianglePart) const override;
    void expandRows(int n) override;
    void expandCols(int n) override;
    void scale(double a) override;
    bool isTriviallyInvertible() const override { return false; }
    int nonZeroCount() const override;
    bool hasAtMostOneNonzeroPerRow() const override;
    int rowNonZeroCount(int i) const override;
    int colNonZeroCount(int j) const override;
    void addTo(DenseData& y, double alpha, double beta) const override;
    void colAxpy(int k, double* buf, double a, double b) const override;
    void rowAxpy(int k, double* buf, double a, double b) const override;
    void gemv(const double* x, double* y, bool keepY, double alpha, double beta) const override;
    void gemvT(const double* x, double* y, bool keepY, double alpha, double beta) const override;
    void sgemv(const float* x, float* y, bool keepY, float alpha, float beta) const override;
    void sgemvT(const float* x, float* y, bool keepY, float alpha, float beta) const override;
    // Pairs of each row's entries: code 0 all, the lower class c1 >= c2, any
    // other code c2 >= c1. The result's triangle code stays FULL.
    MatrixPtr gramAtA(int trianglePart) const override;
    MatrixPtr gramAAt(int trianglePart) const override;
    void scaleRows(const double* v, double a) override;
    void scaleCols(const double* v, double a) override;
};

}  // namespace brask::sparse
