// Small helpers shared by the matrix kinds' product and accumulation code.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>

#include "matrix/DenseMat.h"

namespace brask::detail {

// Output pre-scaling of the sparse kinds: unless keepY, beta == 0 writes zeros
// without reading, any other beta but 1 multiplies.
template <typename S>
inline void preScale(S* y, int n, bool keepY, S beta) {
    if (keepY) return;
    if (beta == S(0)) std::fill(y, y + n, S(0));
    else if (beta != S(1))
        for (int i = 0; i < n; ++i) y[i] *= beta;
}

// One output entry alpha*(A*x)[i] + beta*y[i], the product given in double;
// with beta == 0 the old entry is not read, so garbage in it cannot survive.
inline double combine(double product, double beta, double yOld) {
    return beta == 0.0 ? product : product + beta * yOld;
}
// Float twin: beta*y formed in float, the sum rounded once.
inline float combine(double product, float beta, float yOld) {
    return beta == 0.0f ? float(product) : float(product + double(beta * yOld));
}

// Runs f(add) where add(pos, x) adds x at element pos of the dense target,
// forming float updates in double.
template <typename F>
inline void forTarget(DenseData& y, F&& f) {
    if (y.isDouble()) {
        double* d = static_cast<double*>(y.data());
        f([d](std::int64_t pos, double x) { d[pos] += x; });
    } else {
        float* d = static_cast<float*>(y.data());
        f([d](std::int64_t pos, double x) { d[pos] = float(double(d[pos]) + x); });
    }
}

// The length rows*cols of a matrix laid out as one vector; a length beyond the
// int index range is reported at (file, line).
inline int vectorLength(int rows, int cols, const char* file, int line) {
    const std::int64_t n = std::int64_t(rows) * cols;
    if (n > INT_MAX) throw zq::DimConsistentException(file, line, "vectorized length exceeds the index range");
    return int(n);
}

// The beta step of addTo for the structured and sparse kinds, then a size check.
inline void addToPrologue(const Matrix& a, DenseData& y, double beta, const char* file, int line) {
    if (y.rows < a.rows || y.cols < a.cols)
        throw zq::DimConsistentException(file, line, "addTo target smaller than the matrix");
    if (beta != 1.0) y.scale(beta);
}

}  // namespace brask::detail
