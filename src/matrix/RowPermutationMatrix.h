// Matrices with one stored entry per row: scaled row selections (slicing,
// stacking and selection maps) and diagonals.
#pragma once

#include "matrix/StructuredMatrix.h"

namespace brask {

// Row i holds entries[i] = {column, value}; rows = entries.size(). Several
// rows may select one column, and a stored value may be 0.
class RowPermutationMatrix final : public Matrix, public RowPermutationAble {
public:
    std::vector<RowEntry> entries;

    RowPermutationMatrix(std::vector<RowEntry> entries, int cols);
    RowPermutationMatrix(const RowPermutationMatrix&) = default;  // keeps the id

    double get(int i, int j) const override {
        const RowEntry& e = entries[size_t(i)];
        return e.column == j ? e.value : 0.0;
    }
    RowEntry rowEntry(int row) const override { return entries[size_t(row)]; }
    bool isZero() const override;
    BRASK_STRUCTURED_MATRIX_OPS
};

// The n x n diagonal d; zero diagonal entries may be stored.
class DiagMatrix final : public Matrix, public RowPermutationAble {
public:
    std::vector<double> d;

    explicit DiagMatrix(std::vector<double> d);

    double get(int i, int j) const override { return i == j ? d[size_t(i)] : 0.0; }
    RowEntry rowEntry(int row) const override { return {row, d[size_t(row)]}; }
    bool isZero() const override;
    BRASK_STRUCTURED_MATRIX_OPS
};

}  // namespace brask

namespace zq {
// A diagonal matrix over a copy of d (an empty d: "MatrixShape.h", 84).
std::shared_ptr<brask::DiagMatrix> makeDiagMatrix(const std::vector<double>& d);
}  // namespace zq
