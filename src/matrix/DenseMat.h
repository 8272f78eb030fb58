// Dense column-major matrices in double and single precision. Products and
// Gram products go to CBLAS; everything else walks the columns in order.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "matrix/Matrix.h"
#include "util/HugePages.h"

namespace brask {

// What the sums and accumulations need of a dense target: element type,
// element array and leading dimension (entry (i, j) at i + j*leadingDim).
class DenseData : public Matrix {
public:
    std::int64_t leadingDim = 0;

    using Matrix::Matrix;

    virtual bool isDouble() const = 0;
    virtual void* data() = 0;
    virtual const void* constData() const = 0;
};

template <typename T>
class Dense : public DenseData {
public:
    T* dataPtr = nullptr;

    double get(int i, int j) const override { return double(dataPtr[i + j * leadingDim]); }
    bool isZero() const override;

    MatrixPtr vectorize(bool columnMajor) const override;
    // The nonzero entries of the stored triangle (by the matrix's own code).
    void emitTriplets(std::vector<int>& rows, std::vector<int>& cols,
                      std::vector<double>& values) const override;
    // The nonzero entries of the part the argument selects.
    void toCSCArrays(std::vector<int>& colPtr, std::vector<int>& rowIdx,
                     std::vector<double>& values, int trianglePart) const override;
    int nonZeroCount() const override;
    bool hasAtMostOneNonzeroPerRow() const override;
    int rowNonZeroCount(int i) const override;
    int colNonZeroCount(int j) const override;
    bool hasNonZeroInEveryRow() const override;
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
    void* data() override { return dataPtr; }
    const void* constData() const override { return dataPtr; }

    // Sets the matrix to zero, then adds values[k] at (rows[k], cols[k]).
    void assignTriplets(const std::vector<int>& rows, const std::vector<int>& cols,
                        const std::vector<double>& values);

protected:
    Dense(int rows, int cols) : DenseData(MatrixKind::DenseMat, rows, cols) {}
    Dense(const Dense&) = default;
};

// The element array of a dense matrix: large ones start on huge pages that
// are mapped before the first writes. Constructing or resizing without a
// value leaves the new elements unset.
template <typename T>
using DenseStorage = std::vector<T, util::LargeArrayAllocator<T>>;

template <typename T>
class DenseMat final : public Dense<T> {
public:
    DenseStorage<T> storage;  // rows*cols elements, column-major, leadingDim = rows

    // Zero-filled.
    DenseMat(int rows, int cols);
    DenseMat(int rows, int cols, T fill);
    // Over a copy of column-major data; a short vector is padded with zeros and
    // a long one cut to rows*cols.
    DenseMat(int rows, int cols, const std::vector<T>& data);
    DenseMat(int rows, int cols, DenseStorage<T>&& data);
    // Keeps the id; the copy owns its own storage.
    DenseMat(const DenseMat& other);
    // A copy of any dense matrix of this precision (a block of a larger one
    // included), keeping its id, in storage of its own.
    explicit DenseMat(const Dense<T>& other);
    // The same, with row i times a * v[i], rounded as scaleRows rounds it: one
    // pass instead of a copy and a scaling.
    DenseMat(const Dense<T>& other, const double* v, double a);

    void set(int i, int j, double x) override {
        knownLargest_ = -1.0;
        storage[size_t(i) + size_t(j) * size_t(this->rows)] = T(x);
    }

    // The largest |entry|, NaNs passed over (0 for none), when the maker of
    // the matrix knew it after filling it (the translation, from what the
    // model's store saw of the values); -1 when unknown. Copies start
    // without it, and every change through the matrix's members (or through
    // data()) forgets it.
    double knownLargestMagnitude() const { return knownLargest_; }
    void setKnownLargestMagnitude(double m) { knownLargest_ = m; }
    void* data() override {
        knownLargest_ = -1.0;
        return this->dataPtr;
    }
    void scaleRows(const double* v, double a) override {
        knownLargest_ = -1.0;
        Dense<T>::scaleRows(v, a);
    }
    void scaleCols(const double* v, double a) override {
        knownLargest_ = -1.0;
        Dense<T>::scaleCols(v, a);
    }

    MatrixPtr clone() const override;
    // Grow with zero rows and columns.
    void expandRows(int n) override;
    void expandCols(int n) override;
    void scale(double a) override;
    bool isTriviallyInvertible() const override { return false; }
    // Only the selected triangle is computed (syrk); the triangle code says
    // which one, FULL when a code of neither class asked for the whole product.
    MatrixPtr gramAtA(int trianglePart) const override;
    MatrixPtr gramAAt(int trianglePart) const override;

private:
    double knownLargest_ = -1.0;
    void repoint() {
        this->dataPtr = storage.data();
        this->leadingDim = this->rows;
    }
    void resize(int newRows, int newCols);
};

// Rows first .. first + rows - 1 of a dense matrix, read and written where
// that matrix holds them (leading dimension its row count): blocks stacked
// one below the other in place, so that the stack needs no copy of its own.
// The rows are the block's alone; a clone is a DenseMat of its own.
class DenseRowBlock final : public Dense<double> {
public:
    DenseRowBlock(std::shared_ptr<DenseMat<double>> whole, int first, int rows);

    const std::shared_ptr<DenseMat<double>>& whole() const { return whole_; }
    int firstRow() const { return first_; }

    // Each column's largest |entry|, NaNs passed over (0 for none), when the
    // stack that wrote the rows noted it as it copied them; empty when
    // unknown. Every change through the block's members forgets it.
    const std::vector<double>& knownColumnMaxima() const { return columnMaxima_; }
    void setKnownColumnMaxima(std::vector<double> maxima) { columnMaxima_ = std::move(maxima); }

    void set(int i, int j, double x) override {
        columnMaxima_.clear();
        dataPtr[i + j * leadingDim] = x;
    }
    void* data() override {
        columnMaxima_.clear();
        return dataPtr;
    }
    void scaleRows(const double* v, double a) override {
        columnMaxima_.clear();
        Dense<double>::scaleRows(v, a);
    }
    void scaleCols(const double* v, double a) override {
        columnMaxima_.clear();
        Dense<double>::scaleCols(v, a);
    }
    MatrixPtr clone() const override;
    // A block cannot grow inside its matrix: growth past its shape throws.
    void expandRows(int n) override;
    void expandCols(int n) override;
    void scale(double a) override;
    bool isTriviallyInvertible() const override { return false; }
    MatrixPtr gramAtA(int trianglePart) const override;
    MatrixPtr gramAAt(int trianglePart) const override;

private:
    std::shared_ptr<DenseMat<double>> whole_;
    int first_ = 0;
    std::vector<double> columnMaxima_;
};

extern template class Dense<double>;
extern template class Dense<float>;
extern template class DenseMat<double>;
extern template class DenseMat<float>;

// A dense matrix over a copy of column-major data ("MatrixShape.h", 84 / 91
// for counts below 1).
std::shared_ptr<DenseMat<double>> makeDenseMat(int rows, int cols, const std::vector<double>& data);
std::shared_ptr<DenseMat<float>> makeDenseMat(int rows, int cols, const std::vector<float>& data);

}  // namespace brask
