// Conversions of plain r x c arrays between column-major storage (the
// library's) and row-major storage (user callbacks, tensor exchange).
// Source and destination must not overlap.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zq {

void colMajorToRowMajor(double* dst, const double* src, int rows, int cols);
void rowMajorToColMajor(double* dst, const double* src, int rows, int cols);
// The same, widening float values to double and rounding them back.
void colMajorToRowMajor(double* dst, const float* src, int rows, int cols);
void rowMajorToColMajor(float* dst, const double* src, int rows, int cols);
// The symmetric n x n array whose upper triangle is `packed`, row by row.
void unpackUpperTriangle(double* full, const double* packed, int n);

// dst := the transpose of the rows x cols row-major array src (so the
// cols x rows row-major array), element by element through
// op(value, srcIndex, dstIndex). Worked through in panels of a few source
// rows and a bounded column range: the reads run along a few rows at once
// and the writes fill whole cache lines (the panels start where dst meets a
// line), so both sides stay in cache and the hardware prefetch keeps up.
// No allocation.
template <class D, class S, class Op>
void transposeBlocked(D* dst, const S* src, std::size_t rows, std::size_t cols, Op op) {
    constexpr std::size_t kPanel = 8, kWidth = 128, kLine = 64;
    const auto at = reinterpret_cast<std::uintptr_t>(dst);
    std::size_t lead = at % sizeof(D) == 0 ? ((kLine - at % kLine) % kLine) / sizeof(D) % kPanel : 0;
    if (lead > rows) lead = rows;
    const auto oneRow = [&](std::size_t i, std::size_t jb, std::size_t je) {
        for (std::size_t j = jb; j < je; ++j) {
            const std::size_t s = i * cols + j, d = j * rows + i;
            dst[d] = op(src[s], s, d);
        }
    };
    for (std::size_t jb = 0; jb < cols; jb += kWidth) {
        const std::size_t je = cols - jb > kWidth ? jb + kWidth : cols;
        for (std::size_t i = 0; i < lead; ++i) oneRow(i, jb, je);
        std::size_t i = lead;
        for (; rows - i >= kPanel; i += kPanel) {
            for (std::size_t j = jb; j < je; ++j) {
                const std::size_t d = j * rows + i;
                for (std::size_t p = 0; p < kPanel; ++p) {
                    const std::size_t s = (i + p) * cols + j;
                    dst[d + p] = op(src[s], s, d + p);
                }
            }
        }
        for (; i < rows; ++i) oneRow(i, jb, je);
    }
}

}  // namespace zq
