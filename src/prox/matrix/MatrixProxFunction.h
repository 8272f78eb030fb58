// Common frame of the functions of one matrix variable X: F(X) = w * f(X).
//
// A function of this family has exactly one variable, the first element of
// its list. Its getters read the logical shape of that variable's view (0 x 0
// without a view), the weight and the class's own parameters, and return
// function objects that keep copies of those numbers only: they may outlive
// the function, are not affected by later changes of it, allocate their
// temporaries per call and may run concurrently (also one object on several
// threads, each with its own array).
//
// The arrays the function objects receive hold rows x cols entries in
// column-major order (entry (i, j) at i + j * rows). A value function returns
// w * f(X); a prox function (step s, array) overwrites the array with the
// proximal point of t * f, t = s * w (formed in double). The axis of the
// classes that have one: -1 the whole matrix, 0 one block per column, 1 one
// block per row.
//
// Eigen stays out of this header; the kernels live in the .cpp files.
#pragma once

#include <iosfwd>
#include <memory>
#include <set>
#include <string>

#include "prox/PrecisionGetters.h"
#include "prox/ProximalFunction.h"

namespace zq {

class MatrixProxFunction : public ProximalFunction {
public:
    MatrixProxFunction(const MatrixProxFunction&) = default;
    MatrixProxFunction& operator=(const MatrixProxFunction&) = default;
    ~MatrixProxFunction() override = default;

    // No class of the family holds parameter values.
    void collectParams(std::set<ValuePtr>&) const override {}

    // Logical shape of the first variable's view; 0 without one.
    int viewRows() const;
    int viewCols() const;
    // Row count equals column count; a variable without a view passes.
    bool isSquare() const;
    // Throws DimConsistentException naming `who` unless isSquare().
    void requireSquareView(const char* who) const;

protected:
    MatrixProxFunction() = default;
    // Sets the weight, then installs x as the only variable.
    MatrixProxFunction(double w, const Var& x);
    void installVar(const Var& x);
    // The first variable's text, as the printed forms write it.
    std::string varText() const;
};

// Base of each class X of the family: its copy operation and its getters of
// both precisions, from X's valueFun<T> and proxFun<T> (PrecisionGetters.h).
// Precomposition wrappers that derive from a class override them again.
template <class X>
class MatrixFunction : public PrecisionGetters<X, MatrixProxFunction>,
                       public ProximalFunctionHelperMixin<X> {
protected:
    using PrecisionGetters<X, MatrixProxFunction>::PrecisionGetters;
};

// Function objects of square-matrix functions call this before touching the
// array: rows != cols (both positive) throws DimConsistentException naming
// `who`, so a variable rebound to a non-square view is never read as n x n.
void requireSquareShape(int rows, int cols, const char* who);

// The text of every rejected axis.
inline constexpr const char* kInvalidAxisMessage = "Invalid axis: must be -1, 0 or 1.";

}  // namespace zq
