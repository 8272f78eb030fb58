#include "expr/ArrayLayout.h"

#include <cstddef>
#include <cstring>
#include <type_traits>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zq {

namespace {

#if defined(__x86_64__)
bool hasAvx() {
    static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx"));
    return has;
}

// One 4 x 4 tile: rows s, s + cols, .. of src to columns d, d + rows, .. of dst.
__attribute__((target("avx"))) inline void transposeTile(double* d, const double* s,
                                                         std::size_t rows, std::size_t cols) {
    const __m256d r0 = _mm256_loadu_pd(s), r1 = _mm256_loadu_pd(s + cols);
    const __m256d r2 = _mm256_loadu_pd(s + 2 * cols), r3 = _mm256_loadu_pd(s + 3 * cols);
    const __m256d t0 = _mm256_unpacklo_pd(r0, r1), t1 = _mm256_unpackhi_pd(r0, r1);
    const __m256d t2 = _mm256_unpacklo_pd(r2, r3), t3 = _mm256_unpackhi_pd(r2, r3);
    _mm256_storeu_pd(d, _mm256_permute2f128_pd(t0, t2, 0x20));
    _mm256_storeu_pd(d + rows, _mm256_permute2f128_pd(t1, t3, 0x20));
    _mm256_storeu_pd(d + 2 * rows, _mm256_permute2f128_pd(t0, t2, 0x31));
    _mm256_storeu_pd(d + 3 * rows, _mm256_permute2f128_pd(t1, t3, 0x31));
}

// dst := the transpose of the rows x cols row-major src (dst[j * rows + i] =
// src[i * cols + j]), eight rows by four columns at a time in registers (each
// column takes a whole cache line), over ranges of columns that keep the
// tiles' destination lines in cache; four rows at the end, then the edge rows
// and columns one element at a time. A copy: every value as it is.
__attribute__((target("avx"))) void transposeTiles(double* dst, const double* src, std::size_t rows,
                                                     std::size_t cols) {
    constexpr std::size_t kWidth = 128;
    const std::size_t rows8 = rows & ~std::size_t(7), rows4 = rows & ~std::size_t(3),
                      cols4 = cols & ~std::size_t(3);
    for (std::size_t jb = 0; jb < cols4; jb += kWidth) {
        const std::size_t je = cols4 - jb > kWidth ? jb + kWidth : cols4;
        for (std::size_t i = 0; i < rows8; i += 8) {
            const double* s = src + i * cols;
            for (std::size_t j = jb; j < je; j += 4) {
                double* d = dst + j * rows + i;
                transposeTile(d, s + j, rows, cols);
                transposeTile(d + 4, s + 4 * cols + j, rows, cols);
            }
        }
        if (rows4 > rows8)
            for (std::size_t j = jb; j < je; j += 4)
                transposeTile(dst + j * rows + rows8, src + rows8 * cols + j, rows, cols);
    }
    for (std::size_t i = 0; i < rows4; ++i)
        for (std::size_t j = cols4; j < cols; ++j) dst[j * rows + i] = src[i * cols + j];
    for (std::size_t i = rows4; i < rows; ++i)
        for (std::size_t j = 0; j < cols; ++j) dst[j * rows + i] = src[i * cols + j];
}
#endif

template <class D, class S>
void transposeCopy(D* dst, const S* src, int rows, int cols, bool fromColMajor) {
    if (rows <= 0 || cols <= 0) return;
    const std::size_t R = static_cast<std::size_t>(rows), C = static_cast<std::size_t>(cols);
    if (rows == 1 || cols == 1) {
        // A vector has the same order in both layouts.
        if constexpr (std::is_same_v<D, S>) {
            std::memcpy(dst, src, R * C * sizeof(D));
        } else {
            for (std::size_t i = 0; i < R * C; ++i) dst[i] = static_cast<D>(src[i]);
        }
        return;
    }
#if defined(__x86_64__)
    if constexpr (std::is_same_v<D, double> && std::is_same_v<S, double>) {
        if (rows >= 4 && cols >= 4 && hasAvx()) {
            if (fromColMajor) transposeTiles(dst, src, C, R);
            else transposeTiles(dst, src, R, C);
            return;
        }
    }
#endif
    const auto convert = [](S v, std::size_t, std::size_t) { return static_cast<D>(v); };
    // Column-major rows x cols is row-major cols x rows.
    if (fromColMajor) {
        transposeBlocked(dst, src, C, R, convert);
    } else {
        transposeBlocked(dst, src, R, C, convert);
    }
}

}  // namespace

void colMajorToRowMajor(double* dst, const double* src, int rows, int cols) {
    transposeCopy(dst, src, rows, cols, true);
}

void rowMajorToColMajor(double* dst, const double* src, int rows, int cols) {
    transposeCopy(dst, src, rows, cols, false);
}

void colMajorToRowMajor(double* dst, const float* src, int rows, int cols) {
    transposeCopy(dst, src, rows, cols, true);
}

void rowMajorToColMajor(float* dst, const double* src, int rows, int cols) {
    transposeCopy(dst, src, rows, cols, false);
}

void unpackUpperTriangle(double* full, const double* packed, int n) {
    const std::size_t N = n > 0 ? static_cast<std::size_t>(n) : 0;
    for (std::size_t i = 0; i < N; ++i) {
        std::size_t rowStart = i * N - (i == 0 ? 0 : i * (i - 1) / 2);
        for (std::size_t j = i; j < N; ++j) {
            double x = packed[rowStart + (j - i)];
            full[i * N + j] = x;
            full[j * N + i] = x;
        }
    }
}

}  // namespace zq
