// The largest and smallest entry, whole or per column or row, and their
// sort-based proximal operators.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "prox/PrecisionGettersImpl.h"
#include "prox/GeometryShapes.h"
#include "prox/matrix/MatrixNorms.h"

namespace zq {

namespace {

// Called from within the function objects, so a bad axis is reported when they run, not when the
// factory builds them.
void requireAxis(int axis) {
    if (axis < -1 || axis > 1) throw std::invalid_argument(kInvalidAxisMessage);
}

// One line of K entries with the given stride.
struct Line {
    // Entry k lies at start + k * stride. In a 3 x 2 matrix, column 1 is {3, 1, 3} and row 1 is
    // {1, 3, 2}.
    std::size_t start, stride, length;
};

// Calls fn(line) for every line of the axis.
template <class Fn>
void forEachLine(int rows, int cols, int axis, Fn&& fn) {
    const std::size_t r = static_cast<std::size_t>(rows), c = static_cast<std::size_t>(cols);
    if (axis == -1) {
        fn(Line{0, 1, r * c});
    } else if (axis == 0) {
        for (std::size_t j = 0; j < c; ++j) fn(Line{j * r, 1, r});
    } else {
        // Neighbours in a row are r entries apart. Any axis other than -1 and 0 ends up here, so
        // callers run requireAxis first.
        for (std::size_t i = 0; i < r; ++i) fn(Line{i, r, c});
    }
}

// Prox of t * max on one line, the work done in Acc. For t >= 0 the largest
// entries are cut to the level tau with sum (z_i - tau)+ = t; for t < 0 (a
// concave term) the first largest entry goes up by |t|.
template <class T, class Acc>
void maxProxLine(T* x, const Line& line, Acc t, std::vector<Acc>& work) {
    const std::size_t K = line.length;
    if (K == 0) return;
    auto at = [&](std::size_t k) -> T& { return x[line.start + k * line.stride]; };
    if (t < Acc(0)) {
        std::size_t best = 0;
        // The strict comparison keeps the first of equal entries. For (2, 5, 5) and t = -1 the
        // result is (2, 6, 5).
        for (std::size_t k = 1; k < K; ++k)
            if (at(k) > at(best)) best = k;
        at(best) = static_cast<T>(static_cast<Acc>(at(best)) - t);
        return;
    }
    // The buffer belongs to the caller and is reused from line to line, so lines of equal length
    // need only one allocation.
    work.resize(K);
    bool nan = false;
    for (std::size_t k = 0; k < K; ++k) {
        work[k] = static_cast<Acc>(at(k));
        nan |= std::isnan(work[k]);
    }
    // Plain > is no strict weak order once a NaN is present, and std::sort has undefined behaviour
    // without one. The scan above lets NaN-free lines keep the cheaper comparison.
    if (nan) {
        // Decreasing, a NaN first: a strict weak order even with NaNs.
        std::sort(work.begin(), work.end(), [](Acc a, Acc b) { return (std::isnan(a) && !std::isnan(b)) || a > b; });
    } else {
        std::sort(work.begin(), work.end(), [](Acc a, Acc b) { return a > b; });
    }
    Acc run = Acc(0), tauRho = Acc(0);
    for (std::size_t j = 0; j < K; ++j) {
        run += work[j];
        // run is the sum of the j + 1 largest entries, and tau is the level that would remove t
        // from just those. The last position whose entry still exceeds its tau decides. For (5, 3,
        // 1) and t = 3 the levels are 2, 2.5 and 2; 1 does not exceed 2, so 2.5 stays and the line
        // becomes (2.5, 2.5, 1), a removal of 2.5 + 0.5 = 3.
        const Acc tau = (run - t) / static_cast<Acc>(j + 1);
        // Needed for t = 0: tau then equals the largest entry, no position qualifies, and this
        // level leaves the line as it is. Keeping the initial zero would cut positive entries down
        // to 0.
        if (j == 0) tauRho = tau;  // no qualifying position: rho = 0
        if (work[j] > tau) {
            tauRho = tau;
        }
    }
    for (std::size_t k = 0; k < K; ++k) {
        const Acc z = static_cast<Acc>(at(k));
        // Only work was sorted, so the entries are still in their own places. With a NaN in the
        // line the level is NaN too, the comparison fails throughout, and nothing is changed.
        if (tauRho < z) at(k) = static_cast<T>(tauRho);
    }
}

template <class T>
void maxProx(T* x, int rows, int cols, int axis, double t) {
    requireAxis(axis);
    if (rows <= 0 || cols <= 0) return;
    // Only the whole-array case accumulates in float; float columns and rows take the double path
    // below.
    if (axis == -1 && std::is_same_v<T, float>) {
        // Over the whole array the float twin works in single precision.
        std::vector<float> work;
        forEachLine(rows, cols, axis, [&](const Line& l) { maxProxLine<T, float>(x, l, static_cast<float>(t), work); });
        return;
    }
    std::vector<double> work;
    forEachLine(rows, cols, axis, [&](const Line& l) { maxProxLine<T, double>(x, l, t, work); });
}

// Sum of the line maxima (sign +1) or minima (sign -1).
template <class T>
double extremeSum(const T* x, int rows, int cols, int axis, bool largest) {
    requireAxis(axis);
    if (rows <= 0 || cols <= 0) return 0.0;
    double total = 0.0;
    forEachLine(rows, cols, axis, [&](const Line& l) {
        // Seeding with the first entry is valid because the shape test above guarantees at least
        // one entry per line. Starting from 0 would be wrong for a line of negative entries when
        // the maximum is sought.
        double e = static_cast<double>(x[l.start]);
        for (std::size_t k = 1; k < l.length; ++k) {
            const double v = static_cast<double>(x[l.start + k * l.stride]);
            e = largest ? std::max(e, v) : std::min(e, v);
        }
        // For the columns (1, 4) and (3, 2), axis 0 adds the maxima 4 + 3 = 7, while axis -1 has
        // one line and gives 4.
        total += e;
    });
    return total;
}

template <class T>
double roundedStep(T s, double w) {
    // The product is formed in double and then rounded to T, so a float prox works with a step
    // that is a float value. For double the casts change nothing.
    return static_cast<double>(static_cast<T>(static_cast<double>(s) * w));
}

template <class T>
void negate(T* x, int rows, int cols) {
    if (rows <= 0 || cols <= 0) return;
    const std::size_t n = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
    for (std::size_t i = 0; i < n; ++i) x[i] = -x[i];
}

}  // namespace

template <class T>
MatValueFun<T> getMaxFun(double w, int rows, int cols, int axis) {
    return [rows, cols, axis, w](const T* x) -> T {
        return static_cast<T>(extremeSum(x, rows, cols, axis, true) * w);
    };
}

template <class T>
MatProxFun<T> getMaxProx(double w, int rows, int cols, int axis) {
    return [rows, cols, w, axis](T s, T* x) { maxProx(x, rows, cols, axis, roundedStep(s, w)); };
}

template <class T>
MatValueFun<T> getMinFun(double w, int rows, int cols, int axis) {
    return [rows, cols, axis, w](const T* x) -> T {
        return static_cast<T>(extremeSum(x, rows, cols, axis, false) * w);
    };
}

template <class T>
MatProxFun<T> getMinProx(double w, int rows, int cols, int axis) {
    // w * min(v) = (-w) * max(-v): the prox is -prox_{(-w) max}(-v).
    return [rows, cols, w, axis](T s, T* x) {
        // Must come before the first negate. maxProx makes the same check, but if it threw between
        // the two negations the caller's array would be left with flipped signs.
        requireAxis(axis);
        negate(x, rows, cols);
        // For w = -1, s = 1 and (1, 4), the negated line (-1, -4) meets t = 1, is cut at -2 to
        // (-2, -4), and the second negation gives (2, 4): the smallest entry rose by 1.
        maxProx(x, rows, cols, axis, roundedStep(s, -w));
        negate(x, rows, cols);
    };
}

#define ZQ_MAXMIN_INSTANTIATE(T)                                   \
    template MatValueFun<T> getMaxFun<T>(double, int, int, int);   \
    template MatProxFun<T> getMaxProx<T>(double, int, int, int);   \
    template MatValueFun<T> getMinFun<T>(double, int, int, int);   \
    template MatProxFun<T> getMinProx<T>(double, int, int, int);
// The definitions stay in this .cpp, so the l-infinity functions, which call getMaxFun and
// getMaxProx, link against these instantiations.
ZQ_MAXMIN_INSTANTIATE(double)
ZQ_MAXMIN_INSTANTIATE(float)
#undef ZQ_MAXMIN_INSTANTIATE

// ---- classes ----------------------------------------------------------------

Max::Max(double w, const Var& x, int a) : AxisMatrixFunction<Max>(w, x, a) {}

template <class T>
VecProxFun<T> Max::proxFun() const {
    // Weight, shape and axis are read now and copied into the returned object, so changing the
    // axis field takes effect only for getters called later.
    return getMaxProx<T>(weight, viewRows(), viewCols(), axis);
}
template <class T>
VecFun<T> Max::valueFun() const {
    return getMaxFun<T>(weight, viewRows(), viewCols(), axis);
}

std::ostream& Max::print(std::ostream& os, DumpContext) const {
    return os << "Max(" << varText() << ", " << axis << ")";
}

Min::Min(double w, const Var& x, int a) : AxisMatrixFunction<Min>(w, x, a) {}

template <class T>
VecProxFun<T> Min::proxFun() const {
    return getMinProx<T>(weight, viewRows(), viewCols(), axis);
}
template <class T>
VecFun<T> Min::valueFun() const {
    return getMinFun<T>(weight, viewRows(), viewCols(), axis);
}

std::ostream& Min::print(std::ostream& os, DumpContext) const {
    return os << "Min(" << varText() << ", " << axis << ")";
}

// Both member templates of each class must be defined above this point, because the getters
// instantiated here are built from them.
template class PrecisionGetters<Max, MatrixProxFunction>;
template class PrecisionGetters<Min, MatrixProxFunction>;

std::unique_ptr<BlockGeometry> Max::geometry(int n) const { return homogeneousGeometry(*this, n); }
std::unique_ptr<BlockGeometry> Min::geometry(int n) const { return homogeneousGeometry(*this, n); }

}  // namespace zq
