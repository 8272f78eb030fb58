// Running the operators of a separable penalty in all four proximal forms,
// and brute-force minimisers to check them against.
#pragma once

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "prox/ProximalFunction.h"

namespace scalartest {

enum class Form { Double, Float, MLamDouble, MLamFloat };
inline const char* formName(Form f) {
    switch (f) {
    case Form::Double: return "double";
    case Form::Float: return "float";
    case Form::MLamDouble: return "per-element double";
    default: return "per-element float";
    }
}
inline const Form kAllForms[] = {Form::Double, Form::Float, Form::MLamDouble, Form::MLamFloat};
inline bool isFloat(Form f) { return f == Form::Float || f == Form::MLamFloat; }

// The operator of the given form applied to v with step lambda (the
// per-element forms get lambda for every element, or `steps` when given).
inline std::vector<double> applyProx(const zq::BatchScalarProxFun& f, Form form, double lambda, std::vector<double> v,
                                     const std::vector<double>& steps = {}) {
    std::vector<double> lam = steps.empty() ? std::vector<double>(v.size(), lambda) : steps;
    switch (form) {
    case Form::Double: f.getDVecProxFun()(lambda, v.data()); return v;
    case Form::MLamDouble: f.getDMLamVecProxFun()(lam.data(), v.data()); return v;
    default: break;
    }
    std::vector<float> x(v.begin(), v.end()), l(lam.begin(), lam.end());
    if (form == Form::Float) {
        f.getSVecProxFun()(static_cast<float>(lambda), x.data());
    } else {
        f.getSMLamVecProxFun()(l.data(), x.data());
    }
    return std::vector<double>(x.begin(), x.end());
}

inline double valueD(const zq::ProximalFunction& f, const std::vector<double>& x) { return f.getDVecFun()(x.data()); }
inline double valueS(const zq::ProximalFunction& f, const std::vector<double>& x) {
    std::vector<float> y(x.begin(), x.end());
    return f.getSVecFun()(y.data());
}

// Minimiser of a convex function on [lo, hi] by golden-section search.
inline double argminConvex(const std::function<double(double)>& g, double lo, double hi, int iters = 300) {
    const double r = 0.6180339887498949;
    double a = lo, b = hi;
    double c = b - r * (b - a), d = a + r * (b - a);
    double gc = g(c), gd = g(d);
    for (int k = 0; k < iters && b - a > 1e-15 * (1.0 + std::fabs(a) + std::fabs(b)); ++k) {
        if (gc <= gd) {
            b = d;
            d = c;
            gd = gc;
            c = b - r * (b - a);
            gc = g(c);
        } else {
            a = c;
            c = d;
            gc = gd;
            d = a + r * (b - a);
            gd = g(d);
        }
    }
    const double m = 0.5 * (a + b);
    // The ends themselves (a minimiser on the boundary of a domain).
    double best = m, gb = g(m);
    for (double e : {lo, hi}) {
        const double ge = g(e);
        if (ge < gb) {
            best = e;
            gb = ge;
        }
    }
    return best;
}

// Minimiser of a jointly convex function of (x, y) on a box: golden section
// over x of the inner minimum over y.
inline std::pair<double, double> argminConvex2(const std::function<double(double, double)>& g, double xlo,
                                               double xhi, double ylo, double yhi) {
    auto inner = [&](double x) { return argminConvex([&](double y) { return g(x, y); }, ylo, yhi, 120); };
    const double x = argminConvex([&](double x) { return g(x, inner(x)); }, xlo, xhi, 120);
    return {x, inner(x)};
}

}  // namespace scalartest
