/*
 * Turns the caller's entries into a private working copy, balances that copy in place and
 * multiplies it through BLAS gemv. Init has to run first; Multiply and Equilibrate return 1 until
 * it has. Equilibrate calls Multiply while the copy holds squared entries, so during that call the
 * matrix is not usable for anything else. The constructor bounds the sizes once, and the later
 * narrowing to int relies on that.
 */
#include "pogs/MatrixDense.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string>

#include "kernel/BlasOverloads.h"
#include "pogs/PogsAssert.h"
#include "util/MyException.h"

// The file name this source reports its errors under.
constexpr const char* kMatrixDenseSource = "MatrixDense.cpp";

namespace pogs {

namespace {

CBLAS_TRANSPOSE OpToCblasOp(char op) {
    switch (op) {
        case 'n':
        case 'N':
            return CblasNoTrans;
        case 't':
        case 'T':
            return CblasTrans;
        default:
            assertFailed(pogs_error::kBadOperation, "OpToCblasOp");
    }
}

int orderFromChar(char order) {
    switch (order) {
        case 'r':
        case 'R':
            return kRowMajor;
        case 'c':
        case 'C':
            return kColMajor;
        default:
            assertFailed(pogs_error::kBadOrder, "MatrixDense");
    }
}

}  // namespace

// The integer division stands in for rows * cols <= INT_MAX, and the test for zero rows keeps it
// from dividing by zero. A 50000 x 50000 matrix passes the limits on each side and on the sum, but
// 50000 exceeds 2147483647 / 50000 = 42949, so it is refused.
void checkBlasDimensions(std::uint64_t rows, std::uint64_t cols) {
    constexpr std::uint64_t kMax = INT_MAX;
    // Each test bounds both operands first, so the sum and product cannot wrap.
    const bool fits = rows <= kMax && cols <= kMax && rows + cols <= kMax &&
                      (rows == 0 || cols <= kMax / rows);
    if (!fits) {
        throw zq::DimConsistentException(
            kMatrixDenseSource, __LINE__,
            "dense matrix of " + std::to_string(rows) + " x " + std::to_string(cols) +
                " is too large for the 32-bit BLAS interface: rows, columns, their sum and "
                "their product must each be at most " +
                std::to_string(INT_MAX));
    }
}

template <typename T>
MatrixDense<T>::MatrixDense(char order, std::uint64_t rows, std::uint64_t cols, const T* data)
    : Matrix<T>(rows, cols, data), order_(orderFromChar(order)) {
    checkBlasDimensions(rows, cols);
    // The product cannot wrap here because the size check has already run. A null array is
    // accepted when either dimension is zero.
    if (data == nullptr && rows * cols != 0) {
        throw zq::DimConsistentException(kMatrixDenseSource, __LINE__,
                                         "dense matrix without entries");
    }
}

// The working copy and any scaling stay behind: values_ is null in the new object, which needs its
// own Init and reads the caller's array again.
template <typename T>
MatrixDense<T>::MatrixDense(const MatrixDense& other) : Matrix<T>(other), order_(other.order_) {}

template <typename T>
MatrixDense<T>::~MatrixDense() = default;

template <typename T>
int MatrixDense<T>::Init() {
    // A second copy would overwrite the entries that Equilibrate has scaled, while d and e in the
    // caller's hands would still describe the scaling.
    if (this->initialised_) return 1;
    std::uint64_t count = 0;
    if (__builtin_mul_overflow(this->m_, this->n_, &count)) return 1;
    // Allocate before marking, so a failed allocation leaves no half-built state.
    std::unique_ptr<T[]> copy(new T[count]);
    std::copy_n(this->source_->data, count, copy.get());
    values_ = std::move(copy);
    this->initialised_ = true;
    return 0;
}

template <typename T>
int MatrixDense<T>::Multiply(char op, T alpha, const T* x, T beta, T* y) {
    if (!this->initialised_) return 1;
    const CBLAS_TRANSPOSE trans = OpToCblasOp(op);
    // The constructor limited both sizes to INT_MAX, so the narrowing keeps their values.
    const int m = static_cast<int>(this->m_);
    const int n = static_cast<int>(this->n_);
    if (m == 0 || n == 0) {
        // BLAS returns early on an empty dimension without applying beta.
        const int len = trans == CblasNoTrans ? m : n;
        // Filling instead of multiplying by zero keeps a NaN or an infinity already in y from
        // surviving.
        if (beta == T(0))
            std::fill_n(y, len, T(0));
        else if (beta != T(1))
            for (int i = 0; i < len; ++i) y[i] *= beta;
        return 0;
    }
    // The leading dimension is the distance between neighbouring rows or columns in storage: a 2 x
    // 3 matrix has 3 in row-major order and 2 in column-major order.
    const int ld = order_ == kRowMajor ? n : m;
    blas::gemv(blas::order(order_), trans, m, n, alpha, values_.get(), ld, x, 1, beta, y, 1);
    return 0;
}

// Works in four steps on the working copy: square the entries and save their signs, iterate d and
// e on the squares, restore the signed entries, then scale and normalise. The squares live in
// values_ itself, so Multiply can be used on them without a second matrix.
template <typename T>
int MatrixDense<T>::Equilibrate(T* d, T* e) {
    if (!this->initialised_) return 1;
    const std::uint64_t m = this->m_;
    const std::uint64_t n = this->n_;
    std::fill_n(d, m, T(1));
    std::fill_n(e, n, T(1));
    // An empty matrix has nothing to balance.
    if (m == 0 || n == 0) return 0;

    const std::int64_t count = static_cast<std::int64_t>(m * n);
    // Each parallel iteration handles eight entries and so owns one whole byte of the sign array;
    // no two threads write the same byte.
    const std::int64_t groups = count / 8;
    T* a = values_.get();

    // Signs at one bit per entry; the squares overwrite the entries in place.
    std::unique_ptr<unsigned char[]> sign(new unsigned char[(count + 7) / 8]);
#pragma omp parallel for schedule(static)
    for (std::int64_t g = 0; g < groups; ++g) {
        T* p = a + 8 * g;
        unsigned char bits = 0;
        for (int k = 0; k < 8; ++k) {
            // Bit k belongs to entry k of the group: if only entries 0 and 2 are negative, the
            // byte is 1 + 4 = 5.
            if (p[k] < T(0)) bits |= static_cast<unsigned char>(1u << k);
            p[k] *= p[k];
        }
        sign[g] = bits;
    }
    // The entries left over after the last full group share one more byte. With 13 entries there
    // is one group, and entries 8 to 12 use bits 0 to 4 of sign[1].
    if (count % 8 != 0) {
        unsigned char bits = 0;
        for (std::int64_t i = 8 * groups; i < count; ++i) {
            if (a[i] < T(0)) bits |= static_cast<unsigned char>(1u << (i - 8 * groups));
            a[i] *= a[i];
        }
        sign[groups] = bits;
    }

    // Regularised Sinkhorn-Knopp on the squared entries; the regulariser keeps
    // the scaling of an all-zero row or column finite.
    const T tm = static_cast<T>(m);
    const T tn = static_cast<T>(n);
    // For a 2 x 3 matrix eShift is 1e-4 * 5 / 2 = 2.5e-4, so an all-zero column gets e = 2 /
    // 2.5e-4 = 8000 instead of a division by zero.
    const T eShift = static_cast<T>(1e-4) * (tm + tn) / tm;
    const T dShift = static_cast<T>(1e-4) * (tm + tn) / tn;
    // Each round derives e from the current d and then d from the new e, so the order matters. The
    // columns of the scaled squares move towards sum m and the rows towards sum n, which agree on
    // the total m * n. The number of rounds is fixed; there is no convergence test.
    for (int round = 0; round < 50; ++round) {
        Multiply('t', T(1), d, T(0), e);
        for (std::uint64_t j = 0; j < n; ++j) e[j] = tm / (e[j] + eShift);
        Multiply('n', T(1), e, T(0), d);
        for (std::uint64_t i = 0; i < m; ++i) d[i] = tn / (d[i] + dShift);
    }

#pragma omp parallel for schedule(static)
    // The entries must be back to signed values before D and E are applied, since the root yields
    // the magnitude only.
    for (std::int64_t g = 0; g < groups; ++g) {
        T* p = a + 8 * g;
        const unsigned char bits = sign[g];
        for (int k = 0; k < 8; ++k) {
            p[k] = std::sqrt(p[k]);
            if (bits & (1u << k)) p[k] = -p[k];
        }
    }
    if (count % 8 != 0) {
        const unsigned char bits = sign[groups];
        for (std::int64_t i = 8 * groups; i < count; ++i) {
            a[i] = std::sqrt(a[i]);
            if (bits & (1u << (i - 8 * groups))) a[i] = -a[i];
        }
    }
    sign.reset();

    // The iteration balanced squared entries, so the factors for the entries themselves are the
    // square roots.
    for (std::uint64_t i = 0; i < m; ++i) d[i] = std::sqrt(d[i]);
    for (std::uint64_t j = 0; j < n; ++j) e[j] = std::sqrt(e[j]);

    // A := D A E. The collapsed loop is one static loop over all entries in
    // storage order.
    const std::int64_t rows = static_cast<std::int64_t>(m);
    const std::int64_t cols = static_cast<std::int64_t>(n);
    if (order_ == kRowMajor) {
#pragma omp parallel for collapse(2) schedule(static)
        for (std::int64_t i = 0; i < rows; ++i)
            for (std::int64_t j = 0; j < cols; ++j) a[i * cols + j] *= d[i] * e[j];
    } else {
#pragma omp parallel for collapse(2) schedule(static)
        for (std::int64_t j = 0; j < cols; ++j)
            for (std::int64_t i = 0; i < rows; ++i) a[j * rows + i] *= d[i] * e[j];
    }

    // Normalise so that the Frobenius norm is sqrt(min(m, n)). An all-zero
    // matrix (sigma 0) is left as it is rather than filled with NaN.
    const T sigma = blas::nrm2(static_cast<int>(count), a, 1) /
                    std::sqrt(static_cast<T>(std::min(m, n)));
    if (sigma > T(0)) {
        // The entries shrink by sigma and d and e by its root each, so the copy remains D A E.
        // With sigma 4 the entries are divided by 4 and both factors are halved.
        const T inv = T(1) / sigma;
        const T invRoot = T(1) / std::sqrt(sigma);
#pragma omp parallel for schedule(static)
        for (std::int64_t k = 0; k < count; ++k) a[k] *= inv;
        for (std::uint64_t i = 0; i < m; ++i) d[i] *= invRoot;
        for (std::uint64_t j = 0; j < n; ++j) e[j] *= invRoot;
    }
    return 0;
}

template class MatrixDense<double>;
template class MatrixDense<float>;

}  // namespace pogs
