// Plain functions over matrices of any kind: row and column scaling, identity
// and diagonal tests, compressed-column extraction, row-permutation form.
#pragma once

#include <memory>

#include "matrix/Matrix.h"

namespace brask {

bool atMostOneNonzeroPerRow(const Matrix& m);
// Square, and a scaled identity of value 1, or every diagonal entry 1 with a
// diagonal kind or exactly one nonzero per row.
bool isIdentity(const Matrix& m);
// Square with no nonzero (NaN counts) off the diagonal.
bool isDiagonal(const std::shared_ptr<zq::Value>& v);
// Square, diagonal, every diagonal entry equal to entry (0, 0).
bool isScaledIdentity(const std::shared_ptr<zq::Value>& v);

// A := diag(alpha*v)*A and A := A*diag(alpha*v) in place: a zero matrix stays,
// a diagonal scales its entries, every other kind runs its own scaling.
void scaleRowsInPlace(const double* v, Matrix* a, double alpha);
void scaleColsInPlace(Matrix* a, const double* v, double alpha);
// Scaled copies; kinds that scaling would change become compressed columns.
MatrixPtr rowScaled(const double* v, const Matrix& a, double alpha);
MatrixPtr colScaled(const Matrix& a, const double* v, double alpha);

// The compressed columns of the whole matrix.
CSCArrays cscArraysOf(const Matrix& m);

// The same pointer for a RowPermutationAble kind; otherwise a row-permutation
// matrix holding each row's first nonzero (or {0, 0.0} for an empty row).
MatrixPtr asRowPermutationAble(const MatrixPtr& m);

}  // namespace brask
