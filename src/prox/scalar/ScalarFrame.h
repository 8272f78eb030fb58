// What the separable penalties share: the element count, the optional
// per-element coefficient (its size check, how scaleCoef folds it, how the
// operators read it), the effective steps in double and float, and the loops
// that turn a scalar kernel into value and proximal function objects.
//
// The function objects built here hold copies of what they read (and a shared
// handle to a coefficient Value they only read); they use no scratch memory,
// allocate nothing per call and may be called from several threads at once.
#pragma once

#include <cmath>
#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "expr/Value.h"
#include "vars/Var.h"

namespace zq::scalarprox {

// Rows times columns of the view, 0 without one.
int elementCount(const Var& x);

// A coefficient is usable for n elements when it has n entries or is a 1 x 1
// numeric constant; anything else throws DimConsistentException (`who` names
// the class). n = 0 (no view yet) accepts every coefficient.
void requireCoefFits(const Value& c, int n, const char* who);

// The coefficient after scaleCoef(s): s when there is none yet, else the
// elementwise product. A null s throws OpMisMatchException; a result that does
// not fit n elements throws DimConsistentException and nothing is changed.
ValuePtr foldCoef(const ValuePtr& current, const ValuePtr& s, int n, const char* who);

// Entry i of a coefficient: column-major entry i, or the single entry of a
// 1 x 1 numeric constant.
struct CoefReader {
    const Value* v = nullptr;
    int rows = 1;
    double u = 0.0;
    bool uniform = false;

    explicit CoefReader(const Value& c)
        : v(&c), rows(c.rows > 0 ? c.rows : 1), uniform(c.numeric && c.rows == 1 && c.cols == 1) {
        if (uniform) u = c.get(0, 0);
    }
    double operator[](int i) const { return uniform ? u : v->get(i % rows, i / rows); }
};

// The n entries as numbers (1 x 1 numeric: n copies).
std::vector<double> coefVector(const Value& c, int n);

// sign(v): 1, -1, 0, and NaN for NaN.
inline double signOf(double v) { return v > 0.0 ? 1.0 : (v < 0.0 ? -1.0 : v * 0.0); }

// ---- effective steps ---------------------------------------------------------
// The scalar step lambda * w; in float it is rounded to float first.
template <class T>
inline double scalarStep(T lambda, double w) {
    const double t = static_cast<double>(lambda) * w;
    if constexpr (std::is_same_v<T, float>) return static_cast<double>(static_cast<float>(t));
    return t;
}
// The scalar step times c_i (rounded again in float).
template <class T>
inline double coefStep(double t, double c) {
    const double r = c * t;
    if constexpr (std::is_same_v<T, float>) return static_cast<double>(static_cast<float>(r));
    return r;
}
// A per-element step lambda_i * w (times c_i); in float it stays in double
// unless Round says otherwise.
template <class T, bool Round>
inline double elementStep(T lambda, double w, double c = 1.0) {
    const double r = static_cast<double>(lambda) * c * w;
    if constexpr (Round && std::is_same_v<T, float>) return static_cast<double>(static_cast<float>(r));
    return r;
}

// ---- coefficient sources -----------------------------------------------------
struct NoCoef {
    static constexpr bool present = false;
    struct Reader {
        double operator[](int) const { return 1.0; }
    };
    Reader reader() const { return {}; }
};
// Reads the Value at every call.
struct ValueCoef {
    static constexpr bool present = true;
    std::shared_ptr<const Value> value;
    CoefReader reader() const { return CoefReader(*value); }
};
// Numbers copied when the getter ran.
struct VectorCoef {
    static constexpr bool present = true;
    std::shared_ptr<const std::vector<double>> values;
    struct Reader {
        const double* p;
        double operator[](int i) const { return p[i]; }
    };
    Reader reader() const { return {values->data()}; }
};

// ---- value objects -------------------------------------------------------------
// How a float value sum is formed: Double sums in double, rounds, multiplies
// by w and rounds again; DoubleTimesW rounds w * sum once; Single rounds each
// partial sum.
enum class SumRule { Double, DoubleTimesW, Single };

// w * sum over i < n of c_i * h(x_i).
template <class T, SumRule Rule, class C, class H>
std::function<T(const T*)> valueObject(double w, int n, C coef, H h) {
    return [w, n, coef = std::move(coef), h](const T* x) -> T {
        const auto c = coef.reader();
        if constexpr (std::is_same_v<T, float> && Rule == SumRule::Single) {
            float s = 0.0f;
            for (int i = 0; i < n; ++i) {
                const double term = C::present ? c[i] * h(static_cast<double>(x[i])) : h(static_cast<double>(x[i]));
                s = static_cast<float>(static_cast<double>(s) + term);
            }
            return static_cast<float>(static_cast<double>(s) * w);
        } else {
            double s = 0.0;
            for (int i = 0; i < n; ++i) {
                if constexpr (C::present) {
                    s += c[i] * h(static_cast<double>(x[i]));
                } else {
                    s += h(static_cast<double>(x[i]));
                }
            }
            if constexpr (std::is_same_v<T, float> && Rule == SumRule::Double) {
                return static_cast<float>(static_cast<double>(static_cast<float>(s)) * w);
            }
            return static_cast<T>(s * w);
        }
    };
}

// ---- proximal objects ----------------------------------------------------------
// Element i becomes k(x_i, t_i); K is double(double v, double t).
template <class T, class C, class K>
std::function<void(T, T*)> proxObject(double w, int n, C coef, K k) {
    return [w, n, coef = std::move(coef), k](T lambda, T* x) {
        // Locals: stores through x cannot alias them, so the loop keeps them
        // in registers.
        const K kern = k;
        const int m = n;
        const double t = scalarStep<T>(lambda, w);
        if constexpr (C::present) {
            const auto c = coef.reader();
            for (int i = 0; i < m; ++i) x[i] = static_cast<T>(kern(static_cast<double>(x[i]), coefStep<T>(t, c[i])));
        } else {
            for (int i = 0; i < m; ++i) x[i] = static_cast<T>(kern(static_cast<double>(x[i]), t));
        }
    };
}

template <class T, bool Round, class C, class K>
std::function<void(const T*, T*)> mlamProxObject(double w, int n, C coef, K k) {
    return [w, n, coef = std::move(coef), k](const T* lambda, T* x) {
        const K kern = k;
        const int m = n;
        const double ww = w;
        if constexpr (C::present) {
            const auto c = coef.reader();
            for (int i = 0; i < m; ++i) {
                x[i] = static_cast<T>(kern(static_cast<double>(x[i]), elementStep<T, Round>(lambda[i], ww, c[i])));
            }
        } else {
            for (int i = 0; i < m; ++i) {
                x[i] = static_cast<T>(kern(static_cast<double>(x[i]), elementStep<T, Round>(lambda[i], ww)));
            }
        }
    };
}

}  // namespace zq::scalarprox
