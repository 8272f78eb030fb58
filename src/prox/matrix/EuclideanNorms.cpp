// The matrix 2-norm, the Frobenius norm and the spectral norm, with the
// block shrink of columns, rows or the whole matrix and the spectral prox.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <ostream>

#include "prox/PrecisionGettersImpl.h"
#include "kernel/MatrixKernels.h"
#include "prox/GeometryShapes.h"
#include "prox/matrix/MatrixNorms.h"

namespace zq {

namespace {

// Multiplies in double and then rounds to T, so a float prox shrinks by a step that a float can
// hold.
template <class T>
double roundedStep(T s, double w) {
    return static_cast<double>(static_cast<T>(static_cast<double>(s) * w));
}

// Rounds twice: the sum goes to T before the weight is applied in double, and the product goes to
// T again. Changing that order can change the last digits of float results.
template <class T>
T weightedSum(const Eigen::VectorXd& v, double w) {
    return static_cast<T>(static_cast<double>(static_cast<T>(v.sum())) * w);
}

// Scales every column (axis 0), row (axis 1) or the whole matrix by
// max(0, 1 - t / (norm + 1e-16)); a zero block stays zero.
template <class T>
void blockShrink(T* x, int rows, int cols, int axis, double t, bool spectralNorms) {
    if (rows <= 0 || cols <= 0) return;
    // X is a copy of the input, so the loop below can overwrite x while it still reads the old
    // entries.
    const Eigen::MatrixXd X = toDenseMatrix(x, rows, cols);
    const Eigen::VectorXd v = spectralNorms ? axisNorms(X, axis) : frobeniusAxisNorms(X, axis);
    Eigen::VectorXd f(v.size());
    for (Eigen::Index k = 0; k < v.size(); ++k) {
        // The tiny addend keeps a zero norm from dividing by zero: t = 0 then gives factor 1, and
        // an ordinary positive t gives a hugely negative value that is cut to 0. For the column
        // (3, 4) and t = 2 the factor is 1 - 2/5 = 0.6, leaving (1.8, 2.4) with norm 3.
        const double g = 1.0 - t / (v(k) + 1e-16);
        f(k) = g < 0.0 ? 0.0 : g;
    }
    const std::size_t r = static_cast<std::size_t>(rows);
    for (int j = 0; j < cols; ++j) {
        for (int i = 0; i < rows; ++i) {
            // For an axis other than 0 or 1 the norms hold a single entry, and f(0) scales the
            // whole matrix.
            const double factor = axis == 0 ? f(j) : (axis == 1 ? f(i) : f(0));
            x[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * r] = static_cast<T>(X(i, j) * factor);
        }
    }
}

template <class T>
void spectralProx(T* x, int rows, int cols, double t) {
    // The step t already contains the weight, hence the weight 1.0 inside. Singular values (5, 2)
    // with t = 1 become (4, 2); (3, 2.5) are both cut to 2.25, because the total amount removed
    // has to equal t.
    mapSingularValues(x, rows, cols, [t](Eigen::VectorXd& sigma) {
        // Clip the singular values with the l-infinity prox of a column.
        getLinfProx<double>(1.0, static_cast<int>(sigma.size()), 1, -1)(t, sigma.data());
    });
}

}  // namespace

template <class T>
MatValueFun<T> getL2NormFun(double w, int rows, int cols, int axis) {
    return [rows, cols, axis, w](const T* x) -> T {
        if (rows <= 0 || cols <= 0) return T(0);
        return weightedSum<T>(axisNorms(toDenseMatrix(x, rows, cols), axis), w);
    };
}

template <class T>
MatProxFun<T> getL2NormProx(double w, int rows, int cols, int axis) {
    // Columns and rows are vectors, whose 2-norm has the closed shrink formula. The 2-norm of the
    // whole matrix is its largest singular value, so that case goes to the spectral prox.
    if (axis == 0 || axis == 1) {
        return [w, rows, cols, axis](T s, T* x) { blockShrink(x, rows, cols, axis, roundedStep(s, w), true); };
    }
    return getSpectralProx<T>(w, rows, cols);
}

template <class T>
MatValueFun<T> getFroNormFun(double w, int rows, int cols, int axis) {
    return [rows, cols, axis, w](const T* x) -> T {
        if (rows <= 0 || cols <= 0) return T(0);
        return weightedSum<T>(frobeniusAxisNorms(toDenseMatrix(x, rows, cols), axis), w);
    };
}

template <class T>
MatProxFun<T> getFroNormProx(double w, int rows, int cols, int axis) {
    // No spectral branch is needed here: the Frobenius norm treats the whole matrix as one long
    // vector, so the same shrink serves each axis.
    return [w, rows, cols, axis](T s, T* x) { blockShrink(x, rows, cols, axis, roundedStep(s, w), false); };
}

template <class T>
MatValueFun<T> getSpectralFun(double w, int rows, int cols) {
    return [w, rows, cols](const T* x) -> T {
        // The empty case has to leave early, since maxCoeff needs at least one singular value.
        if (rows <= 0 || cols <= 0) return T(0);
        const Eigen::VectorXd sigma = singularValues(x, rows, cols);
        return static_cast<T>(w * sigma.cwiseAbs().maxCoeff());
    };
}

template <class T>
MatProxFun<T> getSpectralProx(double w, int rows, int cols) {
    return [w, rows, cols](T s, T* x) { spectralProx(x, rows, cols, roundedStep(s, w)); };
}

// The template bodies live in this source file, so both precisions are instantiated here for
// callers elsewhere to link against.
#define ZQ_EUCLID_INSTANTIATE(T)                                     \
    template MatValueFun<T> getL2NormFun<T>(double, int, int, int);  \
    template MatProxFun<T> getL2NormProx<T>(double, int, int, int);  \
    template MatValueFun<T> getFroNormFun<T>(double, int, int, int); \
    template MatProxFun<T> getFroNormProx<T>(double, int, int, int); \
    template MatValueFun<T> getSpectralFun<T>(double, int, int);     \
    template MatProxFun<T> getSpectralProx<T>(double, int, int);
ZQ_EUCLID_INSTANTIATE(double)
ZQ_EUCLID_INSTANTIATE(float)
#undef ZQ_EUCLID_INSTANTIATE

// ---- classes ----------------------------------------------------------------

L2Norm::L2Norm(double w, const Var& x) : AxisMatrixFunction<L2Norm>(w, x, -1) {}

template <class T>
VecProxFun<T> L2Norm::proxFun() const {
    // Weight, shape and axis are captured by value, so a function object keeps the values it was
    // made with when the term changes later.
    return getL2NormProx<T>(weight, viewRows(), viewCols(), axis);
}
template <class T>
VecFun<T> L2Norm::valueFun() const {
    return getL2NormFun<T>(weight, viewRows(), viewCols(), axis);
}

std::ostream& L2Norm::print(std::ostream& os, DumpContext) const {
    return os << "L2Norm(" << varText() << ", " << axis << ")";
}

FroNorm::FroNorm(double w, const Var& x) : AxisMatrixFunction<FroNorm>(w, x, -1) {}

template <class T>
VecProxFun<T> FroNorm::proxFun() const {
    return getFroNormProx<T>(weight, viewRows(), viewCols(), axis);
}
template <class T>
VecFun<T> FroNorm::valueFun() const {
    return getFroNormFun<T>(weight, viewRows(), viewCols(), axis);
}

std::ostream& FroNorm::print(std::ostream& os, DumpContext) const {
    return os << "FroNorm(" << varText() << ", " << axis << ")";
}

Spectral::Spectral(double w, const Var& x) : MatrixFunction<Spectral>(w, x) {}

template <class T>
VecProxFun<T> Spectral::proxFun() const {
    return getSpectralProx<T>(weight, viewRows(), viewCols());
}
template <class T>
VecFun<T> Spectral::valueFun() const {
    return getSpectralFun<T>(weight, viewRows(), viewCols());
}

std::ostream& Spectral::print(std::ostream& os, DumpContext) const { return os << "Spectral(" << varText() << ")"; }

// These instantiations have to follow the proxFun and valueFun templates above, whose bodies they
// need.
template class PrecisionGetters<L2Norm, MatrixProxFunction>;
template class PrecisionGetters<FroNorm, MatrixProxFunction>;
template class PrecisionGetters<Spectral, MatrixProxFunction>;

// A norm is positively homogeneous, f(k * x) = k * f(x) for k >= 0, so these three terms can share
// one geometry helper.
std::unique_ptr<BlockGeometry> L2Norm::geometry(int n) const { return homogeneousGeometry(*this, n); }
std::unique_ptr<BlockGeometry> FroNorm::geometry(int n) const { return homogeneousGeometry(*this, n); }
std::unique_ptr<BlockGeometry> Spectral::geometry(int n) const { return homogeneousGeometry(*this, n); }

}  // namespace zq
