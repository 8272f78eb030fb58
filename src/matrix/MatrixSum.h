// Scaled sums alpha*A + beta*B between matrices of any kinds, and the in-place
// accumulation into a dense target. The triangle part restricts the dense
// computations to one triangle of square operands.
#pragma once

#include <memory>

#include "matrix/DenseMat.h"

namespace brask {

// A new matrix of A's shape; A and B must have equal shapes.
MatrixPtr addScaled(const MatrixPtr& a, const MatrixPtr& b, int trianglePart, double alpha, double beta);
// a*D + b*F of a double and a float dense matrix of one shape, in double.
std::shared_ptr<DenseMat<double>> addScaledDenseMixed(const DenseData& d, const DenseData& f,
                                                      int trianglePart, double a, double b);
// Y := alpha*A + beta*Y in place; A must fit inside Y.
void addIntoDense(const Matrix& a, DenseData& y, int trianglePart, double alpha, double beta);

}  // namespace brask
