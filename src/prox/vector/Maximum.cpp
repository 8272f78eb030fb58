/*
 * Builds the value and proximal functors of two functions over a list of scalar variables: a
 * weighted maximum, and a weighted Euclidean norm confined to nonnegative points. Each constructor
 * reduces its variables to a sorted list without repeats; valueFun and proxFun then pass the
 * weight and that list's length to factories in the unnamed namespace. The factories capture both
 * by value, so a functor already handed out does not follow a later change of the weight or the
 * list. The prox functors overwrite the vector in place.
 */
#include "prox/vector/Maximum.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <ostream>

#include "prox/PrecisionGettersImpl.h"
#include "prox/vector/ScalarVarList.h"

namespace zq {

namespace {

template <class T>
std::function<T(const T*)> getVecFunMaximum(double w, int n) {
    return [w, n](const T* x) -> T {
        T m = static_cast<T>(-1e30);
        for (int i = 0; i < n; ++i) {
            // Needs its own test: a NaN fails the comparison below and would be skipped as if it
            // were small.
            if (std::isnan(x[i])) return std::numeric_limits<T>::quiet_NaN();
            if (x[i] > m) m = x[i];
        }
        return static_cast<T>(w * static_cast<double>(m));
    };
}

template <class T>
void maximumProx(T tau, T* v, int n) {
    if (n <= 0) return;
    // The sorted copy lives as long as the thread, so repeated calls of one
    // size do not allocate.
    thread_local std::vector<T> work;
    if (work.size() < static_cast<std::size_t>(n)) work.resize(static_cast<std::size_t>(n));
    T* s = work.data();
    int m = 0;
    for (int i = 0; i < n; ++i) {
        if (!std::isnan(v[i])) s[m++] = v[i];  // a NaN would break the sort's ordering
    }
    if (m == 0) return;
    std::sort(s, s + m, std::greater<T>());
    // theta = c_l for the last j with s_j > c_j = (s_0 + ... + s_j - tau) / (j + 1);
    // c_0 when no j qualifies.
    T sum = 0;
    T theta = s[0] - tau;
    // For v = (3, 1, 2) and tau = 2 the sorted copy is 3, 2, 1 and c runs 1, 1.5, 1.33. The last
    // s_j above its c is 2, so theta = 1.5, and the clipped amounts 1.5 + 0.5 add up to tau.
    for (int j = 0; j < m; ++j) {
        sum += s[j];
        const T c = (sum - tau) / static_cast<T>(j + 1);
        if (s[j] > c) theta = c;
    }
    for (int i = 0; i < n; ++i) {
        if (v[i] > theta) v[i] = theta;
    }
}

template <class T>
std::function<void(T, T*)> getVecProxMaximum(double w, int n) {
    return [w, n](T t, T* v) { maximumProx<T>(static_cast<T>(static_cast<double>(t) * w), v, n); };
}

template <class T>
std::function<T(const T*)> getVecFunL2Positive(double w, int n) {
    return [w, n](const T* x) -> T {
        T s = 0;
        bool negative = false;
        for (int i = 0; i < n; ++i) {
            if (x[i] < 0) negative = true;
            s += x[i] * x[i];
        }
        // Tested before the sign, so (-1, NaN) gives NaN and not infinity.
        if (std::isnan(s)) return std::numeric_limits<T>::quiet_NaN();
        if (negative) return std::numeric_limits<T>::infinity();
        return static_cast<T>(w * static_cast<double>(std::sqrt(s)));
    };
}

template <class T>
std::function<void(T, T*)> getVecProxL2Positive(double w, int n) {
    return [w, n](T t, T* v) {
        if (n <= 0) return;
        const T tau = static_cast<T>(static_cast<double>(t) * w);
        T s = 0;
        for (int i = 0; i < n; ++i) {
            if (v[i] < 0) v[i] = 0;
            s += v[i] * v[i];
        }
        // For v = (3, -1, 4) and tau = 2 the clipped vector (3, 0, 4) has norm 5, the factor is
        // 0.6 and the result (1.8, 0, 2.4). The 1e-8 keeps the division defined for a zero vector.
        const double factor = 1.0 - static_cast<double>(tau) / (static_cast<double>(std::sqrt(s)) + 1e-8);
        const T f = factor > 0.0 ? static_cast<T>(factor) : T(0);
        for (int i = 0; i < n; ++i) v[i] *= f;
    };
}

}  // namespace

// ---- Maximum -----------------------------------------------------------------

Maximum::Maximum(const std::vector<Var>& v) { vars = sortedScalarVars(v, "Maximum"); }

template <class T>
VecFun<T> Maximum::valueFun() const {
    return getVecFunMaximum<T>(weight, static_cast<int>(vars.size()));
}
template <class T>
VecProxFun<T> Maximum::proxFun() const {
    return getVecProxMaximum<T>(weight, static_cast<int>(vars.size()));
}

std::ostream& Maximum::print(std::ostream& os, DumpContext ctx) const {
    os << "max( ";
    writeVarTexts(os, vars, ctx);
    return os << " );";
}

// ---- L2Positive --------------------------------------------------------------

L2Positive::L2Positive(const std::vector<Var>& v) { vars = sortedScalarVars(v, "L2Positive"); }

template <class T>
VecFun<T> L2Positive::valueFun() const {
    return getVecFunL2Positive<T>(weight, static_cast<int>(vars.size()));
}
template <class T>
VecProxFun<T> L2Positive::proxFun() const {
    return getVecProxL2Positive<T>(weight, static_cast<int>(vars.size()));
}

std::ostream& L2Positive::print(std::ostream& os, DumpContext ctx) const {
    os << "norm([";
    writeVarTexts(os, vars, ctx);
    return os << "], 2);";
}

template class PrecisionGetters<Maximum>;
template class PrecisionGetters<L2Positive>;

}  // namespace zq
