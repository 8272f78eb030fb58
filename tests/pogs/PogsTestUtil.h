// Shared helpers of the graph-form numerics tests: the four precision/order
// configurations, random matrices and naive reference products in double.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "pogs/Matrix.h"

namespace pogs_test {

// One precision and storage order for the typed tests. Any letter other than 'r' selects
// column-major, so the parameter should be 'r' or 'c'.
template <typename T, char OrderChar>
struct Config {
    using Real = T;
    static constexpr char kOrderChar = OrderChar;
    static constexpr int kOrder = (OrderChar == 'r') ? pogs::kRowMajor : pogs::kColMajor;
    // Relative tolerance for results computed in T.
    static constexpr double kTol = sizeof(T) == 8 ? 1e-10 : 2e-4;
};

using Configs = ::testing::Types<Config<double, 'r'>, Config<double, 'c'>, Config<float, 'r'>,
                                 Config<float, 'c'>>;

// gtest calls GetName for each configuration to label its tests, for example double_row or
// float_col; the index argument isn't needed.
struct ConfigNames {
    template <typename C>
    static std::string GetName(int) {
        return std::string(sizeof(typename C::Real) == 8 ? "double" : "float") +
               (C::kOrderChar == 'r' ? "_row" : "_col");
    }
};

// Row-major m x n matrix of doubles.
struct Dense {
    // Rows and columns; a must hold m * n values, and the access operator doesn't check its
    // indices.
    std::size_t m, n;
    std::vector<double> a;
    double operator()(std::size_t i, std::size_t j) const { return a[i * n + j]; }
};

// Entries lie in [-1, 1), and the same seed gives the same matrix within one build, so failures
// can be repeated.
inline Dense randomDense(std::size_t m, std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Dense d{m, n, std::vector<double>(m * n)};
    for (double& v : d.a) v = u(gen);
    return d;
}

inline std::vector<double> randomVector(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> v(n);
    for (double& x : v) x = u(gen);
    return v;
}

// Index of (i, j) in storage order.
inline std::size_t index(int order, std::size_t m, std::size_t n, std::size_t i, std::size_t j) {
    // In a 3x4 matrix, entry (1, 2) sits at 1 * 4 + 2 = 6 in row-major order and at 2 * 3 + 1 = 7
    // in column-major order.
    return order == pogs::kRowMajor ? i * n + j : j * m + i;
}

// The entries of `d` in storage order, converted to T.
template <typename T>
std::vector<T> stored(const Dense& d, int order) {
    std::vector<T> out(d.m * d.n);
    for (std::size_t i = 0; i < d.m; ++i)
        for (std::size_t j = 0; j < d.n; ++j) out[index(order, d.m, d.n, i, j)] = T(d(i, j));
    return out;
}

// Reads a stored T array back into a row-major double matrix.
template <typename T>
Dense load(const T* values, std::size_t m, std::size_t n, int order) {
    // Undoes stored for the same order, apart from the rounding that the conversion to T caused.
    Dense d{m, n, std::vector<double>(m * n)};
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < n; ++j) d.a[i * n + j] = double(values[index(order, m, n, i, j)]);
    return d;
}

template <typename V>
std::vector<double> toDouble(const V& v) {
    return std::vector<double>(v.begin(), v.end());
}

// Converts element by element, so for float each value is rounded once before the code under test
// sees it.
template <typename T>
std::vector<T> toReal(const std::vector<double>& v) {
    return std::vector<T>(v.begin(), v.end());
}

// Needs x of length a.n; with no columns the result is a.m zeros.
inline std::vector<double> times(const Dense& a, const std::vector<double>& x) {
    std::vector<double> y(a.m, 0.0);
    for (std::size_t i = 0; i < a.m; ++i)
        for (std::size_t j = 0; j < a.n; ++j) y[i] += a(i, j) * x[j];
    return y;
}

// Runs over the rows and adds to the columns, so no transposed copy is built. Needs y of length
// a.m.
inline std::vector<double> timesTransposed(const Dense& a, const std::vector<double>& y) {
    std::vector<double> x(a.n, 0.0);
    for (std::size_t i = 0; i < a.m; ++i)
        for (std::size_t j = 0; j < a.n; ++j) x[j] += a(i, j) * y[i];
    return x;
}

inline double norm(const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x * x;
    return std::sqrt(s);
}

// The length comes from a, and b must be at least as long; the same holds for plus.
inline std::vector<double> minus(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> r(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) r[i] = a[i] - b[i];
    return r;
}

inline std::vector<double> plus(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> r(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) r[i] = a[i] + b[i];
    return r;
}

// max |a - b| / max(1, max |b|)
inline double relDiff(const std::vector<double>& a, const std::vector<double>& b) {
    // Starting the scale at 1 makes the measure absolute for small values and relative for large
    // ones: 1002 against 1000 gives 2 / 1000 = 0.002, while 0.3 against 0.1 gives 0.2.
    double diff = 0, scale = 1;
    for (std::size_t i = 0; i < a.size(); ++i) {
        diff = std::max(diff, std::abs(a[i] - b[i]));
        scale = std::max(scale, std::abs(b[i]));
    }
    return diff / scale;
}

}  // namespace pogs_test
