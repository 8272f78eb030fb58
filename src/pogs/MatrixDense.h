// Dense m x n matrix of the graph-form solver, in row- or column-major order.
// It keeps a private working copy of the caller's entries, can equilibrate
// itself (A := D A E) and multiplies vectors with A or its transpose.
#pragma once

#include <cstdint>
#include <memory>

#include "pogs/Matrix.h"

namespace pogs {

// Throws zq::DimConsistentException unless rows, columns, rows + columns and
// rows · columns all fit a 32-bit signed BLAS integer.
void checkBlasDimensions(std::uint64_t rows, std::uint64_t cols);

template <typename T>
class MatrixDense : public Matrix<T> {
public:
    // order: 'r'/'R' row-major, 'c'/'C' column-major; any other character is a
    // broken invariant (AssertFailure). `data` holds rows · cols entries in that
    // order and must stay valid until Init. Sizes beyond the BLAS interface are
    // refused (checkBlasDimensions).
    MatrixDense(char order, std::uint64_t rows, std::uint64_t cols, const T* data);
    // Same shape, order and caller array; not initialised.
    MatrixDense(const MatrixDense& other);
    ~MatrixDense() override;

    // Copies the caller's entries. 1 when already initialised.
    int Init() override;
    // Scales the working copy to D A E with d (rows entries) and e (cols
    // entries) written out. Call at most once, after Init; 1 before Init.
    int Equilibrate(T* d, T* e) override;
    // y := alpha op(A) x + beta y; op 'n'/'N' or 't'/'T'. 1 before Init.
    int Multiply(char op, T alpha, const T* x, T beta, T* y) override;

    // The working copy (null before Init).
    const T* Values() const { return values_.get(); }
    int StorageOrder() const { return order_; }

private:
    std::unique_ptr<T[]> values_;
    int order_;
};

extern template class MatrixDense<double>;
extern template class MatrixDense<float>;

}  // namespace pogs
