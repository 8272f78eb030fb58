#include "expr/ArrayLayout.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

namespace zq {

namespace {

// In-place transpose of an n x n block, tile by tile so both sides of a swap
// stay in cache.
void transposeSquareInPlace(double* a, int n) {
    const std::size_t N = static_cast<std::size_t>(n);
    constexpr std::size_t kTile = 32;
    for (std::size_t rb = 0; rb < N; rb += kTile) {
        for (std::size_t cb = 0; cb <= rb; cb += kTile) {
            std::size_t rEnd = std::min(rb + kTile, N), cEnd = std::min(cb + kTile, N);
            for (std::size_t r = rb; r < rEnd; ++r)
                for (std::size_t k = cb; k < std::min(cEnd, r); ++k) std::swap(a[r * N + k], a[k * N + r]);
        }
    }
}

void transposeCopy(double* dst, const double* src, int rows, int cols, bool fromColMajor) {
    const std::size_t R = static_cast<std::size_t>(rows), C = static_cast<std::size_t>(cols);
    if (rows == cols) {
        std::memcpy(dst, src, R * C * sizeof(double));
        transposeSquareInPlace(dst, rows);
        return;
    }
    for (std::size_t i = 0; i < R; ++i)
        for (std::size_t j = 0; j < C; ++j) {
            if (fromColMajor)
                dst[i * C + j] = src[i + j * R];
            else
                dst[i + j * R] = src[i * C + j];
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
