#include "expr/ArrayLayout.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

namespace zq {

namespace {

// Out-of-place transpose of the R x C row-major array src (C x R column-major
// alike) into dst, tile by tile so both sides stay in cache.
void transposeTiled(double* dst, const double* src, std::size_t R, std::size_t C) {
    constexpr std::size_t kTile = 32;
    for (std::size_t ib = 0; ib < R; ib += kTile) {
        const std::size_t iEnd = std::min(ib + kTile, R);
        for (std::size_t jb = 0; jb < C; jb += kTile) {
            const std::size_t jEnd = std::min(jb + kTile, C);
            for (std::size_t i = ib; i < iEnd; ++i)
                for (std::size_t j = jb; j < jEnd; ++j) dst[j * R + i] = src[i * C + j];
        }
    }
}

void transposeCopy(double* dst, const double* src, int rows, int cols, bool fromColMajor) {
    const std::size_t R = static_cast<std::size_t>(rows), C = static_cast<std::size_t>(cols);
    if (rows == 1 || cols == 1) {
        std::memcpy(dst, src, R * C * sizeof(double));
        return;
    }
    // Column-major rows x cols is row-major cols x rows.
    if (fromColMajor) {
        transposeTiled(dst, src, C, R);
    } else {
        transposeTiled(dst, src, R, C);
    }
}

}  // namespace

void colMajorToRowMajor(double* dst, const double* src, int rows, int cols) {
    if (rows <= 0 || cols <= 0) return;
    transposeCopy(dst, src, rows, cols, true);
}

void rowMajorToColMajor(double* dst, const double* src, int rows, int cols) {
    if (rows <= 0 || cols <= 0) return;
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
