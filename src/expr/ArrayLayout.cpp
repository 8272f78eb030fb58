#include "expr/ArrayLayout.h"

#include <cstddef>
#include <cstring>
#include <type_traits>

namespace zq {

namespace {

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
