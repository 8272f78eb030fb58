// The dense split products for any matrix: a dense double matrix goes through
// the cut BLAS calls of DenseSplit.h, any other through its own gemv.
#pragma once

namespace brask {

class Matrix;

// y := alpha M x + beta y and y := alpha M' x + beta y for any matrix: a dense
// double M through splitGemv / splitGemvT, any other through its own gemv.
void splitProduct(const Matrix& M, const double* x, double* y, double alpha, double beta, int lanes);
void splitProductT(const Matrix& M, const double* x, double* y, double alpha, double beta, int lanes);
// Both products of splitGemvTPair for any matrix (another matrix than a
// dense double one makes them one after the other by its own gemvT).
void splitProductTPair(const Matrix& M, double alpha1, const double* x1, double beta1, double* y1, double alpha2,
                       const double* x2, double beta2, double* y2, int lanes);

}  // namespace brask
