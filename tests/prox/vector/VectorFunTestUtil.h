// Helpers of the tests of the functions over lists of scalar variables.
#pragma once

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "prox/ProximalFunction.h"
#include "vars/Memory.h"
#include "vars/Var.h"

namespace vectest {

// n one-element variables, the elements 0 .. n-1 of one storage, in order.
inline std::vector<zq::Var> scalars(const std::string& name, int n) {
    zq::Var whole(zq::Memory(name, n));
    std::vector<zq::Var> out;
    for (int i = 0; i < n; ++i) out.push_back(whole.getAt(i, 0));
    return out;
}

// The operators applied to a copy, in double and in float.
inline std::vector<double> proxD(const zq::ProximalFunction& f, double t, std::vector<double> v) {
    f.getDVecProxFun()(t, v.data());
    return v;
}
inline std::vector<double> proxS(const zq::ProximalFunction& f, double t, const std::vector<double>& v) {
    std::vector<float> s(v.begin(), v.end());
    f.getSVecProxFun()(static_cast<float>(t), s.data());
    return std::vector<double>(s.begin(), s.end());
}
inline double valueD(const zq::ProximalFunction& f, const std::vector<double>& x) { return f.getDVecFun()(x.data()); }
inline double valueS(const zq::ProximalFunction& f, const std::vector<double>& x) {
    std::vector<float> s(x.begin(), x.end());
    return f.getSVecFun()(s.data());
}

inline constexpr double kInf = std::numeric_limits<double>::infinity();

// a and b within tol, or the same infinity.
inline bool sameOrNear(double a, double b, double tol) {
    if (std::isinf(a) || std::isinf(b)) return a == b;
    return std::fabs(a - b) <= tol;
}

// Derivative-free minimiser for small n: random and coordinate directions
// with a shrinking step, from a start where F is finite. `project` maps a
// direction onto the allowed subspace (identity by default). Returns the best
// point found.
inline std::vector<double> bruteMinimise(const std::function<double(const std::vector<double>&)>& F,
                                         std::vector<double> x, double step, unsigned seed,
                                         const std::function<void(std::vector<double>&)>& project = {}) {
    const std::size_t n = x.size();
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0, 1);
    double fx = F(x);
    std::vector<double> d(n), y(n);
    while (step > 1e-11) {
        bool improved = false;
        for (int trial = 0; trial < 12 * static_cast<int>(n) + 8; ++trial) {
            if (trial < 2 * static_cast<int>(n)) {
                std::fill(d.begin(), d.end(), 0.0);
                d[static_cast<std::size_t>(trial / 2)] = trial % 2 ? -1.0 : 1.0;
            } else {
                for (auto& e : d) e = g(rng);
            }
            if (project) project(d);
            double norm = 0;
            for (double e : d) norm += e * e;
            norm = std::sqrt(norm);
            if (!(norm > 0)) continue;
            for (std::size_t i = 0; i < n; ++i) y[i] = x[i] + step * d[i] / norm;
            const double fy = F(y);
            if (fy < fx) {
                x = y;
                fx = fy;
                improved = true;
            }
        }
        if (!improved) step *= 0.6;
    }
    return x;
}

}  // namespace vectest
