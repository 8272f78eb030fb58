// Quadratic forms: scalar products of a row form and a column form expanded
// into terms coef * x^T Q y over pairs of variable views, plus a linear part.
#pragma once

#include <cstdint>
#include <vector>

#include "expr/Value.h"
#include "linear/Linear.h"
#include "matrix/Matrix.h"
#include "vars/Var.h"

namespace zq {

class VarIndexMap;

// coef * x^T Q y, or coef * x^T y without Q. With column views x (m
// elements) and y (n elements), Q is m x n and always held as a matrix.
struct QuadTerm {
    double coef = 0.0;
    ValuePtr Q;
    Var x;
    Var y;

    QuadTerm(const Var& x, const Var& y, double coef);
    // Q is held as a matrix; a 1 x 1 constant Q without variables and
    // parameters is folded into the coefficient. Shapes are not checked here.
    QuadTerm(const Var& x, ValuePtr Q, const Var& y, double coef);
    QuadTerm(const Var& x, ValuePtr Q, const Var& y) : QuadTerm(x, std::move(Q), y, 1.0) {}

    // coef == 0, or Q is zero.
    bool isZero() const;
    // Valid variable views on both sides; x's rows match Q's rows and y's rows
    // Q's columns, or without Q, x and y have equal row counts.
    bool isValid() const;
    // By x, then y, then the identity of Q (no Q first).
    bool operator<(const QuadTerm& o) const;
    // x's elements meet the map's elements of x's Memory, or else y's those of
    // y's Memory.
    bool intersects(const VarIndexMap& map) const;
    // Appends the triplets of the symmetric matrix P over the layout's
    // positions with z^T P z = coef * x^T Q y: diagonal entries once,
    // off-diagonal ones halved on both sides. A Var outside the layout, a Q
    // entry outside the views, or (without Q) views of different lengths
    // throws instead of writing a position that does not exist.
    void appendTriplets(const VarLayout& layout, std::vector<std::int32_t>& rows,
                        std::vector<std::int32_t>& cols, std::vector<double>& values) const;
    // The same positions and checks without the symmetrisation: coef times
    // each entry of Q at (x's position, y's position), so z^T M z = coef *
    // x^T Q y for the matrix M they list (half the entries appendTriplets
    // lists; the symmetric part is left to the caller).
    void appendProductTriplets(const VarLayout& layout, std::vector<std::int32_t>& rows,
                               std::vector<std::int32_t>& cols, std::vector<double>& values) const;

private:
    template <typename Emit>
    void forEachEntry(const VarLayout& layout, Emit&& emit) const;
};

// The symmetric dim x dim matrix P over the layout's positions with
// z^T P z = the sum over the terms of coef * x^T Q y, of the kind its fill
// asks for as with triplets; in time linear in the entries. One term over
// the whole layout in order whose sparse Q is symmetric gives Q itself.
brask::MatrixPtr symmetricMatrixOf(const std::vector<QuadTerm>& terms, const VarLayout& layout, int dim);

// scale * (left * right + offset): left 1 x n, right n x 1, offset 1 x 1.
struct QuadProduct {
    double scale = 1.0;
    Linear left;
    Linear right;
    Linear offset;

    // Shapes as above, and left zero or both sides with a variable term.
    bool isValid() const;
};

// 1/2 * (sum over the terms of coef * x^T Q y) + linear: the convention of
// the quadratic proximal function 1/2 z^T P z + c^T z that consumes it.
struct QuadForm {
    std::vector<QuadTerm> terms;
    Linear linear;

    // The expansion of a product: one term per pair of variable terms of the
    // two sides (with twice the product's coefficient), the rest linear.
    static QuadForm fromProduct(const QuadProduct& p);
};

}  // namespace zq
