// Entrywise, order-statistic and Euclidean-type functions of one matrix
// variable: the entrywise l1 norm, the largest and smallest entry, the
// l-infinity norm, the matrix 2-norm, the Frobenius norm and the spectral
// norm, with their value and prox factories. Frame and function-object
// contract: MatrixProxFunction.h.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>

#include "prox/matrix/MatrixProxFunction.h"

namespace zq {

template <class T>
using MatValueFun = std::function<T(const T*)>;
template <class T>
using MatProxFun = std::function<void(T, T*)>;

// ---- factories ------------------------------------------------------------
// Instantiated for T = double and T = float. Weights are double, shapes and
// axes int; every factory keeps copies of its arguments.

// w * sum |x_ij| (the axis selects which sums axisL1Norms adds up: 0 or 1
// give every entry; any other axis the largest column sum).
template <class T>
MatValueFun<T> getL1NormFun(double w, int rows, int cols, int axis);
// Entrywise: soft threshold by t = s * w for w >= 0; for a negative (or NaN)
// weight the concave step, which moves every entry away from zero by |t|
// (a zero entry goes up at even flat index, down at odd). Axis unused.
template <class T>
MatProxFun<T> getL1NormProx(double w, int rows, int cols, int axis);
// Prox of w * max_j sum_i |b_ij| (the matrix 1-norm) when rows > 1 and
// cols > 1, the entrywise prox of getL1NormProx otherwise.
template <class T>
MatProxFun<T> getL1NormMatProx(double w, int rows, int cols);

// w * (largest entry), or the sum of the column (axis 0) or row (axis 1)
// maxima; another axis throws std::invalid_argument when called.
template <class T>
MatValueFun<T> getMaxFun(double w, int rows, int cols, int axis);
// t >= 0: every line (whole array, column, row) has its largest entries cut
// down to the level that removes t in total. t < 0 (a concave term): the
// first largest entry of every line goes up by |t|.
template <class T>
MatProxFun<T> getMaxProx(double w, int rows, int cols, int axis);
template <class T>
MatValueFun<T> getMinFun(double w, int rows, int cols, int axis);
// The prox of w * min: -prox(-v) of the largest entry with weight -w. So a
// negative weight (convex) lifts the smallest entries, a positive weight
// (concave) lowers the first smallest entry of every line by t.
template <class T>
MatProxFun<T> getMinProx(double w, int rows, int cols, int axis);

// Axis 0 / 1: w * sum over columns / rows of max |x_ij|; any other axis:
// w * max_i sum_j |x_ij| (the matrix infinity norm).
template <class T>
MatValueFun<T> getLinfFun(double w, int rows, int cols, int axis);
// Prox of the same function. Axis -1 on a true matrix goes through the
// matrix 1-norm prox of the transpose, on a single row through the entrywise
// soft threshold (its infinity norm is the sum of magnitudes); otherwise the
// magnitudes of every line are clipped through the largest-entry prox.
template <class T>
MatProxFun<T> getLinfProx(double w, int rows, int cols, int axis);

// Axis 0 / 1: w * sum of column / row Euclidean norms; otherwise w * the
// largest singular value.
template <class T>
MatValueFun<T> getL2NormFun(double w, int rows, int cols, int axis);
// Axis 0 / 1: block shrink of every column / row; otherwise the spectral
// prox.
template <class T>
MatProxFun<T> getL2NormProx(double w, int rows, int cols, int axis);
// Axis 0 / 1: as the 2-norm; otherwise w * the Frobenius norm.
template <class T>
MatValueFun<T> getFroNormFun(double w, int rows, int cols, int axis);
// Block shrink of every column (0), row (1) or the whole matrix.
template <class T>
MatProxFun<T> getFroNormProx(double w, int rows, int cols, int axis);
// w * the largest singular value, and its prox: the singular values are
// clipped at the level that removes t from them in total.
template <class T>
MatValueFun<T> getSpectralFun(double w, int rows, int cols);
template <class T>
MatProxFun<T> getSpectralProx(double w, int rows, int cols);

// ---- classes ----------------------------------------------------------------

// w * sum_{i,j} |x_ij|, printed "sum_{i,j}|X_{i,j}|".
class L1Norm : public MatrixFunction<L1Norm> {
public:
    L1Norm(double w, const Var& x);
    std::string name() const override { return "L1Norm"; }
    // Convex and positively homogeneous of degree 1: grows as itself.
    std::unique_ptr<BlockGeometry> geometry(int length) const override;
    bool geometryComposes() const override { return true; }
    std::ostream& print(std::ostream& os, DumpContext ctx = 0) const override;
    ZQ_PRECISION_OPERATORS;
    bool isValid() const { return true; }
};

// Base of the classes with an axis field.
template <class X>
class AxisMatrixFunction : public MatrixFunction<X> {
public:
    int axis = -1;
    bool isValid() const { return axis >= -1 && axis <= 1; }

protected:
    AxisMatrixFunction(double w, const Var& x, int a) : MatrixFunction<X>(w, x), axis(a) {}
};

// w * max(X) over the whole matrix, or the sum of column / row maxima.
class Max : public AxisMatrixFunction<Max> {
public:
    Max(double w, const Var& x, int axis = -1);
    std::string name() const override { return "Max"; }
    // Convex and positively homogeneous of degree 1: grows as itself.
    std::unique_ptr<BlockGeometry> geometry(int length) const override;
    bool geometryComposes() const override { return true; }
    std::ostream& print(std::ostream& os, DumpContext ctx = 0) const override;
    ZQ_PRECISION_OPERATORS;
};

// w * min(X); convex only for w <= 0.
class Min : public AxisMatrixFunction<Min> {
public:
    Min(double w, const Var& x, int axis = -1);
    std::string name() const override { return "Min"; }
    // Convex and positively homogeneous of degree 1: grows as itself.
    std::unique_ptr<BlockGeometry> geometry(int length) const override;
    bool geometryComposes() const override { return true; }
    bool isConvex() const override { return weight <= 0.0; }
    std::ostream& print(std::ostream& os, DumpContext ctx = 0) const override;
    ZQ_PRECISION_OPERATORS;
};

// The l-infinity norm; the constructor sets axis -1 (the field may be
// changed afterwards).
class Linf : public AxisMatrixFunction<Linf> {
public:
    Linf(double w, const Var& x);
    std::string name() const override { return "Linf"; }
    // Convex and positively homogeneous of degree 1: grows as itself.
    std::unique_ptr<BlockGeometry> geometry(int length) const override;
    bool geometryComposes() const override { return true; }
    std::ostream& print(std::ostream& os, DumpContext ctx = 0) const override;
    ZQ_PRECISION_OPERATORS;
};

// The matrix 2-norm (largest singular value) for axis -1.
class L2Norm : public AxisMatrixFunction<L2Norm> {
public:
    L2Norm(double w, const Var& x);
    std::string name() const override { return "L2Norm"; }
    // Convex and positively homogeneous of degree 1: grows as itself.
    std::unique_ptr<BlockGeometry> geometry(int length) const override;
    bool geometryComposes() const override { return true; }
    std::ostream& print(std::ostream& os, DumpContext ctx = 0) const override;
    ZQ_PRECISION_OPERATORS;
};

// The Frobenius norm for axis -1.
class FroNorm : public AxisMatrixFunction<FroNorm> {
public:
    FroNorm(double w, const Var& x);
    std::string name() const override { return "FroNorm"; }
    // Convex and positively homogeneous of degree 1: grows as itself.
    std::unique_ptr<BlockGeometry> geometry(int length) const override;
    bool geometryComposes() const override { return true; }
    std::ostream& print(std::ostream& os, DumpContext ctx = 0) const override;
    ZQ_PRECISION_OPERATORS;
};

// The spectral norm (no axis).
class Spectral : public MatrixFunction<Spectral> {
public:
    Spectral(double w, const Var& x);
    std::string name() const override { return "Spectral"; }
    // Convex and positively homogeneous of degree 1: grows as itself.
    std::unique_ptr<BlockGeometry> geometry(int length) const override;
    std::ostream& print(std::ostream& os, DumpContext ctx = 0) const override;
    ZQ_PRECISION_OPERATORS;
    bool isValid() const { return true; }
};

}  // namespace zq
