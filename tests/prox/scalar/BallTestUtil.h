// Running the ball and cone indicators in either precision.
#pragma once

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "prox/ProximalFunction.h"
#include "vars/Memory.h"
#include "vars/Var.h"

namespace balltest {

enum class Prec { Double, Float };
inline const Prec kBothPrecisions[] = {Prec::Double, Prec::Float};
inline const char* precName(Prec p) { return p == Prec::Double ? "double" : "float"; }

// A rows x cols view over a new storage.
inline zq::Var matrixVar(const std::string& name, int rows, int cols) {
    zq::Memory m(name, rows * cols);
    return zq::Var(m, zq::RangeList{{0, static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(cols)}}, rows,
                   cols);
}

// The projection (prox with the given step) in the chosen precision.
inline std::vector<double> project(const zq::ProximalFunction& f, Prec p, std::vector<double> x, double step = 1.0) {
    if (p == Prec::Double) {
        f.getDVecProxFun()(step, x.data());
        return x;
    }
    std::vector<float> y(x.begin(), x.end());
    f.getSVecProxFun()(static_cast<float>(step), y.data());
    return {y.begin(), y.end()};
}

inline double value(const zq::ProximalFunction& f, Prec p, const std::vector<double>& x) {
    if (p == Prec::Double) return f.getDVecFun()(x.data());
    std::vector<float> y(x.begin(), x.end());
    return f.getSVecFun()(y.data());
}

// The point as the chosen precision stores it.
inline std::vector<double> stored(Prec p, std::vector<double> x) {
    if (p == Prec::Float)
        for (auto& v : x) v = static_cast<double>(static_cast<float>(v));
    return x;
}

inline double distance2(const std::vector<double>& a, const std::vector<double>& b) {
    double s = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) s += (a[i] - b[i]) * (a[i] - b[i]);
    return s;
}

inline const double kInf = std::numeric_limits<double>::infinity();

}  // namespace balltest
