/*
 * Copies dense matrices and factors and solves symmetric positive definite systems in place, for
 * both storage orders. The blocked factorization hands each diagonal block to the unblocked one,
 * then updates the panel below and the remaining matrix through BLAS. The solve expects the lower
 * factor that these routines leave behind. The entries above the diagonal are neither read nor
 * written by the factorization.
 */
#include "pogs/DenseLinAlg.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "kernel/BlasOverloads.h"
#include "util/MyException.h"

// The file name this source reports its errors under.
constexpr const char* kDenseLinAlgSource = "DenseLinAlg.cpp";

namespace pogs {

namespace {

int toBlasInt(std::size_t v) {
    // A plain cast would wrap a larger size to a wrong or negative one, so it is refused with an
    // exception.
    if (v > static_cast<std::size_t>(INT_MAX)) {
        throw zq::DimConsistentException(
            kDenseLinAlgSource, __LINE__,
            "size " + std::to_string(v) + " exceeds the 32-bit BLAS interface");
    }
    return static_cast<int>(v);
}

template <int Order, typename T>
T* at(const MatrixView<T>& a, std::size_t i, std::size_t j) {
    // ld is the distance between stored lines and may exceed the line length, as it does for a
    // block inside a larger matrix.
    return Order == kRowMajor ? a.data + i * a.ld + j : a.data + j * a.ld + i;
}

}  // namespace

template <typename T, int Order>
void copyMatrix(const MatrixView<T>& dst, const MatrixView<const T>& src) {
    // Length of one stored line: a row in row-major order, a column otherwise.
    const std::size_t line = Order == kRowMajor ? src.cols : src.rows;
    const std::size_t lines = Order == kRowMajor ? src.rows : src.cols;
    if (line == 0 || lines == 0) return;
    // Without gaps between lines, one copy covers everything. Otherwise each line is copied alone,
    // which leaves the destination's gaps untouched.
    if (dst.ld == line && src.ld == line) {
        std::memcpy(dst.data, src.data, line * lines * sizeof(T));
        return;
    }
    for (std::size_t l = 0; l < lines; ++l)
        std::memcpy(dst.data + l * dst.ld, src.data + l * src.ld, line * sizeof(T));
}

template <typename T, int Order>
void choleskyFactorUnblocked(const MatrixView<T>& a) {
    const CBLAS_ORDER ord = blas::order(Order);
    const std::size_t b = a.rows;
    const int ld = toBlasInt(a.ld);
    // Stride between successive entries of one column.
    const int colStride = Order == kRowMajor ? ld : 1;
    // For rows (4, 2) and (2, 5): the first pivot becomes 2, the entry below it 2 / 2 = 1, the
    // remaining entry 5 - 1 = 4, and its root 2 completes the factor with rows (2, .) and (1, 2).
    for (std::size_t j = 0; j < b; ++j) {
        T* pivot = at<Order>(a, j, j);
        *pivot = std::sqrt(*pivot);
        if (j + 1 < b) {
            const int len = toBlasInt(b - 1 - j);
            T* col = at<Order>(a, j + 1, j);
            blas::scal(len, T(1) / *pivot, col, colStride);
            // Subtracts the outer product of the scaled column from what remains, so the next
            // pivot is already up to date when its turn comes.
            blas::syrk(ord, CblasLower, CblasNoTrans, len, 1, T(-1), col, ld, T(1),
                       at<Order>(a, j + 1, j + 1), ld);
        }
    }
}

template <typename T, int Order>
void choleskyFactor(const MatrixView<T>& a) {
    const CBLAS_ORDER ord = blas::order(Order);
    const std::size_t size = a.rows;
    const int ld = toBlasInt(a.ld);
    std::size_t offset = 0;
    std::size_t remaining = size;
    while (remaining > 0) {
        const std::size_t b = remaining < kCholeskyBlock ? remaining : kCholeskyBlock;
        choleskyFactorUnblocked<T, Order>(MatrixView<T>{b, b, a.ld, at<Order>(a, offset, offset)});
        // Leaves after the last block, when nothing lies below it. This also keeps the unsigned
        // subtraction at the end of the loop from wrapping when the last block is smaller than
        // kCholeskyBlock.
        if (offset + kCholeskyBlock >= size) break;
        const int below = toBlasInt(remaining - b);
        const int width = toBlasInt(b);
        T* l11 = at<Order>(a, offset, offset);
        T* a21 = at<Order>(a, offset + b, offset);
        // A21 := A21 L11^-T
        blas::trsm(ord, CblasRight, CblasLower, CblasTrans, CblasNonUnit, below, width, T(1), l11,
                   ld, a21, ld);
        // A22 := A22 - A21 A21^T (lower triangle)
        blas::syrk(ord, CblasLower, CblasNoTrans, below, width, T(-1), a21, ld, T(1),
                   at<Order>(a, offset + b, offset + b), ld);
        remaining -= kCholeskyBlock;
        offset += kCholeskyBlock;
    }
}

template <typename T, int Order>
void choleskySolve(const MatrixView<const T>& factor, const VectorView<T>& v) {
    if (factor.rows == 0) return;
    const CBLAS_ORDER ord = blas::order(Order);
    const int n = toBlasInt(factor.rows);
    const int ld = toBlasInt(factor.ld);
    const int inc = toBlasInt(v.stride);
    // Solves L y = v, then L^T x = y, overwriting v each time. With the factor rows (2, .) and (1,
    // 2) and v = (8, 12), y is (4, 4) and x is (1, 2).
    blas::trsv(ord, CblasLower, CblasNoTrans, CblasNonUnit, n, factor.data, ld, v.data, inc);
    blas::trsv(ord, CblasLower, CblasTrans, CblasNonUnit, n, factor.data, ld, v.data, inc);
}

#define POGS_INSTANTIATE(T, O)                                                        \
    template void copyMatrix<T, O>(const MatrixView<T>&, const MatrixView<const T>&); \
    template void choleskyFactor<T, O>(const MatrixView<T>&);                        \
    template void choleskyFactorUnblocked<T, O>(const MatrixView<T>&);               \
    template void choleskySolve<T, O>(const MatrixView<const T>&, const VectorView<T>&);

// The template bodies live in this source file, so a scalar type or storage order used elsewhere
// needs its line here to link.
POGS_INSTANTIATE(double, kRowMajor)
POGS_INSTANTIATE(double, kColMajor)
POGS_INSTANTIATE(float, kRowMajor)
POGS_INSTANTIATE(float, kColMajor)

#undef POGS_INSTANTIATE

}  // namespace pogs
