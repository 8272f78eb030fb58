// Compressed-sparse-column matrices in double and single precision: the
// library's general sparse kind.
//
// The shape follows the data: every rebuild sets the row count to one more
// than the largest stored row index (1 when nothing is stored) and the column
// count to the number of column pointers less one. Growing the row count
// stores an explicit 0.0 in the new last row so that later rebuilds keep it.
// A matrix may store no entry at all (a 1 x cols matrix, or any shape reached
// through growRows), so zero results need no special kind.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "kernel/CscKernels.h"
#include "matrix/Matrix.h"

namespace brask::sparse {

// Precision-independent access to the arrays.
class CSCData : public Matrix {
public:
    using Matrix::Matrix;

    // Column pointers from 0 and non-decreasing; within each column row
    // indices strictly ascending, non-negative and below rows. The answer is
    // kept for the structure it was given for (the arrays, shape and entry
    // count): the passes ask it of the same matrices again and again, and a
    // wide block's answer walks every column pointer.
    bool checkShape() const override;
    // Forgets the kept answers (the shape's and the symmetry's); whoever
    // rewrites the arrays in place calls it.
    void forgetShapeCheck() const {
        shapeCheck_.word.store(0, std::memory_order_relaxed);
        forgetSymmetry();
    }
    // Keeps checkShape's answer as true for the present structure: for a
    // builder that placed the entries in order and so knows it without a walk.
    void noteOrderedStructure() const;

    // That the matrix equals its transpose as sparse::isSymmetric finds it
    // (mirrored values equal, no NaN), kept for the present arrays (their
    // addresses, shape and entry count) by a builder that checked it. A
    // uniform scale by a finite nonzero factor keeps it; any other rewrite of
    // the values forgets it (forgetSymmetry, or forgetShapeCheck).
    void noteSymmetric() const;
    bool knownSymmetric() const;
    void forgetSymmetry() const { symmetry_.word.store(0, std::memory_order_relaxed); }
    // Takes the kept answers of `source`, whose arrays this matrix holds a
    // copy of, as its own.
    void keepAnswersOf(const CSCData& source) const;

    virtual bool isDouble() const = 0;
    virtual const int* colPtrData() const = 0;
    virtual const int* rowIdxData() const = 0;
    virtual void* valuesData() = 0;
    virtual const void* constValuesData() const = 0;
    // The stores agree with each other and the structure is ordered.
    virtual bool isConsistent() const = 0;

private:
    std::uint64_t structureKey() const;
    // structureKey with the values' address.
    std::uint64_t valuesKey() const;
    // An answer kept with a fingerprint of the arrays it was given for; a
    // copy of the matrix starts without one.
    struct KeptAnswer {
        mutable std::atomic<std::uint64_t> word{0};
        KeptAnswer() = default;
        KeptAnswer(const KeptAnswer&) {}
        KeptAnswer& operator=(const KeptAnswer&) {
            word.store(0, std::memory_order_relaxed);
            return *this;
        }
    };
    KeptAnswer shapeCheck_;  // checkShape's last answer
    KeptAnswer symmetry_;    // noteSymmetric's: the fingerprint | 1, or 0
};

template <typename T>
class CSC : public CSCData {
public:
    int* colPtr = nullptr;
    int* rowIdx = nullptr;
    T* values = nullptr;

    CscView<T> view() const { return {rows, cols, colPtr, rowIdx, values}; }

    double get(int i, int j) const override;
    bool isZero() const override;
    void emitTriplets(std::vector<int>& rows, std::vector<int>& cols,
                      std::vector<double>& values) const override;
    // Stored zeros are left out.
    void toCSCArrays(std::vector<int>& colPtr, std::vector<int>& rowIdx,
                     std::vector<double>& values, int trianglePart) const override;
    void scale(double a) override;
    bool isTriviallyInvertible() const override { return false; }
    // Stored entries, stored zeros included.
    int nonZeroCount() const override { return colPtr[cols]; }
    bool hasAtMostOneNonzeroPerRow() const override;
    int rowNonZeroCount(int i) const override;
    // By rowNonZeroCount's rule, in one pass over the entries.
    bool hasNonZeroInEveryRow() const override;
    int colNonZeroCount(int j) const override { return colPtr[j + 1] - colPtr[j]; }
    void addTo(DenseData& y, double alpha, double beta) const override;
    void colAxpy(int k, double* buf, double a, double b) const override;
    void rowAxpy(int k, double* buf, double a, double b) const override;
    void gemv(const double* x, double* y, bool keepY, double alpha, double beta) const override;
    void gemvT(const double* x, double* y, bool keepY, double alpha, double beta) const override;
    void sgemv(const float* x, float* y, bool keepY, float alpha, float beta) const override;
    void sgemvT(const float* x, float* y, bool keepY, float alpha, float beta) const override;
    void scaleRows(const double* v, double a) override;
    void scaleCols(const double* v, double a) override;

