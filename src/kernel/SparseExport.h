// Export of an Eigen sparse matrix to a row-major coordinate list; shared by
// the .cpp files that already include Eigen (keep it out of other headers).
#pragma once

#include "kernel/EigenSparse.h"

#include <cmath>
#include <cstdint>
#include <vector>

// Rows and columns of A and its entries with |v| above zeroThreshold,
// rows ascending and columns ascending within a row (position = row * cols +
// column). NaN entries are kept.
template <class Sparse>
void exportSparseRowMajor(const Sparse& A, double zeroThreshold, int& rows, int& cols,
                          std::vector<uint64_t>& positions, std::vector<double>& values) {
    const double eps = zeroThreshold;
    rows = static_cast<int>(A.rows());
    cols = static_cast<int>(A.cols());
    positions.clear();
    values.clear();
    Eigen::SparseMatrix<double, Eigen::RowMajor, int64_t> R(A);
    for (int64_t r = 0; r < R.outerSize(); ++r)
        for (typename decltype(R)::InnerIterator it(R, r); it; ++it) {
            const double v = it.value();
            if (std::fabs(v) <= eps) continue;
            positions.push_back(static_cast<uint64_t>(r) * static_cast<uint64_t>(cols) +
                                static_cast<uint64_t>(it.col()));
            values.push_back(v);
        }
}
