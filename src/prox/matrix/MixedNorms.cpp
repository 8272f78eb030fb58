// Vapnik loss, l2,1 norms of rows and columns, and the l-inf,1 norm.
#include "prox/matrix/MixedNorms.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "prox/GeometryShapes.h"
#include "prox/PrecisionGettersImpl.h"
#include "kernel/MatrixKernels.h"

namespace zq {

// The norms Vapnik grows as: instantiated with their operators in
// EuclideanNorms.cpp.
extern template class PrecisionGetters<L2Norm, MatrixProxFunction>;

namespace {

// t = s * w in double; the float functions use it rounded to float.
template <class T>
double roundedStep(T s, double w) {
    return static_cast<double>(static_cast<T>(static_cast<double>(s) * w));
}

void requireAxis(int axis) {
    if (axis < -1 || axis > 1) throw std::invalid_argument(kInvalidAxisMessage);
}

// Euclidean norms of the columns (axis 0) or rows (axis 1) of the array,
// accumulated in double. Rows are summed column by column, so the array is
// walked in storage order either way.
template <class T>
std::vector<double> blockNorms(const T* x, int rows, int cols, int axis) {
    const std::size_t r = static_cast<std::size_t>(rows), c = static_cast<std::size_t>(cols);
    // One slot per block: c of them for columns, r for rows. The slots hold squared sums until the
    // root is taken at the end.
    std::vector<double> v(axis == 0 ? c : r, 0.0);
    for (std::size_t j = 0; j < c; ++j) {
        const T* col = x + j * r;
        if (axis == 0) {
            double s = 0.0;
            // Widening before multiplying matters for float input, since the square of a large
            // float overflows in float but fits in double.
            for (std::size_t i = 0; i < r; ++i) s += static_cast<double>(col[i]) * static_cast<double>(col[i]);
            v[j] = s;
        } else {
            for (std::size_t i = 0; i < r; ++i) v[i] += static_cast<double>(col[i]) * static_cast<double>(col[i]);
        }
    }
    for (double& e : v) e = std::sqrt(e);
    return v;
}

// ---- Vapnik -----------------------------------------------------------------

template <class T>
MatValueFun<T> getVapnikFun(double w, int rows, int cols, int axis, double epsilon) {
    return [rows, cols, axis, epsilon, w](const T* x) -> T {
        // Comes before the shape test, so a bad axis throws even for an empty matrix.
        requireAxis(axis);
        if (rows <= 0 || cols <= 0) return T(0);
        double sum = 0.0;
        if (axis == -1) {
            // Only the largest singular value counts: with singular values 5 and 2 and epsilon 1
            // the loss is 4.
            sum = std::max(0.0, singularValues(x, rows, cols).maxCoeff() - epsilon);
        } else {
            // Each block has its own insensitive zone: norms 5 and 0.5 with epsilon 1 contribute 4
            // and 0.
            for (double h : blockNorms(x, rows, cols, axis)) sum += std::max(0.0, h - epsilon);
        }
        // The sum is rounded to T before the weight is applied, so the float version weights a
        // float sum, though the product itself is formed in double.
        return static_cast<T>(static_cast<double>(static_cast<T>(sum)) * w);
    };
}

// Whole matrix: the prox of t * max(0, sigma_max - epsilon) over the singular
// values. The spectral prox clips them at the level tau that removes t in
// total; when tau would fall below epsilon the loss is flat there, so they
// are clipped at epsilon instead. A matrix of spectral norm at most epsilon
// is left exactly as it is.
template <class T>
void vapnikSpectralProx(T* x, int rows, int cols, double t, double epsilon) {
    if (rows <= 0 || cols <= 0) return;
    const std::size_t n = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
    // Taken before the decomposition, so that the unchanged case can put back the exact input
    // instead of a product rebuilt with rounding.
    const std::vector<T> original(x, x + n);
    bool unchanged = false;
    mapSingularValues(x, rows, cols, [&](Eigen::VectorXd& sigma) {
        // Reads the first value as the largest, so it relies on the singular values arriving in
        // decreasing order. The negated comparison also sends a NaN down the unchanged path.
        if (!(sigma(0) > epsilon)) {
            unchanged = true;
            return;
        }
        Eigen::VectorXd clipped = sigma;
        // The values are passed as one column with axis -1, so they are clipped as a single line;
        // a lone value takes the soft threshold instead, which amounts to the same for a
        // nonnegative number. The weight is 1 because t already contains it. Working on a copy
        // keeps sigma available for the fallback below.
        getLinfProx<double>(1.0, static_cast<int>(clipped.size()), 1, -1)(t, clipped.data());
        // For values (5, 4), epsilon 1 and t = 3 the level is 3, giving (3, 3). With t = 8 the
        // level would be 0.5, below epsilon, so the fallback gives (1, 1).
        if (clipped.maxCoeff() >= epsilon) {
            sigma = clipped;
        } else {
            sigma = sigma.cwiseMin(epsilon);
        }
    });
    if (unchanged) std::copy(original.begin(), original.end(), x);
}

// Per block: a norm h above epsilon shrinks by t, but not below epsilon.
template <class T>
void vapnikBlockProx(T* x, int rows, int cols, int axis, double t, double epsilon) {
    if (rows <= 0 || cols <= 0) return;
    // f starts as the block norms; the next loop replaces each norm by the factor its block is
    // multiplied with.
    std::vector<double> f = blockNorms(x, rows, cols, axis);
    for (double& h : f) {
        const double d = h - epsilon;
        // With epsilon 1 and t = 2, a norm of 2.5 is only 1.5 above epsilon, so the factor 1 / 2.5
        // = 0.4 lands it exactly on epsilon. A norm of 5 takes the next branch: 1 - 2 / 5 = 0.6
        // leaves 3. For a nonnegative epsilon both divisions have h > 0.
        if (d > 0.0 && d <= t) {
            h = epsilon / h;
        } else if (d > t) {
            h = 1.0 - t / h;
        } else {
            h = 1.0;  // inside the insensitive ball, or not a number
        }
    }
    const std::size_t r = static_cast<std::size_t>(rows), c = static_cast<std::size_t>(cols);
    for (std::size_t j = 0; j < c; ++j) {
        T* col = x + j * r;
        for (std::size_t i = 0; i < r; ++i) {
            // The factor belongs to the column for axis 0 and to the row otherwise, while the
            // array is walked in storage order in both cases.
            const double factor = axis == 0 ? f[j] : f[i];
            if (factor != 1.0) col[i] = static_cast<T>(static_cast<double>(col[i]) * factor);
        }
    }
}

template <class T>
MatProxFun<T> getVapnikProx(double w, int rows, int cols, int axis, double epsilon) {
    return [rows, cols, w, axis, epsilon](T s, T* x) {
        requireAxis(axis);
        // Formed once here, so both prox kernels take t with the weight already included.
        const double t = roundedStep(s, w);
        if (axis == -1) {
            vapnikSpectralProx(x, rows, cols, t, epsilon);
        } else {
            vapnikBlockProx(x, rows, cols, axis, t, epsilon);
        }
    };
}

// ---- l2,1 norms ---------------------------------------------------------------
// Worked directly on the caller's array, accumulating in its precision.

template <class T>
MatValueFun<T> getL21columnsFun(double w, int rows, int cols) {
    return [w, rows, cols](const T* x) -> T {
        // A negative row count is raised to 0 before the cast, which would otherwise turn it into
        // a huge unsigned number. With r = 0 the loop does not run and the value is 0.
        const std::size_t r = static_cast<std::size_t>(std::max(rows, 0));
        T total = T(0);
        for (int j = 0; j < cols && r > 0; ++j) {
            const T* col = x + static_cast<std::size_t>(j) * r;
            T s = T(0);
            for (std::size_t i = 0; i < r; ++i) s += col[i] * col[i];
            // The root is taken per column, not over the total: columns (3, 4) and (0, 2) give 5 +
            // 2 = 7.
            total += std::sqrt(s);
        }
        return static_cast<T>(static_cast<double>(total) * w);
    };
}

// Squared row norms in T, gathered column by column (no strided walks), four
// columns per sweep of the accumulators; every row still adds its squares in
// column order.
template <class T>
std::vector<T> rowSquares(const T* x, std::size_t r, std::size_t c) {
    std::vector<T> acc(r, T(0));
    T* a = acc.data();
    std::size_t j = 0;
    // Written as j + 4 <= c because c - 4 would wrap around for fewer than four columns. With c =
    // 6 this loop takes columns 0 to 3 and the next one takes 4 and 5.
    for (; j + 4 <= c; j += 4) {
        const T* c0 = x + j * r;
        const T* c1 = c0 + r;
        const T* c2 = c1 + r;
        const T* c3 = c2 + r;
        // The additions run left to right, starting from a[i]. Grouping the four products first
        // would change the order of summation and with it the rounding.
        for (std::size_t i = 0; i < r; ++i) a[i] = a[i] + c0[i] * c0[i] + c1[i] * c1[i] + c2[i] * c2[i] + c3[i] * c3[i];
    }
    for (; j < c; ++j) {
        const T* col = x + j * r;
        for (std::size_t i = 0; i < r; ++i) a[i] += col[i] * col[i];
    }
    return acc;
}

template <class T>
MatValueFun<T> getL21rowsFun(double w, int rows, int cols) {
    return [w, rows, cols](const T* x) -> T {
        // Returns before the casts below, so rowSquares receives only positive dimensions.
        if (rows <= 0 || cols <= 0) return T(0);
        const std::vector<T> acc = rowSquares(x, static_cast<std::size_t>(rows), static_cast<std::size_t>(cols));
        T total = T(0);
        for (T s : acc) total += std::sqrt(s);
        return static_cast<T>(static_cast<double>(total) * w);
    };
}

// Factor that shortens a block of the given norm by t, stopping at zero: norm 5 with t = 2 gives
// 0.6, and norm 1 with t = 2 gives -1, raised to 0. The tiny addend keeps the divisor nonzero for
// a zero block, which would otherwise yield 0 / 0 when t = 0.
inline double shrinkFactor(double norm, double t) {
    const double f = 1.0 - t / (norm + 1e-16);
    return f < 0.0 ? 0.0 : f;
}

template <class T>
MatProxFun<T> getL21columnsProx(double w, int rows, int cols) {
    return [w, rows, cols](T s, T* x) {
        if (rows <= 0 || cols <= 0) return;
        const double t = roundedStep(s, w);
        const std::size_t r = static_cast<std::size_t>(rows);
        for (int j = 0; j < cols; ++j) {
            T* col = x + static_cast<std::size_t>(j) * r;
            T sq = T(0);
            for (std::size_t i = 0; i < r; ++i) sq += col[i] * col[i];
            // The norm is accumulated in T, but the factor and the scaling of the entries are
            // computed in double and rounded once on storing.
            const double f = shrinkFactor(static_cast<double>(std::sqrt(sq)), t);
            for (std::size_t i = 0; i < r; ++i) col[i] = static_cast<T>(static_cast<double>(col[i]) * f);
        }
    };
}

template <class T>
MatProxFun<T> getL21rowsProx(double w, int rows, int cols) {
    return [w, rows, cols](T s, T* x) {
        if (rows <= 0 || cols <= 0) return;
        const double t = roundedStep(s, w);
        const std::size_t r = static_cast<std::size_t>(rows), c = static_cast<std::size_t>(cols);
        // A row's factor depends on its entries in all columns, so every norm is gathered before
        // the first write. The scaling can then run column by column as well.
        const std::vector<T> acc = rowSquares(x, r, c);
        std::vector<double> f(r);
        for (std::size_t i = 0; i < r; ++i) f[i] = shrinkFactor(static_cast<double>(std::sqrt(acc[i])), t);
        for (std::size_t j = 0; j < c; ++j) {
            T* col = x + j * r;
            for (std::size_t i = 0; i < r; ++i) col[i] = static_cast<T>(static_cast<double>(col[i]) * f[i]);
        }
    };
}

// ---- l-inf,1 ------------------------------------------------------------------

template <class T>
MatValueFun<T> getLinf1Fun(double w, int rows, int cols) {
    // Axis 1 adds up the largest magnitude of each row: rows (1, -4) and (2, 0) give 4 + 2 = 6.
    return getLinfFun<T>(w, rows, cols, 1);
}

template <class T>
MatProxFun<T> getLinf1Prox(double w, int rows, int cols) {
    // Axis 1 clips each row separately, so t is removed from every row and not shared among them.
    return getLinfProx<T>(w, rows, cols, 1);
}

}  // namespace

// ---- classes ----------------------------------------------------------------

Vapnik::Vapnik(double w, const Var& x, double eps, int a) : AxisMatrixFunction<Vapnik>(w, x, a), epsilon(eps) {}

template <class T>
VecProxFun<T> Vapnik::proxFun() const {
    // epsilon is copied into the function object together with the weight, shape and axis, so
    // later changes to the fields do not reach it.
    return getVapnikProx<T>(weight, viewRows(), viewCols(), axis, epsilon);
}
template <class T>
VecFun<T> Vapnik::valueFun() const {
    return getVapnikFun<T>(weight, viewRows(), viewCols(), axis, epsilon);
}

std::ostream& Vapnik::print(std::ostream& os, DumpContext) const {
    return os << "Vapnik(" << varText() << ", " << axis << ")";
}

L21rows::L21rows(double w, const Var& x) : MatrixFunction<L21rows>(w, x) {}

template <class T>
VecProxFun<T> L21rows::proxFun() const {
    return getL21rowsProx<T>(weight, viewRows(), viewCols());
}
template <class T>
VecFun<T> L21rows::valueFun() const {
    return getL21rowsFun<T>(weight, viewRows(), viewCols());
}

std::ostream& L21rows::print(std::ostream& os, DumpContext) const { return os << "L21rows(" << varText() << ")"; }

L21columns::L21columns(double w, const Var& x) : MatrixFunction<L21columns>(w, x) {}

template <class T>
VecProxFun<T> L21columns::proxFun() const {
    return getL21columnsProx<T>(weight, viewRows(), viewCols());
}
template <class T>
VecFun<T> L21columns::valueFun() const {
    return getL21columnsFun<T>(weight, viewRows(), viewCols());
}

std::ostream& L21columns::print(std::ostream& os, DumpContext) const {
    return os << "L21columns(" << varText() << ")";
}

Linf1::Linf1(double w, const Var& x) : MatrixFunction<Linf1>(w, x) {}

template <class T>
VecProxFun<T> Linf1::proxFun() const {
    return getLinf1Prox<T>(weight, viewRows(), viewCols());
}
template <class T>
VecFun<T> Linf1::valueFun() const {
    return getLinf1Fun<T>(weight, viewRows(), viewCols());
}

std::ostream& Linf1::print(std::ostream& os, DumpContext) const { return os << "Linf1(" << varText() << ")"; }

// These instantiations follow the proxFun and valueFun definitions of all four classes, which the
// getters need to see.
template class PrecisionGetters<Vapnik, MatrixProxFunction>;
template class PrecisionGetters<L21rows, MatrixProxFunction>;
template class PrecisionGetters<L21columns, MatrixProxFunction>;
template class PrecisionGetters<Linf1, MatrixProxFunction>;

std::unique_ptr<BlockGeometry> L21rows::geometry(int n) const { return homogeneousGeometry(*this, n); }
std::unique_ptr<BlockGeometry> L21columns::geometry(int n) const { return homogeneousGeometry(*this, n); }
std::unique_ptr<BlockGeometry> Linf1::geometry(int n) const { return homogeneousGeometry(*this, n); }


// Subtracting epsilon breaks homogeneity, so the homogeneousGeometry used for the three norms
// above does not fit here. For a nonnegative epsilon each block's loss stays within epsilon of its
// norm before weighting, so the growth is taken from the plain norm instead.
std::unique_ptr<BlockGeometry> Vapnik::geometry(int n) const {
    // The emptiness test also guards the vars.front() call that follows.
    if (!isValid() || !isConvex() || vars.empty()) return unknownGeometry(n);
    L2Norm norms(weight, vars.front());
    // The constructor takes no axis, so it is copied by hand; the norm must use the same blocks as
    // the loss.
    norms.axis = axis;
    // The function object keeps copies of its numbers, so it may outlive the local norms object.
    return linearGrowth(n, norms.getDVecFun());
}

}  // namespace zq
