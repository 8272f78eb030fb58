// Builders and checks shared by the matrix-function tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "prox/ProximalFunction.h"
#include "vars/Memory.h"
#include "vars/Var.h"

namespace mattest {

// A rows x cols view over a new storage of rows * cols elements.
inline zq::Var matrixVar(const std::string& name, int rows, int cols) {
    zq::Memory m(name, rows * cols);
    // One range from 0 to rows * cols covers the whole storage, for example 0 to 6 for a 2 x 3
    // view.
    return zq::Var(m, zq::RangeList{{0, static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(cols)}}, rows,
                   cols);
}

// Takes x by value: the prox overwrites the copy, and the caller's vector stays as it was. The
// function object is built on each call, so it uses the current weight and axis.
inline std::vector<double> prox(const zq::ProximalFunction& f, double step, std::vector<double> x) {
    f.getDVecProxFun()(step, x.data());
    return x;
}

inline std::vector<float> sprox(const zq::ProximalFunction& f, float step, std::vector<float> x) {
    f.getSVecProxFun()(step, x.data());
    return x;
}

inline double value(const zq::ProximalFunction& f, const std::vector<double>& x) { return f.getDVecFun()(x.data()); }

// Takes doubles and rounds them itself, unlike sprox, which expects floats.
inline float svalue(const zq::ProximalFunction& f, const std::vector<double>& x) {
    std::vector<float> y(x.begin(), x.end());
    return f.getSVecFun()(y.data());
}

inline std::vector<float> toFloat(const std::vector<double>& x) { return {x.begin(), x.end()}; }

// ASSERT_EQ returns from this helper only, so a size mismatch skips the indexing below while the
// calling test carries on.
inline void expectNear(const std::vector<double>& got, const std::vector<double>& want, double tol,
                       const std::string& what = {}) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << what << " entry " << i;
}

// Each float is widened to double, so the difference is taken in double precision.
inline void expectNear(const std::vector<float>& got, const std::vector<double>& want, double tol,
                       const std::string& what = {}) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << what << " entry " << i;
}

// The generator is passed by reference, so successive calls continue one sequence; scale is the
// standard deviation.
inline std::vector<double> randomVector(std::mt19937& rng, std::size_t n, double scale = 1.0) {
    std::normal_distribution<double> g(0.0, scale);
    std::vector<double> v(n);
    for (auto& e : v) e = g(rng);
    return v;
}

}  // namespace mattest
