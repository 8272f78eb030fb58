// Small dense kernels of the direct projector over non-owning views: block copy
// and a lower Cholesky factorisation and solve, each for one storage order
// (kRowMajor or kColMajor, see Matrix.h).
#pragma once

#include <cstddef>

#include "pogs/Matrix.h"

namespace pogs {

// rows x cols block with leading dimension ld (the row stride in row-major
// order, the column stride in column-major order).
template <typename T>
struct MatrixView {
    std::size_t rows;
    std::size_t cols;
    std::size_t ld;
    T* data;
};

template <typename T>
struct VectorView {
    std::size_t size;
    std::size_t stride;
    T* data;
};

// Copies src into dst (same rows and cols).
template <typename T, int Order>
void copyMatrix(const MatrixView<T>& dst, const MatrixView<const T>& src);

// In-place lower Cholesky factorisation of the square view, in diagonal blocks
// of 128 with triangular-solve panels and rank-k trailing updates. Reads and
// writes the lower triangle only. Pivots are not checked: a matrix that is not
// positive definite gives infinities or NaNs.
template <typename T, int Order>
void choleskyFactor(const MatrixView<T>& a);

// The same factorisation column by column; the diagonal-block kernel of
// choleskyFactor.
template <typename T, int Order>
void choleskyFactorUnblocked(const MatrixView<T>& a);

// Solves L Lᵀ v = b in place (b given in v) with the lower factor L.
template <typename T, int Order>
void choleskySolve(const MatrixView<const T>& factor, const VectorView<T>& v);

inline constexpr std::size_t kCholeskyBlock = 128;

}  // namespace pogs
