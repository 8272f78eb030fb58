// Dense values for the solver tests: a column and a matrix given by its rows.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "matrix/DenseMat.h"

namespace zq::support {

inline ValuePtr column(const std::vector<double>& v) {
    return std::make_shared<brask::DenseMat<double>>(static_cast<int>(v.size()), 1, v);
}

// DenseMat stores columns; the tests write matrices row by row.
inline ValuePtr dense(int rows, int cols, const std::vector<double>& rowMajor) {
    std::vector<double> cm(rowMajor.size());
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j)
            cm[static_cast<std::size_t>(j) * rows + i] = rowMajor[static_cast<std::size_t>(i) * cols + j];
    return std::make_shared<brask::DenseMat<double>>(rows, cols, cm);
}

}  // namespace zq::support
