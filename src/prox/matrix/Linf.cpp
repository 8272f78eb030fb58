// The l-infinity norm: per column or row the largest magnitude, over the
// whole matrix the largest row sum of magnitudes.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "prox/PrecisionGettersImpl.h"
#include "prox/GeometryShapes.h"
#include "prox/matrix/MatrixNorms.h"

namespace zq {

namespace {

// Adds magnitudes into one double per row while walking the column-major array in storage order,
// then returns the largest sum. The result of max_element is dereferenced unchecked, so rows must
// be positive; getLinfFun returns before this call on an empty shape. For the rows (1, -2) and (3,
// 1) the sums are 3 and 4, giving 4.
template <class T>
double maxRowSum(const T* x, int rows, int cols) {
    const std::size_t r = static_cast<std::size_t>(rows), c = static_cast<std::size_t>(cols);
    std::vector<double> sums(r, 0.0);
    for (std::size_t j = 0; j < c; ++j)
        for (std::size_t i = 0; i < r; ++i) sums[i] += std::fabs(static_cast<double>(x[i + j * r]));
    return *std::max_element(sums.begin(), sums.end());
}

}  // namespace

template <class T>
MatValueFun<T> getLinfFun(double w, int rows, int cols, int axis) {
    return [rows, cols, axis, w](const T* x) -> T {
        if (rows <= 0 || cols <= 0) return T(0);
        if (axis == 0 || axis == 1) {
            const std::size_t n = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
            // The input is const, so the magnitudes go into a copy that getMaxFun can then read as
            // an ordinary array. That function applies w itself, which is why this branch does not
            // multiply by it.
            std::vector<T> y(x, x + n);
            for (auto& v : y) v = std::fabs(v);
            return getMaxFun<T>(w, rows, cols, axis)(y.data());
        }
        return static_cast<T>(w * maxRowSum(x, rows, cols));
    };
}

template <class T>
MatProxFun<T> getLinfProx(double w, int rows, int cols, int axis) {
    return [w, axis, rows, cols](T s, T* x) {
        // Tested before the shape, so a bad axis throws even when the matrix is empty.
        if (axis < -1 || axis > 1) throw std::invalid_argument(kInvalidAxisMessage);
        if (rows <= 0 || cols <= 0) return;
        // The weight is folded into t here. The factories called below therefore get weight 1 or
        // -1 and t as their step, otherwise w would count twice.
        const T t = static_cast<T>(static_cast<double>(s) * w);
        const std::size_t r = static_cast<std::size_t>(rows), c = static_cast<std::size_t>(cols);
        if (axis == -1 && rows == 1) {
            // The infinity norm of one row is the sum of its magnitudes.
            const double sign = t >= T(0) ? 1.0 : -1.0;
            // The sign travels in the weight and the step is |t|, so their product is t again: t =
            // -0.5 becomes weight -1 with step 0.5. A negative weight is what selects the concave
            // step there.
            getL1NormProx<T>(sign, rows, cols, 0)(static_cast<T>(sign * static_cast<double>(t)), x);
            return;
        }
        // A single row has already returned, so both dimensions exceed 1 here. A single column
        // falls through to the clipping below, since its row sums are just its magnitudes.
        if (axis == -1 && cols > 1) {
            // Row i of X is column i of B = X^T: the matrix 1-norm of B.
            std::vector<T> B(r * c);
            for (std::size_t j = 0; j < c; ++j)
                for (std::size_t i = 0; i < r; ++i) B[j + i * c] = x[i + j * r];
            // B has cols rows and rows columns, hence the swapped shape arguments.
            getL1NormMatProx<T>(1.0, cols, rows)(t, B.data());
            for (std::size_t j = 0; j < c; ++j)
                for (std::size_t i = 0; i < r; ++i) x[i + j * r] = B[j + i * c];
            return;
        }
        // Clip the magnitudes of every line through the largest-entry prox.
        const std::size_t n = r * c;
        // Keeps the signs, which the next loop removes from x.
        std::vector<T> input(x, x + n);
        for (std::size_t i = 0; i < n; ++i) x[i] = std::fabs(x[i]);
        // For the line (3, -1) and t = 1 the magnitudes (3, 1) are cut at level 2, and restoring
        // the signs gives (2, -1).
        getMaxProx<T>(1.0, rows, cols, axis)(t, x);
        for (std::size_t i = 0; i < n; ++i) {
            const double v = static_cast<double>(input[i]);
            // The cutting level turns negative once t exceeds the sum of a line's magnitudes: (1,
            // -1) with t = 4 gives level -1. The floor at zero turns that into a zero line instead
            // of flipped signs.
            const double p = std::max(static_cast<double>(x[i]), 0.0);
            if (std::isnan(v)) {
                x[i] = static_cast<T>(v);
            } else {
                x[i] = static_cast<T>(v > 0.0 ? p : (v < 0.0 ? -p : 0.0));
            }
        }
    };
}

#define ZQ_LINF_INSTANTIATE(T)                                    \
    template MatValueFun<T> getLinfFun<T>(double, int, int, int); \
    template MatProxFun<T> getLinfProx<T>(double, int, int, int);
// The templates are defined in this .cpp, so users elsewhere, such as the l-inf,1 norm and the
// Vapnik prox, link against these two instantiations.
ZQ_LINF_INSTANTIATE(double)
ZQ_LINF_INSTANTIATE(float)
#undef ZQ_LINF_INSTANTIATE

// ---- class ------------------------------------------------------------------

Linf::Linf(double w, const Var& x) : AxisMatrixFunction<Linf>(w, x, -1) {}

template <class T>
VecProxFun<T> Linf::proxFun() const {
    return getLinfProx<T>(weight, viewRows(), viewCols(), axis);
}
template <class T>
VecFun<T> Linf::valueFun() const {
    return getLinfFun<T>(weight, viewRows(), viewCols(), axis);
}

std::ostream& Linf::print(std::ostream& os, DumpContext) const {
    return os << "Linf(" << varText() << ", " << axis << ")";
}

// Stands after proxFun and valueFun so that their definitions are visible when the getters built
// on them are instantiated.
template class PrecisionGetters<Linf, MatrixProxFunction>;

std::unique_ptr<BlockGeometry> Linf::geometry(int n) const { return homogeneousGeometry(*this, n); }

}  // namespace zq
