// Products A*B between matrices of any kinds. Dense times dense goes to BLAS;
// every other pair is multiplied through triplets and assembled by
// fromTriplets, which picks the result's kind.
#pragma once

#include "matrix/Matrix.h"

namespace brask {

// A's column count must equal B's row count. multiplyS gives a float dense
// matrix for two dense operands and the double kinds otherwise.
MatrixPtr multiplyD(const MatrixPtr& a, const MatrixPtr& b);
MatrixPtr multiplyS(const MatrixPtr& a, const MatrixPtr& b);

// The triplet kernels: A dense times B's triplets, A's triplets times a dense
// B, and A's compressed columns times B's triplets. Zero products are not
// kept; the result has A's rows and B's columns.
MatrixPtr denseTimesTriplets(const MatrixPtr& a, const MatrixPtr& b);
MatrixPtr tripletsTimesDense(const MatrixPtr& a, const MatrixPtr& b);
MatrixPtr cscTimesTriplets(const MatrixPtr& a, const MatrixPtr& b);

// The product of two matrices given as triplets, at least rows x cols.
MatrixPtr multiplyTriplets(const Triplets& a, const Triplets& b, int rows, int cols);

}  // namespace brask
