// The epsilon-insensitive norm loss and the mixed norms of one matrix
// variable: Vapnik, the sums of row or column Euclidean norms (l2,1) and the
// sum of the rows' largest magnitudes (l-inf,1). Frame and function-object
// contract: MatrixProxFunction.h.
#pragma once

#include <iosfwd>
#include <string>

#include "prox/matrix/MatrixNorms.h"

namespace zq {

// w * sum_k max(0, n_k(X) - epsilon), n_k the largest singular value (axis
// -1), the column norms (0) or the row norms (1). Prox: a block whose norm
// exceeds epsilon is shrunk by t, but never below epsilon; for axis -1 the
// singular values are clipped at max(tau, epsilon), tau the level of the
// spectral-norm prox. Another axis throws std::invalid_argument when a
// function object runs. Printed "Vapnik(" v ", " axis ")".
class Vapnik : public AxisMatrixFunction<Vapnik> {
public:
    double epsilon = 1e-10;

    Vapnik(double w, const Var& x, double epsilon = 1e-10, int axis = -1);
    std::string name() const override { return "Vapnik"; }
    // Far out the loss grows as the norms do (the insensitive zone is
    // bounded).
    std::unique_ptr<BlockGeometry> geometry(int length) const override;
    bool geometryComposes() const override { return true; }
    std::ostream& print(std::ostream& os, DumpContext ctx = 0) const override;
    ZQ_PRECISION_OPERATORS;
};

// w * sum_i |X(i, :)|_2, printed "L21rows(" v ")".
class L21rows : public MatrixFunction<L21rows> {
public:
    L21rows(double w, const Var& x);
    std::string name() const override { return "L21rows"; }
    // Convex and positively homogeneous of degree 1: grows as itself.
    std::unique_ptr<BlockGeometry> geometry(int length) const override;
    std::ostream& print(std::ostream& os, DumpContext ctx = 0) const override;
    ZQ_PRECISION_OPERATORS;
    bool isValid() const { return true; }
};

// w * sum_j |X(:, j)|_2, printed "L21columns(" v ")".
class L21columns : public MatrixFunction<L21columns> {
public:
    L21columns(double w, const Var& x);
    std::string name() const override { return "L21columns"; }
    // Convex and positively homogeneous of degree 1: grows as itself.
    std::unique_ptr<BlockGeometry> geometry(int length) const override;
    std::ostream& print(std::ostream& os, DumpContext ctx = 0) const override;
    ZQ_PRECISION_OPERATORS;
    bool isValid() const { return true; }
};

// w * sum_i max_j |x_ij| (the l-infinity norm along axis 1), printed
// "Linf1(" v ")".
class Linf1 : public MatrixFunction<Linf1> {
public:
    Linf1(double w, const Var& x);
    std::string name() const override { return "Linf1"; }
    // Convex and positively homogeneous of degree 1: grows as itself.
    std::unique_ptr<BlockGeometry> geometry(int length) const override;
    std::ostream& print(std::ostream& os, DumpContext ctx = 0) const override;
    ZQ_PRECISION_OPERATORS;
    bool isValid() const { return true; }
};

}  // namespace zq