    bool isDouble() const override { return sizeof(T) == sizeof(double); }
    const int* colPtrData() const override { return colPtr; }
    const int* rowIdxData() const override { return rowIdx; }
    void* valuesData() override { return values; }
    const void* constValuesData() const override { return values; }

    // Dot product of columns a and b (products in T, summed in double).
    double columnDot(int a, int b) const { return cscColumnDot(view(), a, b); }
    // colPtr[0] == 0, pointers non-decreasing, rows non-negative and strictly
    // ascending within each column.
    bool hasOrderedStructure() const;

protected:
    CSC() : CSCData(MatrixKind::VecCSC, 1, 1) {}
    CSC(const CSC&) = default;
};

template <typename T>
class VecCSC final : public CSC<T> {
public:
    std::vector<int> colPtrStore;
    std::vector<int> rowIdxStore;
    std::vector<T> valuesStore;

    // A fresh 1 x 1 matrix without stores; a builder must run before use.
    VecCSC() = default;
    // From triplets (repeated positions summed, stored zeros kept).
    VecCSC(const std::vector<int>& rowIdx, const std::vector<int>& colIdx,
           const std::vector<double>& values);
    // An n x 1 column holding the given rows (grown to n rows).
    VecCSC(int n, const std::vector<int>& rowIdx, const std::vector<double>& values);
    // Member-wise copy with its own stores; keeps the id.
    VecCSC(const VecCSC& other);
    // The copy, then scale(factor), with the values read once.
    VecCSC(const VecCSC& other, double factor);

    void setFromTriplets(const std::vector<int>& rowIdx, const std::vector<int>& colIdx,
                         const std::vector<double>& values);
    // Copies the arrays (column pointers must stay within the other two).
    void setFromCSCArrays(const std::vector<int>& colPtr, const std::vector<int>& rowIdx,
                          const std::vector<double>& values);
    // Takes the arrays over (column pointers must stay within the other two).
    // With `ordered` the caller knows every column's rows strictly ascending
    // (and the last pointer at the arrays' end): the row count comes from the
    // columns' last rows instead of every entry.
    void adoptArrays(std::vector<int>&& colPtr, std::vector<int>&& rowIdx, std::vector<T>&& values,
                     bool ordered = false);
    // rows x cols from raw arrays (colPtr has cols + 1 entries).
    void setFromRawCSC(int rows, int cols, const int* colPtr, const int* rowIdx, const double* values);
    // Derives the shape from the stores and re-points the arrays.
    void refresh();
    // Stores (n - 1, last column, 0.0) and sets rows := n (n > rows).
    void growRows(int n);

    MatrixPtr clone() const override;
    MatrixPtr vectorize(bool columnMajor) const override;
    void expandRows(int n) override;
    void expandCols(int n) override;
    MatrixPtr gramAtA(int trianglePart) const override;
    MatrixPtr gramAAt(int trianglePart) const override;
    bool isConsistent() const override;

    std::shared_ptr<VecCSC> transposed() const;
    void transposeInPlace();
    std::unique_ptr<VecCSC> newGramAtA(int trianglePart) const;
    std::unique_ptr<VecCSC> newGramAAt(int trianglePart) const;

private:
    // The copy constructors' end: points at the copied stores and takes
    // what was known of `source`'s arrays.
    void finishCopyOf(const VecCSC& source);
    // refresh's end, the largest stored row (-1 for none) known.
    void refreshWithMaxRow(int maxRow);
};

extern template class CSC<double>;
extern template class CSC<float>;
extern template class VecCSC<double>;
extern template class VecCSC<float>;

// The compressed columns of m: read in place when m stores them in double,
// else from its copy (toCSCArrays, FULL) into `copy`. The view may hold
// stored zeros; a copy leaves them out.
CscView<double> compressedColumns(const Matrix& m, CscArraysD& copy);

}  // namespace brask::sparse
